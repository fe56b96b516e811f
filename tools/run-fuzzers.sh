#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time each, starting
# from the seed corpus the target's seed generator writes.
set -euo pipefail
build=${1:?fuzz build folder}
seconds=${2:-20}
for fuzzer in "$build"/fuzz/*_fuzz; do
  [[ -x "$fuzzer" ]] || continue
  name=$(basename "$fuzzer")
  corpus="$build/fuzz/corpus/$name"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if [[ -x "$build/fuzz/${name%_fuzz}_seeds" ]]; then
    "$build/fuzz/${name%_fuzz}_seeds" "$corpus"
  fi
  echo "fuzzing $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
    "$corpus" >"$build/fuzz/$name.log" 2>&1 || { tail -n 40 "$build/fuzz/$name.log"; exit 1; }
done
