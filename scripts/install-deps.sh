#!/usr/bin/env bash
# Installs what building and testing vorsel needs, from Debian's packages. Asks apt only for
# what is missing, so a second run is quick and changes nothing.
set -euo pipefail

packages=(
    make cmake ninja-build g++ libgtest-dev googletest
    g++-mingw-w64-i686-win32 g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    nsis wixl msitools osslsigncode openssl
    clang libclang-rt-14-dev clang-tidy cppcheck
    wine wine64 wine32:i386
)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    for package in "${missing[@]}"; do
        if [[ $package == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
            "${sudo[@]}" dpkg --add-architecture i386
            break
        fi
    done
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Wine runs 32-bit Windows programs in 32-bit Linux processes, which some kernels cannot start.
"$(dirname "$0")/enable-i386.sh"
