#!/usr/bin/env bash
# The main job: writes the demo project (two seconds of animated objects
# over a sample footage image, written with the engine's record writers)
# and renders it through the engine's render API, as a host does: every
# frame into an animated GIF, and the frame at one second into a
# run-length encoded Targa with its alpha. One line an output tells what was
# rendered, at what size, how many frames and the rendering time a frame.
set -euo pipefail
build=${1:-build}
"$build/bin/make_sample_footage" "$build/sample.tga" 640 360
"$build/bin/make_demo_project" "$build/demo.vqp" sample.tga
# 1.9667 s is the last of the 60 frames at 30 a second.
"$build/bin/vqrender" --time 0 --to 1.9667 "$build/demo.vqp" "$build/demo.gif"
"$build/bin/vqrender" --time 1 --options 1 "$build/demo.vqp" "$build/demo.tga"
