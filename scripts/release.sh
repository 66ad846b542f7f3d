#!/usr/bin/env bash
# Builds both executables from scratch with the release settings, signs them
# when a certificate is given, and writes to dist/ Orvanne-<version>-x86.zip,
# Orvanne-<version>-x64.zip, the installers Orvanne-<version>-x86.msi and
# Orvanne-<version>-x64.msi (signed too), the Group Policy templates beside
# them (policies/, also in each zip), SHA256SUMS, and the package managers'
# manifests (scoop/, winget/) for the download location DownloadUrl.
#
#   bash scripts/release.sh [-DName=value ...] [-C settings.cmake]
#        [--cert FILE --key FILE [--password-file FILE]] [--timestamp URL] [--dist DIR]
#
# Build settings are given as to CMake (-DMakerSiteHost=..., see CMakeLists.txt);
# -DDownloadUrl=https://... is where the manifests say the files are.
# Signing: the certificate (PEM or DER; in PEM, intermediates may follow it) and
# its private key, or ORVANNE_SIGN_CERT and ORVANNE_SIGN_KEY; the key's password
# in a file or in ORVANNE_SIGN_PASSWORD; an RFC 3161 time-stamp server with
# --timestamp or ORVANNE_TIMESTAMP_URL. dist/ is changed only once everything
# has succeeded.
set -euo pipefail
start=$PWD
cd "$(dirname "$0")/.."

