#!/usr/bin/env bash
# Every speed and memory goal in one run: kelvane against the floor each
# goal names, the programs taking turns run by run, medians with their
# spread, and the system calls per file of every program timed.
#
#   goals.sh KELVANE [KELVANE_EXE]
#
#   KELVANE      the Linux build (optimised: the default preset or Release)
#   KELVANE_EXE  the Windows build, timed under Wine where Wine and MinGW are
#                installed (left out otherwise, or when not given)
#
# Environment: RUNS (timed rounds, the median counts, default 7; one more
# warm-up round runs first), FILES (files of the Linux tree, default
# 100000), MEM_FILES (empty files of the memory scenario, default 1000000),
# MEM_RUNS (memory rounds, default 3), BIG_MIB (the large file, default
# 2048), WIN_FILES (files of the Windows tree, default 5000), CPU (the one
# CPU of Wine's runs, default 2), SCENARIOS (a subset of "initial changed
# big memory windows"), WORK (scratch folder, default /tmp/kelvane-goals;
# the trees are removed at the end unless KEEP=1), STRACE=0 (no counts).
#
# Linux scenarios, each round running kelvane and its floor one after the
# other (which goes first turns from round to round):
#   initial  FILES files into an empty target: kelvane +add against cp -a
#   changed  the tree after gen_tree.py mutate (1 % rewritten, 0.5 % deleted,
#            0.5 % added) onto a fresh cp -a of the tree: kelvane +add
#            +delete +update against floor.c sync, and (for information)
#            floor.c sync whole, which publishes each copy whole
#   big      one file of BIG_MIB MiB into an empty target: against cp -a
#   memory   a no-op (+add +delete +update) over two identical trees of
#            MEM_FILES empty files: kelvane's peak resident memory (GNU time)
#            against rsync -a --delete's three processes added up
#            (peak_rss.py); and kelvane's peak above its base, the peak of
#            the same job over two empty folders, per file
# Windows (bench/wine_floor.sh, pinned to CPU): WIN_FILES files, kelvane.exe
# against floor_win32.c "whole" (each copy published through a temporary)
# for the initial copy and the changed tree, and against the plain floor for
# the no-op.
# Each target is made afresh before each run (not timed), followed by sync.
# After the last round every program's target is compared with its source
# (diff -r), and kelvane's counter line with what the scenario expects.

set -euo pipefail

