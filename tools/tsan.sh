#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer in a tree of their own (build-tsan)
# and runs the suites that use more than one processor with eight of them.
# Any report from any process (the tests and the tools they start) fails the
# run. A compiler launcher is taken from the environment as CMake takes it
# (CMAKE_CXX_COMPILER_LAUNCHER=ccache, and the same for C).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test

jobs=$(nproc)
tree=build-tsan
# GCC, whose runtime the shared libraries link as the programs do. Function
# clones are resolved while the loader relocates, before the runtime has
# started, so this tree compiles only their default forms.
CC=gcc CXX=g++ cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVQ_TSAN=ON -DVQ_TARGET_CLONES=OFF -DVQ_BENCH=OFF >/dev/null
cmake --build "$tree" -j "$jobs"

# Left out: a test whose address-space limit leaves the runtime no room to
# start, one that measures a render's peak memory (which the runtime's
# shadow memory multiplies), and one that runs on one processor for minutes
# under the runtime.
single='^(VqRenderHostile\.HugeSizesAreRefusedOrFailCleanlyUnderAMemoryLimit|FootageMemory\.AWideStillRenderedSmallCostsAtMostOneFrameOfItsSize|ColorShift\.EveryColourGivesTheSameBytesOnEveryInstructionSet)$'

reports="$PWD/$tree/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ZEV_PROCESSORS=8
export TSAN_OPTIONS="log_path=$reports/report second_deadlock_stack=1"
status=0
ctest --test-dir "$tree" --output-on-failure -j "$jobs" -E "$single" || status=$?

found=("$reports"/report.*)
if [[ -e "${found[0]}" ]]; then
  cat "${found[@]}" >&2
  echo "ThreadSanitizer reported in ${#found[@]} processes (reports in $reports)" >&2
  status=1
fi
exit "$status"
