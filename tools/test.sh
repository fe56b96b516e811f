#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs the fuzz targets for a bounded time, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test

jobs=$(nproc)
# Benchmarks are built by the set-up command's release tree, not under the sanitizers.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_SANITIZE=ON -DVQ_BENCH=OFF >/dev/null
cmake --build build-test -j "$jobs"

# libFuzzer targets need clang; they get their own tree.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVQ_FUZZ=ON -DVQ_TESTS=OFF -DVQ_BENCH=OFF >/dev/null
fuzz_targets=$(ninja -C build-fuzz -t targets all | sed -n 's/^\([A-Za-z0-9_]*_\(fuzz\|seeds\)\): .*/\1/p' | grep -v '^cmake_' || true)
[[ -n "$fuzz_targets" ]] && cmake --build build-fuzz -j "$jobs" --target $fuzz_targets
tools/run-fuzzers.sh build-fuzz "${VQ_FUZZ_SECONDS:-300}"

ctest --test-dir build-test --output-on-failure -j "$jobs"
