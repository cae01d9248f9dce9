#!/usr/bin/env bash
# Runs one command against a throwaway wine prefix, e.g.
#   scripts/wine-throwaway.sh ctest --test-dir build/windows -R Service
# The prefix is made ready as scripts/lib/wine.sh does it (its wineserver kept alive 60 s past the last
# wine process); the command runs with WINEPREFIX set; then the wineserver is killed (with every
# service still running in the prefix) and the prefix removed. Exits with the command's status.
set -u
. "$(dirname "$0")/lib/wine.sh"
root=$(mktemp -d "${TMPDIR:-/tmp}/haldo-wine-XXXXXX")
export WINEPREFIX="$root/wp"
haldo_wine_prepare "$WINEPREFIX" 60 || { rm -rf "$root"; exit 1; }
"$@"
rc=$?
haldo_wine_close "$WINEPREFIX"
rm -rf "$root"
exit $rc
