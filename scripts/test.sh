#!/usr/bin/env bash
# The test command: installs what is missing, builds everything and runs every
# test against a throw-away PostgreSQL cluster, each test in its own process and
# every test binary once more whole, in a shuffled order whose seed it prints.
# Exits with ctest's status.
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
# The seed of the shuffled order of the whole-binary runs (<binary>.whole); give
# KEST_SHUFFLE_SEED (1 to 99999) to replay an order.
seed="${KEST_SHUFFLE_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}"
export GTEST_RANDOM_SEED="$seed"
echo "Whole-binary runs in a shuffled order, seed $seed (KEST_SHUFFLE_SEED=$seed replays it)"
cd "$build"
# -t: the cluster lives in a temporary folder even when we run as root.
exec pg_virtualenv -t -o "max_connections=300" \
  ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
