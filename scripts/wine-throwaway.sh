#!/usr/bin/env bash
# Runs one command against a throwaway wine prefix, e.g.
#   scripts/wine-throwaway.sh ctest --test-dir build/windows -R Service
# The prefix is created (wineboot), its wineserver restarted once (right after wineboot two
# services.exe can disagree about which services exist) and kept alive 60 s past the last wine
# process; the command runs with WINEPREFIX set; then the wineserver is killed (with every service
# still running in the prefix) and the prefix removed. Exits with the command's status.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/haldo-wine-XXXXXX")
export WINEPREFIX="$root/wp" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
wineserver -k
wineserver -p60
wine cmd /c exit >/dev/null 2>&1
"$@"
rc=$?
wineserver -k
rm -rf "$root"
exit $rc
