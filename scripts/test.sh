#!/usr/bin/env bash
# Builds both executables and the test driver, then runs every test under Wine
# on a headless X server. Screenshots go to build/tests/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh
scripts/build.sh
# The same program built with other settings: other site hosts, no
# shutdown-block-reason functions to be found, a notification area that
# answers from a script.
for variant in other-hosts no-block-reason scripted-shell; do
    cmake --no-warn-unused-cli -S . -B "build/x86_64-$variant" -G Ninja \
        --toolchain cmake/toolchain-x86_64.cmake -C "tests/$variant.cmake" >/dev/null
    cmake --build "build/x86_64-$variant"
done
cmake --no-warn-unused-cli -S tests -B build/tests -G Ninja --toolchain "$root/cmake/toolchain-x86_64.cmake" \
    -DMINGW_THREADS=posix \
    -DTALVIX_EXE="$root/build/x86_64/Talvix.exe" \
    -DTALVIX_EXE_I686="$root/build/i686/Talvix.exe" \
    -DTALVIX_EXE_OTHER_HOSTS="$root/build/x86_64-other-hosts/Talvix.exe" \
    -DTALVIX_EXE_NO_BLOCK_REASON="$root/build/x86_64-no-block-reason/Talvix.exe" \
    -DTALVIX_EXE_SCRIPTED_SHELL="$root/build/x86_64-scripted-shell/Talvix.exe" >/dev/null
cmake --build build/tests

source scripts/wine-env.sh
trap stop_wine EXIT
start_xvfb
make_prefix
artifacts=build/tests/artifacts
rm -f "$artifacts"/*.bmp "$artifacts"/*.png
status=0
(cd build/tests && ctest --output-on-failure --timeout 300) | tee build/tests/ctest.log || status=$?
shopt -s nullglob
for bmp in "$artifacts"/*.bmp; do
    /usr/bin/convert-im6.q16 "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
done
for png in "$artifacts"/*.png; do echo "screenshot: $png"; done
# ctest's own summary, last, where CI reads it.
grep -E "tests passed, [0-9]+ tests? failed out of" build/tests/ctest.log | tail -n 1 || true
exit $status
