#!/usr/bin/env bash
# Builds from nothing and runs every test: the plain build (unit and e2e
# tests), then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, with LeakSanitizer on (a leak fails its test),
# and last a Release (-O3) build, which optimises further and so warns of
# more.  A warning fails any of the three builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIND_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELORIND_SANITIZE=ON -DPELORIND_BENCH=OFF -DPELORIND_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit --timeout 300

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELORIND_WERROR=ON
cmake --build build-release -j "$jobs"
