#!/usr/bin/env bash
# Builds the libraries the Windows program links statically (OpenSSL, and the
# brotli and zstd decoders) and prints the cmake arguments that name their
# folders, one a line.
#
# How they are got: Debian ships none of them for mingw, so the sources come
# from Debian's own source packages of the machine's suites, the same versions
# as the Linux build's libraries. apt fetches them through a deb-src list of our
# own (the machine's /etc/apt stays untouched) and checks their signatures and
# hashes; dpkg-source unpacks them with Debian's patches applied, which carry
# Debian's security fixes. Each is built with only what the program needs, once
# per source version and set of options, into a cache folder.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)

cache=${TOLVANE_LIBRARY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvane}
work=$cache/sources
mkdir -p "$work/sources.list.d" "$work/lists/partial"
# Two builds sharing the cache take turns.
exec 9>"$cache/.lock"
flock 9

rm -f "$work/sources.list.d/"*
bash "$root/scripts/deb-src-list.sh" >"$work/sources.list.d/debian.sources"
apt_own=(-o APT::Sandbox::User=root -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources.list.d"
         -o "Dir::State::Lists=$work/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
apt-get "${apt_own[@]}" -qq update >&2
src=$work/build

# Prints the folder that the source package PACKAGE, built by the function
# BUILD into the folder it is given, is installed in: NAME-VERSION-TAG, TAG
# naming the options. FILES, relative to it, show a finished build.
library() {
  local package=$1 name=$2 tag=$3 build=$4
  shift 4
  local versions version prefix file complete began
  # The newest version first; a mirror may list a version it cannot serve yet.
  versions=$(apt-cache "${apt_own[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -V -r -u)
  [ -n "$versions" ] || { echo "mingw-libraries: no source package of $package found" >&2; return 1; }
  for version in $versions; do
    prefix=$cache/$name-$version-$tag
    complete=yes
    for file in "$@"; do [ -f "$prefix/$file" ] || complete=; done
    if [ -n "$complete" ]; then
      echo "$prefix"
      return 0
    fi
    rm -rf "$src" "$prefix.partial"
    mkdir -p "$src"
    if (cd "$src" && apt-get "${apt_own[@]}" -qq source --download-only "$package=$version" >&2); then
      (cd "$src" && dpkg-source -x "${package}"_*.dsc tree >&2)
      began=$SECONDS
      (cd "$src/tree" && "$build" "$prefix.partial") >&2
      mv "$prefix.partial" "$prefix"
      echo "mingw-libraries: $package $version built in $((SECONDS - began)) s" >&2
      rm -rf "$src"
      echo "$prefix"
      return 0
    fi
    echo "mingw-libraries: $package $version could not be fetched; trying an older one" >&2
  done
  echo "mingw-libraries: no version of $package's source could be fetched" >&2
  return 1
}

tag() { printf '%s\n' "$@" | sha256sum | cut -c1-8; }

# OpenSSL: Debian's own options that apply to a static library, then ours: no
# engines or modules to load from the machine, and a configuration folder that
# cannot name a folder on Windows ("|" is no character of a Windows path),
# should anything ever look there: the program itself loads no configuration.
openssl_options=(mingw64 no-shared no-tests no-module no-legacy no-engine
                 no-idea no-mdc2 no-rc5 no-zlib no-ssl3 no-ssl3-method enable-rfc3779 no-capieng
                 "--openssldir=/nonexistent|tolvane-openssl")
build_openssl() {
  ./Configure "${openssl_options[@]}" --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix \
    --prefix="$1" --libdir=lib
  make -s -j "$(nproc)" build_libs
  make -s install_dev
}

# brotli: the decoder and what it shares with the encoder.
brotli_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBROTLI_DISABLE_TESTS=ON)
build_brotli() {
  cmake -S . -B out -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" "${brotli_options[@]}" >/dev/null
  cmake --build out -j "$(nproc)" --target brotlidec-static brotlicommon-static >/dev/null
  mkdir -p "$1/lib" "$1/include"
  cp -r c/include/brotli "$1/include/"
  cp out/libbrotlidec-static.a "$1/lib/libbrotlidec.a"
  cp out/libbrotlicommon-static.a "$1/lib/libbrotlicommon.a"
}

# zstd: the decompressor alone.
zstd_options=(ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0)
build_zstd() {
  make -s -C lib -j "$(nproc)" libzstd.a CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar "${zstd_options[@]}"
  mkdir -p "$1/lib" "$1/include"
  cp lib/zstd.h lib/zstd_errors.h "$1/include/"
  cp lib/libzstd.a "$1/lib/"
}

openssl=$(library openssl openssl-mingw64 "$(tag "${openssl_options[@]}")" build_openssl lib/libssl.a lib/libcrypto.a)
brotli=$(library brotli brotli-mingw64 "$(tag "${brotli_options[@]}")" build_brotli lib/libbrotlidec.a lib/libbrotlicommon.a)
zstd=$(library libzstd zstd-mingw64 "$(tag "${zstd_options[@]}")" build_zstd lib/libzstd.a)
echo "-DOPENSSL_ROOT_DIR=$openssl"
echo "-DTOLVANE_BROTLI_ROOT=$brotli"
echo "-DTOLVANE_ZSTD_ROOT=$zstd"
