#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
# Idempotent: packages already present are left alone. Runs as root (or through sudo).
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # cross build of agent.exe and running it
  g++-mingw-w64-x86-64-posix wine wine64
  # libraries
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libgtest-dev googletest
  # tests and tools around them
  curl python3 procps psmisc
  # API contract checks of every reply (JSON Schema, YAML)
  python3-jsonschema python3-yaml
  # browser tests: a real headless browser tries to reach the API from a web page
  chromium
  # qBittorrent peer for the integration tests
  qbittorrent-nox
  # Windows installer
  nsis msitools wixl
  # fuzzing and benchmarks
  clang-14 libclang-rt-14-dev wrk golang-go
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
