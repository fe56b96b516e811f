#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build, starting from the seed corpus the
# target's seed generator writes. The targets share one fixed budget of
# seconds (second argument, default 300): each gets an equal share, at
# least 5 s, so adding a target does not lengthen the run.
set -euo pipefail
build=${1:?fuzz build folder}
budget=${2:-300}
fuzzers=()
for fuzzer in "$build"/fuzz/*_fuzz; do
  [[ -x "$fuzzer" ]] && fuzzers+=("$fuzzer")
done
[[ ${#fuzzers[@]} -eq 0 ]] && exit 0
seconds=$(( budget / ${#fuzzers[@]} ))
# Targets that start the engine get an empty plug-in folder through a
# registry file of their own: libFuzzer keeps counters of every instrumented
# library it has seen, so the engine must not load and unload plug-ins
# before fuzzing starts. A target that names the bundled folder itself
# (render_load) keeps every module of it loaded from the start.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/plugins"
printf '[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora]\nPluginDir=%s\n' "$scratch/plugins" >"$scratch/registry"
export VELMORA_REGISTRY="$scratch/registry"
# Fontconfig's process-wide caches stay until the process ends.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/lsan.supp"
(( seconds < 5 )) && seconds=5
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus="$build/fuzz/corpus/$name"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if [[ -x "$build/fuzz/${name%_fuzz}_seeds" ]]; then
    "$build/fuzz/${name%_fuzz}_seeds" "$corpus"
  fi
  echo "fuzzing $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 -print_final_stats=0 \
    "$corpus" >"$build/fuzz/$name.log" 2>&1 || { tail -n 40 "$build/fuzz/$name.log"; exit 1; }
done
