#!/usr/bin/env bash
# Builds Talvix.exe and runs it under Wine in a fresh prefix with a virtual
# desktop: on the current display if there is one, else on a headless X
# server, saving a screenshot to build/run.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
source scripts/wine-env.sh
exe=build/x86_64/Talvix.exe
trap stop_wine EXIT
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    make_prefix
    "$WINE" "$exe"
    exit 0
fi
start_xvfb
make_prefix
"$WINE" "$exe" &
sleep 5  # start-up and first paint; this is a demonstration, not a test
import -window root build/run.png
echo "screenshot: build/run.png"
