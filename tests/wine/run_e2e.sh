#!/usr/bin/env bash
# Runs the end-to-end cases against the Windows build under Wine.
#   tests/wine/run_e2e.sh path/to/kelvane.exe path/to/e2e_tests [gtest arguments...]
# The Windows build's helper program (tests/wine/helper.exe beside kelvane.exe
# in the build tree) goes next to it, for the Windows-only cases; the
# Windows platform tests (tests/wine/windows_tests.exe) run first when built.
# Wine runs as an ordinary user (as root it lets a copy overwrite read-only
# files, which Windows refuses), with its own prefix, a pinned locale and
# time zone, and one wineserver kept alive so each start is quick.
set -euo pipefail

exe=$(readlink -f "$1")
e2e=$(readlink -f "$2")
shift 2

wine_build="$(dirname "$exe")/tests/wine"

work=$(mktemp -d /tmp/kelvane-wine.XXXXXX)
cp "$exe" "$work/kelvane.exe"
cp "$(dirname "$exe")/kelvane-explain.exe" "$work/kelvane-explain.exe"
cp "$e2e" "$work/e2e_tests"
chmod 755 "$work" "$work/kelvane.exe" "$work/kelvane-explain.exe" "$work/e2e_tests"
for program in helper.exe windows_tests.exe; do
  if [ -f "$wine_build/$program" ]; then
    cp "$wine_build/$program" "$work/$program"
    chmod 755 "$work/$program"
  fi
done

# Links for the platform tests, made from the Linux side: Wine cannot make
# Windows links, and shows a Linux link to a folder as a reparse point.
fixtures="$work/fixtures"
mkdir -p "$fixtures/real/sub" "$fixtures/outside" "$work/drive"
printf a >"$fixtures/real/a.txt"
printf b >"$fixtures/real/sub/b.txt"
printf secret >"$fixtures/outside/secret.txt"
ln -s ../outside "$fixtures/real/link"
ln -s .. "$fixtures/real/sub/link_up"
ln -s real "$fixtures/root_link"

vars=(HOME="$work" WINEPREFIX="$work/prefix" WINEDEBUG=-all LC_ALL=C.UTF-8 TZ=UTC
      WINEDLLOVERRIDES="winedbg.exe=d" TMPDIR="$work" PATH="/usr/bin:/bin")
if [ "$(id -u)" = 0 ]; then
  user=kelvane-wine
  id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  chown -R "$user" "$work"
  as_user() { runuser -u "$user" -- env -i "${vars[@]}" "$@"; }
else
  as_user() { env -i "${vars[@]}" "$@"; }
fi

share_loop=""
cleanup() {
  as_user wineserver -k >/dev/null 2>&1 || true
  if [ -n "$share_loop" ]; then
    umount "$work/exfat" 2>/dev/null || umount -l "$work/exfat" 2>/dev/null || true
    losetup -d "$share_loop" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

as_user wineboot -i </dev/null >/dev/null 2>&1 || true
as_user wineserver -w || true
as_user wineserver -p
# Wine's helper processes start with the first program; started here with
# detached streams, they never hold a test's pipes open.
as_user wine cmd /c exit </dev/null >/dev/null 2>&1
as_user wine winecfg -v win10 </dev/null >/dev/null 2>&1 || true
# A spare drive letter for a fresh folder, for roots at a drive's top.
ln -sfn "$work/drive" "$work/prefix/dosdevices/k:"
# A share of an exFAT volume (whole seconds), \\localhost\exfat, which names
# itself NTFS as shares do: where root can mount one through exfat-fuse.
share=()
e2e_share=()
if [ "$(id -u)" = 0 ] && command -v mount.exfat-fuse >/dev/null && command -v mkfs.exfat >/dev/null &&
   truncate -s 16M "$work/exfat.img" && mkfs.exfat "$work/exfat.img" >/dev/null 2>&1 &&
   share_loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null); then
  mkdir -p "$work/exfat" "$work/prefix/dosdevices/unc/localhost"
  if mount.exfat-fuse -o "uid=$(id -u "$user"),gid=$(id -g "$user")" "$share_loop" "$work/exfat" >/dev/null 2>&1; then
    ln -sfn "$work/exfat" "$work/prefix/dosdevices/unc/localhost/exfat"
    share=(KELVANE_WINE_SHARE='\\localhost\exfat')
    e2e_share=(KELVANE_E2E_SHARE="$work/exfat" KELVANE_E2E_SHARE_NAME='\\localhost\exfat')
  fi
fi

cd "$work"
status=0
if [ -f windows_tests.exe ]; then
  echo "--- Windows platform tests under Wine"
  as_user env KELVANE_WINE_FIXTURES="Z:${fixtures//\//\\}" KELVANE_WINE_DRIVE=K: "${share[@]}" \
    wine ./windows_tests.exe </dev/null || status=1
fi
echo "--- End-to-end cases against kelvane.exe under Wine"
helpers=()
[ -f helper.exe ] && helpers=(KELVANE_E2E_HELPERS="$work")
as_user env KELVANE_E2E_PROGRAM="$work/kelvane.exe" KELVANE_E2E_RUNNER=wine KELVANE_E2E_PLATFORM=windows \
  "${helpers[@]}" "${e2e_share[@]}" ./e2e_tests "$@" || status=1
exit $status
