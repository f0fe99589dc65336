#!/usr/bin/env bash
# Installs the Debian packages Tolvane needs to build and test, only those missing.
# Safe to run repeatedly; needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  juce-modules-source juce-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  fst-dev libfftw3-dev
  libasound2-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libgl-dev libpng-dev libjpeg-dev zlib1g-dev
  xvfb xauth python3
  clang libclang-rt-14-dev
  lv2-dev sordi
  libflac-dev libvorbis-dev
  timgm6mb-soundfont fluidsynth python3-numpy
  valgrind
)

"$(dirname "$0")/install-missing.sh" "${packages[@]}"
