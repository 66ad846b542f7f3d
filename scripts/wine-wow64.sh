#!/usr/bin/env bash
# Unpacks a second Wine into build/wine-wow64: Debian 13's wine 10, whose
# "new WoW64" mode runs 32-bit Windows programs inside a 64-bit Linux process
# (this kernel runs no 32-bit Linux program). Nothing is installed system-wide:
# the packages are fetched with a private apt state from the archive the
# machine's own apt sources name, and unpacked beside each other. Does nothing
# when the unpacked copy is already complete. Prints the copy's root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD/build/wine-wow64
# Bump when the recipe below changes, so that an older copy is made anew.
recipe=1
if [ "$(cat "$root/.complete" 2>/dev/null)" = "$recipe" ]; then
    echo "$root"
    exit 0
fi

# The Debian archive the machine already uses (not the security one).
archive=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
    tr ' ' '\n' | grep -v -- '-security' | grep . | head -n 1 || true)
if [ -z "$archive" ]; then
    archive=$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
        /etc/apt/sources.list 2>/dev/null | grep -v -- '-security' | head -n 1 || true)
fi
[ -n "$archive" ] || { echo "no Debian archive found in the apt sources" >&2; exit 1; }

state=build/wine-wow64-apt
rm -rf "$root"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs" "$root"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" \
    >"$state/sources.list"
apt=(apt-get -qq
    -o "Dir::Etc::sourcelist=$PWD/$state/sources.list" -o Dir::Etc::sourceparts=-
    -o "Dir::State::Lists=$PWD/$state/lists" -o "Dir::Cache=$PWD/$state/cache"
    -o APT::Architectures::=amd64 -o APT::Architectures::=i386
    -o APT::Sandbox::User=root)
echo "fetching wine 10 (about 220 MB) from $archive trixie" >&2
"${apt[@]}" update
(cd "$state/debs" && rm -f ./*.deb && "${apt[@]}" download libwine:amd64 wine64:amd64 libwine:i386 libc6:amd64)

for deb in "$state"/debs/*_amd64.deb; do dpkg -x "$deb" "$root"; done
dpkg -x "$state"/debs/libwine_*_i386.deb "$state/i386"
lib=$root/usr/lib/x86_64-linux-gnu
# The amd64 package leaves the 32-bit Windows half empty; those PE DLLs are
# all WoW64 needs.
rm -rf "$lib/wine/i386-windows"
mv "$state/i386/usr/lib/i386-linux-gnu/wine/i386-windows" "$lib/wine/i386-windows"
rm -rf "$state/i386"

# Its glibc is newer than the system's: its two Linux entry points use the
# loader and libc unpacked beside them; every other library is the system's.
for exe in wine64 wineserver64; do
    patchelf --set-interpreter "$lib/ld-linux-x86-64.so.2" --force-rpath --set-rpath "$lib" \
        "$root/usr/lib/wine/$exe"
done
# The wrapper names the system's server, which a wine 10 client cannot talk to.
sed -i "s|/usr/lib/wine/|$root/usr/lib/wine/|g" "$root/usr/lib/wine/wineserver"

# user32 imports zlib1.dll, which the package's install step normally makes
# from the MinGW zlib: the same DLL, marked as one of Wine's builtins.
for pair in i386:i686 x86_64:x86_64; do
    src=/usr/${pair#*:}-w64-mingw32/lib/zlib1.dll
    {
        head -c 64 "$src"
        printf 'Wine builtin DLL'
        head -c 16 /dev/zero
        tail -c +97 "$src"
    } >"$lib/wine/${pair%%:*}-windows/zlib1.dll"
done

"$root/usr/lib/wine/wine64" --version >&2
echo "$recipe" >"$root/.complete"
rm -rf "$state/debs"
echo "$root"
