#!/usr/bin/env bash
# Checks the layers of src/ by its #include "..." lines and its platform
# conditionals, and prints which folder includes which:
#   src/platform includes nothing of ours outside src/platform;
#   src/output includes only src/platform;
#   src/filter and src/jobs include nothing from src/sync, src/main or src/explain;
#   nothing includes src/main but src/main itself (so src/explain does not);
#   platform conditionals (#if/#ifdef on _WIN32, __linux__, ...) stand only in src/platform;
#   the folders include each other without a cycle.
#
#   tests/layout/check_layers.sh [source root, default: the checkout]
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

problems=()
edges=()
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  included=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/' <<<"$text")
  from=$(cut -d/ -f2 <<<"$file")
  to=${included%%/*}
  [ "$to" = "$included" ] && to=$from
  [ "$from" != "$to" ] && edges+=("$from $to")
  where="$file:$line: includes $included"
  case "$from" in
    platform) [ "$to" = platform ] || problems+=("$where: src/platform includes only src/platform") ;;
    output) [ "$to" = output ] || [ "$to" = platform ] || problems+=("$where: src/output includes only src/platform") ;;
    filter | jobs)
      case "$to" in sync | main | explain) problems+=("$where: src/$from does not include src/$to") ;; esac ;;
  esac
  if [ "$to" = main ] && [ "$from" != main ]; then problems+=("$where: only src/main includes src/main"); fi
done < <(grep -rHnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' src | sort)

while IFS= read -r hit; do
  problems+=("${hit%%:*}:$(cut -d: -f2 <<<"$hit"): a platform conditional outside src/platform")
done < <(grep -rHnE --include='*.h' --include='*.cpp' \
  '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|WIN32|__linux__|__unix__|__APPLE__|__MINGW32__|__MINGW64__|__CYGWIN__|_MSC_VER)\b' \
  src | grep -v '^src/platform/' || true)

folder_edges=$(printf '%s\n' "${edges[@]}" | sort -u)
if ! tsort <<<"$folder_edges" >/dev/null 2>&1; then
  cycle=$(tsort <<<"$folder_edges" 2>&1 >/dev/null | grep -v 'input contains a loop' | sed 's/^tsort: //' | tr '\n' ' ' || true)
  problems+=("the folders include each other in a cycle: $cycle")
fi

echo "folders of src/ and the folders they include:"
for folder in $(ls src); do
  echo "  $folder -> $(awk -v f="$folder" '$1 == f { printf "%s ", $2 }' <<<"$folder_edges")"
done
if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}" >&2
  echo "${#problems[@]} layer problems" >&2
  exit 1
fi
echo "layers: no problems"
