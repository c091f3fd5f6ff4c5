#!/usr/bin/env bash
# Every operation of FileOps passes through PassThroughFileOps, the one base
# of the wrappers of the file operations: a wrapper then cannot leave one
# out and answer it otherwise than the operations it wraps.
#   tests/layout/check_pass_through.sh SOURCE_DIR
set -euo pipefail
src=$1/src/sync
# The names of FileOps's virtual operations (declarations may span lines).
operations=$(tr '\n' ' ' <"$src/file_ops.h" | grep -oE 'virtual [^;{(]*\(' | grep -v '~' |
  sed -E 's/.*[ *&>]([a-z_]+)\($/\1/' | sort -u)
[ -n "$operations" ] || { echo "FAIL: no operation found in file_ops.h"; exit 1; }
missing=0
for operation in $operations; do
  if ! tr '\n' ' ' <"$src/pass_through_file_ops.h" | grep -qE "[ *&>]$operation\([^)]*\) (const )?override"; then
    echo "FAIL: PassThroughFileOps does not pass $operation through"
    missing=1
  fi
done
[ $missing = 0 ] && echo "every FileOps operation passes through: $(echo $operations | wc -w)"
exit $missing
