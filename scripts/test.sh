#!/usr/bin/env bash
# Set-up, configure, build and run every test suite.
#   scripts/test.sh            the normal build in build/
#   scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
mode=${1:-normal}
case "$mode" in
  normal)   dir=build;      flags=() ;;
  # -O1 with line tables only: quick to build, still readable stack traces.
  sanitize) dir=build-asan; flags=(-DQORVA_SANITIZE=ON -DQORVA_BENCH=OFF
                                   -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1") ;;
  *) echo "usage: scripts/test.sh [normal|sanitize]" >&2; exit 2 ;;
esac
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$dir" -G Ninja -DQORVA_WERROR=$werror "${flags[@]}"
cmake --build "$dir" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 120
