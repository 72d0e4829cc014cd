#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS
# (default 60), all at once, on a scratch copy of its seeds in fuzz/corpus/
# with its dictionary fuzz/<target>.dict when there is one.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/setup.sh
CC=clang-14 CXX=clang++-14 bash scripts/configure.sh build-fuzz -DQORVA_FUZZ=ON
# The machine is shared: at most 8 jobs (QORVA_JOBS lowers it).
jobs=${QORVA_JOBS:-8}
[ "$jobs" -gt 8 ] && jobs=8
cmake --build build-fuzz -j "$jobs"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in build-fuzz/bin/fuzz_*; do targets+=("$(basename "$t")"); done
fi
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$work/$t/"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  ./build-fuzz/bin/"$t" -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$work/$t-" "$work/$t" \
    > "$work/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/${targets[$i]}.log" | grep -o '[0-9]*$' || true)
    echo "${targets[$i]}: clean, ${runs:-?} executions"
  else
    echo "${targets[$i]}: FAILED"; tail -n 40 "$work/${targets[$i]}.log"; status=1
  fi
done
exit $status