if [[ $# -lt 1 || $1 == -h || $1 == --help ]]; then
    sed -n '2,40p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi

KELVANE=$(readlink -f -- "$1")
EXE=${2:+$(readlink -f -- "$2")}
RUNS=${RUNS:-7}
FILES=${FILES:-100000}
MEM_FILES=${MEM_FILES:-1000000}
MEM_RUNS=${MEM_RUNS:-3}
BIG_MIB=${BIG_MIB:-2048}
WIN_FILES=${WIN_FILES:-5000}
CPU=${CPU:-2}
SCENARIOS=${SCENARIOS:-initial changed big memory windows}
WORK=${WORK:-/tmp/kelvane-goals}
STRACE=${STRACE:-1}
BENCH_DIR=$(cd -- "$(dirname -- "$0")" && pwd)
PY=/usr/bin/python3

die() { echo "goals: $*" >&2; exit 2; }
[[ -x $KELVANE && -f $KELVANE ]] || die "not an executable file: $1"
[[ -z $EXE || -f $EXE ]] || die "no such file: $2"
for tool in cp rsync diff cc sync; do command -v "$tool" >/dev/null || die "$tool is not installed"; done
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is not installed"
[[ -x $PY ]] || die "$PY is not installed"
[[ $STRACE != 1 ]] || command -v strace >/dev/null || die "strace is not installed (or STRACE=0)"
wants() { [[ " $SCENARIOS " == *" $1 "* ]]; }

mkdir -p -- "$WORK"
WORK=$(readlink -f -- "$WORK")
[[ $WORK != / ]] || die "refusing to work in /"
TREES=$WORK/trees
CFG=$WORK/cfg
TIMES=$WORK/times.txt        # SCENARIO PROGRAM ROUND VALUE, one run a line
CALLS=$WORK/calls.txt        # SCENARIO PROGRAM CALLS_PER_FILE
REPORT=$WORK/goals.md
MEM_ROOT=""
cleanup() {
    if [[ ${KEEP:-0} != 1 ]]; then
        rm -rf -- "$TREES"
        [[ -z $MEM_ROOT ]] || rm -rf -- "$MEM_ROOT"
    fi
}
trap cleanup EXIT
rm -rf -- "$TREES" "$CFG"
mkdir -p -- "$TREES" "$CFG"
: >"$TIMES"
: >"$CALLS"
CHECKS=()

step() { printf '\n=== %s\n' "$*"; }
job() { # NAME LINE: a configuration file of one job line
    printf '%s\n' "$2" >"$CFG/$1.txt"
}
seconds_of() { # COMMAND...: runs it, output discarded; prints its wall-clock seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || echo "goals: exit status $? from: $*" >&2
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
# calls SCENARIO PROGRAM COUNT PREPARE COMMAND...: one untimed run under
# strace -f -c, the system calls per counted unit into CALLS.
calls() {
    local scenario=$1 program=$2 count=$3 prepare=$4
    shift 4
    [[ $STRACE == 1 ]] || return 0
    eval "$prepare"
    strace -f -c -o "$WORK/strace.out" "$@" >/dev/null 2>&1 || true
    local total
    total=$(awk '$NF == "total" {print $4}' "$WORK/strace.out")
    echo "$scenario $program $(awk -v c="$total" -v n="$count" 'BEGIN { printf "%.2f", c / n }')" >>"$CALLS"
}
check_tree() { # LABEL EXPECTED ACTUAL
    if diff -r --no-dereference -- "$2" "$3" >/dev/null 2>&1; then
        CHECKS+=("$1: same as its source")
    else
        CHECKS+=("$1: DIFFERS from its source")
    fi
}
check_stat() { # LABEL LOG EXPECTED
    local line
    line=$(grep -a '^# stat: ' "$2" | tail -n 1 || true)
    if [[ $line == "# stat: $3, cost "* ]]; then
        CHECKS+=("$1: counters as expected ($3)")
    else
        CHECKS+=("$1: COUNTERS WRONG: ${line:-none} (expected $3)")
    fi
}
# interleave SCENARIO PREPARE NAME=COMMAND...: RUNS + 1 rounds (round 0 a
# warm-up), each running every command from a fresh PREPARE, the order
# turned by one from round to round.
interleave() {
    local scenario=$1 prepare=$2 round k run
    shift 2
    local runs=("$@")
    for round in $(seq 0 "$RUNS"); do
        for k in "${!runs[@]}"; do
            run=${runs[$(((k + round) % ${#runs[@]}))]}
            eval "$prepare"
            echo "$scenario ${run%%=*} $round $(seconds_of bash -c "${run#*=}")" >>"$TIMES"
        done
        printf '.'
    done
    echo
}

ROWS=()
TARGET=$TREES/target
FRESH="rm -rf -- '$TARGET'; sync"

# ---------------------------------------------------------------- Linux
if wants initial || wants changed; then
    step "generating $FILES files"
    "$PY" "$BENCH_DIR/gen_tree.py" create "$TREES/source" --files "$FILES" >/dev/null
    cp -a -- "$TREES/source" "$TREES/synced"
    LINUX_FOLDERS=$(find "$TREES/source" -mindepth 1 -type d | wc -l)
fi

if wants initial; then
    step "initial copy: kelvane +add against cp -a, $RUNS rounds"
    job initial "$TREES/source | $TARGET | **/* | +add"
    interleave initial "$FRESH" "kelvane='$KELVANE' '$CFG/initial.txt'" "cp=cp -a '$TREES/source' '$TARGET'"
    check_tree "initial, cp -a" "$TREES/source" "$TARGET"
    eval "$FRESH"; "$KELVANE" "$CFG/initial.txt" >/dev/null
    check_tree "initial, kelvane" "$TREES/source" "$TARGET"
    check_stat "initial, kelvane" "$CFG/initial.log" "add $FILES, delete 0, update 0, replace 0, error 0"
    calls initial kelvane "$FILES" "$FRESH" "$KELVANE" "$CFG/initial.txt"
    calls initial cp "$FILES" "$FRESH" cp -a "$TREES/source" "$TARGET"
    ROWS+=("Linux, $FILES files, initial copy, against cp -a;initial;kelvane;initial;cp;1.00;s")
fi

if wants changed; then
    step "1 % changed: kelvane +add +delete +update against floor.c, $RUNS rounds"
    cp -a -- "$TREES/source" "$TREES/changed"
    MUTATION=$("$PY" "$BENCH_DIR/gen_tree.py" mutate "$TREES/changed" --files "$FILES" | tail -n 1)
    read -r _ N_MOD _ N_DEL _ N_ADD <<<"$MUTATION"
    cc -O2 -o "$WORK/floor" "$BENCH_DIR/floor.c"
    FROM_SYNCED="rm -rf -- '$TARGET'; cp -a -- '$TREES/synced' '$TARGET'; sync"
    job changed "$TREES/changed | $TARGET | **/* | +add | +delete | +update"
    interleave changed "$FROM_SYNCED" "kelvane='$KELVANE' '$CFG/changed.txt'" \
        "floor='$WORK/floor' '$TREES/changed' '$TARGET' sync" "whole='$WORK/floor' '$TREES/changed' '$TARGET' sync whole"
    check_tree "changed, floor.c whole" "$TREES/changed" "$TARGET"
    eval "$FROM_SYNCED"; "$KELVANE" "$CFG/changed.txt" >/dev/null
    check_tree "changed, kelvane" "$TREES/changed" "$TARGET"
    check_stat "changed, kelvane" "$CFG/changed.log" "add $N_ADD, delete $N_DEL, update $N_MOD, replace 0, error 0"
    calls changed kelvane "$FILES" "$FROM_SYNCED" "$KELVANE" "$CFG/changed.txt"
    calls changed floor "$FILES" "$FROM_SYNCED" "$WORK/floor" "$TREES/changed" "$TARGET" sync
    calls changed whole "$FILES" "$FROM_SYNCED" "$WORK/floor" "$TREES/changed" "$TARGET" sync whole
    ROWS+=("Linux, $FILES files, 1 % changed, against floor.c;changed;kelvane;changed;floor;1.05;s")
    ROWS+=("the same against floor.c whole (each copy published through a temporary);changed;kelvane;changed;whole;-;s")
fi
rm -rf -- "$TREES/source" "$TREES/synced" "$TREES/changed" "$TARGET"

if wants big; then
    step "one $BIG_MIB MiB file: kelvane +add against cp -a, $RUNS rounds"
    mkdir -p -- "$TREES/big"
    # Written blocks (no holes), so that every byte is copied.
    dd if=/dev/zero of="$TREES/big/big.bin" bs=1M count="$BIG_MIB" status=none
    job big "$TREES/big | $TARGET | **/* | +add"
    interleave big "$FRESH" "kelvane='$KELVANE' '$CFG/big.txt'" "cp=cp -a '$TREES/big' '$TARGET'"
    check_tree "big, cp -a" "$TREES/big" "$TARGET"
    eval "$FRESH"; "$KELVANE" "$CFG/big.txt" >/dev/null
    check_tree "big, kelvane" "$TREES/big" "$TARGET"
    check_stat "big, kelvane" "$CFG/big.log" "add 1, delete 0, update 0, replace 0, error 0"
    calls big kelvane 1 "$FRESH" "$KELVANE" "$CFG/big.txt"
    calls big cp 1 "$FRESH" cp -a "$TREES/big" "$TARGET"
    ROWS+=("Linux, one $BIG_MIB MiB file, against cp -a;big;kelvane;big;cp;1.00;s")
    rm -rf -- "$TREES/big" "$TARGET"
fi

if wants memory; then
    # Empty files are metadata only: on a tmpfs when it has room.
    if [[ -d /dev/shm && -w /dev/shm ]] &&
        (($(df --output=iavail /dev/shm | tail -n 1) > MEM_FILES * 3))
    then
        MEM_ROOT=$(mktemp -d /dev/shm/kelvane-goals-mem.XXXXXX)
    else
        MEM_ROOT=$TREES/memory
        mkdir -p -- "$MEM_ROOT"
    fi
    step "memory: a no-op over $MEM_FILES empty files in $MEM_ROOT, $MEM_RUNS rounds"
    "$PY" "$BENCH_DIR/gen_tree.py" create "$MEM_ROOT/source" --files "$MEM_FILES" --empty >/dev/null &
    "$PY" "$BENCH_DIR/gen_tree.py" create "$MEM_ROOT/target" --files "$MEM_FILES" --empty >/dev/null
    wait $!
    mkdir -p -- "$MEM_ROOT/empty-source" "$MEM_ROOT/empty-target"
    job memory "$MEM_ROOT/source | $MEM_ROOT/target | **/* | +add | +delete | +update"
    job base "$MEM_ROOT/empty-source | $MEM_ROOT/empty-target | **/* | +add | +delete | +update"
    max_rss() { # COMMAND...: GNU time's maximum resident set size, KiB
        /usr/bin/time -f '%M' -o "$WORK/time.out" "$@" >/dev/null 2>&1 || true
        tail -n 1 "$WORK/time.out"
    }
    summed_rss() { # COMMAND...: peak_rss.py's sum over the processes, KiB
        "$PY" "$BENCH_DIR/peak_rss.py" -- "$@" 2>"$WORK/peak.out" >/dev/null || true
        sed -n 's/^sum_kib //p' "$WORK/peak.out"
    }
    for round in $(seq 0 "$MEM_RUNS"); do
        echo "memory kelvane $round $(max_rss "$KELVANE" "$CFG/memory.txt")" >>"$TIMES"
        echo "memory rsync $round $(summed_rss rsync -a --delete "$MEM_ROOT/source/" "$MEM_ROOT/target/")" >>"$TIMES"
        echo "base kelvane $round $(max_rss "$KELVANE" "$CFG/base.txt")" >>"$TIMES"
        printf '.'
    done
    echo
    check_stat "memory, kelvane" "$CFG/memory.log" "add 0, delete 0, update 0, replace 0, error 0"
    calls memory kelvane "$MEM_FILES" ":" "$KELVANE" "$CFG/memory.txt"
    calls memory rsync "$MEM_FILES" ":" rsync -a --delete "$MEM_ROOT/source/" "$MEM_ROOT/target/"
    ROWS+=("Linux, $MEM_FILES empty files, no-op, peak memory against rsync's processes;memory;kelvane;memory;rsync;1.00;KiB")
    ROWS+=("the same, above kelvane's base (the job over two empty folders), per file;memory@$MEM_FILES;kelvane;base;base;40;KiB")
    rm -rf -- "$MEM_ROOT"
    MEM_ROOT=""
fi

# ---------------------------------------------------------------- Windows
WINDOWS_NOTE=""
if wants windows; then
    if [[ -z $EXE ]]; then
        WINDOWS_NOTE="Windows: left out (no kelvane.exe given)."
    elif ! command -v wine >/dev/null || ! command -v x86_64-w64-mingw32-gcc >/dev/null; then
        WINDOWS_NOTE="Windows: left out (Wine or MinGW not installed)."
    else
        step "Windows under Wine, $WIN_FILES files, pinned to CPU $CPU"
        WINDOWS_ONLY=1 TIMES_OUT="$TIMES" CALLS_OUT="$CALLS" FILES=$WIN_FILES RUNS=$RUNS CPU=$CPU \
            WORK="$WORK/wine" "$BENCH_DIR/wine_floor.sh" "$KELVANE" "kelvane=$EXE" | tee "$WORK/wine_floor.md"
        ROWS+=("Windows under Wine, $WIN_FILES files, initial copy, against floor_win32 whole;win-initial;k0;win-initial;winwhole;1.30;s")
        ROWS+=("Windows under Wine, $WIN_FILES files, 1 % changed, against floor_win32 whole;win-changed;k0;win-changed;winwhole;1.10;s")
        ROWS+=("Windows under Wine, $WIN_FILES files, no-op, against floor_win32;win-noop;k0;win-noop;winfloor;1.00;s")
    fi
fi

# ---------------------------------------------------------------- report
{
    echo "# kelvane against its floors"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)."
    echo "kelvane: $KELVANE${EXE:+; $EXE}. Medians of $RUNS rounds after a warm-up (memory: $MEM_RUNS);"
    echo "in each round the two programs ran one after the other, from the same fresh target."
    [[ -z ${LINUX_FOLDERS:-} ]] || echo "Linux tree: $FILES files in $LINUX_FOLDERS folders."
    echo
    "$PY" "$BENCH_DIR/ratios.py" "$TIMES" "${ROWS[@]}"
    [[ -z $WINDOWS_NOTE ]] || { echo; echo "$WINDOWS_NOTE"; }
    if [[ -s $CALLS ]]; then
        echo
        echo "System calls per file (strace -f -c, one run each), and wineserver requests per file (debug server):"
        echo
        echo "| scenario | program | calls per file |"
        echo "|---|---|---:|"
        awk '{p = $1 " | " $2 " |"; $1 = $2 = ""; sub(/^ +/, ""); printf "| %s %s |\n", p, $0}' "$CALLS"
    fi
    echo
    echo "Checks:"
    echo
    for c in "${CHECKS[@]}"; do echo "- $c"; done
} >"$REPORT"
step "results (also in $REPORT)"
cat "$REPORT"
! grep -q 'DIFFERS\|WRONG' "$REPORT"
