#!/usr/bin/env bash
# Makes sure this Linux host can run 32-bit x86 programs, which Debian's Wine needs for every
# 32-bit Windows program. Most kernels run them natively; some are built or booted without
# IA-32 emulation ("32-bit emulation disabled"). Only there, qemu-user 10 or later is installed
# and registered with binfmt_misc: an older qemu (7.2, say) ignores MAP_FIXED_NOREPLACE, and
# Wine's address-space reservation then costs about a minute per process. Where it comes from
# (the release's backports, or the release itself) is decided in debian.sh.
# Idempotent; works as root or through sudo.
# usage: enable-i386.sh            set up what is missing
#        enable-i386.sh --report   only say how 32-bit x86 code runs here: native or emulated
set -euo pipefail

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# A 114-byte static i386 ELF that sleeps for 0.3 s (nanosleep) and does exit(42), through
# int 0x80. Made here rather than compiled, because a host without 32-bit support usually has
# no 32-bit toolchain either. Prints "native" or "emulated" when it ran: while it sleeps, the
# kernel's record of its program names it, or the emulator binfmt_misc handed it to.
i386_mode() {
    local dir pid program expected rc=0
    dir=$(mktemp -d)
    printf '%b' \
        '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
        '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
        '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
        '\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08' \
        '\x00\x80\x04\x08\x72\x00\x00\x00\x72\x00\x00\x00\x05\x00\x00\x00' \
        '\x00\x10\x00\x00' \
        '\x68\x00\xa3\xe1\x11\x6a\x00\x89\xe3\x31\xc9\xb8\xa2\x00\x00\x00\xcd\x80' \
        '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$dir/sleep42"
    chmod +x "$dir/sleep42"
    expected=$(readlink -f "$dir/sleep42")
    "$dir/sleep42" 2>/dev/null &
    pid=$!
    sleep 0.1
    program=$(readlink -f "/proc/$pid/exe" 2>/dev/null || true)
    wait "$pid" || rc=$?
    rm -rf "$dir"
    [ "$rc" -eq 42 ] || return 1
    if [ "$program" = "$expected" ]; then echo native; else echo emulated; fi
}

if [ "${1:-}" = --report ]; then
    i386_mode || { echo "none"; exit 1; }
    exit 0
fi

if i386_mode >/dev/null; then
    exit 0
fi
. "$(dirname "$0")/debian.sh"
. "$(dirname "$0")/apt-lock.sh"
echo "this kernel runs no 32-bit x86 program; setting up qemu-user from $qemu_suite"

has_suite() {
    grep -rqsE "(^|[[:space:]])$qemu_suite([[:space:]]|\$)" /etc/apt/sources.list /etc/apt/sources.list.d/
}

qemu_is_current() {
    local version
    version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null) || return 1
    [ -n "$version" ] && dpkg --compare-versions "$version" ge 1:10
}

if ! qemu_is_current; then
    if ! has_suite; then
        read -r uri key < <(debian_source "$debian_codename" | head -n 1) || true
        if [ -z "${uri:-}" ]; then
            echo "cannot find this machine's Debian $debian_codename apt source to add $qemu_suite beside it" >&2
            exit 1
        fi
        debian_stanza "$uri" "$qemu_suite" "${key:-}" |
            "${sudo[@]}" tee "/etc/apt/sources.list.d/$qemu_suite.sources" >/dev/null
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt_install -t "$qemu_suite" qemu-user
fi

binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
    "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
    conf=$(dpkg -L qemu-user | grep -E '/binfmt\.d/qemu-i386\.conf$' | head -n 1)
    if [ -z "$conf" ]; then
        echo "qemu-user ships no binfmt.d/qemu-i386.conf" >&2
        exit 1
    fi
    grep -vE '^[[:space:]]*(#|$)' "$conf" | head -n 1 | "${sudo[@]}" tee "$binfmt/register" >/dev/null
fi

if ! i386_mode >/dev/null; then
    echo "32-bit x86 programs still do not run: qemu-user $(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null)" \
        "is registered as $(cat "$binfmt/qemu-i386" 2>/dev/null | tr '\n' ' ')" >&2
    exit 1
fi
echo "32-bit x86 programs now run through qemu-user (binfmt_misc)"
