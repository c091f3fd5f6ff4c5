#!/usr/bin/env bash
# Proves that check_layers.sh catches what it is for. On a copy of src/,
# tests/ and docs/ARCHITECTURE.md it puts in one include at a time, from
# every folder of src/ to every other, and expects the check to pass exactly
# for the pairs below (the layers as docs/ARCHITECTURE.md draws them, held
# here a second time so that a misread table shows) and to fail naming the
# file for all others; then the same for a few includes in tests/, a folder
# with no row, a test source not listed for the build, a platform
# conditional outside src/platform and a table that cannot be read. The untouched copy must pass.
#
#   tests/layout/check_layers_test.sh [source root, default: the checkout]
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
check=$root/tests/layout/check_layers.sh

allowed="output:platform filter:platform jobs:platform jobs:output
sync:platform sync:output sync:filter sync:jobs
main:platform main:output main:filter main:jobs main:sync
explain:platform explain:output explain:filter explain:jobs explain:sync"

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
mkdir "$copy/docs"
cp -r "$root/src" "$root/tests" "$copy/"
cp "$root/docs/ARCHITECTURE.md" "$copy/docs/"

failures=0
complain() {
  echo "check_layers_test: $*" >&2
  failures=$((failures + 1))
}

# expect pass|fail FILE LINE [NAMED]: appends LINE to FILE in the copy, runs
# the check, puts FILE back. A failure must name NAMED (by default FILE).
expect() {
  local want=$1 file=$2 line=$3 named=${4:-$2} saved output status
  saved=$(mktemp)
  if [ -e "$copy/$file" ]; then cp "$copy/$file" "$saved"; else rm -f "$saved"; fi
  mkdir -p "$(dirname "$copy/$file")"
  printf '%s\n' "$line" >>"$copy/$file"
  status=0
  output=$("$check" "$copy" 2>&1) || status=$?
  if [ -e "$saved" ]; then mv "$saved" "$copy/$file"; else rm -f "$copy/$file"; fi
  if [ "$want" = pass ] && [ $status -ne 0 ]; then
    complain "$file with '$line' should pass, but: $output"
  elif [ "$want" = fail ] && [ $status -eq 0 ]; then
    complain "$file with '$line' should fail, but passed"
  elif [ "$want" = fail ] && ! grep -q "^$named" <<<"$output"; then
    complain "$file with '$line' failed without naming the file: $output"
  fi
}

"$check" "$copy" >/dev/null || complain "the untouched copy fails"

folders=$(ls "$copy/src")
for from in $folders; do
  file=$(cd "$copy" && find "src/$from" -name '*.cpp' | sort | head -n 1)
  for to in $folders; do
    [ "$from" = "$to" ] && continue
    if grep -qw "$from:$to" <<<"$allowed"; then want=pass; else want=fail; fi
    expect $want "$file" "#include \"$to/any.h\""
  done
done

expect fail tests/sync/sync_job_test.cpp '#include "main/command_line.h"'
expect fail tests/jobs/strategy_test.cpp '#include "sync/file_ops.h"'
expect fail tests/platform/tree_walk_test.cpp '#include "sync/disk_file_ops.h"'
expect fail tests/e2e/sync_test.cpp '#include "sync/file_ops.h"'
expect fail tests/support/temp_dir.h '#include "main/run_cycle.h"'
expect pass tests/sync/sync_job_test.cpp '#include "support/temp_dir.h"'
expect pass tests/main/command_line_test.cpp '#include "sync/sync_job.h"'
expect fail src/extra/extra.cpp '#include "extra/extra.h"' src/extra
expect fail tests/extra/extra_test.cpp '#include "support/temp_dir.h"' tests/extra
expect fail tests/sync/unlisted_test.cpp '#include "sync/sync_job.h"'
expect fail tests/wine/unlisted_test.cpp '#include "platform/file_tree.h"'
expect fail src/sync/sync_job.cpp '#ifdef _WIN32'
expect fail src/main/run_cycle.cpp '#if defined(__linux__)'

# A may-include column that names no folder.
sed -i 's/^| `src\/output` \(.*\)| platform |$/| `src\/output` \1| the layer below |/' "$copy/docs/ARCHITECTURE.md"
if "$check" "$copy" >/dev/null 2>&1; then complain "an unreadable table passes"; fi

if [ $failures -gt 0 ]; then
  echo "check_layers_test: $failures failures" >&2
  exit 1
fi
echo "check_layers_test: every forbidden include caught"
