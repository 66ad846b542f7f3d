#!/usr/bin/env bash
# Builds Talvix.exe for both architectures: build/i686 and build/x86_64, or
# under $BUILD_DIR. Arguments go to CMake (-DMakerSiteHost=..., -C file).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${BUILD_DIR:-build}
for arch in i686 x86_64; do
    cmake --no-warn-unused-cli -S . -B "$out/$arch" -G Ninja --toolchain "cmake/toolchain-$arch.cmake" "$@" >/dev/null
    cmake --build "$out/$arch"
done
