# Throwaway Wine prefixes for the scripts that run Windows code. Sourced, from the work tree's
# root; needs $work, a folder that goes with the run. new_prefix ARCH NAME makes a fresh win32 or
# win64 prefix in $work/NAME, a copy of one booted once, and exports WINEARCH and WINEPREFIX for
# it; end_prefixes stops their servers.
export WINEDEBUG=-all
. scripts/utf8-locale.sh
# No Mono or Gecko: nothing here needs .NET or HTML, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A desktop session has its own runtime folder; a bare root shell has none, and the display
# libraries Wine 10 loads would say so on the output of every program that opens a window.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
prefixes=()
# Wine 10, as Windows 10 under UAC, starts programs with an administrator's limited token; Wine 8
# starts everything with the full one. elevated.exe asks for the full token in its manifest, as
# "Run as administrator" does, and what it starts inherits it (Wine grants it without a prompt).
elevated_exe=$PWD/build/windows-suite/test/windows/elevated.exe
# Wine's whoami.exe names no integrity level for /groups; Windows's does, and run-vorsel.cmd reads
# it. The fixture that stands in for it reports the level Windows gives the caller's token.
whoami_exe=$PWD/build/windows-suite/test/windows/whoami.exe

# Wine maps the Linux root to drive Z:.
windows_path() { local path; path=$(realpath -m "$1"); echo "Z:${path//\//\\}"; }
# Wine's output always goes to a file: its services would hold a pipe open.
wine_to() { local out=$1; shift; wine "$@" >"$out" 2>&1 </dev/null; }
# The same, as an administrator's prompt runs it: with the full token.
wine_elevated_to() {
    [ -f "$elevated_exe" ] || { echo "no $elevated_exe: make suite" >"$1"; return 125; }
    wine_to "$1" "$(windows_path "$elevated_exe")" "${@:2}"
}
# The major version of this Wine, and whether it starts programs with the full token.
wine_major() { wine --version | sed -n 's/^wine-\([0-9]*\).*/\1/p'; }
wine_starts_elevated() { [ "$(wine_major)" -le 8 ]; }

# wineboot takes from twenty seconds to minutes (where 32-bit code runs through qemu) and makes the
# same prefix each time: each kind is booted once for this Wine, kept in build/wine-prefixes, and
# every run gets a copy of its own (a few seconds). Prints the template's folder.
prefix_template() {
    local arch=$1 dir
    dir=$PWD/build/wine-prefixes/$(wine --version | tr -c 'A-Za-z0-9.\n' -)-$arch
    mkdir -p "${dir%/*}"
    (
        flock 9
        [ -f "$dir.booted" ] && exit 0
        rm -rf "$dir"
        mkdir -p "$dir"
        WINEARCH=$arch WINEPREFIX=$dir wineboot -i >"$dir.log" 2>&1 </dev/null || exit 1
        # Its services stay; ended, and its registry written, before anything copies it.
        WINEPREFIX=$dir wineserver -k
        WINEPREFIX=$dir wineserver -w
        touch "$dir.booted"
    ) 9>"$dir.lock" || { cat "$dir.log" >&2; return 1; }
    echo "$dir"
}

new_prefix() {
    export WINEARCH=$1 WINEPREFIX=$work/$2
    prefixes+=("$WINEPREFIX")
    local template
    if ! template=$(prefix_template "$1") || ! cp -a "$template" "$WINEPREFIX"; then
        echo "$2: the prefix did not boot" >&2
        return 1
    fi
    # One server for the whole run, started apart from any pipe.
    wineserver -p >"$work/$2-server.log" 2>&1 </dev/null
    # Wine cannot make a junction (FSCTL_SET_REPARSE_POINT is not supported), but shows a Unix
    # symbolic link inside the prefix as one: a folder link to the Windows folder, where the
    # suite looks for it.
    ln -sfn "$WINEPREFIX/drive_c/windows" "$WINEPREFIX/drive_c/vorsel-junction"
    # A 32-bit program's System32 is syswow64 on 64-bit Windows: the stand-in goes in both.
    local system
    for system in system32 syswow64; do
        [ ! -d "$WINEPREFIX/drive_c/windows/$system" ] || [ ! -f "$whoami_exe" ] ||
            cp "$whoami_exe" "$WINEPREFIX/drive_c/windows/$system/whoami.exe"
    done
}

end_prefixes() {
    local prefix
    for prefix in "${prefixes[@]}"; do
        WINEPREFIX=$prefix wineserver -k 2>/dev/null
        WINEPREFIX=$prefix wineserver -w 2>/dev/null
    done
}

# HKLM\Software as reg exports it, in UTF-8; on 64-bit Windows the 64-bit view, which holds
# Wow6432Node. reg_export [KEY]
reg_export() {
    local view=64 reg=$WINEPREFIX-export.reg
    [ "$WINEARCH" = win64 ] || view=32
    rm -f "$reg"
    wine_to "$WINEPREFIX-export.log" reg export "${1:-HKLM\\Software}" "$(windows_path "$reg")" /reg:$view /y
    [ -s "$reg" ] && iconv -f UTF-16LE -t UTF-8 "$reg" | tr -d '\r'
}
