# Sourced by tools/run and tools/test: re-runs the calling script inside the Debian 13 root unless
# it already runs on Debian 13 or later (inside the root, or on such a host).
keldane_in_env() {
    if [ -r /etc/os-release ]; then
        local id ver
        id=$(. /etc/os-release; echo "${ID:-}")
        ver=$(. /etc/os-release; echo "${VERSION_ID:-0}")
        if [ "$id" = debian ] && [ "$ver" -ge 13 ] 2>/dev/null; then return 0; fi
    fi
    return 1
}
