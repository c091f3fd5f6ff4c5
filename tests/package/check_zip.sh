#!/usr/bin/env bash
# Checks the Windows release zip: unzipped into a folder (C:\kelvane in the
# recipes), it gives the programs, the README, the licence and the examples
# directly in that folder, and every program the Task Scheduler recipe runs
# from C:\kelvane is there.
#   tests/package/check_zip.sh ZIP SOURCE_DIR
set -euo pipefail
zip=$(readlink -f "$1")
source_dir=$(readlink -f "$2")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
into=$scratch/kelvane
mkdir -p "$into"
(cd "$into" && cmake -E tar xf "$zip")

for member in kelvane.exe kelvane-explain.exe README.md LICENSE manual/kelvane.1.txt manual/kelvane-explain.1.txt \
  examples/example.txt examples/windows/schtasks.txt \
  examples/windows/backup.txt examples/windows/backup.cmd; do
  [ -f "$into/$member" ] || fail "unzipped, it lacks kelvane/$member"
done
top=$(cd "$into" && ls -A | sort | tr '\n' ' ')
[ "$top" = "LICENSE README.md examples kelvane-explain.exe kelvane.exe manual " ] && pass "top of the zip: $top" ||
  fail "the zip's top holds: $top"
cmp -s "$into/LICENSE" "$source_dir/LICENSE" && pass "LICENSE" || fail "the zip's LICENSE differs from the repository's"
for exe in kelvane.exe kelvane-explain.exe; do
  if command -v file >/dev/null; then
    file "$into/$exe" | grep -q 'PE32+ executable.*x86-64' || fail "$exe: $(file -b "$into/$exe")"
  fi
done
logs=$(find "$into" -name '*.log' -o -name '.cache')
[ -z "$logs" ] || fail "the zip holds logs or caches: $logs"
# The manual as text: what the Windows build's --help points to.
grep -q '^NAME' "$into/manual/kelvane.1.txt" && grep -q -- '--outcome' "$into/manual/kelvane-explain.1.txt" &&
  ! grep -q $'\b' "$into/manual/kelvane.1.txt" && pass "the manual pages as plain text" ||
  fail "manual/*.1.txt is not the manual as plain text"

# Every C:\kelvane\PROGRAM.exe the recipe names is in the unzipped folder.
named=$(grep -o 'C:\\kelvane\\[A-Za-z-]*\.exe' "$into/examples/windows/schtasks.txt" | sort -u)
[ -n "$named" ] || fail "schtasks.txt names no program in C:\\kelvane"
for path in $named; do
  [ -f "$into/${path#C:\\kelvane\\}" ] && pass "$path is there" || fail "$path is not in the zip"
done

[ $failures = 0 ] && echo "Windows zip: all checks passed"
exit $((failures > 0))
