#!/usr/bin/env bash
# Configures a build folder the one way every script does, so that the next
# script finds the same compiler commands there and rebuilds nothing:
#   scripts/configure.sh DIR [cmake options...]
# Ninja; warnings are errors under CI (CI=true); ccache is used when present.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
flags=()
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
exec cmake -S . -B "$dir" -G Ninja -DQORVA_WERROR=$werror "${flags[@]}" "$@"
