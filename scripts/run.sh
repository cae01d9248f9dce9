#!/usr/bin/env bash
# Installs what is needed, builds the agent and starts it in console mode (`agent run`).
# On Linux the data folder is ./.haldo-data (or $HALDO_DATA_DIR) and the media root ./.haldo-data/media,
# so it works at once without root paths. Stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target agent
export HALDO_DATA_DIR="${HALDO_DATA_DIR:-$PWD/.haldo-data}"
export HALDO_MEDIA_ROOT="${HALDO_MEDIA_ROOT:-$HALDO_DATA_DIR/media}"
mkdir -p "$HALDO_MEDIA_ROOT"
echo "data folder: $HALDO_DATA_DIR  media root (first start): $HALDO_MEDIA_ROOT"
exec build/linux/agent run
