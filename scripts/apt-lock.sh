# Waiting for another package run (a machine installing its updates, another apt-get) to let go
# of apt's and dpkg's locks, instead of failing at once. Sourced; defines:
#   apt_wait_for_locks   waits while any of the locks is held, at most APT_LOCK_WAIT seconds
#                        (600), saying so once: on the step's own line when run by step.sh,
#                        else on standard output; then returns, and apt itself reports a lock
#                        still held
#   apt_install ARGS...  waits for the locks, then updates apt's lists and installs ARGS (with
#                        the caller's `sudo` array in front), apt itself waiting as long for
#                        dpkg's lock, which another run may take between the wait and apt's start
# dpkg and apt hold their locks with fcntl(2) record locks, which /proc/locks lists by device and
# inode; that needs no tool a bare host may lack (fuser, lsof). APT_LOCK_FILES overrides the locks
# looked at, for the test.
APT_LOCK_WAIT=${APT_LOCK_WAIT:-600}

apt_lock_held() {
    local file dev inode major minor
    for file in ${APT_LOCK_FILES:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}; do
        [ -e "$file" ] || continue
        read -r dev inode < <(stat -L -c '%d %i' "$file") || continue
        # glibc's encoding of a device number, as /proc/locks prints it: major:minor in hex.
        major=$(( ((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff) ))
        minor=$(( (dev & 0xff) | ((dev >> 12) & ~0xff) ))
        if grep -q " $(printf '%02x:%02x' "$major" "$minor"):$inode " /proc/locks 2>/dev/null; then
            return 0
        fi
    done
    return 1
}

apt_wait_for_locks() {
    apt_lock_held || return 0
    local say="another package run holds apt's lock, waiting for it (at most $APT_LOCK_WAIT s)"
    if [ -n "${STEP_LINE_FD:-}" ]; then
        printf '%s ... ' "$say" >&"$STEP_LINE_FD"
    fi
    echo "$say"
    local waited=0
    while apt_lock_held && [ "$waited" -lt "$APT_LOCK_WAIT" ]; do
        sleep 2
        waited=$((waited + 2))
    done
    return 0
}

apt_install() {
    local wait=(-o "DPkg::Lock::Timeout=$APT_LOCK_WAIT")
    apt_wait_for_locks
    "${sudo[@]}" apt-get "${wait[@]}" update -qq &&
        "${sudo[@]}" apt-get "${wait[@]}" install -y -qq --no-install-recommends "$@"
}
