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
# The whole file and the file less its resources (icon, texts, manifest), in
# KB: the two figures the size budget is set in, as tests/pe_check.py counts them.
sizes() {
    local program=$1 exe=$2
    read -r whole less < <(python3 tests/pe_check.py --sizes "$exe")
    awk -v p="$program" -v w="$whole" -v l="$less" \
        'BEGIN { printf "%s - size_kb %.1f\n%s - code_kb %.1f\n", p, w / 1024, p, l / 1024 }'
}
for arch in i686 x86_64; do
    sizes "talvix-$arch" "build/$arch/Talvix.exe"
    sizes "flat-$arch" "$out/$arch/flat.exe"
    sizes "lean-$arch" "$out/$arch/lean.exe"
    sizes "floor-$arch" "$out/$arch/floor.exe"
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
