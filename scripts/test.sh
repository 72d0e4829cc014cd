#!/usr/bin/env bash
# Set-up (scripts/setup.sh: the build and the test packages), configure
# (scripts/configure.sh), build and run every test suite.
#   scripts/test.sh            the normal build in build/
#   scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh tsan       ThreadSanitizer in build-tsan/
#   scripts/test.sh fuzz-replay  every fuzz target once over its seeds in
#                              fuzz/corpus/ (clang, ASan+UBSan, build-fuzz/)
#   scripts/test.sh windows    the 32-bit Windows library, tools and suites
#                              cross-built with mingw-w64 in build-windows/,
#                              the suites run under Wine (scripts/wine-ctest.sh)
# QORVA_JOBS sets the parallel jobs (default: every core); ccache is used
# when present. After the demo, only what it did not build is built.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-normal}
if [ "$mode" = windows ]; then
  # TinyXML's source package is unpacked here, outside the build tree, so
  # that a fresh build-windows/ needs no download.
  deps=${QORVA_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/qorva-windows}
  bash scripts/setup.sh windows "$deps"
else
  bash scripts/setup.sh
fi
case "$mode" in
  normal)   dir=build;      flags=() ;;  # as the demo configures it
  # -O1 with line tables only: quick to build, still readable stack traces.
  sanitize) dir=build-asan; flags=(-DQORVA_SANITIZE=ON -DQORVA_BENCH=OFF
                                   -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1") ;;
  tsan)     dir=build-tsan; flags=(-DQORVA_TSAN=ON -DQORVA_BENCH=OFF
                                   -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1") ;;
  fuzz-replay) ;;
  windows)  dir=build-windows; flags=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
                                      "-DQORVA_TINYXML_SOURCE_DIR=$deps/tinyxml") ;;
  *) echo "usage: scripts/test.sh [normal|sanitize|tsan|fuzz-replay|windows]" >&2; exit 2 ;;
esac
jobs=${QORVA_JOBS:-$(nproc)}
if [ "$mode" = fuzz-replay ]; then
  # Seconds: each target runs every seed once; a crash or a broken check
  # fails the run.
  CC=clang-14 CXX=clang++-14 bash scripts/configure.sh build-fuzz -DQORVA_FUZZ=ON
  cmake --build build-fuzz -j "$jobs"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp}
  status=0
  for t in build-fuzz/bin/fuzz_*; do
    name=$(basename "$t")
    if [ ! -d "fuzz/corpus/$name" ]; then
      echo "$name: no seeds in fuzz/corpus/$name"; status=1; continue
    fi
    if "$t" -runs=0 -artifact_prefix=build-fuzz/"$name"- "fuzz/corpus/$name" > "build-fuzz/$name.replay.log" 2>&1; then
      echo "$name: $(ls "fuzz/corpus/$name" | wc -l) seeds clean"
    else
      echo "$name: FAILED"; tail -n 40 "build-fuzz/$name.replay.log"; status=1
    fi
  done
  exit $status
fi
bash scripts/configure.sh "$dir" "${flags[@]}"
cmake --build "$dir" -j "$jobs"
if [ "$mode" = windows ]; then
  exec bash scripts/wine-ctest.sh "$dir" -j "$jobs"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A race fails the test that shows it.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 120
