#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent; reaches nothing but Debian's package archive; installing needs
# root, checking does not.
#   scripts/setup.sh build     what configures and builds the tree: compilers,
#                              CMake, Ninja and the libraries (the demo)
#   scripts/setup.sh [test]    that, and what the tests need besides: the
#                              proxy servers (tinyproxy, squid, microsocks,
#                              dante, Apache httpd), clang for the fuzz
#                              targets, clang-format, NTLM, curl and openssl,
#                              and the account socksuser of the SOCKS5 tests
#   scripts/setup.sh windows [DEPS_DIR]   what the Windows cross build and
#                              its run under Wine need (scripts/windows-deps.sh)
set -euo pipefail

mode=${1:-test}
case "$mode" in
  windows) shift; exec bash "$(dirname "$0")/windows-deps.sh" "$@" ;;
  build|test) ;;
  *) echo "usage: scripts/setup.sh [build|test|windows [DEPS_DIR]]" >&2; exit 2 ;;
esac

build_packages=(
  build-essential cmake ninja-build g++ pkg-config
  libtinyxml-dev libspdlog-dev libfmt-dev libuv1-dev libkrb5-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libprotobuf-dev protobuf-compiler
)
# apache2 brings its proxy and proxy_connect modules and htpasswd.
test_packages=(
  clang-14 libclang-rt-14-dev clang-format-14
  tinyproxy squid microsocks dante-server apache2
  gss-ntlmssp gss-ntlmssp-dev
  curl openssl
)
packages=("${build_packages[@]}")
[ "$mode" = test ] && packages+=("${test_packages[@]}")

# The system account that dante's "username" method checks in the SOCKS5
# peer tests: no home, no login shell, so the known password opens nothing
# but a loopback-only danted that a test starts.
socks_test_account() {
  id -u socksuser >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin socksuser
  echo 'socksuser:sockspw' | chpasswd
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: the $mode packages are present"
  if [ "$mode" = test ] && ! id -u socksuser >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "setup: the account socksuser is missing and making it needs root" >&2
      exit 1
    fi
    socks_test_account
    echo "setup: made the account socksuser"
  fi
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these $mode packages are missing and installing them needs root: ${missing[*]}" >&2
  echo "setup: as root: bash scripts/setup.sh $mode" >&2
  exit 1
fi

echo "setup: installing the $mode packages that are missing: ${missing[*]}"
# The proxy packages try to start their system services on install; the
# tests run their own instances, so keep the services from starting.
created_policy=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  created_policy=1
fi
trap '[ $created_policy -eq 1 ] && rm -f /usr/sbin/policy-rc.d' EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
if [ "$mode" = test ]; then
  socks_test_account
fi
echo "setup: installed ${missing[*]}"
