#!/usr/bin/env bash
# Installs what building and running the Linux agent needs (scripts/setup.sh --run: no test tools),
# builds the agent alone (build/run, without the tests) and starts it in console mode (`agent run`).
# On Linux the data folder is ./.haldo-data (or $HALDO_DATA_DIR). The media root is the one saved in
# the data folder's config.json; on the first start, before that file exists, it is $HALDO_MEDIA_ROOT
# (default ./.haldo-data/media), so it works at once without root paths. Stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --run
# A build folder of its own: the tests' build (build/linux, `cmake --preset linux`) needs GoogleTest,
# which the run command does not install.
cmake --preset linux -B build/run -DBUILD_TESTING=OFF >/dev/null
cmake --build build/run --target agent
export HALDO_DATA_DIR="${HALDO_DATA_DIR:-$PWD/.haldo-data}"
config="$HALDO_DATA_DIR/config.json"

# The media root saved in config.json (the agent writes it in canonical form: one `"media_root": "..."`
# line at the top level), with the JSON escapes \" and \\ undone; empty when there is none.
saved_media_root() {
  sed -n 's/^  "media_root": "\(.*\)",\{0,1\}$/\1/p' "$config" 2>/dev/null | head -n 1 |
    sed 's/\\"/"/g; s/\\\\/\\/g'
}

if [ -f "$config" ]; then
  media_root=$(saved_media_root)
  echo "data folder: $HALDO_DATA_DIR"
  if [ -n "$media_root" ]; then
    echo "media root: $media_root (saved in $config; change it there, HALDO_MEDIA_ROOT counts only on a first start)"
  else
    echo "media root: the one saved in $config (HALDO_MEDIA_ROOT counts only on a first start)"
  fi
else
  export HALDO_MEDIA_ROOT="${HALDO_MEDIA_ROOT:-$HALDO_DATA_DIR/media}"
  mkdir -p "$HALDO_MEDIA_ROOT"
  echo "data folder: $HALDO_DATA_DIR"
  echo "media root: $HALDO_MEDIA_ROOT (first start: saved in $config from now on)"
  echo "put media files in it, e.g. $HALDO_MEDIA_ROOT/Movies/film.mkv, for /media/list?path=Movies"
fi
exec build/run/agent run
