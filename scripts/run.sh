#!/usr/bin/env bash
# Sets up the machine, builds omnel and runs it (arguments are passed on, e.g. -debug).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec ./"${BUILD_DIR:-build}"/src/omnel "$@"
