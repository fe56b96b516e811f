#!/usr/bin/env bash
# The main job: makes a sample Targa image and renders it through the
# engine's render API (as a host does) at half its size, writing the frame
# run-length encoded, with its alpha, through the Targa module; then writes a
# sample project over that image with the engine's record writers and
# renders it the same way.
set -euo pipefail
build=${1:-build}
"$build/bin/make_sample_footage" "$build/sample.tga"
"$build/bin/vqrender" --size 320x180 --options 1 --alpha "$build/sample.tga" "$build/sample-out.tga"
"$build/bin/make_sample_project" "$build/sample.vqp" sample.tga 640 360
"$build/bin/vqrender" --size 320x180 --options 1 --alpha "$build/sample.vqp" "$build/sample-project-out.tga"
