#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs the fuzz targets for a bounded time, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test

jobs=$(nproc)
# One clang tree serves the tests and the libFuzzer targets (which need
# clang), so the engine and its modules are compiled once, instrumented for
# both. Benchmarks are built by the set-up command's release tree, not
# under the sanitizers.
CC=clang CXX=clang++ cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVQ_SANITIZE=ON -DVQ_FUZZ=ON -DVQ_BENCH=OFF >/dev/null
cmake --build build-test -j "$jobs"

tools/run-fuzzers.sh build-test "${VQ_FUZZ_SECONDS:-300}"

ctest --test-dir build-test --output-on-failure -j "$jobs"
