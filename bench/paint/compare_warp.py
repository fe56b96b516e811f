#!/usr/bin/env python3
"""Times cv2.warpAffine INTER_LINEAR on a 1920x1080 four-channel frame, the
same turn (30 degrees) and scale (0.5) about the centre as the warp
benchmark, with cv2.setNumThreads(THREADS); prints the best of seven runs in
milliseconds.

  compare_warp.py THREADS
"""
import math
import sys
import time

import cv2
import numpy as np


def main():
    threads = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    cv2.setNumThreads(threads)
    rng = np.random.default_rng(12345)
    img = rng.integers(0, 256, (1080, 1920, 4), dtype=np.uint8)
    t = math.radians(30)
    k = 0.5
    c, s = k * math.cos(t), k * math.sin(t)
    cx, cy = 960, 540
    m = np.array([[c, -s, cx - (c * cx - s * cy)], [s, c, cy - (s * cx + c * cy)]], np.float64)
    times = []
    for _ in range(7):
        start = time.perf_counter()
        cv2.warpAffine(img, m, (1920, 1080), flags=cv2.INTER_LINEAR)
        times.append(time.perf_counter() - start)
    print(f"{min(times) * 1000:.3f}")


if __name__ == "__main__":
    main()
