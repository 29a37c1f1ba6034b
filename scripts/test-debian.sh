#!/usr/bin/env bash
# Runs make targets in a Debian root of another release, made with debootstrap, as a new user
# there would: from a copy of this work tree (its tracked and new files, no build/), as root, with
# a bare environment. The root is kept in build/debian-CODENAME/ and reused while it is current:
# made from the same Debian source with the same base packages, and upgraded before each use.
# Packages come from this machine's own Debian source (debian.sh); 32-bit code runs as on the
# host (natively, or through the host's binfmt_misc).
# usage: test-debian.sh CODENAME [TARGET...]      (default target: test)
set -euo pipefail
cd "$(dirname "$0")/.."

codename=${1:?usage: test-debian.sh CODENAME [TARGET...]}
shift
targets=("${@:-test}")
. scripts/debian.sh
. scripts/apt-lock.sh

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
if ! command -v debootstrap >/dev/null; then
    apt_install debootstrap >/dev/null
fi
# A new root must know its release's scripts; an old debootstrap may not (it falls back to sid's).
[ -e "/usr/share/debootstrap/scripts/$codename" ] || {
    echo "this debootstrap does not know $codename; install a newer debootstrap" >&2
    exit 1
}

read -r uri key < <(debian_source "$debian_codename" | head -n 1) || true
[ -n "${uri:-}" ] || { echo "cannot find this machine's Debian $debian_codename apt source" >&2; exit 1; }
key=${key:-/usr/share/keyrings/debian-archive-keyring.gpg}

home=build/debian-$codename
root=$(pwd -P)/$home/root
# What makes a root current; a root made otherwise is made again.
base=ca-certificates,git,make,sudo
stamp="suite $codename uri $uri keyring $(sha256sum "$key" | cut -d' ' -f1) include $base"

mkdir -p "$home"
# One run at a time: a second would unmount the first's root under it.
exec 9>"$home/lock"
flock -n 9 || { echo "another run is using $home" >&2; exit 1; }
cleanup() {
    local mount pid
    # What the run left running in the root (a Wine server, say) would keep its mounts busy.
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [ "$("${sudo[@]}" readlink "/proc/$pid/root" 2>/dev/null)" != "$root" ] || "${sudo[@]}" kill -9 "$pid" 2>/dev/null || true
    done
    for mount in dev sys proc; do
        mountpoint -q "$root/$mount" && "${sudo[@]}" umount -R "$root/$mount" 2>/dev/null ||
            "${sudo[@]}" umount -lR "$root/$mount" 2>/dev/null || true
    done
}
trap cleanup EXIT

if [ "$(cat "$home/stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "making a Debian $codename root in $home (debootstrap, from this machine's Debian source)"
    cleanup
    "${sudo[@]}" rm -rf --one-file-system "$root" "$home/stamp"
    if ! "${sudo[@]}" debootstrap --variant=minbase --include="$base" --keyring="$key" \
        "$codename" "$root" "$uri" >"$home/debootstrap.log" 2>&1; then
        echo "debootstrap failed; the end of $home/debootstrap.log:" >&2
        tail -n 20 "$home/debootstrap.log" >&2
        exit 1
    fi
    debian_stanza "$uri" "$codename $codename-updates" /usr/share/keyrings/debian-archive-keyring.gpg |
        "${sudo[@]}" tee "$root/etc/apt/sources.list.d/debian.sources" >/dev/null
    "${sudo[@]}" rm -f "$root/etc/apt/sources.list"
    echo "$stamp" >"$home/stamp"
fi

cleanup # what an interrupted run left mounted
"${sudo[@]}" mount -t proc proc "$root/proc"
"${sudo[@]}" mount --rbind /sys "$root/sys"
"${sudo[@]}" mount --make-rslave "$root/sys"
"${sudo[@]}" mount --rbind /dev "$root/dev"
"${sudo[@]}" mount --make-rslave "$root/dev"
"${sudo[@]}" cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# The root reaches the network as this machine does: through its proxy, if it names one, and
# trusting the certificate authorities added to it locally (Debian's place for them).
network=()
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [ -z "${!name:-}" ] || network+=("$name=${!name}")
done
# No locale, as in a container or a shell started with env -i: the project's scripts set the one
# they need.
in_root() {
    "${sudo[@]}" chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${network[@]}" "$@"
}
if [ -n "$(ls /usr/local/share/ca-certificates 2>/dev/null)" ]; then
    "${sudo[@]}" mkdir -p "$root/usr/local/share/ca-certificates"
    "${sudo[@]}" cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
    in_root update-ca-certificates >"$home/certificates.log" 2>&1 || {
        echo "update-ca-certificates failed in the root: $(tail -n 3 "$home/certificates.log")" >&2
        exit 1
    }
    # Node.js reads its own list unless told of the system's.
    network+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
fi

echo "upgrading the $codename root's packages"
in_root sh -c 'apt-get update -qq && apt-get -y -qq dist-upgrade' >"$home/upgrade.log" 2>&1 || {
    echo "the upgrade failed; the end of $home/upgrade.log:" >&2
    tail -n 20 "$home/upgrade.log" >&2
    exit 1
}

# The work tree as a clone would have it, with this tree's changes: what is tracked and what is
# new, never build/ or dist/.
"${sudo[@]}" rm -rf "$root/src/vorsel"
"${sudo[@]}" mkdir -p "$root/src/vorsel"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
    if [ -e "$file" ]; then printf '%s\0' "$file"; fi
done | tar --null -T - -cf - | "${sudo[@]}" tar -xf - -C "$root/src/vorsel"
in_root sh -c 'cd /src/vorsel && git init -q && git add -A && git -c user.name=vorsel -c user.email=vorsel@localhost commit -qm "this work tree"'

echo "Debian $(in_root cat /etc/debian_version) root: make ${targets[*]} in /src/vorsel"
in_root sh -c 'cd /src/vorsel && exec make "$@"' make "${targets[@]}"
