#!/usr/bin/env bash
# Builds Talvix.exe and runs it under Wine in a fresh prefix with a virtual
# desktop: on the current display if there is one, else on a headless X
# server, saving a screenshot to build/run.png. ORVANNE_BUILD=i686 runs the
# 32-bit build, with Wine reporting Windows XP, instead of the x86_64 build.
# Windows speaks the machine's language: the locale of the person running
# this, where that is a real one (not C or POSIX); Chinese otherwise.
# ORVANNE_LANGUAGE=en or zh makes it an English or a Chinese Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVANNE_BUILD:-x86_64}
case "$build" in
    x86_64 | i686) ;;
    *) echo "ORVANNE_BUILD: i686 or x86_64, not '$build'" >&2; exit 2 ;;
esac
own_locale=${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}
scripts/deps.sh
scripts/build.sh
source scripts/wine-env.sh
use_wine "$build"
if [ -n "${ORVANNE_LANGUAGE:-}" ]; then
    use_language "$ORVANNE_LANGUAGE" || exit 2
else
    case "$own_locale" in
        '' | C | C.* | POSIX) ;;
        *)
            # Only a locale that exists: Wine takes no other.
            if [ -z "$(LC_ALL=$own_locale locale 2>&1 >/dev/null)" ]; then
                WINE_LOCALE=$own_locale
            fi
            ;;
    esac
fi
echo "Windows language: $WINE_LOCALE"
exe=$PWD/build/$build/Talvix.exe
trap stop_wine EXIT
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    make_prefix
    in_language "$WINE" "$exe"
    exit 0
fi
start_xvfb
make_prefix
if [ "$build" = i686 ] && ! runs_32bit_programs; then
    echo "$NO_32BIT_REASON" >&2
    exit 1
fi
in_language "$WINE" "$exe" &
sleep 5  # start-up and first paint; this is a demonstration, not a test
import -window root build/run.png
echo "screenshot: build/run.png"
