#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the demo need.
# Packages already present are skipped; nothing is installed when all are.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libtomlplusplus-dev libboost1.81-dev libssl-dev zlib1g-dev unicode-data
  tzdata ca-certificates openssl libbrotli1 libzstd1
  libsecret-1-0 libsecret-tools gnome-keyring dbus
  # Tests only: the headers of the libraries the program loads at run time.
  libsecret-1-dev libbrotli-dev libzstd-dev
  python3-aiohttp python3-websockets python3-cryptography python3-dbus python3-gi
  clang-16 libclang-rt-16-dev
  # The Windows program: the cross compiler, zlib built for it, and wine for its tests.
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  # Its OpenSSL, brotli and zstd, built from Debian's source packages (scripts/mingw-libraries.sh).
  dpkg-dev make perl xz-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