fail() { echo "release: $*" >&2; exit 1; }
usage() {
    echo "usage: bash scripts/release.sh [-DName=value ...] [-C settings.cmake]" \
        "[--cert FILE --key FILE [--password-file FILE]] [--timestamp URL] [--dist DIR]" >&2
    exit 2
}
absolute() { case $1 in /*) echo "$1" ;; *) echo "$start/$1" ;; esac; }

cmake_args=()
cert=${ORVANNE_SIGN_CERT:-}
key=${ORVANNE_SIGN_KEY:-}
password_file=
timestamp=${ORVANNE_TIMESTAMP_URL:-}
dist=dist
while [ $# -gt 0 ]; do
    case $1 in
        -D?*) cmake_args+=("$1") ;;
        -C?*) cmake_args+=(-C "$(absolute "${1#-C}")") ;;
        -D|-C|--cert|--key|--password-file|--timestamp|--dist)
            [ $# -ge 2 ] || usage
            case $1 in
                -D) cmake_args+=(-D "$2") ;;
                -C) cmake_args+=(-C "$(absolute "$2")") ;;
                --cert) cert=$2 ;;
                --key) key=$2 ;;
                --password-file) password_file=$2 ;;
                --timestamp) timestamp=$2 ;;
                --dist) dist=$2 ;;
            esac
            shift ;;
        *) usage ;;
    esac
    shift
done
dist=$(absolute "$dist")
[ -n "$cert" ] && cert=$(absolute "$cert")
[ -n "$key" ] && key=$(absolute "$key")
[ -n "$password_file" ] && password_file=$(absolute "$password_file")

scripts/deps.sh

staging=$(mktemp -d "${TMPDIR:-/tmp}/orvanne-release.XXXXXX")
trap 'rm -rf "$staging"' EXIT

# Everything about the certificate is checked before anything is built.
signing=
if [ -n "$cert$key" ]; then
    [ -n "$cert" ] || fail "a key was given without its certificate (--cert or ORVANNE_SIGN_CERT)"
    [ -n "$key" ] || fail "a certificate was given without its key (--key or ORVANNE_SIGN_KEY)"
    signing=1
fi
readable() {
    [ -e "$2" ] || fail "$1 $2: no such file"
    [ -f "$2" ] && [ -r "$2" ] || fail "$1 $2: not a readable file"
}
password=
if [ -n "$signing" ]; then
    readable certificate "$cert"
    readable key "$key"
    # Never a prompt: no password is the empty one.
    passin=(-passin pass:)
    if [ -n "$password_file" ]; then
        readable "password file" "$password_file"
        IFS= read -r line <"$password_file" || [ -n "${line:-}" ] || fail "password file $password_file: empty"
        password=${line%$'\r'}
    else
        password=${ORVANNE_SIGN_PASSWORD:-}
    fi
    if [ -n "$password" ]; then
        (umask 077 && printf '%s' "$password" >"$staging/password")
        passin=(-passin "file:$staging/password")
    fi

    # A chain in PEM stays as it is; a DER certificate becomes PEM for the signer.
    signer_certs=$cert
    if ! openssl x509 -in "$cert" -noout 2>/dev/null; then
        openssl x509 -inform DER -in "$cert" -out "$staging/cert.pem" 2>/dev/null ||
            fail "certificate $cert: not a certificate (PEM or DER expected)"
        signer_certs=$staging/cert.pem
    fi
    x509=(openssl x509 -in "$signer_certs" -noout)
    "${x509[@]}" -checkend 0 >/dev/null ||
        fail "certificate $cert: expired ($("${x509[@]}" -enddate | cut -d= -f2))"
    usages=$("${x509[@]}" -ext extendedKeyUsage 2>/dev/null || true)
    if [ -n "$usages" ] && ! grep -q "Code Signing" <<<"$usages"; then
        fail "certificate $cert: not meant for code signing (extended key usage:$(tail -n +2 <<<"$usages" | tr -s ' '))"
    fi
    if ! key_public=$(openssl pkey -in "$key" "${passin[@]}" -pubout 2>/dev/null); then
        if grep -q ENCRYPTED "$key"; then
            [ -n "$password" ] && fail "key $key: the password does not open it (wrong password?)"
            fail "key $key: encrypted, and no password given (--password-file or ORVANNE_SIGN_PASSWORD)"
        fi
        fail "key $key: not a private key (PEM or DER expected)"
    fi
    [ "$key_public" = "$("${x509[@]}" -pubkey)" ] ||
        fail "key $key: does not belong to the certificate $cert"
    signer=$("${x509[@]}" -subject -nameopt utf8,sep_comma_plus_space | sed 's/^subject= *//')
fi

# A fresh build: no cache from earlier settings can slip in.
BUILD_DIR="$staging/build" scripts/build.sh "${cmake_args[@]}" >/dev/null ||
    fail "the build failed (see above); nothing was written to $dist"
settings=$staging/build/x86_64/generated/settings.h
# A value as compiled in: `... Name[] = L"value";` or `#define Name L"value"`.
setting() { sed -n -E "s/^(.* $1\[\] =|#define $1) L\"(.*)\";?\$/\2/p" "$settings"; }
version=$(setting ORVANNE_VERSION_TEXT)
[ -n "$version" ] || fail "no version text in $settings"

# Signs `file` in place; `what` names it if that fails.
sign_file() {
    local file=$1 what=$2 log
    local sign=(osslsigncode sign -certs "$signer_certs" -key "$key" -h sha256
                -n Orvanne -i "http://$(setting MakerSiteHost)/" -in "$file" -out "$file.signed")
    [ -n "$password" ] && sign+=(-readpass "$staging/password")
    [ -n "$timestamp" ] && sign+=(-ts "$timestamp")
    if ! log=$("${sign[@]}" 2>&1) || [ ! -s "$file.signed" ]; then
        echo "$log" >&2
        fail "signing the $what failed${timestamp:+ (time-stamp server $timestamp)}; nothing was written to $dist"
    fi
    mv "$file.signed" "$file"
}

if [ -n "$signing" ]; then
    for arch in i686 x86_64; do
        sign_file "$staging/build/$arch/Talvix.exe" "$arch executable"
    done
fi

# Zip entries and installers carry the commit's time, so that a rebuild gives
# the same bytes.
when=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
out=$staging/dist
mkdir "$out"
site="http://$(setting MakerSiteHost)/"
# The installer's text is ASCII only (wixl): a maker's name in other letters
# gives way to the maker's host.
publisher=$(setting MakerSiteName)
LC_ALL=C grep -q '^[ -~]*$' <<<"$publisher" || publisher=$(setting MakerSiteHost)
for pair in x86:i686 x64:x86_64; do
    arch=${pair%%:*}
    exe=$staging/build/${pair#*:}/Talvix.exe
    python3 scripts/pack_release.py "$out/Orvanne-$version-$arch.zip" \
        "$exe" docs/release-readme.txt LICENSE --policies policies --version "$version" --time "$when"
    python3 scripts/pack_msi.py "$out/Orvanne-$version-$arch.msi" --exe "$exe" --arch "$arch" \
        --version "$version" --time "$when" --manufacturer "$publisher" --site "$site" ||
        fail "making the $arch installer failed; nothing was written to $dist"
done
if [ -n "$signing" ]; then
    for arch in x86 x64; do
        sign_file "$out/Orvanne-$version-$arch.msi" "$arch installer"
    done
fi
# The templates for administrators, who take them from beside the installers.
cp -r policies "$out/policies"
(cd "$out" && sha256sum -- Orvanne-*.zip Orvanne-*.msi policies/*.admx policies/*/*.adml \
    >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)

# The package managers' manifests, for the files where they are published.
download=$(sed -n 's/^DownloadUrl:[A-Z]*=//p' "$staging/build/x86_64/CMakeCache.txt")
python3 scripts/write_manifests.py "$out" --version "$version" --url "$download" \
    --site "$site" --publisher "$publisher" || fail "writing the manifests failed; nothing was written to $dist"

# Into dist/ last: copies under other names first, then renamed over the
# previous release, SHA256SUMS at the very end.
mkdir -p "$dist" || fail "cannot create $dist"
names=()
for arch in x86 x64; do names+=("Orvanne-$version-$arch.zip" "Orvanne-$version-$arch.msi"); done
names+=(policies scoop winget SHA256SUMS)
for name in "${names[@]}"; do
    cp -r "$out/$name" "$dist/.$name.part" ||
        { for n in "${names[@]}"; do rm -rf "$dist/.$n.part"; done; fail "cannot write to $dist"; }
done
rm -rf "$dist"/Orvanne-*-x86.zip "$dist"/Orvanne-*-x64.zip "$dist"/Orvanne-*-x86.msi \
    "$dist"/Orvanne-*-x64.msi "$dist/policies" "$dist/scoop" "$dist/winget" "$dist/SHA256SUMS"
for name in "${names[@]}"; do mv "$dist/.$name.part" "$dist/$name"; done

echo "Orvanne $version"
for name in "${names[@]}"; do
    if [ -d "$dist/$name" ]; then
        printf '  %s/ (%s)\n' "$dist/$name" "$(cd "$dist/$name" && echo *)"
    else
        printf '  %s (%s bytes)\n' "$dist/$name" "$(stat -c %s "$dist/$name")"
    fi
done
echo "Manifests point at $download"
if [ -n "$signing" ]; then
    echo "Signed by: $signer${timestamp:+, time-stamped by $timestamp}"
else
    echo "UNSIGNED: no certificate given (--cert and --key, or ORVANNE_SIGN_CERT and ORVANNE_SIGN_KEY)." >&2
fi
if commit=$(git rev-parse --short HEAD 2>/dev/null); then
    [ -z "$(git status --porcelain 2>/dev/null)" ] ||
        echo "NOTE: built from commit $commit with uncommitted changes: no commit rebuilds it." >&2
fi
# Names reserved for tests and examples never reach a real site.
placeholders=()
for name in MakerSiteHost PartnerSiteHost1 PartnerSiteHost2 PartnerSiteHost3 ContactEmail DownloadUrl; do
    if [ "$name" = DownloadUrl ]; then value=$download; else value=$(setting "$name"); fi
    domain=${value#*://}
    domain=${domain%%/*}
    domain=${domain##*@}
    domain=${domain%%:*}
    case ".${domain,,}" in
        *.test | *.example | *.invalid | *.localhost | *.example.com | *.example.net | *.example.org)
            placeholders+=("$name=$value") ;;
    esac
done
if [ ${#placeholders[@]} -gt 0 ]; then
    echo "WARNING: built with placeholder settings, not real sites: ${placeholders[*]}" >&2
    echo "WARNING: not for publishing; give the real ones as to CMake, e.g. -DMakerSiteHost=<host>." >&2
fi
