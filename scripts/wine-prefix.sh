# Throwaway Wine prefixes for the scripts that run Windows code. Sourced; needs $work, a folder
# that goes with the run. new_prefix ARCH NAME boots a fresh win32 or win64 prefix in
# $work/NAME and exports WINEARCH and WINEPREFIX for it; end_prefixes stops their servers.
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or HTML, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
prefixes=()

# Wine maps the Linux root to drive Z:.
windows_path() { local path; path=$(realpath -m "$1"); echo "Z:${path//\//\\}"; }
# Wine's output always goes to a file: its services would hold a pipe open.
wine_to() { local out=$1; shift; wine "$@" >"$out" 2>&1 </dev/null; }

new_prefix() {
    export WINEARCH=$1 WINEPREFIX=$work/$2
    prefixes+=("$WINEPREFIX")
    # One server for the whole run, started apart from any pipe.
    mkdir -p "$WINEPREFIX"
    wineserver -p >"$work/$2-server.log" 2>&1 </dev/null
    if ! wineboot -i >"$work/$2-boot.log" 2>&1 </dev/null; then
        echo "$2: the prefix did not boot" >&2
        cat "$work/$2-boot.log" >&2
        return 1
    fi
    # Wine cannot make a junction (FSCTL_SET_REPARSE_POINT is not supported), but shows a Unix
    # symbolic link inside the prefix as one: a folder link to the Windows folder, where the
    # suite looks for it.
    ln -sfn "$WINEPREFIX/drive_c/windows" "$WINEPREFIX/drive_c/vorsel-junction"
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
