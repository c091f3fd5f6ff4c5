#!/usr/bin/env bash
# Checks the layers by the #include "..." lines of src/ and tests/ against
# the tables of docs/ARCHITECTURE.md, read as an allow-list:
#   a folder of src/ includes only its own files and the folders its row's
#   "may include" column names ("nothing of ours": none; "everything
#   above": every folder of the rows before it; words in parentheses are
#   remarks);
#   a folder of tests/ that mirrors a folder of src/ includes what that
#   folder may, that folder itself and tests/support; the other folders of
#   tests/ include what their row of the Tests table says;
#   every folder of src/ and tests/ that holds C++ sources has a row;
#   every test source is listed in tests/CMakeLists.txt (those of tests/wine
#   in tests/wine/CMakeLists.txt);
#   platform conditionals (#if/#ifdef on _WIN32, __linux__, ...) stand only
#   in src/platform;
#   the folders of src/ include each other without a cycle.
# It prints which folder of src/ includes which.
#
#   tests/layout/check_layers.sh [source root, default: the checkout]
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

# The tables, one line per folder: "src NAME ALLOWED..." or "tests NAME ALLOWED...".
table=$(awk '
  function fail(message) { print "docs/ARCHITECTURE.md:" NR ": " message > "/dev/stderr"; bad = 1 }
  /^## / { section = ($0 ~ /^## The layers/) ? "src" : ($0 ~ /^## Tests/) ? "tests" : "" ; next }
  section == "" || !/^\|/ { next }
  {
    n = split($0, cell, "|")
    folders = cell[2]; allowed = tolower(cell[n - 1])
    gsub(/\([^)]*\)/, "", allowed)
    gsub(/`/, "", allowed)
    gsub(/^[[:space:]]+|[[:space:]]+$/, "", allowed)
    if (allowed == "may include" || allowed ~ /^-+$/) next
    if (allowed == "nothing of ours") list = ""
    else if (allowed == "everything above") list = above
    else {
      list = ""
      m = split(allowed, word, ",")
      for (i = 1; i <= m; i++) {
        w = word[i]; gsub(/^[[:space:]]+|[[:space:]]+$/, "", w)
        if (w !~ /^[a-z0-9_]+$/) { fail("cannot read \"" w "\" in the may-include column"); continue }
        list = list " " w
      }
    }
    named = 0
    while (match(folders, "`" section "/[a-z0-9_]+`")) {
      name = substr(folders, RSTART + length(section) + 2, RLENGTH - length(section) - 3)
      print section, name list
      if (section == "src") above = above " " name
      folders = substr(folders, RSTART + RLENGTH); named = 1
    }
    if (!named) fail("a row that names no folder of " section "/")
  }
  END { exit bad }' docs/ARCHITECTURE.md)

problems=$(
  {
    printf '%s\n' "$table" | sed 's/^/table /'
    for folder in src/*/ tests/*/; do
      folder=${folder%/}
      find "$folder" -name '*.h' -o -name '*.cpp' | grep -q . && echo "sources ${folder%%/*} ${folder#*/}"
    done
    grep -rHnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' src tests |
      sort | sed -E 's/^([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/include \1 \2 \3/'
  } | awk '
    $1 == "table" {
      key = $2 "/" $3; rowed[key] = 1
      for (i = 4; i <= NF; i++) may[key, $i] = 1
      if ($2 == "src") layer[$3] = 1
      next
    }
    $1 == "sources" { if (!(($2 "/" $3) in rowed)) missing[$2 "/" $3] = 1; holds[$2 "/" $3] = 1; next }
    $1 == "include" {
      file = $2; split(file, part, "/"); top = part[1]; from = part[2]
      included = $4; to = included; sub(/\/.*/, "", to)
      if (to == included) to = from  # a file beside it
      where = file ":" $3 ": includes " included
      if (top == "src") {
        if (to != from && !(("src/" from, to) in may))
          print where ": src/" from " may not include src/" to
        if (to != from) print "edge " from " " to
        next
      }
      # tests/: a folder that mirrors src/ takes the row of its layer.
      if (("tests/" from) in rowed) {
        if (to != from && !(("tests/" from, to) in may))
          print where ": tests/" from " may not include " (to == "support" ? "tests/" : "src/") to
      } else if (from in layer) {
        if (to != from && to != "support" && !(("src/" from, to) in may))
          print where ": tests/" from " mirrors src/" from ", which may not include src/" to
      }
      next
    }
    END {
      for (f in missing) {
        split(f, part, "/")
        if (part[1] == "tests" && (part[2] in layer)) continue
        print f ": no row in the tables of docs/ARCHITECTURE.md"
      }
    }'
  grep -rHnE --include='*.h' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|WIN32|__linux__|__unix__|__APPLE__|__MINGW32__|__MINGW64__|__CYGWIN__|_MSC_VER)\b' \
    src | grep -v '^src/platform/' | awk -F: '{ print $1 ":" $2 ": a platform conditional outside src/platform" }' || true
)

# With the test sources listed by name, a test file left out of its list
# would silently never run. The Windows tests have a list of their own.
for source in $(cd tests && ls support/*.cpp */*_test.cpp 2>/dev/null); do
  case $source in
    wine/*) list=tests/wine/CMakeLists.txt name=${source#wine/} ;;
    *) list=tests/CMakeLists.txt name=$source ;;
  esac
  [ -f "$list" ] || continue
  grep -qE "^[[:space:]]*$name\)?$" "$list" ||
    problems+=$'\n'"tests/$source: not listed in $list, so never built"
done

edges=$(grep '^edge ' <<<"$problems" | cut -d' ' -f2- | sort -u || true)
problems=$(grep -v '^edge ' <<<"$problems" || true)
if [ -n "$edges" ] && ! tsort <<<"$edges" >/dev/null 2>&1; then
  cycle=$(tsort <<<"$edges" 2>&1 >/dev/null | grep -v 'input contains a loop' | sed 's/^tsort: //' | tr '\n' ' ' || true)
  problems+=$'\n'"the folders of src/ include each other in a cycle: $cycle"
fi

echo "folders of src/ and the folders they include:"
for folder in $(ls src); do
  echo "  $folder -> $(awk -v f="$folder" '$1 == f { printf "%s ", $2 }' <<<"$edges")"
done
problems=$(sed '/^$/d' <<<"$problems")
if [ -n "$problems" ]; then
  printf '%s\n' "$problems" >&2
  echo "$(wc -l <<<"$problems") layer problems" >&2
  exit 1
fi
echo "layers: no problems"
