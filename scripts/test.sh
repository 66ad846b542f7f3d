#!/usr/bin/env bash
# Builds both executables and the test driver, then runs every test under Wine
# on headless X servers, in two lanes side by side: the x86_64 build, and the
# i686 build with Wine reporting Windows XP (scripts/wine32.sh). Screenshots
# go to build/tests/lanes/<lane>/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh
scripts/build.sh
# The same program, both builds, with other settings: other site hosts, no
# shutdown-block-reason functions or no GetDpiForWindow to be found, a
# notification area, a System log or power requests that answer from a script.
for arch in i686 x86_64; do
    for variant in other-hosts no-block-reason no-dpi-for-window scripted-shell scripted-log \
        scripted-power; do
        cmake --no-warn-unused-cli -S . -B "build/$arch-$variant" -G Ninja \
            --toolchain "cmake/toolchain-$arch.cmake" -C "tests/$variant.cmake" >/dev/null
        cmake --build "build/$arch-$variant"
    done
done
# And the 64-bit one with its unwind tables as the linker wrote them.
cmake --no-warn-unused-cli -S . -B build/x86_64-unpacked-unwind -G Ninja \
    --toolchain cmake/toolchain-x86_64.cmake -C tests/unpacked-unwind.cmake >/dev/null
cmake --build build/x86_64-unpacked-unwind
cmake --no-warn-unused-cli -S tests -B build/tests -G Ninja --toolchain "$root/cmake/toolchain-x86_64.cmake" \
    -DMINGW_THREADS=posix -DTALVIX_BUILDS="$root/build" >/dev/null
cmake --build build/tests

source scripts/wine-env.sh
lanes=build/tests/lanes
# The lanes keep China's time (UTC+8), where local time and UTC differ, so
# that a time shown in UTC by mistake shows. Wine takes the zone from TZ.
# They are a Chinese Windows (use_language zh, scripts/wine-env.sh).
lane_tz=Asia/Shanghai
# A lane's Wine, display, prefix, time zone and language, recorded in its session.env
# for the lane's wrapper (tests/wine-run.sh) and for close_lane.
open_lane() {
    local lane=$1 arch=$2
    rm -f "$lanes/$lane/session.env" "$lanes/$lane"/*.log "$lanes/$lane"/artifacts/*
    export TZ=$lane_tz
    use_wine "$arch"
    start_xvfb
    make_prefix
    {
        printf '%s=%q\n' ARCH "$arch" WINE "$WINE" WINESERVER "$WINESERVER" \
            WINEPREFIX "$WINEPREFIX" DISPLAY "$DISPLAY" XVFB_PID "$XVFB_PID" TZ "$TZ" \
            WINE_LOCALE "$WINE_LOCALE"
        if [ "$arch" = i686 ] && ! runs_32bit_programs; then
            printf 'LANE_UNAVAILABLE=%q\n' "$NO_32BIT_REASON"
        fi
    } >"$lanes/$lane/session.env.new"
    mv "$lanes/$lane/session.env.new" "$lanes/$lane/session.env"
}
close_lane() {
    local env=$lanes/$1/session.env
    [ -f "$env" ] || return 0
    (
        # shellcheck disable=SC1090
        . "$env"
        export WINEPREFIX WINESERVER
        stop_wine
    )
    rm -f "$env"
}
trap 'close_lane x64; close_lane xp' EXIT
# ORVANNE_TESTS (a ctest -R pattern) runs only some tests, while working on
# them; one that names a lane first (^x64\. or ^xp\.) opens only that lane,
# and touches nothing of the other.
pattern=${ORVANNE_TESTS:-.}
lanes_needed=(x64 xp)
case "$pattern" in
    '^x64\.'*) lanes_needed=(x64) ;;
    '^xp\.'*) lanes_needed=(xp) ;;
esac
started=$SECONDS
pids=()
for lane in "${lanes_needed[@]}"; do
    if [ "$lane" = x64 ]; then (open_lane x64 x86_64) & else (open_lane xp i686) & fi
    pids+=($!)
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || {
        echo "the ${lanes_needed[$i]} lane could not be opened (Xvfb, Wine, its 32-bit half or its prefix)" >&2
        exit 1
    }
done
echo "lanes opened in $((SECONDS - started)) s: ${lanes_needed[*]}"

status=0
(cd build/tests && ctest -j2 --output-on-failure --timeout 300 -R "$pattern") | tee build/tests/ctest.log || status=$?
shopt -s nullglob
for bmp in "$lanes"/*/artifacts/*.bmp; do
    /usr/bin/convert-im6.q16 "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
done
for png in "$lanes"/*/artifacts/*.png; do echo "screenshot: $png"; done
for env in "$lanes"/*/session.env; do
    reason=$(. "$env"; echo "${LANE_UNAVAILABLE:-}")
    [ -z "$reason" ] || echo "LANE $(basename "$(dirname "$env")") DID NOT RUN: $reason"
done
# ctest's own summary, last, where CI reads it.
grep -E "tests passed, [0-9]+ tests? failed out of" build/tests/ctest.log | tail -n 1 || true
exit $status
