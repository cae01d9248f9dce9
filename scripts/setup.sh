#!/usr/bin/env bash
# Installs the Debian packages (and the Node.js tools of tools/api) the project needs.
#   setup.sh        everything: building, testing and benchmarking (scripts/test.sh and .ci/run use this)
#   setup.sh --run  only what building and running the Linux agent needs (scripts/run.sh uses this)
# Idempotent: packages already present are left alone. Runs as root (or through sudo).
set -euo pipefail

# What `scripts/run.sh` needs: the native build of the agent (compiler, CMake and Ninja, the Boost and
# libcurl headers and libraries) and nothing else. The build it runs leaves the tests out, so not
# even GoogleTest is needed.
run_packages=(
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev
)

# The rest, for the tests, the Windows build and the benchmarks.
test_packages=(
  # unit tests
  libgtest-dev googletest
  # cross build of agent.exe and running it
  g++-mingw-w64-x86-64-posix wine wine64
  # tests and tools around them
  curl python3 procps psmisc
  # API contract checks of every reply (JSON Schema, YAML)
  python3-jsonschema python3-yaml
  # browser tests: a real headless browser tries to reach the API from a web page
  chromium
  # qBittorrent peers for the integration tests: Debian 12's own 4.5, and (debootstrap) 5.1 and 5.3
  qbittorrent-nox debootstrap
  # Windows installer
  nsis msitools wixl
  # fuzzing and benchmarks
  clang-14 libclang-rt-14-dev wrk golang-go
)

# The Node.js tools the tests run on the API document (tools/api: Redocly CLI, Spectral,
# openapi-typescript, openapi-fetch, TypeScript), at the versions of its package-lock.json. Node is the
# machine's own when it has one (18 or later), else Debian's nodejs and npm. A failure here is reported
# and the setup goes on: the tests that need these tools then fail, saying what is missing.
setup_api_tools() {
  local dir major
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/api"
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "setup: installing nodejs npm"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
      $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nodejs npm </dev/null ||
      return 1
  fi
  major=$(node -p 'process.versions.node.split(".")[0]')
  if [ "$major" -lt 18 ]; then
    echo "setup: tools/api needs Node.js 18 or later, found $(node --version)" >&2
    return 1
  fi
  if cmp -s "$dir/package-lock.json" "$dir/node_modules/.haldo-installed-lock"; then
    echo "setup: tools/api packages present"
    return 0
  fi
  echo "setup: npm ci in tools/api"
  (cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts --no-progress --loglevel=error </dev/null) &&
    cp "$dir/package-lock.json" "$dir/node_modules/.haldo-installed-lock"
}
# The qBittorrent versions users run today, beside Debian 12's own 4.5: 5.1 (trixie) and 5.3 (sid), each
# a minimal Debian of that release with its qbittorrent-nox, made once by the shared helper
# qb-release.sh (about half a minute to 2 minutes and 360 MB each, from the package mirror) and kept
# under /var/cache/haldo-peers. Made here, before any test runs: the tests run in network namespaces
# of their own, which reach no mirror. Both are made at once; a failure is reported and the setup goes
# on (the tests of that version then fail, naming it).
setup_qb_releases() {
  local peers suite pids=() rc=0
  peers="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/../shared/peers"
  if [ ! -f "$peers/qb-release.sh" ]; then
    echo "setup: $peers/qb-release.sh is missing; the qBittorrent 5.1 and 5.3 tests will fail" >&2
    return 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: the qBittorrent 5.1 and 5.3 peers need root (debootstrap, chroot); their tests will fail" >&2
    return 1
  fi
  for suite in trixie sid; do
    bash "$peers/qb-release.sh" "$suite" >/dev/null </dev/null &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  [ $rc -eq 0 ] && echo "setup: qBittorrent peers 5.1 and 5.3 ready ($(cat /var/cache/haldo-peers/*/.version 2>/dev/null | paste -sd, -))"
  return $rc
}

# Installs those of the named Debian packages that are missing.
install_packages() {  # package...
  local missing=() p sudo=""
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    return 0
  fi
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

case "${1:-}" in
  --run)
    install_packages "${run_packages[@]}"
    ;;
  "")
    setup_api_tools || echo "setup: the tools/api packages could not be installed; the API document checks will fail" >&2
    install_packages "${run_packages[@]}" "${test_packages[@]}"
    setup_qb_releases || echo "setup: a qBittorrent release peer could not be made (see above)" >&2
    ;;
  *)
    echo "usage: setup.sh [--run]" >&2
    exit 2
    ;;
esac
