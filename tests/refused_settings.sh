#!/usr/bin/env bash
# The build refuses settings that would make a program with broken links or
# captions, and says which setting and why.
#   refused_settings.sh SOURCE_DIR TOOLCHAIN_FILE
set -u
src=$1 toolchain=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# configure EXPECTED_MESSAGE (empty: must be accepted) -DSetting=value...
configure() {
    local want=$1
    shift
    local log status
    log=$(cmake --no-warn-unused-cli -S "$src" -B "$work/build" --toolchain "$toolchain" "$@" 2>&1)
    status=$?
    rm -rf "$work/build"
    if [ -z "$want" ]; then
        local settings="$*"
        [ $status -eq 0 ] && echo "accepted: ${settings:0:60}..." && return
        echo "FAIL: refused: $*"$'\n'"$log"
    elif [ $status -eq 0 ]; then
        echo "FAIL: accepted: $*"
    elif grep -qF -- "$want" <<<"$log"; then
        echo "refused: $want"
        return
    else
        echo "FAIL: $* was refused without \"$want\":"$'\n'"$log"
    fi
    failed=1
}

name() { printf 'h%.0s' $(seq 1 "$1"); }
configure "" -DMakerSiteHost="$(name 253)"
configure "MakerSiteHost: 254 characters; a link holds a host of at most 253" -DMakerSiteHost="$(name 254)"
configure "PartnerSiteHost2: 260 characters" -DPartnerSiteHost2="$(name 254):65535"
configure "PartnerSiteHost1: \"bad host/\" is not a host name" -DPartnerSiteHost1="bad host/"
configure "ContactEmail: empty, or holds a quote or backslash" -DContactEmail='me"@example.test'
exit $failed
