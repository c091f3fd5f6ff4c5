#!/usr/bin/env bash
# Synchronisation benchmark: kelvane side by side with cp and rsync on one
# generated tree, in one run. See README-sync.md.
#
#   sync_bench.sh KELVANE [WORK_DIR] [FILES] [MEMORY_FILES]
#
#   KELVANE       the kelvane binary to measure
#   WORK_DIR      scratch and result folder (default /tmp/kelvane-sync-bench)
#   FILES         files in the timed tree (default 100000)
#   MEMORY_FILES  empty files in the memory scenario (default 10 x FILES)
#
# Environment: RUNS (timed runs per command, default 5), MEM_RUNS (memory
# runs per tool, default 3), BIG_MIB (the size of the one large file, default
# 2048), KEEP_TREES=1 keeps the generated trees.
# The table of medians and ratios is printed at the end and written to
# WORK_DIR/sync-results.md. Exit status 0 when every tool's result matched
# its source, 1 otherwise (the goals themselves do not affect it).

set -euo pipefail

if [[ $# -lt 1 || $1 == -h || $1 == --help ]]; then
    sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi

KELVANE=$(readlink -f -- "$1")
WORK=${2:-/tmp/kelvane-sync-bench}
FILES=${3:-100000}
MEM_FILES=${4:-$((FILES * 10))}
RUNS=${RUNS:-5}
MEM_RUNS=${MEM_RUNS:-3}
BIG_MIB=${BIG_MIB:-2048}
BENCH_DIR=$(cd -- "$(dirname -- "$0")" && pwd)
PY=/usr/bin/python3
GEN=("$PY" "$BENCH_DIR/gen_tree.py")
PEAK=("$PY" "$BENCH_DIR/peak_rss.py")

die() { echo "sync_bench: $*" >&2; exit 2; }

[[ -x $KELVANE && -f $KELVANE ]] || die "not an executable file: $1"
[[ $FILES =~ ^[0-9]+$ && $FILES -ge 40 ]] || die "FILES must be a number of at least 40"
[[ $MEM_FILES =~ ^[0-9]+$ && $MEM_FILES -ge 40 ]] || die "MEMORY_FILES must be a number of at least 40"
[[ $RUNS =~ ^[0-9]+$ && $RUNS -ge 1 ]] || die "RUNS must be a positive number"
[[ $RUNS -ge 5 ]] || echo "sync_bench: warning: RUNS=$RUNS, fewer than the 5 runs a result needs" >&2
for tool in rsync hyperfine cp diff find sort sync; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
done
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is not installed"
[[ -x $PY ]] || die "$PY is not installed"

mkdir -p -- "$WORK"
WORK=$(readlink -f -- "$WORK")
[[ $WORK != / ]] || die "refusing to work in /"
[[ $WORK != *"'"* && $KELVANE != *"'"* ]] || die "paths with a single quote are not supported"
TREES=$WORK/trees        # everything generated; removed at the end
SRC=$TREES/source        # the generated tree
SYNCED=$TREES/synced     # cp -a of the source: a target already in step
CHANGED=$TREES/changed   # the source after 1 % changed, 0.5 % deleted, 0.5 % added
BIG=$TREES/big           # one large file
TARGET=$TREES/target     # the target of runs that change it, made fresh before each run
CFG=$WORK/cfg            # kelvane configuration files (and their logs)
RES=$WORK/results        # hyperfine JSON, GNU time output, diffs
RESULT_FILE=$WORK/sync-results.md
MEM_ROOT=""

cleanup() {
    if [[ ${KEEP_TREES:-0} != 1 ]]; then
        rm -rf -- "$TREES"
        [[ -z $MEM_ROOT ]] || rm -rf -- "$MEM_ROOT"
    fi
}
trap cleanup EXIT

rm -rf -- "$TREES" "$CFG" "$RES"
mkdir -p -- "$TREES" "$CFG" "$RES"

step() { printf '\n=== %s\n' "$*"; }

# ---------------------------------------------------------------- helpers

# write_job NAME SOURCE TARGET OPTIONS...: one kelvane configuration file with one job.
write_job() {
    local name=$1 source=$2 target=$3
    shift 3
    local line="$source | $target | **/*"
    local option
    for option in "$@"; do line+=" | $option"; done
    printf '%s\n' "$line" >"$CFG/$name.txt"
}

declare -A MEDIAN MEAN STDDEV TMIN USER_S SYS_S CHECK STATLINE

# timed ID PREPARE COMMAND: hyperfine with a warm-up run, the median goes to MEDIAN[ID].
timed() {
    local id=$1 prepare=$2 command=$3
    local args=(--style basic --warmup 1 --runs "$RUNS" --export-json "$RES/$id.json" -n "$id")
    [[ -z $prepare ]] || args+=(--prepare "$prepare")
    echo "--- $id: $command"
    if ! hyperfine "${args[@]}" "$command"; then
        MEDIAN[$id]=""
        CHECK[$id]="FAILED (non-zero exit)"
        return 0
    fi
    local values
    values=$("$PY" - "$RES/$id.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(r["median"], r["mean"], r["stddev"] or 0.0, r["min"], r["user"], r["system"])
EOF
)
    read -r "MEDIAN[$id]" "MEAN[$id]" "STDDEV[$id]" "TMIN[$id]" "USER_S[$id]" "SYS_S[$id]" <<<"$values"
}

# check_tree ID EXPECTED ACTUAL: the result of the last run must equal the expected tree
# (same files and folders, same content). Modification times are compared too, for
# information only: whether kelvane carries them over on Linux is its own choice.
check_tree() {
    local id=$1 expected=$2 actual=$3
    [[ -n ${MEDIAN[$id]:-} ]] || return 0
    local verdict
    if diff -r --no-dereference -- "$expected" "$actual" >"$RES/$id.diff" 2>&1; then
        verdict="ok"
        rm -f -- "$RES/$id.diff"
    else
        verdict="DIFFERS ($(wc -l <"$RES/$id.diff") diff lines, see results/$id.diff)"
    fi
    local mtimes
    mtimes=$("$PY" - "$expected" "$actual" <<'EOF'
import os, sys
expected, actual = sys.argv[1], sys.argv[2]
total = differ = 0
for folder, _, names in os.walk(expected):
    rel = os.path.relpath(folder, expected)
    for name in names:
        total += 1
        try:
            a = os.lstat(os.path.join(folder, name)).st_mtime_ns
            b = os.lstat(os.path.join(actual, rel, name)).st_mtime_ns
            differ += a != b
        except OSError:
            differ += 1
print(f"{differ}/{total}")
EOF
)
    CHECK[$id]="$verdict; mtimes differing: $mtimes"
    echo "    check $id: ${CHECK[$id]}"
}

list_tree() { # type, size of files, path; sorted
    (cd -- "$1" && find . -mindepth 1 \( -type f -printf 'f %s %P\n' \) -o -printf '%y %P\n' | LC_ALL=C sort)
}

# check_listing ID EXPECTED ACTUAL: the same check by listing (type, size, path) only,
# for the tree of empty files.
check_listing() {
    local id=$1 expected=$2 actual=$3
    if cmp -s <(list_tree "$expected") <(list_tree "$actual"); then
        CHECK[$id]="ok (listing)"
    else
        CHECK[$id]="DIFFERS (listing)"
    fi
    echo "    check $id: ${CHECK[$id]}"
}

# check_stat ID EXPECTED: kelvane's counter line of its last run, "add A, delete D,
# update U, replace R, error E" expected.
check_stat() {
    local id=$1 expected=$2
    local line
    line=$(grep -a '^# stat: ' "$CFG/$id.log" | tail -n 1 || true)
    STATLINE[$id]=${line:-"(no counter line in $id.log)"}
    if [[ $line != "# stat: $expected, cost "* ]]; then
        CHECK[$id]="${CHECK[$id]:-}; COUNTERS WRONG (expected $expected)"
    fi
    echo "    $id: ${STATLINE[$id]}"
}

# ---------------------------------------------------------------- trees

step "generating $FILES files in $SRC"
"${GEN[@]}" create "$SRC" --files "$FILES"
TREE_BYTES=$(du -sb --apparent-size -- "$SRC" | cut -f1)
TREE_FOLDERS=$(find "$SRC" -mindepth 1 -type d | wc -l)
cp -a -- "$SRC" "$SYNCED"
cp -a -- "$SRC" "$CHANGED"
MUTATION=$("${GEN[@]}" mutate "$CHANGED" --files "$FILES" | tail -n 1)
read -r _ N_MOD _ N_DEL _ N_ADD <<<"$MUTATION"
echo "$MUTATION"

# ---------------------------------------------------------------- timed scenarios

step "initial copy into an empty target"
FRESH_EMPTY="rm -rf '$TARGET' && sync"
write_job initial "$SRC" "$TARGET" +add
timed initial "$FRESH_EMPTY" "'$KELVANE' '$CFG/initial.txt'"
check_tree initial "$SRC" "$TARGET"
check_stat initial "add $FILES, delete 0, update 0, replace 0, error 0"
timed initial-cp "$FRESH_EMPTY" "cp -a '$SRC' '$TARGET'"
check_tree initial-cp "$SRC" "$TARGET"
timed initial-rsync "$FRESH_EMPTY" "rsync -a '$SRC/' '$TARGET/'"
check_tree initial-rsync "$SRC" "$TARGET"

step "no-op resync (+add +delete +update), nothing changed"
write_job noop "$SRC" "$SYNCED" +add +delete +update
timed noop "" "'$KELVANE' '$CFG/noop.txt'"
check_tree noop "$SRC" "$SYNCED"
check_stat noop "add 0, delete 0, update 0, replace 0, error 0"
timed noop-rsync "" "rsync -a --delete '$SRC/' '$SYNCED/'"
check_tree noop-rsync "$SRC" "$SYNCED"

step "no-op with +add only, nothing changed"
write_job noop-add "$SRC" "$SYNCED" +add
timed noop-add "" "'$KELVANE' '$CFG/noop-add.txt'"
check_tree noop-add "$SRC" "$SYNCED"
check_stat noop-add "add 0, delete 0, update 0, replace 0, error 0"
timed noop-add-rsync "" "rsync -a --ignore-existing '$SRC/' '$SYNCED/'"
check_tree noop-add-rsync "$SRC" "$SYNCED"

step "resync after $N_MOD changed, $N_DEL deleted, $N_ADD added"
FRESH_SYNCED="rm -rf '$TARGET' && cp -a '$SYNCED' '$TARGET' && sync"
write_job changed "$CHANGED" "$TARGET" +add +delete +update
timed changed "$FRESH_SYNCED" "'$KELVANE' '$CFG/changed.txt'"
check_tree changed "$CHANGED" "$TARGET"
check_stat changed "add $N_ADD, delete $N_DEL, update $N_MOD, replace 0, error 0"
timed changed-rsync "$FRESH_SYNCED" "rsync -a --delete '$CHANGED/' '$TARGET/'"
check_tree changed-rsync "$CHANGED" "$TARGET"
rm -rf -- "$TARGET"

step "one file of $BIG_MIB MiB into an empty target"
mkdir -p -- "$BIG"
# Written blocks (no holes), so every byte is copied.
dd if=/dev/zero of="$BIG/big.bin" bs=1M count="$BIG_MIB" status=none
write_job big "$BIG" "$TARGET" +add
timed big "$FRESH_EMPTY" "'$KELVANE' '$CFG/big.txt'"
check_tree big "$BIG" "$TARGET"
check_stat big "add 1, delete 0, update 0, replace 0, error 0"
timed big-cp "$FRESH_EMPTY" "cp -a '$BIG' '$TARGET'"
check_tree big-cp "$BIG" "$TARGET"
rm -rf -- "$TARGET" "$BIG"

# ---------------------------------------------------------------- memory

# The trees of empty files go to a tmpfs when one has room (they are only metadata),
# otherwise below the work folder.
shm_fits() {
    [[ -d /dev/shm && -w /dev/shm ]] || return 1
    local free_inodes free_kib
    free_inodes=$(df --output=iavail /dev/shm | tail -n 1 | tr -d ' ')
    free_kib=$(df --output=avail -k /dev/shm | tail -n 1 | tr -d ' ')
    [[ $free_inodes =~ ^[0-9]+$ && $free_inodes -gt $((MEM_FILES * 2 + MEM_FILES / 5 + 1000)) ]] &&
        [[ $free_kib -gt $((MEM_FILES * 8 / 1024 + 262144)) ]]
}
if shm_fits; then
    MEM_ROOT=$(mktemp -d /dev/shm/kelvane-sync-bench-mem.XXXXXX)
else
    MEM_ROOT=$TREES/memory
    mkdir -p -- "$MEM_ROOT"
fi
MEM_FS=$(df --output=fstype -- "$MEM_ROOT" | tail -n 1 | tr -d ' ')

step "peak memory of a no-op over $MEM_FILES empty files (in $MEM_ROOT, $MEM_FS)"
# Both trees come from the generator, side by side: it sets every time, folders
# included, so the two are identical (and this is faster than cp -a of a million files).
"${GEN[@]}" create "$MEM_ROOT/source" --files "$MEM_FILES" --empty &
"${GEN[@]}" create "$MEM_ROOT/target" --files "$MEM_FILES" --empty
wait $!
write_job memory "$MEM_ROOT/source" "$MEM_ROOT/target" +add +delete +update

# Warm-up: one run of each, not measured.
"$KELVANE" "$CFG/memory.txt" >/dev/null
rsync -a --delete "$MEM_ROOT/source/" "$MEM_ROOT/target/"

gnu_time_field() { # FILE LABEL
    sed -n "s/^[[:space:]]*$2: //p" "$1" | head -n 1
}
median_of() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

mem_kelvane=() mem_kelvane_traced=() mem_rsync=() mem_rsync_max=() wall_kelvane=() wall_rsync=()
for i in $(seq 1 "$MEM_RUNS"); do
    /usr/bin/time -v -o "$RES/memory-kelvane-$i.time" "$KELVANE" "$CFG/memory.txt" >/dev/null
    mem_kelvane+=("$(gnu_time_field "$RES/memory-kelvane-$i.time" 'Maximum resident set size (kbytes)')")
    wall_kelvane+=("$(gnu_time_field "$RES/memory-kelvane-$i.time" 'Elapsed (wall clock) time (h:mm:ss or m:ss)')")
    "${PEAK[@]}" --json "$RES/memory-kelvane-$i.json" -- "$KELVANE" "$CFG/memory.txt" >/dev/null 2>"$RES/memory-kelvane-$i.peak"
    mem_kelvane_traced+=("$(sed -n 's/^sum_kib //p' "$RES/memory-kelvane-$i.peak")")

    "${PEAK[@]}" --json "$RES/memory-rsync-$i.json" -- rsync -a --delete "$MEM_ROOT/source/" "$MEM_ROOT/target/" \
        2>"$RES/memory-rsync-$i.peak"
    mem_rsync+=("$(sed -n 's/^sum_kib //p' "$RES/memory-rsync-$i.peak")")
    /usr/bin/time -v -o "$RES/memory-rsync-$i.time" rsync -a --delete "$MEM_ROOT/source/" "$MEM_ROOT/target/"
    mem_rsync_max+=("$(gnu_time_field "$RES/memory-rsync-$i.time" 'Maximum resident set size (kbytes)')")
    wall_rsync+=("$(gnu_time_field "$RES/memory-rsync-$i.time" 'Elapsed (wall clock) time (h:mm:ss or m:ss)')")
done
MEM_K=$(median_of "${mem_kelvane[@]}")
MEM_K_TRACED=$(median_of "${mem_kelvane_traced[@]}")
MEM_R=$(median_of "${mem_rsync[@]}")
MEM_R_MAX=$(median_of "${mem_rsync_max[@]}")
RSYNC_PROCS=$(grep -c '^process ' "$RES/memory-rsync-1.peak" || true)
check_listing memory "$MEM_ROOT/source" "$MEM_ROOT/target"
check_stat memory "add 0, delete 0, update 0, replace 0, error 0"
MEDIAN[memory]=$MEM_K
MEDIAN[memory-rsync]=$MEM_R
CHECK[memory-rsync]=${CHECK[memory]%%;*}
rm -rf -- "$MEM_ROOT"
MEM_ROOT=""

# ---------------------------------------------------------------- report

ratio() { # A B -> A/B with 3 decimals, or "n/a"
    if [[ -n $1 && -n $2 ]]; then awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; else echo "n/a"; fi
}
seconds() { [[ -n $1 ]] && awk -v s="$1" 'BEGIN { printf "%.3f s", s }' || echo "n/a"; }
mib() { [[ -n $1 ]] && awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }' || echo "n/a"; }
valid() { [[ ${CHECK[$1]:-} == ok* && ${CHECK[$1]} != *WRONG* ]]; }
ALL_VALID=1
for id in initial initial-cp initial-rsync noop noop-rsync noop-add noop-add-rsync changed changed-rsync big big-cp \
    memory memory-rsync; do
    valid "$id" || ALL_VALID=0
done
verdict() { # KELVANE_ID REFERENCE_ID GOAL
    local r
    r=$(ratio "${MEDIAN[$1]:-}" "${MEDIAN[$2]:-}")
    if ! valid "$1" || ! valid "$2"; then
        echo "invalid (check failed)"
    elif [[ $3 == - ]]; then
        echo "-"
    elif awk -v r="$r" -v g="$3" 'BEGIN { exit !(r <= g) }'; then
        echo "yes"
    else
        echo "NO"
    fi
}
row() { # LABEL KELVANE_ID REFERENCE_LABEL REFERENCE_ID GOAL FORMAT
    local fmt=$6
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$1" "$($fmt "${MEDIAN[$2]:-}")" "$3" \
        "$($fmt "${MEDIAN[$4]:-}")" "$(ratio "${MEDIAN[$2]:-}" "${MEDIAN[$4]:-}")" \
        "$([[ $5 == - ]] && echo "-" || echo "<= $5")" "$(verdict "$2" "$4" "$5")"
}

{
    echo "# kelvane synchronisation benchmark"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm), $(nproc) CPUs, work folder on $(df --output=fstype -- "$WORK" | tail -n 1 | tr -d ' ')."
    echo "Tree: $FILES files in $TREE_FOLDERS folders, $(awk -v b="$TREE_BYTES" 'BEGIN { printf "%.1f MiB", b / 1048576 }'); memory tree: $MEM_FILES empty files on $MEM_FS."
    echo "Wall-clock medians of $RUNS warm-cache runs (hyperfine, one warm-up run); memory: median of $MEM_RUNS runs."
    echo "kelvane: $KELVANE; $(rsync --version | head -n 1 | sed 's/  */ /g'); cp $(cp --version | head -n 1 | awk '{print $NF}'); $(hyperfine --version)."
    echo
    echo "| Scenario | kelvane | Reference | Reference median | Ratio | Goal | Met |"
    echo "|---|---|---|---|---|---|---|"
    row "initial copy (+add)" initial "cp -a" initial-cp 1.00 seconds
    row "initial copy (+add)" initial "rsync -a" initial-rsync 0.70 seconds
    row "no-op (+add +delete +update)" noop "rsync -a --delete" noop-rsync 0.85 seconds
    row "no-op (+add only)" noop-add "rsync -a --ignore-existing" noop-add-rsync 0.40 seconds
    row "1 % changed, 0.5 % deleted, 0.5 % added" changed "rsync -a --delete" changed-rsync 0.85 seconds
    row "one $BIG_MIB MiB file (+add)" big "cp -a" big-cp - seconds
    row "peak RSS, no-op over $MEM_FILES empty files" memory "rsync -a --delete (sum of $RSYNC_PROCS processes)" memory-rsync 1.00 mib
    echo
    echo "Memory details (medians): kelvane $MEM_K KiB by GNU time, $MEM_K_TRACED KiB by peak_rss.py;"
    echo "rsync $MEM_R KiB summed over its processes by peak_rss.py, largest single process $MEM_R_MAX KiB by GNU time."
    echo "Wall time of these runs: kelvane ${wall_kelvane[*]}, rsync ${wall_rsync[*]}."
    echo
    echo "| Run | Median | Mean ± sd | Min | User | System | Result check |"
    echo "|---|---|---|---|---|---|---|"
    for id in initial initial-cp initial-rsync noop noop-rsync noop-add noop-add-rsync changed changed-rsync big big-cp; do
        if [[ -n ${MEDIAN[$id]:-} ]]; then
            printf '| %s | %.3f s | %.3f ± %.3f s | %.3f s | %.3f s | %.3f s | %s |\n' "$id" "${MEDIAN[$id]}" \
                "${MEAN[$id]}" "${STDDEV[$id]}" "${TMIN[$id]}" "${USER_S[$id]}" "${SYS_S[$id]}" "${CHECK[$id]:-}"
        else
            printf '| %s | n/a | | | | | %s |\n' "$id" "${CHECK[$id]:-}"
        fi
    done
    printf '| memory | | | | | | %s |\n' "${CHECK[memory]:-}"
    echo
    echo "kelvane counter lines (last run of each scenario):"
    echo
    for id in initial noop noop-add changed big memory; do
        echo "- $id: \`${STATLINE[$id]:-}\`"
    done
} >"$RESULT_FILE"

step "results (also in $RESULT_FILE)"
cat "$RESULT_FILE"
[[ $ALL_VALID == 1 ]]
