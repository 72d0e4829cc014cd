#!/usr/bin/env bash
# Set-up, configure, build and run every test suite.
#   scripts/test.sh            the normal build in build/
#   scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh tsan       ThreadSanitizer in build-tsan/
# QORVA_JOBS sets the parallel jobs (default: every core); ccache is used
# when present.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
mode=${1:-normal}
case "$mode" in
  normal)   dir=build;      flags=() ;;
  # -O1 with line tables only: quick to build, still readable stack traces.
  sanitize) dir=build-asan; flags=(-DQORVA_SANITIZE=ON -DQORVA_BENCH=OFF
                                   -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1") ;;
  tsan)     dir=build-tsan; flags=(-DQORVA_TSAN=ON -DQORVA_BENCH=OFF
                                   -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1") ;;
  *) echo "usage: scripts/test.sh [normal|sanitize|tsan]" >&2; exit 2 ;;
esac
jobs=${QORVA_JOBS:-$(nproc)}
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$dir" -G Ninja -DQORVA_WERROR=$werror "${flags[@]}"
cmake --build "$dir" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A race fails the test that shows it.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 120
