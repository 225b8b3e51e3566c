#!/usr/bin/env bash
# Configures and builds omnel into build/ (Debug by default; BUILD_TYPE=Release for a release build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Debug}" ${CMAKE_ARGS:-} >/dev/null
ninja -C "$BUILD_DIR" ${NINJA_ARGS:-}
