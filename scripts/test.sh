#!/usr/bin/env bash
# The test command: installs what is missing, builds everything and runs every
# test against a throw-away PostgreSQL cluster, each test in its own process and
# every test binary once more whole, in a shuffled order whose seed it prints.
# Exits with ctest's status.
#
#   scripts/test.sh [--sanitize] [ctest arguments]
#
# --sanitize builds with AddressSanitizer and UndefinedBehaviorSanitizer in a
# build folder of its own (build-sanitize, or KEST_SANITIZE_BUILD_DIR) and runs
# the tests there: a memory error or undefined behaviour stops the test with
# its stack. KEST_TARGETS (target names separated by blanks) builds only those
# targets (and the template database's); give ctest a matching selection
# (-L/-R), since tests of binaries not built cannot run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sanitize=0
if [[ "${1:-}" == "--sanitize" ]]; then
  sanitize=1
  shift
fi
if (( sanitize )); then
  build="${KEST_SANITIZE_BUILD_DIR:-$here/build-sanitize}"
  config=(-DKEST_SANITIZE=ON -DKEST_BUILD_BENCH=OFF)
else
  build="${KEST_BUILD_DIR:-$here/build}"
  config=()
fi
# KEST_JOBS bounds the build and test parallelism (several checkouts building
# side by side on one machine); every core by default.
jobs="${KEST_JOBS:-$(nproc)}"

bash "$here/scripts/install-deps.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${config[@]}"
targets=()
for target in ${KEST_TARGETS:-}; do
  targets+=(--target "$target")
done
if (( ${#targets[@]} )); then
  targets+=(--target kest_make_template)
fi
cmake --build "$build" --parallel "$jobs" "${targets[@]}"

export QT_QPA_PLATFORM=offscreen
if (( sanitize )); then
  # The first fault ends the test with its stack. Leaks are not looked for: Qt,
  # fontconfig and the TLS library keep their caches to the end of the process.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:strict_string_checks=1:check_initialization_order=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi
# The seed of the shuffled order of the whole-binary runs (<binary>.whole); give
# KEST_SHUFFLE_SEED (1 to 99999) to replay an order.
seed="${KEST_SHUFFLE_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}"
export GTEST_RANDOM_SEED="$seed"
echo "Whole-binary runs in a shuffled order, seed $seed (KEST_SHUFFLE_SEED=$seed replays it)"
cd "$build"
# -t: the cluster lives in a temporary folder even when we run as root.
exec pg_virtualenv -t -o "max_connections=300" \
  ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
