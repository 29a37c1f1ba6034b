#!/usr/bin/env bash
# Installs what a make target needs, from Debian's packages, in groups: each target asks only
# for its own. Asks apt only for what is missing, so a second run is quick and changes nothing.
# usage: install-deps.sh GROUP...          install the groups' missing packages
#        install-deps.sh --list GROUP...   only print the packages the groups name
# Groups:
#   build    the program: CMake, Ninja and the MinGW-w64 compiler for 32-bit Windows
#   release  signing and checksums
#   native   the unit tests against the stand-in
#   windows  running Windows code: Wine with its 32-bit half (and, where the kernel runs no
#            32-bit process, qemu-user), the suite's compilers and GoogleTest, the sample
#            installers' tools; the Japanese and Chinese locales that give a Wine prefix the
#            ANSI code page 932 or 936, made with localedef in build/locale; an X server (Xvfb),
#            without which Inno Setup's Setup does not run under Wine; Inno Setup's compiler from
#            the npm registry (examples/inno/compiler.sh), with Debian's nodejs and npm
#   analysis clang with its sanitizer and fuzzer runtime, clang-tidy and cppcheck; npx, for the
#            workflow check, from Debian's nodejs and npm where the host has none
set -euo pipefail

list=0
if [ "${1:-}" = --list ]; then
    list=1
    shift
fi
[ $# -gt 0 ] || { echo "usage: install-deps.sh [--list] GROUP..." >&2; exit 2; }

packages=()
windows=0
for group in "$@"; do
    case $group in
    build) packages+=(make cmake ninja-build g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 python3) ;;
    release) packages+=(osslsigncode openssl coreutils) ;;
    native) packages+=(make cmake ninja-build g++ libgtest-dev) ;;
    windows)
        packages+=(make cmake ninja-build g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest
                   gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis wixl msitools osslsigncode
                   python3 wine wine64 wine32:i386 bsdutils locales xvfb xauth)
        windows=1 ;;
    analysis) packages+=(clang clang-tidy cppcheck) ;;
    *) echo "install-deps.sh: no group '$group'" >&2; exit 2 ;;
    esac
done

if [ $list -eq 1 ]; then
    printf '%s\n' "${packages[@]}" | sort -u
    exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
. "$(dirname "$0")/apt-lock.sh"

installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}

install() {
    local missing=() package
    for package in "$@"; do
        installed "$package" || missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    apt_wait_for_locks # dpkg --add-architecture takes dpkg's lock too
    for package in "${missing[@]}"; do
        if [[ $package == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
            "${sudo[@]}" dpkg --add-architecture i386
            break
        fi
    done
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt_install "${missing[@]}"
}

install $(printf '%s\n' "${packages[@]}" | sort -u)

# The sanitizer and fuzzer runtime goes with the clang that is installed, whatever its version.
# A Node.js from elsewhere (with its own npm) is used as it is.
if printf '%s\n' "$@" | grep -qx analysis; then
    version=$(clang -dumpversion | cut -d. -f1)
    install "libclang-rt-$version-dev"
    command -v npx >/dev/null || install nodejs npm
fi

# Wine runs 32-bit Windows programs in 32-bit Linux processes, which some kernels cannot start.
# Wine takes a prefix's ANSI code page from the Linux locale it runs in: the suite's code-page
# runs name these, made here in the work tree, never in the system's locale archive.
if [ $windows -eq 1 ]; then
    command -v npm >/dev/null || install nodejs npm
    "$(dirname "$0")/../examples/inno/compiler.sh" >/dev/null
    "$(dirname "$0")/enable-i386.sh"
    locales=$(dirname "$0")/../build/locale
    for locale in ja_JP zh_CN; do
        [ -f "$locales/$locale.UTF-8/LC_CTYPE" ] && continue
        mkdir -p "$locales"
        echo "making the locale $locale.UTF-8 in build/locale"
        # localedef exits 1 where it only warned: the made locale is what counts.
        localedef -i "$locale" -f UTF-8 "$locales/$locale.UTF-8" || [ -f "$locales/$locale.UTF-8/LC_CTYPE" ]
    done
fi
