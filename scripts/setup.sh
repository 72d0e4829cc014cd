#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent; reaches nothing but Debian's package archive. Run as root.
#   scripts/setup.sh           what the Linux build and tests need
#   scripts/setup.sh windows [DEPS_DIR]   what the Windows cross build and
#                              its run under Wine need (scripts/windows-deps.sh)
set -euo pipefail

if [ "${1:-}" = windows ]; then
  shift
  exec bash "$(dirname "$0")/windows-deps.sh" "$@"
fi

packages=(
  build-essential cmake ninja-build g++ pkg-config
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libtinyxml-dev libspdlog-dev libfmt-dev libuv1-dev
  libprotobuf-dev protobuf-compiler
  tinyproxy squid microsocks dante-server
  gss-ntlmssp gss-ntlmssp-dev libkrb5-dev
  curl openssl
)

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
  echo "setup: all packages present"
  if ! id -u socksuser >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "setup: the account socksuser is missing and making it needs root" >&2
      exit 1
    fi
    socks_test_account
  fi
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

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
socks_test_account
echo "setup: installed ${missing[*]}"
