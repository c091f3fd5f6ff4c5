#!/usr/bin/env bash
# What a file costs the Windows build: the Win32 calls per file of an initial
# copy and of a no-op resync, counted under Wine, and the wall-clock time of
# each Windows build against the Linux build on the same generated tree.
#
#   wine_calls.sh LINUX_KELVANE LABEL=WINDOWS_EXE [LABEL=WINDOWS_EXE...]
#
#   LINUX_KELVANE  the Linux build, timed on the same trees
#   LABEL=EXE      a Windows build and the name its column gets ("before",
#                  "after", ...); any build can be counted
#
# Environment: FILES (files in the tree, default 5000), RUNS (timed runs per
# command, the median is shown, default 5), WORK (scratch folder, default
# /tmp/kelvane-wine-calls; removed at the end unless KEEP=1).
#
# Calls are counted from Wine's relay trace (WINEDEBUG=+relay): every call
# from the program's own code into KERNEL32 or KERNELBASE, by name. Calls the
# system makes inside CopyFileW and the like are not counted; each call of
# the program is one. A build configured with -DKELVANE_COUNT_CALLS=ON also
# prints its own count of its file-system calls at exit, which the report
# shows too (the two agree). The scenarios, as in sync_bench.sh:
#   initial  the tree into an empty target, +add
#   noop     the tree onto a copy of it (cp -a), +add +delete +update
#   start    (timed only) an empty configuration: the program's start, and
#            Wine's, which every Windows time includes
# Times are of runs without the trace, with a warm wineserver kept alive.

set -euo pipefail

