#!/usr/bin/env bash
# A test that cannot run here says so to the runner, with GTEST_SKIP (or
# SkippedRows, support/skipped_rows.h, for the rows of a table it cannot
# run), and never prints that it skipped something and passes, which the
# runner would count as passed. Fails on any test source that prints a
# "skip" or "not run" text of its own.
#
#   tests/layout/check_skips.sh SOURCE_ROOT   checks SOURCE_ROOT/tests
#   tests/layout/check_skips.sh --self-test   shows that it fails on such a print
set -euo pipefail

check() {
  local found
  found=$(grep -rnE --include='*.cpp' --include='*.h' \
    '(cout|cerr|printf|puts)\b[^;]*"[^"]*([Ss]kip|not run)' "$1" || true)
  if [[ -n $found ]]; then
    sed 's/$/\n  prints that it skips: say so to the runner with GTEST_SKIP or SkippedRows/' <<<"$found" >&2
    return 1
  fi
}

if [[ ${1:-} == --self-test ]]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  for line in 'std::cout << "skipped " << name << ": " << why << "\n";' \
              'std::printf("%s: skipped, %s\n", c.name, reason->c_str());' \
              'std::cout << "not run on " << place.name << ": a known fault\n";'; do
    printf '  if (!volume) {\n    %s\n    continue;\n  }\n' "$line" >"$dir/a_test.cpp"
    if check "$dir" 2>/dev/null; then
      echo "check_skips.sh passed a test that prints: $line" >&2
      exit 1
    fi
  done
  printf '  if (!volume) GTEST_SKIP() << "no FUSE here";\n  skipped.skip(c.name, why);\n' >"$dir/a_test.cpp"
  check "$dir"
  echo "check_skips.sh catches the prints and passes GTEST_SKIP"
  exit 0
fi

check "${1:?source root}/tests"
