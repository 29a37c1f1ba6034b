# What differs between the Debian releases the project builds on, decided in this one place from
# /etc/os-release. Sourced; sets:
#   debian_codename   bookworm, trixie, ...
#   debian_version    12, 13, ...
#   qemu_suite        where qemu-user 10 or later comes from: the release's backports suite
#                     (bookworm's own qemu is 7.2) or the release itself (trixie has 10.0)
# and the functions debian_source CODENAME, which prints the URI and keyring of this machine's own
# Debian source for that release (deb822 or one-line form), so that anything added comes from
# wherever this machine already gets Debian, and debian_stanza URI SUITES [KEYRING], which prints
# an apt source in deb822 form.
debian_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
debian_version=$(. /etc/os-release && echo "${VERSION_ID:-}")
if [ -z "$debian_codename" ] || [ -z "$debian_version" ]; then
    echo "cannot tell this machine's Debian release from /etc/os-release" >&2
    return 1
fi

case $debian_version in
12) qemu_suite=$debian_codename-backports ;;
1[3-9]) qemu_suite=$debian_codename ;;
*) echo "Debian $debian_version ($debian_codename) is not a release this project builds on: 12 or 13" >&2
   return 1 ;;
esac

debian_source() {
    local release=$1 file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v release="$release" '
            /^[[:space:]]*$/ { if (debian && uri != "") { print uri, key; exit } uri = ""; key = ""; debian = 0; next }
            /^URIs:/ { uri = $2 }
            /^Signed-By:/ { key = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == release) debian = 1 }
            END { if (debian && uri != "") print uri, key }
        ' "$file" | head -n 1
    done
    [ -f /etc/apt/sources.list ] || return 0
    awk -v release="$release" '$1 == "deb" {
        key = ""; i = 2
        if ($2 ~ /^\[/) {
            for (; i <= NF; i++) {
                if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\]$/, "", key) }
                if ($i ~ /\]$/) { i++; break }
            }
        }
        if ($(i + 1) == release) { print $i, key; exit }
    }' /etc/apt/sources.list
}

debian_stanza() {
    echo "Types: deb"
    echo "URIs: $1"
    echo "Suites: $2"
    echo "Components: main"
    [ -z "${3:-}" ] || echo "Signed-By: $3"
}
