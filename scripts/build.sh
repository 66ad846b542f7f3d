#!/usr/bin/env bash
# Builds Talvix.exe for both architectures: build/i686 and build/x86_64.
set -euo pipefail
cd "$(dirname "$0")/.."
for arch in i686 x86_64; do
    cmake --no-warn-unused-cli -S . -B "build/$arch" -G Ninja --toolchain "cmake/toolchain-$arch.cmake" >/dev/null
    cmake --build "build/$arch"
done
