#!/usr/bin/python3
"""The drop shadow of a filled 1920x1080 star beside OpenCV in one run:
runs shadow_bench (the separable blur of the 8-bit mask alone, and blur
plus composite) at softness 20 and 60, on one task and on every processor,
then times OpenCV's GaussianBlur of the same 8-bit mask at the same sigma
(softness / 2) on one thread and on all threads, and prints the ratios.

  compare_shadow_blur.py [BUILD_DIR]   (default: build-bench, then build)

Build the benchmarks without sanitizers first:
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQ_BENCH=ON -DVQ_TESTS=OFF
  cmake --build build-bench -j 4 --target shadow_bench
"""
import json
import os
import subprocess
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_timing import best  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def build_dir():
    if len(sys.argv) > 1:
        return sys.argv[1]
    for d in ("build-bench", "build"):
        if os.path.exists(os.path.join(ROOT, d, "bench", "shadow_bench")):
            return os.path.join(ROOT, d)
    sys.exit("no shadow_bench found; give the build folder")


def star():
    a = -np.pi / 2 + np.arange(10) * np.pi / 5
    rad = np.where(np.arange(10) % 2 == 1, 190.0, 480.0)
    px, py = 960 + rad * np.cos(a), 560 + rad * np.sin(a)
    ys, xs = np.mgrid[0:1080, 0:1920] + 0.5
    inside = np.zeros((1080, 1920), dtype=bool)
    j = 9
    for i in range(10):
        cross = (py[i] > ys) != (py[j] > ys)
        with np.errstate(divide="ignore", invalid="ignore"):
            xi = (px[j] - px[i]) * (ys - py[i]) / (py[j] - py[i]) + px[i]
        inside ^= cross & (xs < xi)
        j = i
    return np.where(inside, 255, 0).astype(np.uint8)


def ours(build):
    exe = os.path.join(build, "bench", "shadow_bench")
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.5"],
                         check=True, capture_output=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}[b.get("time_unit", "ns")]
        result[b["name"]] = b["real_time"] * scale
    return result


def main():
    build = build_dir()
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"processors: {os.cpu_count()}  load average before: {load}  build: {build}")
    our = ours(build)
    mask = star()
    threads = cv2.getNumThreads()
    print(f"{'work':<44} {'ours':>10}  {'OpenCV GaussianBlur':>22}  {'ratio':>7}")
    for softness in (20, 60):
        sigma = softness * 0.5
        for processors, label, cv_threads in ((1, "one task", 1), (0, "all processors", threads)):
            cv2.setNumThreads(cv_threads)
            peer = best(lambda: cv2.GaussianBlur(mask, (0, 0), sigma, borderType=cv2.BORDER_CONSTANT))
            for bench, what in (("BM_ShadowBlur", "blur"), ("BM_ShadowBlurAndComposite", "blur + composite")):
                name = f"{bench}/{softness}/{processors}/real_time"
                ms = our.get(name)
                if ms is None:
                    continue
                work = f"softness {softness} {what}, {label}"
                print(f"{work:<44} {ms:8.2f} ms  {peer:8.2f} ms ({cv_threads:2d} thr)  {ms / peer:6.2f}x")
    cv2.setNumThreads(threads)
    with open("/proc/loadavg") as f:
        print(f"load average after: {f.read().split()[0]}  (goal: within 3x of OpenCV)")


if __name__ == "__main__":
    main()
