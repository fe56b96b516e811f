#!/usr/bin/env bash
# The main job: makes a sample Targa image, opens it through the clip layer
# and writes it back out, run-length encoded, through the Targa module.
set -euo pipefail
build=${1:-build}
"$build/bin/make_sample_footage" "$build/sample.tga"
"$build/bin/footage_copy" --options 1 --alpha "$build/sample.tga" "$build/sample-out.tga"
