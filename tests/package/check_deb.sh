#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, checks its
# control fields and file list, installs it with dpkg and runs the installed
# programs on a tiny configuration.
#   tests/package/check_deb.sh BUILD_DIR [--system]
# By default dpkg installs into a scratch root (dpkg --root) that knows only
# the package's dependencies, so the machine is left alone. With --system
# (CI, as root) the package is installed for real with dpkg -i and removed
# again at the end.
set -euo pipefail
build=$(readlink -f "$1")
system=${2:-}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

scratch=$(mktemp -d)
installed_for_real=no
cleanup() {
  if [ $installed_for_real = yes ]; then dpkg -r kelvane >/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- build -------------------------------------------------------------
rm -f "$build"/kelvane_*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; exit 1; }
deb=$(ls "$build"/kelvane_*.deb)
pass "built $(basename "$deb")"

# --- control fields ----------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kelvane ] && pass "Package: kelvane" || fail "Package is '$(field Package)'"
[ -n "$(field Maintainer)" ] && pass "Maintainer: $(field Maintainer)" || fail "no Maintainer"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
depends_names=$(sed 's/([^)]*)//g; s/[,|]/\n/g' <<<"$depends" | tr -d ' ')
for needed in libc6 libstdc++6; do
  grep -qxF "$needed" <<<"$depends_names" || fail "Depends lacks $needed: $depends"
done
pass "Depends: $depends"
[ -n "$(field Description)" ] || fail "no Description"

# --- file list ---------------------------------------------------------
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | sort >"$scratch/files"
expected=(
  /usr/bin/kelvane
  /usr/bin/kelvane-explain
  /usr/share/man/man1/kelvane.1.gz
  /usr/share/man/man1/kelvane-explain.1.gz
  /usr/share/doc/kelvane/copyright
  /usr/share/doc/kelvane/changelog.gz
  /usr/share/doc/kelvane/README.md
  /usr/share/doc/kelvane/examples/example.txt
  /usr/share/doc/kelvane/examples/systemd/kelvane-backup.service
  /usr/share/doc/kelvane/examples/systemd/kelvane-backup.timer
  /usr/share/doc/kelvane/examples/systemd/backup.txt
  /usr/share/doc/kelvane/examples/cron/kelvane.cron
  /usr/share/doc/kelvane/examples/windows/schtasks.txt
  /usr/share/doc/kelvane/examples/windows/backup.txt
  /usr/share/doc/kelvane/examples/windows/backup.cmd
)
for path in "${expected[@]}"; do
  grep -qxF "$path" "$scratch/files" || fail "the package lacks $path"
done
stray=$(grep -vE '^/usr(/|$)' "$scratch/files" || true)
[ -z "$stray" ] || fail "files outside /usr: $stray"
tests=$(grep -E '(unit_tests|e2e_tests|\.log)$' "$scratch/files" || true)
[ -z "$tests" ] || fail "the package holds test programs or logs: $tests"
mode=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/kelvane" { print $1 }')
[ "$mode" = "-rwxr-xr-x" ] || fail "/usr/bin/kelvane has mode $mode"
pass "file list ($(wc -l <"$scratch/files") entries)"

# --- Debian's checks -----------------------------------------------------
# lintian's errors fail the check; its warnings and remarks are shown.
if command -v lintian >/dev/null; then
  lintian_out=$(lintian "$deb" 2>&1 || true)
  lintian_errors=$(grep '^E: ' <<<"$lintian_out" || true)
  [ -z "$lintian_errors" ] && pass "lintian: no errors" || fail "lintian: $lintian_errors"
  grep '^W: ' <<<"$lintian_out" || true
else
  fail "lintian is not installed (apt-get install lintian)"
fi
# The copyright file carries LICENSE word for word, as Debian writes a
# licence: one space in front of each line, a blank line as " .".
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/kelvane/copyright >"$scratch/copyright"
license=$(dirname "$0")/../../LICENSE
sed -e '1,/^Copyright/d' -e '/./,$!d' "$license" | sed -e 's/^$/./' -e 's/^/ /' >"$scratch/license_body"
grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' "$license")" "$scratch/copyright" &&
  [ "$(tail -n "$(wc -l <"$scratch/license_body")" "$scratch/copyright")" = "$(cat "$scratch/license_body")" ] &&
  pass "the copyright file holds LICENSE" || fail "the copyright file does not hold LICENSE: $(cat "$scratch/copyright")"

# --- install -----------------------------------------------------------
if [ "$system" = --system ]; then
  dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; exit 1; }
  installed_for_real=yes
  root=
else
  # A dpkg database that holds only the package's dependencies, copied from
  # this machine's, so that dpkg checks them as it would for real.
  root=$scratch/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/available"
  : >"$root/var/lib/dpkg/status"
  for dependency in $depends_names; do
    dpkg-query -s "$dependency" >>"$root/var/lib/dpkg/status"
    echo >>"$root/var/lib/dpkg/status"
    : >"$root/var/lib/dpkg/info/$(dpkg-query -W -f='${binary:Package}' "$dependency").list"
  done
  dpkg --root="$root" -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; exit 1; }
fi
status=$(dpkg-query ${root:+--admindir="$root/var/lib/dpkg"} -W -f='${Status} ${Version}' kelvane)
[ "$status" = "install ok installed $(field Version)" ] && pass "dpkg -i: $status" || fail "dpkg says '$status'"

# --- run the installed programs ----------------------------------------
bin=$root/usr/bin
work=$scratch/work
mkdir -p "$work/source/docs" "$work/source/.git"
echo guide >"$work/source/docs/guide.md"
echo head >"$work/source/.git/HEAD"
# Absolute folders, as a scheduled run needs (kelvane-explain --strict warns of relative ones).
printf 'mirror = !**/.git/** | **/* | +add | +delete | +update\n%s/source | %s/target | mirror\n' "$work" "$work" \
  >"$work/jobs.txt"
if out=$(cd "$work" && "$bin/kelvane" jobs.txt 2>&1); then
  grep -qxF "$(printf 'add\t%s/target/docs/guide.md' "$work")" <<<"$out" &&
    grep -qx '# stat: add 1, delete 0, update 0, replace 0, error 0, cost .*' <<<"$out" &&
    [ "$(cat "$work/target/docs/guide.md")" = guide ] && [ ! -e "$work/target/.git" ] &&
    [ "$(cat "$work/jobs.log")" = "$out" ] &&
    pass "the installed kelvane ran the job" || fail "the installed kelvane: $out"
else
  fail "the installed kelvane failed: $out"
fi
version=$("$bin/kelvane-explain" --version)
[ "$version" = "kelvane-explain $(field Version)" ] && pass "$version" || fail "--version says '$version'"
explained=$(cd "$work" && "$bin/kelvane-explain" --strict jobs.txt docs/guide.md .git/HEAD) &&
  grep -qF '"docs/guide.md": kept by rule 2 "**/*"' <<<"$explained" &&
  grep -qF '".git/HEAD": ignored by rule 1 "!**/.git/**"' <<<"$explained" &&
  pass "the installed kelvane-explain explained the job" || fail "the installed kelvane-explain: $explained"
if command -v man >/dev/null; then
  for page in kelvane kelvane-explain; do
    rendered=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>&1) && grep -q '^NAME' <<<"$rendered" ||
      fail "the installed $page(1) does not render"
  done
  pass "the installed man pages render"
fi

[ $failures = 0 ] && echo "Debian package: all checks passed"
exit $((failures > 0))
