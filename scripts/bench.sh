#!/usr/bin/env bash
# Builds the benchmark programs in build/ and runs each; every line they
# print is "name value unit", measured against a baseline in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/configure.sh build
cmake --build build -j "$(nproc)"
for program in build/bin/bench_*; do
  echo "# $(basename "$program")"
  "$program"
done
