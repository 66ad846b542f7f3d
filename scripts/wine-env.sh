# Sourced by the run, test and bench scripts: a headless X server and a private
# Wine prefix with a virtual desktop, a taskbar and Chinese fonts, set for the
# build it runs (use_wine):
#   x86_64  Debian's own wine 8
#   i686    the same Wine's 32-bit half (scripts/wine32.sh), reporting Windows XP
# and a Windows language (use_language), Chinese unless told otherwise.
# The Linux tools keep a plain locale: their messages, dates and sort order
# are what the scripts and tests read.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

# Wine takes a Windows process's UI language, user and system locale and ANSI
# code page from the Unix locale that process starts in, and only from one
# that exists (scripts/deps.sh makes these two): zh is a Chinese Windows (0804,
# code page 936, Wine's own buttons 确定 and 取消), en an English one (0409,
# code page 1252). A Windows program hands its own Unix locale on to every
# program it starts, whatever Windows environment it gives them.
windows_locale() {
    case "$1" in
        zh) echo zh_CN.UTF-8 ;;
        en) echo en_US.UTF-8 ;;
        *) echo "no Windows language '$1': zh or en" >&2; return 1 ;;
    esac
}
use_language() {
    WINE_LOCALE=$(windows_locale "$1") || return 1
}
use_language zh
# Runs a command that starts Wine (or Wine itself) in the Windows language.
in_language() {
    LANG=$WINE_LOCALE LC_ALL=$WINE_LOCALE "$@"
}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko download prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

use_wine() {
    case "$1" in
        x86_64)
            WINE=/usr/lib/wine/wine64
            WINESERVER=/usr/lib/wine/wineserver
            WINE_VERSION=
            ;;
        i686)
            scripts/wine32.sh || return 1
            WINE=/usr/lib/wine/wine64
            WINESERVER=/usr/lib/wine/wineserver
            WINE_VERSION=winxp
            ;;
        *)
            echo "use_wine: no Wine for build '$1'" >&2
            return 1
            ;;
    esac
    export WINESERVER
}
use_wine x86_64

# Whether the Wine in use runs 32-bit Windows programs here: its 32-bit half is
# a 32-bit Linux program, which needs the kernel or scripts/wine32.sh's emulator.
NO_32BIT_REASON="32-bit Windows programs do not start here: \
no 32-bit Linux program runs, natively or emulated"
runs_32bit_programs() {
    local out
    out=$(in_language "$WINE" 'C:\windows\syswow64\cmd.exe' /c echo 32-bit code runs 2>/dev/null) || true
    case "$out" in *"32-bit code runs"*) return 0 ;; esac
    return 1
}

XVFB_PID=
start_xvfb() {
    # Xvfb picks a free display itself, so that several can start at once.
    local number
    number=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
    XVFB_PID=$!
    local i
    for i in $(seq 1 100); do
        if [ -s "$number" ]; then
            export DISPLAY=":$(head -n 1 "$number")"
            rm -f "$number"
            return 0
        fi
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$number"
    echo "no X display could be started" >&2
    return 1
}

make_prefix() {
    WINEPREFIX=$(mktemp -d /tmp/orvanne-wine.XXXXXX)
    export WINEPREFIX
    in_language "$WINE" wineboot --init >/dev/null 2>&1 || { echo "wineboot --init failed in $WINEPREFIX" >&2; return 1; }
    local reg=(in_language "$WINE" reg add)
    "${reg[@]}" 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
    "${reg[@]}" 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null
    # The taskbar and notification area, as a person sees them.
    "${reg[@]}" 'HKCU\Software\Wine\Explorer\Desktops\Default' /v EnableShell /t REG_DWORD /d 1 /f >/dev/null
    # Wine's own faces (Tahoma for captions, menus and message boxes, Marlett
    # for the glyphs on title-bar buttons): Debian keeps them where this Wine
    # does not look for them.
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    # 宋体 is a Song (Ming) face: so is AR PL UMing, which draws every caption
    # whole at 12 pixels. WenQuanYi Zen Hei stays for Chinese in other faces.
    "${reg[@]}" 'HKCU\Software\Wine\Fonts\Replacements' /v 宋体 /d 'AR PL UMing CN' /f >/dev/null
    "${reg[@]}" 'HKCU\Software\Wine\Fonts\Replacements' /v SimSun /d 'AR PL UMing CN' /f >/dev/null
    # Menus and message boxes in 宋体 at 12 pixels, as on a Chinese Windows
    # (a LOGFONTW: height -12, weight 400, DEFAULT_CHARSET, face 宋体).
    local songti
    songti=F4FFFFFF000000000000000000000000900100000000000100000000
    songti+=8B5B534F$(printf '0%.0s' $(seq 1 120))
    local font
    for font in MenuFont MessageFont StatusFont; do
        "${reg[@]}" 'HKCU\Control Panel\Desktop\WindowMetrics' /v "$font" /t REG_BINARY \
            /d "$songti" /f >/dev/null
    done
    if [ -n "$WINE_VERSION" ]; then
        "${reg[@]}" 'HKCU\Software\Wine' /v Version /d "$WINE_VERSION" /f >/dev/null
    fi
    "$WINESERVER" -w
}

stop_wine() {
    if [ -n "${WINEPREFIX:-}" ]; then
        "$WINESERVER" -k 2>/dev/null || true
        "$WINESERVER" -w 2>/dev/null || true
        case "$WINEPREFIX" in /tmp/orvanne-wine.*) rm -rf "$WINEPREFIX" ;; esac
        unset WINEPREFIX
    fi
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
    XVFB_PID=
}
