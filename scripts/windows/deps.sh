#!/usr/bin/env bash
# Builds the launcher's Windows dependencies from Debian's own source packages, static, for
# x86_64-w64-mingw32, into a cache outside the checkout. Each dependency lands in a prefix named
# after a hash of its recipe (this script's function for it, the source version, the toolchain),
# so a machine builds each once and a changed recipe rebuilds only what it changes.
#
#   scripts/windows/deps.sh [NAME...]   build the named dependencies (default: all), in order
#   scripts/windows/deps.sh --prefixes  print the prefixes, ';'-separated, for CMake
#   scripts/windows/deps.sh --missing   print the dependencies not built yet, one per line
#
# Environment: MORAVEL_WINDOWS_DEPS_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/moravel-windows-deps),
# JOBS (default: the number of cores). Builds run under `nice -n 19`: other work on the machine comes first.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
toolchain=$root/cmake/windows/mingw-w64-x86_64.cmake
cache=${MORAVEL_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/moravel-windows-deps}
jobs=${JOBS:-$(nproc)}
triplet=x86_64-w64-mingw32

# Build order: a dependency comes after those it uses.
all=(bzip2 zstd pugixml openssl nghttp2 curl googletest qtbase)

declare -A source_package=(
  [bzip2]=bzip2 [zstd]=libzstd [pugixml]=pugixml [openssl]=openssl [nghttp2]=nghttp2
  [curl]=curl [googletest]=googletest [qtbase]=qt6-base
)

source_version() {
  apt-cache showsrc "${source_package[$1]}" | awk '/^Version:/ { print $2; exit }'
}

# The prefix of a dependency: its name and the hash of everything its build depends on.
prefix_of() {
  local name=$1
  local key
  key=$({
    declare -f "build_$name" cmake_build
    source_version "$name"
    cat "$toolchain"
    # curl's installed package names nghttp2's library by its path: a new nghttp2 needs a new curl.
    [ "$name" != curl ] || declare -f build_nghttp2
  } | sha256sum | cut -c1-16)
  echo "$cache/$name-$key"
}

all_prefixes() {
  local name out=()
  for name in "${all[@]}"; do out+=("$(prefix_of "$name")"); done
  local IFS=';'
  echo "${out[*]}"
}

