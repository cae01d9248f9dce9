#!/usr/bin/env bash
# Private wine prefixes, made the same way for every script and test that runs agent.exe under wine.
#
# Source it for the functions, or run it for one of them:
#   bash scripts/lib/wine.sh env                    prints the wine settings as KEY=VALUE lines
#   bash scripts/lib/wine.sh prepare PREFIX [SECS]  boots PREFIX and gets it ready (see below; status 1
#                                                   and "wine boot failed" when the boot fails)
#   bash scripts/lib/wine.sh close PREFIX           stops PREFIX's wineserver (and every service in it)
#
# Getting a prefix ready: wineboot, then the wineserver is restarted once (right after wineboot two
# services.exe can disagree about which services exist), kept alive SECS seconds past the last wine
# process (for ever when SECS is empty), and one program is run, so that the first real program does
# not pay for the start of wine's own background processes.

# Quiet wine, and no prompts to install Mono or Gecko.
haldo_wine_env() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# Boots a new prefix (wineboot) and stops its wineserver again: the state a copy may be taken of.
# With HALDO_WINE_TEMPLATE naming such a booted prefix, the new one is a copy of it instead (about a
# second against half a minute of wineboot). system32 (630 of its 700 MB: the built-in DLLs, which
# nothing here writes to) is hard-linked; everything else, the registry files included, is copied.
# A boot that fails (wineboot's status, or no registry afterwards) returns 1 with "wine boot failed"
# and the end of wineboot's output on standard error: nothing run in such a prefix would mean anything.
haldo_wine_boot() {  # prefix
  haldo_wine_env
  local tpl=${HALDO_WINE_TEMPLATE:-} log rc
  if [ -n "$tpl" ] && [ -f "$tpl/system.reg" ] && [ "$tpl" != "$1" ]; then
    mkdir -p "$1/drive_c/windows" &&
      tar -C "$tpl" --exclude=./drive_c/windows/system32 -cf - . | tar -C "$1" -xf - &&
      cp -al "$tpl/drive_c/windows/system32" "$1/drive_c/windows/" && return 0
    rm -rf "$1"  # a half-made copy: boot afresh
  fi
  # Into a file, not a pipe: the wineserver wineboot starts would hold a pipe open.
  log=$(mktemp /tmp/haldo-wineboot.XXXXXX)
  WINEPREFIX=$1 wineboot -i >"$log" 2>&1
  rc=$?
  WINEPREFIX=$1 wineserver -k >/dev/null 2>&1
  if [ "$rc" -ne 0 ] || [ ! -f "$1/system.reg" ]; then
    {
      echo "wine boot failed: $1 (wineboot ended with status $rc$([ -f "$1/system.reg" ] || echo '; no system.reg'))"
      tail -n 20 "$log" | sed 's/^/  /'
    } >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
  return 0
}

# Makes the template that later prefixes are copied from, and exports HALDO_WINE_TEMPLATE (not when
# its boot fails: returns 1).
haldo_wine_template() {  # folder
  unset HALDO_WINE_TEMPLATE
  haldo_wine_boot "$1" || return 1
  export HALDO_WINE_TEMPLATE=$1
}

# Starts a booted prefix's wineserver and runs one program in it.
haldo_wine_start() {  # prefix [seconds the wineserver outlives the last wine process]
  haldo_wine_env
  WINEPREFIX=$1 wineserver -p${2:-} >/dev/null 2>&1
  WINEPREFIX=$1 wine cmd /c exit >/dev/null 2>&1
  return 0
}

haldo_wine_prepare() {  # prefix [seconds]
  haldo_wine_boot "$1" || return 1
  haldo_wine_start "$1" "${2:-}"
}

# Stops a prefix's wineserver with every program and service still running in it.
haldo_wine_close() {  # prefix
  haldo_wine_env
  WINEPREFIX=$1 wineserver -k >/dev/null 2>&1
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  case ${1:-} in
    env) haldo_wine_env; echo "WINEDEBUG=$WINEDEBUG"; echo "WINEDLLOVERRIDES=$WINEDLLOVERRIDES" ;;
    prepare) haldo_wine_prepare "${2:?prefix}" "${3:-}" ;;
    close) haldo_wine_close "${2:?prefix}" ;;
    *) sed -n '4,8p' "$0" >&2; exit 2 ;;
  esac
fi
