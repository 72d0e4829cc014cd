#!/usr/bin/env bash
# What the Windows cross build and its run under Wine need, from Debian only:
# the mingw-w64 i686 compiler, Wine (32-bit, so the i386 architecture) with
# winbind (its ntlm_auth backs Wine's NTLM), GoogleTest's sources, spdlog's
# and fmt's headers, and TinyXML's source package with Debian's patches
# applied, unpacked into DEPS_DIR/tinyxml for the cross build to compile.
# Idempotent and quick when everything is present. Installing needs root.
#   scripts/windows-deps.sh [DEPS_DIR]   (run by scripts/setup.sh windows)
set -euo pipefail
deps_dir=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/qorva-windows}

packages=(
  cmake ninja-build dpkg-dev
  g++-mingw-w64-i686-posix
  wine wine32:i386 winbind
  googletest libspdlog-dev libfmt-dev
)

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: $1 needs root" >&2
    exit 1
  fi
}

# Other worktrees may run this at the same moment: one at a time.
mkdir -p "$deps_dir"
exec 9> "$deps_dir/.lock"
flock 9

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
export DEBIAN_FRONTEND=noninteractive
updated=0
if [ ${#missing[@]} -gt 0 ]; then
  need_root "installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update
  updated=1
  apt-get install -y --no-install-recommends "${missing[@]}"
  echo "setup: installed ${missing[*]}"
fi

# TinyXML 2.6 from Debian's source package: apt-get source unpacks it with
# dpkg-source, which applies the package's patches (among them the one that
# makes TIXML_USE_STL the header's default, as Linux's libtinyxml-dev has).
tinyxml=$deps_dir/tinyxml
if [ ! -f "$tinyxml/.qorva-source" ]; then
  if ! apt-cache showsrc tinyxml > /dev/null 2>&1; then
    need_root "adding a deb-src entry for TinyXML's source package"
    # The same archive as the binary packages: debian.sources with deb-src.
    list=/etc/apt/sources.list.d/debian.sources
    own=/etc/apt/sources.list.d/qorva-deb-src.sources
    if [ -f "$list" ]; then
      sed 's/^Types:.*/Types: deb-src/' "$list" > "$own"
    else
      . /etc/os-release
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$VERSION_CODENAME" > "$own"
    fi
    apt-get update
    updated=1
  fi
  work=$(mktemp -d "$deps_dir/fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source tinyxml > fetch.log 2>&1) || {
    cat "$work/fetch.log" >&2
    echo "setup: apt-get source tinyxml failed" >&2
    exit 1
  }
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'tinyxml-*' | head -n 1)
  if [ -z "$unpacked" ] || [ ! -f "$unpacked/tinyxml.h" ] || [ ! -f "$unpacked/tinystr.cpp" ]; then
    echo "setup: TinyXML's source package did not unpack as expected" >&2
    exit 1
  fi
  version=$(cd "$unpacked" && dpkg-parsechangelog -S Version)
  rm -rf "$tinyxml"
  mv "$unpacked" "$tinyxml"
  echo "$version" > "$tinyxml/.qorva-source"
  echo "setup: TinyXML $version unpacked in $tinyxml"
fi
[ $updated -eq 0 ] && echo "setup: Windows packages and TinyXML's source present"
exit 0