# Unpacks Debian's source package into $cache/src and prints the source directory.
fetch() {
  local name=$1 pkg=${source_package[$1]} version
  version=$(source_version "$name")
  local dir=$cache/src/$pkg-$version
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq --download-only "$pkg=$version" >/dev/null &&
      dpkg-source -x ./*.dsc tree >/dev/null)
    touch "$dir/.unpacked"
  fi
  echo "$dir/tree"
}

# A CMake project, configured for the target with the toolchain, installed into $prefix.
cmake_build() {
  local src=$1 build=$2 prefix=$3
  shift 3
  cmake -S "$src" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DMORAVEL_WINDOWS_DEPS="$(all_prefixes)" "$@" >"$build.configure.log"
  nice -n 19 cmake --build "$build" -j "$jobs" >"$build.build.log"
  cmake --install "$build" >"$build.install.log"
}

build_bzip2() {
  # Debian's bzip2 has only a Makefile for Unix; the library is five C files.
  local src=$1 build=$2 prefix=$3 f
  mkdir -p "$build" "$prefix/lib" "$prefix/include"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    nice -n 19 $triplet-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$src/$f.c" -o "$build/$f.o"
  done
  $triplet-ar rcs "$prefix/lib/libbz2.a" "$build"/*.o
  cp "$src/bzlib.h" "$prefix/include/"
}

build_zstd() {
  cmake_build "$1/build/cmake" "$2" "$3" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON
}

build_pugixml() {
  cmake_build "$1" "$2" "$3" -DPUGIXML_BUILD_TESTS=OFF
}

build_openssl() {
  # libcrypto only: TLS on Windows is Schannel's (see build_curl).
  local src=$1 build=$2 prefix=$3
  mkdir -p "$build"
  (cd "$build" && "$src/Configure" mingw64 --cross-compile-prefix=$triplet- \
    --prefix="$prefix" --libdir=lib no-shared no-tests no-engine no-module \
    no-legacy no-ui-console CC=gcc-posix CXX=g++-posix >"$build.configure.log" &&
    nice -n 19 make -j "$jobs" build_libs >"$build.build.log" &&
    make install_dev >"$build.install.log")
}

build_nghttp2() {
  # MinGW has both clock_gettime (winpthreads) and GetTickCount64; nghttp2 1.52 then leaves its
  # clock_gettime fallback undefined. Windows' own clock it is.
  cmake_build "$1" "$2" "$3" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
    -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DBUILD_TESTING=OFF -DHAVE_CLOCK_GETTIME=0
}

build_curl() {
  # Schannel: TLS and the certificate store are Windows' own, kept current by Windows Update,
  # with no CA bundle to ship and no libssl; libcrypto stays only for our hashes and signatures.
  cmake_build "$1" "$2" "$3" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=ON -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON -DHTTP_ONLY=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB
}

build_googletest() {
  cmake_build "$1" "$2" "$3" -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON
}

build_qtbase() {
  # Only what the launcher uses: Core, Gui, Widgets, Network (and Test for the tests); no zstd
  # (rcc's compression, and it would find the static libzstd built here). Debian's
  # tarball leaves out src/3rdparty/wintab, so tablet input is off; OpenGL stays on, because the
  # Windows platform plugin does not compile without it.
  cmake_build "$1" "$2" "$3" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DQT_BUILD_EXAMPLES=OFF \
    -DQT_BUILD_TESTS=OFF -DFEATURE_static_runtime=ON -DFEATURE_dbus=OFF -DFEATURE_sql=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_openssl=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_xml=OFF -DFEATURE_system_zlib=OFF -DFEATURE_tabletevent=OFF -DFEATURE_zstd=OFF
}

build_one() {
  local name=$1 prefix
  prefix=$(prefix_of "$name")
  if [ -f "$prefix/.done" ]; then
    return
  fi
  local src build start seconds
  src=$(fetch "$name")
  build=$cache/build/$(basename "$prefix")
  # A build directory left by an interrupted run has the same recipe: carry on where it stopped,
  # unless it was configured from another checkout (its toolchain path is written in it).
  if compgen -G "$build/CMakeFiles/*/CMakeSystem.cmake" >/dev/null &&
    ! grep -qF "include(\"$toolchain\")" "$build"/CMakeFiles/*/CMakeSystem.cmake; then
    echo "$name: build directory configured from another checkout; starting it over"
    rm -rf "$build" "$build".*.log
  fi
  rm -rf "$prefix"
  mkdir -p "$build"
  echo "building $name ($(source_version "$name")) into $prefix"
  start=$(date +%s)
  if ! "build_$name" "$src" "$build" "$prefix"; then
    echo "$name failed; logs: $build.*.log" >&2
    return 1
  fi
  seconds=$(($(date +%s) - start))
  echo "$seconds" >"$prefix/.build-seconds"
  echo "$(date -u +%FT%TZ) $name $(source_version "$name") ${seconds}s load $(cut -d' ' -f1-3 /proc/loadavg)" \
    >>"$cache/build-times.log"
  echo "$name: ${seconds}s"
  rm -rf "$build"
  touch "$prefix/.done"
}

if [ "${1:-}" = --prefixes ]; then
  all_prefixes
  exit 0
fi
if [ "${1:-}" = --missing ]; then
  for name in "${all[@]}"; do
    [ -f "$(prefix_of "$name")/.done" ] || echo "$name"
  done
  exit 0
fi

mkdir -p "$cache/src" "$cache/build"
for name in "${@:-${all[@]}}"; do
  [ -n "${source_package[$name]:-}" ] || { echo "unknown dependency: $name" >&2; exit 2; }
  build_one "$name"
done
