#!/usr/bin/env bash
# Installs what is missing, builds the release tree and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_TESTS=OFF -DVQ_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)"
tools/main-job.sh build
