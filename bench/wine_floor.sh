#!/usr/bin/env bash
# kelvane against hand-written floors: the Windows build under Wine against
# floor_win32.c (kernel32 alone), and the Linux build against floor.c, on
# one generated tree, with the wineserver and every program pinned to one
# CPU. Prints the medians, the ratios, and the wineserver requests per file.
# The Win32 floor runs twice: as it is, copying straight onto each name, and
# with "whole", publishing each copy whole through a temporary and a rename,
# the guarantee kelvane keeps (a target is old or new, never partial).
#
#   wine_floor.sh LINUX_KELVANE LABEL=WINDOWS_EXE [LABEL=WINDOWS_EXE...]
#
# Environment: FILES (files in the tree, default 20000), RUNS (timed runs
# per command, the median counts, default 5), CPU (the one CPU, default 2),
# WORK (scratch folder, default /tmp/kelvane-wine-floor; removed at the end
# unless KEEP=1), LINUX_ONLY=1 (time the Linux build and floor.c alone, no
# Wine: for the no-op at 100,000 files, say), WINDOWS_ONLY=1 (leave the
# Linux programs out), TIMES_OUT (a file to which every run's time is added
# as "SCENARIO PROGRAM ROUND SECONDS", the scenarios named win-initial and
# so on, round 0 the warm-up; for ratios.py), CALLS_OUT (a file to which the
# requests per file are added as "SCENARIO PROGRAM REQUESTS").
#
# Scenarios, as in sync_bench.sh:
#   initial  the tree into an empty target: kelvane +add, floor "add"
#   noop     the tree onto a copy of it: kelvane +add +delete +update,
#            floor "sync"
#   changed  the mutated tree (gen_tree.py mutate: 1 % rewritten, 0.5 %
#            deleted, 0.5 % added) onto a fresh copy of the tree: as noop
#   start    (kelvane only) an empty configuration: the cost of a start
# The programs take turns run by run, so a slow moment of the shared machine
# falls on all of them alike; their order is reversed every other round. Wine runs as an ordinary user with a prefix of
# its own. Requests are counted by a debug wineserver (-d1) in a second
# pass: every request the server logs while the program runs (its replies
# not counted again), start-up included, divided by the number of files.

set -euo pipefail

