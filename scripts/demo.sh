#!/usr/bin/env bash
# The demo: installs the build packages (scripts/setup.sh build), configures
# build/ as the test command does and builds the library and the three tools
# there, serves examples/tree.json with dirserver on a free loopback port,
# writes a module directory (enciphered settings and a server list naming
# that port), fetches the directory with dirclient and shows it. Exits with
# dirclient's code.
#   scripts/demo.sh [dirclient options, e.g. --json or --trace]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2> /dev/null || true
    wait "$server_pid" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "demo: configuring build/"
if ! bash scripts/configure.sh build > "$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  echo "demo: configuring build/ failed" >&2
  exit 1
fi
# Ninja's own progress line; the test command builds the rest.
echo "demo: building the library and the tools in build/"
cmake --build build -j "${QORVA_JOBS:-$(nproc)}" --target dirinfo qorva_log dirclient dirserver qcfg
echo "demo: built build/bin/libdirinfo.so, Qorva/log.so, dirclient, dirserver and qcfg"

# The first line dirserver prints names the port it picked.
mkfifo "$work/listening"
build/bin/dirserver --tree examples/tree.json --port 0 > "$work/listening" 2> "$work/dirserver.log" &
server_pid=$!
exec 3< "$work/listening"
if ! read -r -t 10 line <&3 || [[ "$line" != "listening on "* ]]; then
  echo "demo: dirserver did not start:" >&2
  cat "$work/dirserver.log" >&2
  exit 1
fi
address=${line#listening on }
port=${address##*:}
echo "demo: dirserver serves examples/tree.json on $address"

home="$work/home"
mkdir -p "$home/config"
# The settings, enciphered under QORVA_CONFIG_KEY (default: the library's key).
build/bin/qcfg encrypt examples/commonconfig.xml "$home/config/commonconfig.cfg"
build/bin/qcfg encrypt examples/dirsystemconfig.xml "$home/config/dirsystemconfig.cfg"
cat > "$home/config/dirserver.xml" <<XML
<?xml version="1.0" encoding="UTF-8" ?>
<Server>
    <DirServer count="1" SectionTimeOut="10000" TotalTimeOut="30000">
        <server1 catalog="0" host="127.0.0.1" />
        <portlist count="1" port1="$port" />
    </DirServer>
</Server>
XML

set +e
build/bin/dirclient --home "$home" "$@"
code=$?
set -e
echo "demo: dirclient exited with $code"
exit $code
