#!/usr/bin/env bash
# install_missing LOG PACKAGE...: installs the Debian packages of the list that are not
# installed yet, with sudo when not root. What apt and dpkg say (several hundred lines on a
# fresh machine) goes into LOG; the terminal gets one line a step, and the end of LOG with its
# path when a step fails. Sourced by setup.sh.
install_missing() {
    local log=$1 p sudo=""
    shift
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    mkdir -p "$(dirname "$log")"
    echo "=== $(date -u '+%F %T') installing: ${missing[*]}" >>"$log"
    local start
    start=$(wc -l <"$log")
    echo "Missing Debian packages (${#missing[@]}): ${missing[*]}; apt's output goes to $log"
    _logged "$log" "  updating the package lists" $sudo apt-get update || return 1
    _logged "$log" "  installing them and what they need" \
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        "${missing[@]}" || return 1
    echo "  $(tail -n +"$((start + 1))" "$log" | grep -c '^Setting up ' || true) packages set up"
}

# _logged LOG WHAT COMMAND...: one line for the step; the command's output into LOG.
_logged() {
    local log=$1 what=$2 start
    shift 2
    start=$(wc -l <"$log")
    printf '%s ... ' "$what"
    if "$@" >>"$log" 2>&1 </dev/null; then
        echo "done"
        return 0
    fi
    echo FAILED
    {
        echo "setup: ${what#"${what%%[! ]*}"} failed; the end of its output:"
        tail -n +"$((start + 1))" "$log" | tail -n 15 | sed 's/^/    /'
        echo "setup: all of it is in $log"
    } >&2
    return 1
}