if [[ $# -lt 1 || $1 == -h || $1 == --help ]]; then
    sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi

LINUX=$(readlink -f -- "$1")
shift
FILES=${FILES:-20000}
RUNS=${RUNS:-5}
CPU=${CPU:-2}
WORK=${WORK:-/tmp/kelvane-wine-floor}
LINUX_ONLY=${LINUX_ONLY:-0}
WINDOWS_ONLY=${WINDOWS_ONLY:-0}
BENCH_DIR=$(cd -- "$(dirname -- "$0")" && pwd)

die() { echo "wine_floor: $*" >&2; exit 2; }
[[ -x $LINUX ]] || die "not an executable: $LINUX"
if [[ $LINUX_ONLY != 1 ]]; then
    for tool in wine wineserver x86_64-w64-mingw32-gcc; do
        command -v "$tool" >/dev/null || die "$tool is not installed"
    done
fi
for tool in python3 cc taskset; do command -v "$tool" >/dev/null || die "$tool is not installed"; done

rm -rf -- "$WORK"
mkdir -p -- "$WORK"
WORK=$(readlink -f -- "$WORK")
chmod 755 "$WORK"
# shellcheck source=wine_common.sh
source "$BENCH_DIR/wine_common.sh"
[[ $LINUX_ONLY == 1 ]] || parse_builds "$@"

echo "--- generating $FILES files"
python3 "$BENCH_DIR/gen_tree.py" create "$WORK/src" --files "$FILES" >/dev/null
cp -a -- "$WORK/src" "$WORK/synced"
cp -a -- "$WORK/src" "$WORK/changed"
python3 "$BENCH_DIR/gen_tree.py" mutate "$WORK/changed" --files "$FILES" >/dev/null
FOLDERS=$(find "$WORK/src" -mindepth 1 -type d | wc -l)
printf 'src | dst | **/* | +add\n' >"$WORK/initial.txt"
printf 'src | synced | **/* | +add | +delete | +update\n' >"$WORK/noop.txt"
printf 'changed | dst | **/* | +add | +delete | +update\n' >"$WORK/changed.txt"
: >"$WORK/start.txt"
cc -O2 -o "$WORK/floor" "$BENCH_DIR/floor.c"
cp -- "$LINUX" "$WORK/kelvane-linux"
if [[ $LINUX_ONLY != 1 ]]; then
    x86_64-w64-mingw32-gcc -O2 -municode -o "$WORK/floor_win32.exe" "$BENCH_DIR/floor_win32.c"
    for i in "${!EXES[@]}"; do cp -- "${EXES[$i]}" "$WORK/k$i.exe"; done
fi

own "$WORK"
pinned() { as_user taskset -c "$CPU" "$@"; }
cleanup() {
    [[ $LINUX_ONLY == 1 ]] || as_user wineserver -k >/dev/null 2>&1 || true
    [[ ${KEEP:-0} == 1 ]] || rm -rf -- "$WORK"
}
trap cleanup EXIT

# start_wine [DEBUG_LOG]: a persistent wineserver on the pinned CPU (with
# -d1 logging every request to DEBUG_LOG), and Wine's helper processes
# started once with detached streams so that they never hold a pipe open.
start_wine() {
    as_user wineserver -k >/dev/null 2>&1 || true
    as_user wineserver -w >/dev/null 2>&1 || true
    if [[ $# == 0 ]]; then
        pinned wineserver -p
    else
        pinned wineserver -f -p -d1 </dev/null >/dev/null 2>"$1" &
        sleep 1
    fi
    as_user wine cmd /c exit </dev/null >/dev/null 2>&1
}
if [[ $LINUX_ONLY != 1 ]]; then
    echo "--- starting Wine"
    as_user wineboot -i </dev/null >/dev/null 2>&1 || true
    start_wine
fi

# The command of a program for a scenario. Programs: linux, floor, winfloor,
# winwhole, k0, k1...
command_of() { # PROGRAM SCENARIO
    local program=$1 scenario=$2 mode=sync src=src dst=synced
    [[ $scenario == initial ]] && { mode=add; dst=dst; }
    [[ $scenario == changed ]] && { src=changed; dst=dst; }
    case $program in
        linux) echo "./kelvane-linux $scenario.txt" ;;
        floor) echo "./floor $src $dst $mode" ;;
        winfloor) echo "wine ./floor_win32.exe $src $dst $mode" ;;
        winwhole) echo "wine ./floor_win32.exe $src $dst $mode whole" ;;
        k*) echo "wine ./$program.exe $scenario.txt" ;;
    esac
}
# prepare SCENARIO: the target each run starts from (not timed). No sync:
# on a shared machine it waits for everyone's writes, and the programs take
# turns anyway.
prepare() {
    case $1 in
        initial) rm -rf -- "$WORK/dst" ;;
        changed) rm -rf -- "$WORK/dst" && cp -a -- "$WORK/src" "$WORK/dst" && own "$WORK/dst" ;;
    esac
}
run_once() { # PROGRAM SCENARIO: prints the wall-clock seconds
    prepare "$2"
    local start end
    start=$(date +%s.%N)
    # shellcheck disable=SC2046
    (cd "$WORK" && pinned $(command_of "$1" "$2") </dev/null >/dev/null 2>&1) || echo "    $1 $2: exit status $?" >&2
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

PROGRAMS=()
[[ $WINDOWS_ONLY == 1 ]] || PROGRAMS+=(linux floor)
WINDOWS_PROGRAMS=(winfloor winwhole)
for i in "${!EXES[@]}"; do WINDOWS_PROGRAMS+=("k$i"); done
[[ $LINUX_ONLY == 1 ]] || PROGRAMS+=("${WINDOWS_PROGRAMS[@]}")
SCENARIOS=(initial noop changed)
[[ $LINUX_ONLY == 1 ]] || SCENARIOS+=(start)

echo "--- timing, $RUNS runs of each, pinned to CPU $CPU"
declare -A TIME
for scenario in "${SCENARIOS[@]}"; do
    for round in $(seq 0 "$RUNS"); do  # one more: the first is a warm-up
        order=("${PROGRAMS[@]}")
        if ((round % 2 == 1)); then
            order=()
            for ((k = ${#PROGRAMS[@]} - 1; k >= 0; k--)); do order+=("${PROGRAMS[k]}"); done
        fi
        for program in "${order[@]}"; do
            [[ $scenario == start && $program != k* ]] && continue
            seconds=$(run_once "$program" "$scenario")
            echo "$seconds" >>"$WORK/times-$program-$scenario"
            [[ -z ${TIMES_OUT:-} ]] || echo "win-$scenario $program $round $seconds" >>"$TIMES_OUT"
        done
    done
    for program in "${PROGRAMS[@]}"; do
        [[ -s $WORK/times-$program-$scenario ]] || continue
        TIME[$program,$scenario]=$(tail -n +2 "$WORK/times-$program-$scenario" | median)
    done
done

declare -A REQUESTS
if [[ $LINUX_ONLY != 1 ]]; then
    echo "--- counting wineserver requests"
    log="$WORK/server.log"
    start_wine "$log"
    for scenario in "${SCENARIOS[@]}"; do
        for program in "${WINDOWS_PROGRAMS[@]}"; do
            [[ $scenario == start && $program != k* ]] && continue
            prepare "$scenario"
            before=$(wc -l <"$log")
            # shellcheck disable=SC2046
            (cd "$WORK" && pinned $(command_of "$program" "$scenario") </dev/null >/dev/null 2>&1) || true
            sleep 0.5
            REQUESTS[$program,$scenario]=$(tail -n +"$((before + 1))" "$log" | grep -E '^[0-9a-f]{4}: [a-z_]+\(' | grep -cv ') = ' || true)
            if [[ -n ${CALLS_OUT:-} ]]; then
                if [[ $scenario == start ]]; then
                    echo "win-start $program ${REQUESTS[$program,$scenario]} (in all)" >>"$CALLS_OUT"
                else
                    echo "win-$scenario $program $(awk -v a="${REQUESTS[$program,$scenario]}" -v f="$FILES" 'BEGIN { printf "%.2f", a / f }')" >>"$CALLS_OUT"
                fi
            fi
        done
    done
    start_wine
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
per_file() { awk -v a="$1" -v f="$FILES" 'BEGIN { printf "%.2f", a / f }'; }
echo
echo "## $FILES files in $FOLDERS folders, pinned to one CPU, medians of $RUNS runs"
echo
if [[ $WINDOWS_ONLY != 1 ]]; then
    echo "| scenario | floor.c | Linux kelvane | ratio |"
    echo "|---|---:|---:|---:|"
    for scenario in initial noop changed; do
        echo "| $scenario | ${TIME[floor,$scenario]} s | ${TIME[linux,$scenario]} s | $(ratio "${TIME[linux,$scenario]}" "${TIME[floor,$scenario]}") |"
    done
    echo
fi
[[ $LINUX_ONLY == 1 ]] && exit 0
header="| scenario | Win32 floor | floor, whole copies |"
rule="|---|---:|---:|"
for label in "${LABELS[@]}"; do header+=" $label | ratio | to whole |"; rule+="---:|---:|---:|"; done
echo "$header"
echo "$rule"
for scenario in initial noop changed start; do
    row="| $scenario | ${TIME[winfloor,$scenario]:--} s | ${TIME[winwhole,$scenario]:--} s |"
    [[ $scenario == start ]] && row="| start | - | - |"
    for i in "${!EXES[@]}"; do
        t=${TIME[k$i,$scenario]}
        if [[ $scenario == start ]]; then
            row+=" $t s | | |"
        else
            row+=" $t s | $(ratio "$t" "${TIME[winfloor,$scenario]}") | $(ratio "$t" "${TIME[winwhole,$scenario]}") |"
        fi
    done
    echo "$row"
done
echo
echo "Wineserver requests per file (start-up included; \"start\": requests of one start, in all):"
echo
header="| scenario | Win32 floor | floor, whole copies |"
rule="|---|---:|---:|"
for label in "${LABELS[@]}"; do header+=" $label |"; rule+="---:|"; done
echo "$header"
echo "$rule"
for scenario in initial noop changed start; do
    if [[ $scenario == start ]]; then
        row="| start | - | - |"
        for i in "${!EXES[@]}"; do row+=" ${REQUESTS[k$i,start]} |"; done
    else
        row="| $scenario | $(per_file "${REQUESTS[winfloor,$scenario]}") | $(per_file "${REQUESTS[winwhole,$scenario]}") |"
        for i in "${!EXES[@]}"; do row+=" $(per_file "${REQUESTS[k$i,$scenario]}") |"; done
    fi
    echo "$row"
done
