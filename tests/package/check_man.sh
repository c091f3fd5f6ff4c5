#!/usr/bin/env bash
# Renders the man pages as man(1) shows them and fails on any warning from
# the formatter; checks that each page is for the version the programs
# report and that kelvane-explain's page names every option its --help names.
#   tests/package/check_man.sh DOCS_MAN_DIR [KELVANE_EXPLAIN]
set -euo pipefail
dir=$1
explain=${2:-}

command -v man >/dev/null || { echo "man is not installed (Debian: man-db groff-base)" >&2; exit 1; }

status=0
for page in "$dir"/kelvane.1 "$dir"/kelvane-explain.1; do
  [ -f "$page" ] || { echo "missing: $page" >&2; status=1; continue; }
  rendered=$(mktemp)
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l --warnings "$page" 2>&1 >"$rendered") || {
    echo "man failed on $page" >&2
    status=1
  }
  if [ -n "$warnings" ]; then
    echo "$page:" >&2
    echo "$warnings" >&2
    status=1
  fi
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    grep -q "^$section\$" "$rendered" || { echo "$page: no $section section" >&2; status=1; }
  done
  if [ -n "$explain" ]; then
    # The page's footer names the version the programs report.
    version=$("$explain" --version | sed 's/^kelvane-explain //')
    grep -q "^\.TH .* \"kelvane $version\" " "$page" || { echo "$page: not for version $version" >&2; status=1; }
  fi
  if [ "$(basename "$page")" = kelvane-explain.1 ] && [ -n "$explain" ]; then
    for option in $("$explain" --help | grep -oE -- '--[a-z]+' | sort -u); do
      grep -qF -- "$option" "$rendered" || { echo "$page does not describe $option" >&2; status=1; }
    done
  fi
  rm -f "$rendered"
done
[ $status = 0 ] && echo "man pages render without warnings"
exit $status
