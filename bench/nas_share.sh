#!/usr/bin/env bash
# nas_share.sh - kelvane onto a latency-bound network share (sshfs behind a
# delay line), against the single-threaded and the 16-thread floors, by the
# shared benchmark beside the repository (../shared/bench/nas/nas_bench.sh,
# see its README). Two passes, each with its own floors, so that every ratio
# comes from one run: kelvane as it runs on a share (copies, listings and
# look-ups overlapped), then a build of it that sends one operation at a
# time to a share (configured with -DKELVANE_REMOTE_THREADS=1; the tests'
# build makes one, build/tests/kelvane_one_thread).
#
# Usage:  bench/nas_share.sh [path/to/kelvane [path/to/one-thread-kelvane]]
#         (default build/kelvane and, beside it, tests/kelvane_one_thread)
# Settings (environment): FILES [1000] DIRS [50] RTTS [2] RUNS [3] CPUS [0-3]
#   SCENARIOS ["a b c"] COUNT [1] WORK [${TMPDIR:-/tmp}/kelvane-nas]
#   NAS_BENCH [the shared script]; others pass through to it.
# Needs root, /dev/fuse and Debian's sshfs openssh-server openssh-client
# iproute2 util-linux strace rsync rclone gcc python3.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
kelvane=$(realpath "${1:-$repo/build/kelvane}")
one_thread=$(realpath -m "${2:-$(dirname "$kelvane")/tests/kelvane_one_thread}")
nas=${NAS_BENCH:-$(dirname "$repo")/shared/bench/nas/nas_bench.sh}
[ -f "$nas" ] || { echo "nas_share.sh: no $nas (set NAS_BENCH)" >&2; exit 1; }
[ -x "$kelvane" ] || { echo "nas_share.sh: $kelvane is not a program" >&2; exit 1; }
[ -x "$one_thread" ] || { echo "nas_share.sh: $one_thread is not a program (build the tests, or configure a build with -DKELVANE_REMOTE_THREADS=1)" >&2; exit 1; }
export FILES=${FILES:-1000} DIRS=${DIRS:-50} RTTS=${RTTS:-2} RUNS=${RUNS:-3} COUNT=${COUNT:-1}
export SCENARIOS=${SCENARIOS:-"a b c"} TOOLS="floor1 floor16 kelvane"
work=${WORK:-${TMPDIR:-/tmp}/kelvane-nas}
mkdir -p "$work"

for pass in overlapped one-thread; do
    k=$kelvane
    [ "$pass" = one-thread ] && k=$one_thread
    echo "=== kelvane $pass" >&2
    WORK=$work/$pass K=$k bash "$nas" >&2
done
for pass in overlapped one-thread; do
    echo "## kelvane $pass"
    echo
    cat "$work/$pass/results/summary.md"
    echo
done
