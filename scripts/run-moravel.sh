#!/usr/bin/env bash
# Sets up and starts the desktop client in local mode: installs the Debian
# packages, builds moravel and moravel-server into build/ and starts
# build/bin/moravel, which starts the local server over this computer's store.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

BUILD_DIR=${MORAVEL_BUILD_DIR:-$ROOT/build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)" --target moravel moravel-server

export MORAVEL_SERVER_BIN="$BUILD_DIR/bin/moravel-server"
exec "$BUILD_DIR/bin/moravel" "$@"
