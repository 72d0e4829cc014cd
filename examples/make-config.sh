#!/usr/bin/env bash
# Rebuilds the enciphered configuration files of the demo from their XML
# sources with qcfg, under the key QORVA_CONFIG_KEY (default: the library's).
#   examples/make-config.sh            uses build/bin/qcfg
#   QCFG=path/to/qcfg examples/make-config.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qcfg=${QCFG:-$here/../build/bin/qcfg}
if [ ! -x "$qcfg" ]; then
  echo "make-config.sh: $qcfg not found; build the tree first (cmake --build build)" >&2
  exit 2
fi
for name in commonconfig dirsystemconfig; do
  "$qcfg" encrypt "$here/$name.xml" "$here/$name.cfg"
  echo "$here/$name.cfg"
done
