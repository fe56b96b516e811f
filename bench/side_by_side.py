#!/usr/bin/python3
"""Runs the engine's benchmarks and their peers in one run and prints, for
every row, our time, the peer's time and the ratio (ours / peer).

Peers: OpenCV from python3-opencv (on one thread unless the row says
otherwise), a memcpy of the same frame (timed inside our own benchmark
programs, so in the same process), and for the footage row the Targa
codec reading and decoding the same footage file alone, without the engine
(our own benchmark, in the same program as the frame).

Each side is the best of several runs. Rows on one thread compare processor
time of the working thread, which a machine shared with other work does not
stretch the way it stretches real time; rows on several processors compare
real time, and the composite rows also print what a banded memcpy of the
same frames and OpenCV itself gain from four threads in the same run, as a
measure of what the machine gives.

  side_by_side.py [BUILD_DIR]        (default: build-bench, then build)

Build the benchmarks first, without sanitizers:
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQ_BENCH=ON -DVQ_TESTS=OFF
  cmake --build build-bench -j 4
"""
import json
import os
import subprocess
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_timing import best, noise_frame  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_dir():
    if len(sys.argv) > 1:
        return sys.argv[1]
    for d in ("build-bench", "build"):
        p = os.path.join(ROOT, d)
        if os.path.isdir(os.path.join(p, "bench")):
            return p
    sys.exit("no benchmark build found; give the build folder")


def ours(program, name_filter, min_time="0.3", cpu=False):
    """Time in ms of every benchmark matching name_filter: the best of a few
    repetitions, real time, or with cpu the processor time of the timing
    thread (for work on one thread, which a loaded machine does not stretch)."""
    exe = os.path.join(BUILD, "bench", program)
    out = subprocess.run([exe, "--benchmark_filter=" + name_filter, "--benchmark_format=json",
                          "--benchmark_min_time=" + min_time, "--benchmark_repetitions=" + str(REPETITIONS)],
                         check=True, capture_output=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        t = b["cpu_time" if cpu else "real_time"]
        unit = b.get("time_unit", "ns")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}[unit]
        name = b.get("run_name", b["name"])
        result[name] = min(result.get(name, float("inf")), t * scale)
    return result


def cpu_best(fn, runs=7, setup=None):
    """The best processor time of the calling thread (OpenCV on one thread)."""
    return best(fn, runs, setup, clock=time.thread_time)


REPETITIONS = 3


def row(work, our_ms, peer_name, peer_ms, goal):
    ratio = our_ms / peer_ms if peer_ms > 0 else float("nan")
    print(f"{work:<46} {our_ms:9.2f} ms  {peer_name:<34} {peer_ms:9.2f} ms  {ratio:7.2f}x   goal {goal}")


