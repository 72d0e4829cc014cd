#!/usr/bin/env bash
# Runs ctest in the Windows build tree with every program under Wine,
# headless and quick:
#   - a 32-bit prefix of its own inside the build tree (BUILD/wineprefix),
#     made once, with HKCU\Software\Wine\Drivers Graphics=null (without a
#     display driver a top-level hidden window cannot be created);
#   - WINEDEBUG=-all, and winedbg disabled so that a crash ends the test
#     instead of waiting in the debugger;
#   - one persistent wineserver for the whole run (each program would
#     otherwise start and stop its own, seconds each), stopped on exit.
#   scripts/wine-ctest.sh BUILD [ctest options...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift

export WINEPREFIX=$build/wineprefix
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko installer when the prefix is made: nothing here needs them.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/.qorva-ready" ]; then
  rm -rf "$WINEPREFIX"
  wineboot --init
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f > /dev/null
  wineserver -w
  touch "$WINEPREFIX/.qorva-ready"
fi

# A server this prefix kept from an earlier run (one that was stopped
# half-way) goes first, so the run below owns the one it starts.
wineserver -k 2> /dev/null || true
wineserver -w
trap 'wineserver -k 2> /dev/null || true' EXIT
wineserver -p
# The prefix's system processes (services, explorer) start with the first
# program and stay as long as the server: start them now, away from ctest's
# pipes, which they would otherwise hold open until the end of the run.
wineboot > /dev/null 2>&1 < /dev/null
ctest --test-dir "$build" --output-on-failure --timeout 120 "$@"
