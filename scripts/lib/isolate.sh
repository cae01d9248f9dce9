#!/usr/bin/env bash
# A private network namespace for a script that starts agents or servers on fixed loopback ports, so
# that several such scripts (and a running agent) never meet on a port.
#
# Source it for the functions, or run it as a prefix to a command:
#   bash scripts/lib/isolate.sh COMMAND [ARGS...]
# runs COMMAND in a network namespace of its own with loopback up when this machine allows one (root
# and unshare), else as it is. HALDO_NETNS tells COMMAND which it got ("private" or "shared"); a
# command started with HALDO_NETNS already set is not moved again.

# True when this process may make a private network namespace.
haldo_netns_possible() {
  [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null
}

# Replaces this process with COMMAND in a private network namespace (loopback up) when it is not in
# one yet and one can be made; returns (HALDO_NETNS=shared) when none can.
haldo_isolate() {  # command [args...]
  [ -z "${HALDO_NETNS:-}" ] || return 0
  if haldo_netns_possible; then
    export HALDO_NETNS=private
    exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
  fi
  export HALDO_NETNS=shared
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  [ $# -gt 0 ] || { sed -n '5,9p' "$0" >&2; exit 2; }
  haldo_isolate "$@"
  exec "$@"
fi
