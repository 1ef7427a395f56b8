#!/usr/bin/env bash
# Builds OpenSSL for the Windows program as static libraries and prints the
# folder they are installed in (for OPENSSL_ROOT_DIR).
#
# How it is got: Debian ships no OpenSSL for mingw, so the source comes from
# Debian's own source package of the machine's suites, the same 3.0 series as
# the Linux build's libssl3. apt fetches it through a deb-src list of our own
# (the machine's /etc/apt stays untouched) and checks its signature and hashes;
# dpkg-source unpacks it with Debian's patches applied, which carry Debian's
# security fixes. It is configured as Debian configures its own build, less
# what has no place in a static Windows library (engines, modules, shared
# objects), and built once per source version and set of options into a cache
# folder.
set -euo pipefail

cache=${TOLVANE_OPENSSL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvane}
work=$cache/openssl-source
mkdir -p "$work/sources.list.d" "$work/lists/partial"

# A deb-src entry for each Debian mirror and suite the machine names.
rm -f "$work/sources.list.d/"*
bash "$(dirname "$0")/deb-src-list.sh" >"$work/sources.list.d/debian.sources"

apt_own=(-o APT::Sandbox::User=root -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources.list.d"
         -o "Dir::State::Lists=$work/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
apt-get "${apt_own[@]}" -qq update >&2
# The newest version first; a mirror may list a version it cannot serve yet.
versions=$(apt-cache "${apt_own[@]}" showsrc openssl | sed -n 's/^Version: //p' | sort -V -r -u)
[ -n "$versions" ] || { echo "openssl-mingw: no source package of openssl found" >&2; exit 1; }

# Debian's own options that apply to a static library, then ours: no engines or
# modules to load from the machine, and a configuration folder that cannot name
# a folder on Windows ("|" is no character of a Windows path), should anything
# ever look there: the program itself loads no configuration.
options=(mingw64 no-shared no-tests no-module no-legacy no-engine
         no-idea no-mdc2 no-rc5 no-zlib no-ssl3 no-ssl3-method enable-rfc3779 no-capieng
         "--openssldir=/nonexistent|tolvane-openssl")
# Named by the source's version and the options, so that changing either builds anew.
tag=$(printf '%s\n' "${options[@]}" | sha256sum | cut -c1-8)

src=$work/build
for version in $versions; do
  prefix=$cache/openssl-mingw64-$version-$tag
  if [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ]; then
    rm -rf "$src"
    echo "$prefix"
    exit 0
  fi
  rm -rf "$src" "$prefix.partial"
  mkdir -p "$src"
  if (cd "$src" && apt-get "${apt_own[@]}" -qq source --download-only "openssl=$version" >&2); then
    break
  fi
  echo "openssl-mingw: openssl $version could not be fetched; trying an older one" >&2
  version=
done
[ -n "$version" ] || { echo "openssl-mingw: no version of openssl's source could be fetched" >&2; exit 1; }
(cd "$src" && dpkg-source -x openssl_*.dsc openssl >&2)
cd "$src/openssl"
./Configure "${options[@]}" --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix \
  --prefix="$prefix.partial" --libdir=lib >&2
make -s -j "$(nproc)" build_libs >&2
make -s install_dev >&2
mv "$prefix.partial" "$prefix"
rm -rf "$src"
echo "$prefix"
