#!/usr/bin/env bash
# Makes 32-bit Windows programs run here, for the i686 build: Debian's 32-bit
# Wine (wine32, i386) beside the 64-bit one, and, where the kernel runs no
# 32-bit code itself (as on these machines), a CPU emulator for that Wine's
# 32-bit Linux half: the kernel hands each 32-bit Linux program to Debian 13's
# qemu-i386 (binfmt_misc). Debian 12's own qemu takes about a minute to start
# one; Debian 13's, a second. It is fetched with a private apt state from the
# archive the machine's apt sources name. The emulator and its binfmt entry
# belong to the machine, not to a checkout: one copy in /usr/local/lib/orvanne,
# registered once and replaced only when a fetched one differs, so that
# checkouts side by side (worktrees) never pull it from under each other's
# tests. Does nothing when all of this is in place already.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo

if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends wine32:i386
fi

runs() { /usr/lib/wine/wine --version >/dev/null 2>&1; }
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/orvanne-i386
qemu=/usr/local/lib/orvanne/qemu-i386
registered() { [ -e "$entry" ] && grep -qx "interpreter $qemu" "$entry"; }
if registered && runs; then exit 0; fi
# 32-bit programs that run without it (a kernel that runs them itself, or
# another emulator the machine has) need nothing of this.
if [ ! -e "$entry" ] && runs; then exit 0; fi

if [ ! -x "$qemu" ]; then
    # The Debian archive the machine already uses (not the security one).
    archive=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        tr ' ' '\n' | grep -v -- '-security' | grep . | head -n 1 || true)
    if [ -z "$archive" ]; then
        archive=$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
            /etc/apt/sources.list 2>/dev/null | grep -v -- '-security' | head -n 1 || true)
    fi
    [ -n "$archive" ] || { echo "no Debian archive found in the apt sources" >&2; exit 1; }
    state=$(mktemp -d)
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
    $SUDO mkdir -p "$(dirname "$qemu")"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" \
        >"$state/sources.list"
    apt=(apt-get -qq -o "Dir::Etc::sourcelist=$state/sources.list" -o Dir::Etc::sourceparts=-
        -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o APT::Sandbox::User=root)
    echo "fetching qemu-i386 (Debian 13's qemu-user, about 70 MB) from $archive" >&2
    "${apt[@]}" update
    (cd "$state/debs" && "${apt[@]}" download qemu-user:amd64)
    # A static program: nothing else of the package is needed.
    dpkg-deb --fsys-tarfile "$state"/debs/qemu-user_*.deb | tar -xO ./usr/bin/qemu-i386 >"$state/qemu-i386"
    if ! cmp -s "$state/qemu-i386" "$qemu"; then
        # A new file, then the entry again: the kernel holds the old one open.
        $SUDO install -m 755 "$state/qemu-i386" "$qemu.new"
        $SUDO mv "$qemu.new" "$qemu"
        [ -e "$entry" ] && echo -1 | $SUDO tee "$entry" >/dev/null
    fi
    rm -rf "$state"
fi
if registered && runs; then exit 0; fi
# An entry of an earlier layout (the emulator inside a checkout), or a stale one.
[ -e "$entry" ] && echo -1 | $SUDO tee "$entry" >/dev/null

[ -e "$binfmt/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
# i386 ELF executables; F: the kernel opens the emulator now, once.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# Another checkout may register it at the same moment: that one is as good.
echo ":orvanne-i386:M::$magic:$mask:$qemu:F" | $SUDO tee "$binfmt/register" >/dev/null 2>&1 || registered
runs || { echo "32-bit programs do not run even under $qemu" >&2; exit 1; }