def main():
    print(f"processors: {os.cpu_count()}  load average: {' '.join(f'{v:.1f}' for v in os.getloadavg())}"
          f"  build: {BUILD}")
    print("one-thread rows: processor time of the working thread on both sides (best of several runs);")
    print("rows on several processors: real time")
    print(f"{'work':<46} {'ours':>12}  {'peer':<34} {'peer time':>12}  {'ratio':>8}")
    cv2.setNumThreads(1)

    # Composites at 1920x1080 through Paint, Multiply, Screen.
    comp_cpu = ours("paint_bench", "BM_Composite/[0-9]+/1/-1", cpu=True)
    comp = ours("paint_bench", "BM_Composite/[0-9]+/[14]/-1|BM_FrameMemcpy")
    a, b = noise_frame(1920, 1080, 4, 1), noise_frame(1920, 1080, 4, 2)
    peers = {
        1: ("addWeighted", lambda: cv2.addWeighted(a, 0.5, b, 0.5, 0)),
        18: ("multiply", lambda: cv2.multiply(a, b, scale=1 / 255)),
        19: ("invert-multiply-invert",
             lambda: cv2.bitwise_not(cv2.multiply(cv2.bitwise_not(a), cv2.bitwise_not(b), scale=1 / 255))),
    }
    names = {1: "Paint", 18: "Multiply", 19: "Screen"}
    for mode in (1, 18, 19):
        one = comp_cpu[f"BM_Composite/{mode}/1/-1/real_time"]
        name, fn = peers[mode]
        row(f"{names[mode]} composite, 1 thread", one, "OpenCV " + name + " (1 thread)", cpu_best(fn), "within 3x")
    for mode in (1, 18, 19):
        one = comp[f"BM_Composite/{mode}/1/-1/real_time"]
        four = comp[f"BM_Composite/{mode}/4/-1/real_time"]
        print(f"{names[mode] + ' composite, 1 -> 4 processors':<46} {one:9.2f} ms -> {four:.2f} ms"
              f"  speed-up {one / four:.2f}x   goal at least 3.5x")
    # What this machine gives four threads at the moment: a banded memcpy of
    # the same frames on the same pool, and OpenCV's own speed-up.
    one, four = comp["BM_FrameMemcpy/1/real_time"], comp["BM_FrameMemcpy/4/real_time"]
    print(f"{'  (memcpy of the layer, bands on 1 -> 4 procs)':<46} {one:9.2f} ms -> {four:.2f} ms  speed-up {one / four:.2f}x")
    one = best(peers[1][1])
    cv2.setNumThreads(4)
    four = best(peers[1][1])
    cv2.setNumThreads(1)
    print(f"{'  (OpenCV addWeighted, 1 -> 4 threads)':<46} {one:9.2f} ms -> {four:.2f} ms  speed-up {one / four:.2f}x")

    # Frame fill at 3840x2160 against a memcpy of the frame.
    shapes = ours("shapes_bench", "BM_FrameFill/1/1|BM_FrameMemcpy|BM_FloodFill/0", cpu=True)
    row("frame fill 3840x2160, Paint, 1 thread", shapes["BM_FrameFill/1/1/real_time"], "memcpy of the frame",
        shapes["BM_FrameMemcpy/real_time"], "within 5x")

    # VQ_GetFrame of 100 objects, each on its own layer.
    pattern = "BM_Frame100Objects1080p/[1-9][0-9]*/|BM_Frame100Memcpys"
    proj_cpu = ours("project_bench", pattern, "0.5", cpu=True)
    proj = ours("project_bench", pattern, "0.5")
    one_cpu = [v for k, v in proj_cpu.items() if k.startswith("BM_Frame100Objects1080p/") and k.endswith("/1/real_time")]
    one = [v for k, v in proj.items() if k.startswith("BM_Frame100Objects1080p/") and k.endswith("/1/real_time")]
    four = [v for k, v in proj.items() if k.startswith("BM_Frame100Objects1080p/") and k.endswith("/4/real_time")]
    if one and four:
        row("VQ_GetFrame, 100 objects on layers, 1 proc", one_cpu[0], "100 frame memcpys",
            proj_cpu["BM_Frame100Memcpys/real_time"], "within 5x")
        row("  the same in real time", one[0], "100 frame memcpys", proj["BM_Frame100Memcpys/real_time"], "")
        row("VQ_GetFrame, 100 objects on layers, 4 procs", four[0], "100 frame memcpys",
            proj["BM_Frame100Memcpys/real_time"], "")
        print(f"{'  the same, 1 -> 4 processors':<46} speed-up {one[0] / four[0]:.2f}x   goal at least 2.5x")

    # Flood fill of one flat 3840x2160 region.
    flat = np.full((2160, 3840, 3), 200, dtype=np.uint8)
    mask = np.zeros((2162, 3842), dtype=np.uint8)
    colours = [(1, 2, 3), (200, 200, 200)]
    state = {"i": 0}

    def reset():
        mask[:] = 0
        state["i"] ^= 1

    def fill():
        cv2.floodFill(flat, mask, (0, 0), colours[state["i"]], (0, 0, 0), (0, 0, 0), 4)

    row("flood fill of a flat 3840x2160 region", shapes["BM_FloodFill/0/real_time"],
        "OpenCV floodFill (3 channels)", cpu_best(fill, setup=reset), "within 3x")

    # Separable blurs on one thread.
    blur = ours("separable_blur_bench", "BM_GaussianBlur/2/1|BM_BoxBlur/(2|200)/1/", cpu=True)
    img = noise_frame(1920, 1080, 4, 3)
    # sigma 2 with the module's cutoff 0.001: radius 7, 15 taps.
    row("Gaussian blur sigma 2, 1 thread", blur["BM_GaussianBlur/2/1/real_time"], "OpenCV GaussianBlur 15 taps",
        cpu_best(lambda: cv2.GaussianBlur(img, (15, 15), 2.0, borderType=cv2.BORDER_CONSTANT)), "within 3x")
    row("box blur radius 2, 1 thread", blur["BM_BoxBlur/2/1/real_time"], "OpenCV boxFilter 5x5",
        cpu_best(lambda: cv2.boxFilter(img, -1, (5, 5), borderType=cv2.BORDER_CONSTANT)), "within 2x")
    # A wide window costs what a narrow one does.
    row("box blur radius 200, 1 thread", blur["BM_BoxBlur/200/1/real_time"], "OpenCV boxFilter 401x401",
        cpu_best(lambda: cv2.boxFilter(img, -1, (401, 401), borderType=cv2.BORDER_CONSTANT)), "within 2x")

    # VQ_GetFrame of 1080p Targa footage against decoding the same file
    # alone (the Targa codec without the engine), timed in one program; and,
    # for scale, the codec decoding a 4096x4096 image already in memory.
    render = ours("render_bench", "BM_FootageFrame/1920/1080|BM_FootageDecodeAlone")
    frame_ms = render["BM_FootageFrame/1920/1080"]
    row("VQ_GetFrame of 1080p Targa footage", frame_ms, "the same file's Targa decode alone",
        render["BM_FootageDecodeAlone"], "within 1.5x")
    decode = ours("targa_bench", "BM_TargaRead/rle:0")
    print(f"  (Targa decode from memory, 4096x4096 scaled to 1080p: "
          f"{next(iter(decode.values())) * (1920 * 1080) / (4096 * 4096):.2f} ms)")


if __name__ == "__main__":
    BUILD = build_dir()
    main()