if [[ $# -lt 2 || $1 == -h || $1 == --help ]]; then
    sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi

LINUX=$(readlink -f -- "$1")
shift
FILES=${FILES:-5000}
RUNS=${RUNS:-5}
WORK=${WORK:-/tmp/kelvane-wine-calls}
BENCH_DIR=$(cd -- "$(dirname -- "$0")" && pwd)

die() { echo "wine_calls: $*" >&2; exit 2; }
[[ -x $LINUX ]] || die "not an executable: $LINUX"
for tool in wine wineserver python3 cp; do command -v "$tool" >/dev/null || die "$tool is not installed"; done

rm -rf -- "$WORK"
mkdir -p -- "$WORK"
WORK=$(readlink -f -- "$WORK")
chmod 755 "$WORK"
# shellcheck source=wine_common.sh
source "$BENCH_DIR/wine_common.sh"
parse_builds "$@"
cleanup() {
    as_user wineserver -k >/dev/null 2>&1 || true
    [[ ${KEEP:-0} == 1 ]] || rm -rf -- "$WORK"
}
trap cleanup EXIT

echo "--- generating $FILES files"
python3 "$BENCH_DIR/gen_tree.py" create "$WORK/src" --files "$FILES" >/dev/null
cp -a -- "$WORK/src" "$WORK/synced"
FOLDERS=$(find "$WORK/src" -mindepth 1 -type d | wc -l)
printf 'src | dst | **/* | +add\n' >"$WORK/initial.txt"
printf 'src | synced | **/* | +add | +delete | +update\n' >"$WORK/noop.txt"
: >"$WORK/start.txt"
for i in "${!EXES[@]}"; do cp -- "${EXES[$i]}" "$WORK/k$i.exe"; done
own "$WORK"

echo "--- starting Wine"
as_user wineboot -i </dev/null >/dev/null 2>&1 || true
as_user wineserver -w || true
as_user wineserver -p
as_user wine cmd /c exit </dev/null >/dev/null 2>&1

check() { # SCENARIO: the counter line the scenario's last run must have logged
    local expected
    [[ $1 == start ]] && return 0
    [[ $1 == initial ]] && expected="add $FILES, delete 0" || expected="add 0, delete 0, update 0"
    grep -aq "^# stat: $expected" "$WORK/$1.log" ||
        echo "    $1: unexpected counters: $(grep -a '^# stat' "$WORK/$1.log" | tail -n 1)" >&2
}
# run_once SCENARIO COMMAND...: one run in WORK, from a fresh target for the
# initial copy and after the disk has caught up; prints its wall-clock seconds.
run_once() {
    local scenario=$1
    shift
    [[ $scenario == initial ]] && rm -rf -- "$WORK/dst"
    sync
    local start end
    start=$(date +%s.%N)
    (cd "$WORK" && "$@" >/dev/null 2>&1)
    end=$(date +%s.%N)
    check "$scenario"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

# The builds take turns, run by run, so that a slow moment of the machine
# falls on all of them alike.
echo "--- timing, $RUNS runs of each"
declare -A SECONDS_OF
for scenario in start initial noop; do
    for _ in $(seq 1 "$RUNS"); do
        run_once "$scenario" as_user "$LINUX" "$scenario.txt" >>"$WORK/times-linux-$scenario"
        for i in "${!EXES[@]}"; do
            run_once "$scenario" as_user wine "./k$i.exe" "$scenario.txt" >>"$WORK/times-$i-$scenario"
        done
    done
    SECONDS_OF[linux,$scenario]=$(median <"$WORK/times-linux-$scenario")
    for i in "${!EXES[@]}"; do SECONDS_OF[$i,$scenario]=$(median <"$WORK/times-$i-$scenario"); done
done

echo "--- counting"
for scenario in initial noop; do
    for i in "${!EXES[@]}"; do
        [[ $scenario == initial ]] && rm -rf -- "$WORK/dst"
        # The trace: every call from the program's own code (its image lies
        # at 0x140000000) into the system's two libraries.
        (cd "$WORK" && as_user env WINEDEBUG=+relay wine "./k$i.exe" "$scenario.txt" >/dev/null 2>"$WORK/trace")
        check "$scenario"
        grep -aoE 'Call (KERNEL32|KERNELBASE)\.[A-Za-z0-9_]+\(.* ret=14[0-9a-f]{7}$' "$WORK/trace" |
            sed -E 's/^Call [A-Z0-9]+\.([A-Za-z0-9_]+)\(.*/\1/' | sort | uniq -c |
            awk '{print $2, $1}' >"$WORK/relay-$i-$scenario"
        grep -a '^calls ' "$WORK/trace" | awk '{print $2, $3}' >"$WORK/own-$i-$scenario" || true
        rm -f -- "$WORK/trace"
    done
done

# The file-system calls; the others (console, errors, memory) are shown in
# parentheses and not summed.
FS_CALLS='^(CreateFileW|CloseHandle|CopyFileW|CopyFileExW|MoveFileExW|MoveFileW|DeleteFileW|CreateDirectoryW|RemoveDirectoryW|GetFileAttributesW|GetFileAttributesExW|SetFileAttributesW|FindFirstFileW|FindFirstFileExW|FindNextFileW|FindClose|GetFileInformationByHandle|GetFileInformationByHandleEx|SetFileInformationByHandle|GetFinalPathNameByHandleW|GetVolumeInformationW|GetVolumeInformationByHandleW|GetVolumePathNameW|GetFullPathNameW|GetShortPathNameW|GetFileTime|SetFileTime|GetFileSizeEx|ReadFile|WriteFile|DeviceIoControl)$'

echo
echo "## Win32 calls per file under Wine ($FILES files in $FOLDERS folders)"
for scenario in initial noop; do
    echo
    echo "### $scenario"
    echo
    header="| call |"
    rule="|---|"
    for label in "${LABELS[@]}"; do header+=" $label |"; rule+="---|"; done
    echo "$header"
    echo "$rule"
    # Other calls only where some build makes one per hundred files or more.
    names=$(cat "$WORK"/relay-*-"$scenario" | awk '{print $1}' | sort -u)
    frequent=$(cat "$WORK"/relay-*-"$scenario" | awk -v f="$FILES" '$2 * 100 >= f {print $1}' | sort -u)
    for kind in fs other; do
        for name in $names; do
            if [[ $kind == fs ]]; then
                [[ $name =~ $FS_CALLS ]] || continue
            else
                [[ $name =~ $FS_CALLS ]] && continue
                grep -qx -- "$name" <<<"$frequent" || continue
            fi
            row="| $name |"
            [[ $kind == other ]] && row="| ($name) |"
            for i in "${!EXES[@]}"; do
                count=$(awk -v n="$name" '$1 == n {print $2}' "$WORK/relay-$i-$scenario")
                row+=" $(awk -v c="${count:-0}" -v f="$FILES" 'BEGIN { printf "%.3f", c / f }') |"
            done
            echo "$row"
        done
    done
    row="| **file-system calls per file** |"
    for i in "${!EXES[@]}"; do
        total=$(awk -v re="$FS_CALLS" '$1 ~ re {s += $2} END {print s + 0}' "$WORK/relay-$i-$scenario")
        row+=" **$(awk -v c="$total" -v f="$FILES" 'BEGIN { printf "%.3f", c / f }')** |"
    done
    echo "$row"
    row="| the build's own count, per file |"
    for i in "${!EXES[@]}"; do
        if [[ -s $WORK/own-$i-$scenario ]]; then
            total=$(awk '{s += $2} END {print s + 0}' "$WORK/own-$i-$scenario")
            row+=" $(awk -v c="$total" -v f="$FILES" 'BEGIN { printf "%.3f", c / f }') |"
        else
            row+=" - |"
        fi
    done
    echo "$row"
done

echo
echo "## Wall clock (median of $RUNS runs), against the Linux build"
echo
header="| scenario | Linux |"
rule="|---|---|"
for label in "${LABELS[@]}"; do header+=" $label | ratio |"; rule+="---|---|"; done
echo "$header"
echo "$rule"
for scenario in start initial noop; do
    row="| $scenario | ${SECONDS_OF[linux,$scenario]} s |"
    for i in "${!EXES[@]}"; do
        row+=" ${SECONDS_OF[$i,$scenario]} s | $(awk -v a="${SECONDS_OF[$i,$scenario]}" -v b="${SECONDS_OF[linux,$scenario]}" 'BEGIN { printf "%.2f", a / b }') |"
    done
    echo "$row"
done
