#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's archive.
set -euo pipefail
packages=(
    cmake ninja-build python3
    mingw-w64 g++-mingw-w64-i686 g++-mingw-w64-x86-64 googletest
    wine wine64 libwine fonts-wine fonts-arphic-uming fonts-wqy-zenhei
    xvfb xauth xdotool x11-utils imagemagick
    osslsigncode openssl
    wixl wixl-data msitools faketime python3-yaml locales
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Wine takes Windows' languages from the Unix locale it starts in, and only
# from one that exists: the lanes are a Chinese Windows, and some tests start
# a program as an English one.
for loc in zh_CN en_US; do
    locale -a | grep -qx "$loc.utf8" || $SUDO localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
done
