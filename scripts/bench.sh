#!/usr/bin/env bash
# Measures Talvix.exe against the floor reference (bench/floor.cpp) under Wine
# on a headless X server and prints a table with the budgets. It reports and
# does not judge: a missed budget still exits 0. BENCH_ROUNDS sets the rounds;
# BENCH_CPU the CPU the measured Wine session is held to (empty: any).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${BENCH_ROUNDS:-7}
cpu=${BENCH_CPU-0}
out=build/bench

scripts/deps.sh
scripts/build.sh >/dev/null
for arch in i686 x86_64; do
    cmake --no-warn-unused-cli -S bench -B "$out/$arch" -G Ninja \
        --toolchain "$root/cmake/toolchain-$arch.cmake" >/dev/null
    cmake --build "$out/$arch" >/dev/null
done
mkdir -p "$out/probe"
if [ ! "$out/probe/probe.exe" -nt bench/probe.cpp ]; then
    x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -municode -DUNICODE -D_UNICODE \
        -static -o "$out/probe/probe.exe" bench/probe.cpp -lpsapi
fi

results=$out/results.txt
size_kb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1024 }'; }
for arch in i686 x86_64; do
    echo "talvix - size_${arch}_kb $(size_kb "build/$arch/Talvix.exe")"
    echo "floor - size_${arch}_kb $(size_kb "$out/$arch/floor.exe")"
done >"$results"

source scripts/wine-env.sh
export WINEDEBUG=-all
trap stop_wine EXIT
start_xvfb
make_prefix
# Wake-ups across CPUs swing start-up and round trips by up to four times
# from one run to the next here; on one CPU they repeat. Every process of the
# prefix (wineserver, explorer, both programs) inherits the probe's affinity.
pin=()
[ -n "$cpu" ] && pin=(taskset -c "$cpu")
echo "measuring: $rounds rounds each, Talvix.exe and floor.exe in turn${cpu:+, on CPU $cpu}" >&2
"${pin[@]}" "$WINE" "$out/probe/probe.exe" --rounds "$rounds" \
    "talvix=Z:$root/build/x86_64/Talvix.exe" "floor=Z:$root/$out/x86_64/floor.exe" \
    >>"$results" || echo "# probe exited with $?" >>"$results"

python3 bench/table.py "$results"
echo "figures per round: $results"
