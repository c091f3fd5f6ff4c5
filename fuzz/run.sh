#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for a bounded time, starting
# from a copy of its seed corpus in fuzz/corpus/<target>/. The targets run
# side by side. Exits non-zero when a target finds a crash, a leak, a hang or
# a broken property; the input that did it is kept in build-fuzz/findings/.
#
#   fuzz/run.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=(config_fuzz glob_fuzz)

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "fuzz: no clang++ (install clang-14 and libclang-rt-14-dev)" >&2
  exit 1
fi
cmake --preset fuzz -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build --preset fuzz

# The corpus grows while the fuzzer runs; it does so in a scratch copy, never
# in the repository.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings=build-fuzz/findings
mkdir -p "$findings"

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/artifacts"
  cp fuzz/corpus/"$target"/* "$scratch/$target/corpus/"
  build-fuzz/fuzz/"$target" "$scratch/$target/corpus" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$scratch/$target/artifacts/" -print_final_stats=1 \
    >"$scratch/$target/log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$target/log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz: $target clean after $runs runs in ${seconds}s"
  else
    status=1
    echo "fuzz: $target FAILED; the end of its log:" >&2
    tail -n 60 "$scratch/$target/log" >&2
    for artifact in "$scratch/$target/artifacts"/*; do
      [ -e "$artifact" ] || continue
      cp "$artifact" "$findings/$target-$(basename "$artifact")"
      echo "fuzz: input kept as $findings/$target-$(basename "$artifact"):" >&2
      od -A d -c "$artifact" | head -n 20 >&2
    done
  fi
done
exit $status
