#!/usr/bin/env bash
# The test command: installs what is missing, builds everything and runs every
# test against a throw-away PostgreSQL cluster. Exits with ctest's status.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${KEST_BUILD_DIR:-$here/build}"
# KEST_JOBS bounds the build and test parallelism (several checkouts building
# side by side on one machine); every core by default.
jobs="${KEST_JOBS:-$(nproc)}"

bash "$here/scripts/install-deps.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$jobs"

export QT_QPA_PLATFORM=offscreen
cd "$build"
# -t: the cluster lives in a temporary folder even when we run as root.
exec pg_virtualenv -t -o "max_connections=300" \
  ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
