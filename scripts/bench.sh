#!/usr/bin/env bash
# Measures Talvix.exe against three references under Wine on a headless X server
# and prints a table per build with the budgets: the flat window (bench/flat.cpp,
# the same window without a framework), the lean one (bench/lean.cpp, that
# window at its leanest, shown before its tray icon) and the floor
# (bench/floor.cpp, the least a tray program needs). The i686 build runs with
# Wine reporting Windows XP, its 32-bit code emulated where the kernel runs
# none (scripts/wine32.sh), so its times say more about the emulator than
# about the program. It reports and does not judge: a missed budget still
# exits 0. BENCH_ROUNDS sets the rounds; BENCH_CPU the CPU
# the measured Wine session is held to (empty: any).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The same program, run twice in every round, came out up to 8% apart over
# nine rounds here: a 5% budget needs more rounds than that to be judged.
rounds=${BENCH_ROUNDS:-31}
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
        -static -o "$out/probe/probe.exe" bench/probe.cpp -lpsapi -lgdi32
fi

results=$out/results.txt
size_kb() { awk -v b="$(stat -c %s "$1")" -v less="${2:-0}" 'BEGIN { printf "%.1f", (b - less) / 1024 }'; }
# The icon's images take about as much room as the code; the size budget is
# the code's, beside it.
icon=$(stat -c %s res/Talvix.ico)
for arch in i686 x86_64; do
    echo "talvix-$arch - size_kb $(size_kb "build/$arch/Talvix.exe")"
    echo "talvix-$arch - code_kb $(size_kb "build/$arch/Talvix.exe" "$icon")"
    echo "flat-$arch - size_kb $(size_kb "$out/$arch/flat.exe")"
    echo "flat-$arch - code_kb $(size_kb "$out/$arch/flat.exe" "$icon")"
    echo "lean-$arch - size_kb $(size_kb "$out/$arch/lean.exe")"
    echo "lean-$arch - code_kb $(size_kb "$out/$arch/lean.exe" "$icon")"
    echo "floor-$arch - size_kb $(size_kb "$out/$arch/floor.exe")"
done >"$results"

source scripts/wine-env.sh
export WINEDEBUG=-all
# Wake-ups across CPUs swing start-up and round trips by up to four times
# from one run to the next here; on one CPU they repeat. Every process of the
# prefix (wineserver, explorer, the programs) inherits the probe's affinity.
pin=()
[ -n "$cpu" ] && pin=(taskset -c "$cpu")
for arch in x86_64 i686; do
    (
        use_wine "$arch"
        trap stop_wine EXIT
        start_xvfb
        make_prefix
        if [ "$arch" = i686 ] && ! runs_32bit_programs; then
            echo "# i686 not measured: $NO_32BIT_REASON"
            exit 0
        fi
        # Other work on the machine moves every figure: the load goes with them.
        echo "# $arch: load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
        echo "measuring $arch: $rounds rounds each, Talvix.exe, lean.exe, flat.exe and floor.exe in turn${cpu:+, on CPU $cpu}" >&2
        in_language "${pin[@]}" "$WINE" "$out/probe/probe.exe" --rounds "$rounds" \
            "talvix-$arch=Z:$root/build/$arch/Talvix.exe" "lean-$arch=Z:$root/$out/$arch/lean.exe" \
            "flat-$arch=Z:$root/$out/$arch/flat.exe" \
            "floor-$arch=Z:$root/$out/$arch/floor.exe" || echo "# probe exited with $?"
        echo "# $arch: load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
    ) >>"$results"
done

python3 bench/table.py "$results"
echo "figures per round: $results"
