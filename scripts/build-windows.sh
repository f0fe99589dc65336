#!/usr/bin/env bash
# Cross-builds the Windows (x86-64) modules and programs into build-windows/
# with Debian's MinGW-w64: KLVWin.vst3, KLVWin.dll (VST2), kvxtool.exe and
# tolvane-render.exe, statically linked, with the demo instrument beside the
# modules. Libraries Debian does not ship for MinGW (libpng, libjpeg, FFTW) are
# built once from Debian's own source packages into build-windows/deps/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
packages=(mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64)
scripts/install-missing.sh "${packages[@]}"

out=$root/build-windows
deps=$out/deps
prefix=$deps/prefix
toolchain=$root/builds/windows/mingw-w64.cmake
mkdir -p "$deps"

# Debian's source packages, fetched with a private apt configuration (the
# machine's own sources stay as they are).
if [ ! -f "$prefix/.complete" ]; then
  apt_dir=$deps/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$deps/src"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    > "$apt_dir/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
  apt-get "${apt_options[@]}" update -qq
  (cd "$deps/src" && apt-get "${apt_options[@]}" source --download-only -qq libpng1.6 libjpeg-turbo fftw3)
  for archive in "$deps"/src/*.orig.tar.gz; do
    tar -xzf "$archive" -C "$deps/src"
  done

  cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix")
  cmake -S "$deps"/src/libjpeg-turbo-* -B "$deps/build/jpeg" "${cross[@]}" \
    -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF > "$deps/jpeg.log"
  cmake --build "$deps/build/jpeg" --target install >> "$deps/jpeg.log"
  # The framework's JPEG glue also needs the library's internal header, and
  # looks for `boolean` inside the namespace it includes the library in; the
  # MinGW configuration leaves the typedef out when windows.h came first. The
  # same typedef twice (unsigned char) is harmless.
  cp "$deps"/src/libjpeg-turbo-*/jpegint.h "$prefix/include/"
  sed -i 's|^#ifndef __RPCNDR_H__.*|#if 1 /* always: see scripts/build-windows.sh */|' "$prefix/include/jconfig.h"
  cmake -S "$deps"/src/libpng-* -B "$deps/build/png" "${cross[@]}" \
    -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF > "$deps/png.log"
  cmake --build "$deps/build/png" --target install >> "$deps/png.log"
  # FFTW's own aligned allocator: MinGW has none of the ones it looks for.
  cmake -S "$deps"/src/fftw-* -B "$deps/build/fftw" "${cross[@]}" -DCMAKE_C_FLAGS=-DWITH_OUR_MALLOC \
    -DENABLE_FLOAT=ON -DENABLE_SSE=ON -DENABLE_SSE2=ON -DENABLE_AVX=ON -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTS=OFF -DENABLE_THREADS=OFF > "$deps/fftw.log"
  cmake --build "$deps/build/fftw" --target install >> "$deps/fftw.log"
  touch "$prefix/.complete"
fi

# JUCE's VST3 post-build step sets the bundle's folder icon with `attrib`, a
# Windows command: a no-op stands in for it here.
shims=$deps/shims
mkdir -p "$shims"
printf '#!/bin/sh\nexit 0\n' > "$shims/attrib"
chmod +x "$shims/attrib"
export PATH="$shims:$PATH"

# Wine keeps its own prefix inside the build folder.
export WINEPREFIX=$out/wine
export WINEDEBUG=-all

# The test program is configured but built only when asked for
# (scripts/test-windows.sh builds the target tolvane_tests).
if [ ! -f "$out/build.ninja" ] || ! grep -q '^TOLVANE_BUILD_TESTS:BOOL=ON' "$out/CMakeCache.txt"; then
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTOLVANE_WINDOWS_DEPS="$prefix" \
    -DJUCE_DIR="$(dirname "$(dpkg -L juce-modules-source | grep -m1 JUCEConfig.cmake)")" \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
    -DTOLVANE_BUILD_TESTS=ON -DTOLVANE_BUILD_BENCH=OFF
fi
PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake --build "$out" "$@"
