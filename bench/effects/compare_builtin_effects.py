#!/usr/bin/env python3
"""Times OpenCV on a 1920x1080 four-channel frame with one thread and prints
the best of seven runs in milliseconds.

  compare_builtin_effects.py lut|hsv|warp
"""
import math
import sys
import time

import cv2
import numpy as np


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "lut"
    cv2.setNumThreads(1)
    rng = np.random.default_rng(12345)
    img = rng.integers(0, 256, (1080, 1920, 4), dtype=np.uint8)
    rgb = np.ascontiguousarray(img[:, :, :3])
    lut = rng.integers(0, 256, (1, 256, 4), dtype=np.uint8)
    c, s = 1.1 * math.cos(0.2), 1.1 * math.sin(0.2)
    m = np.array([[c, -s, 960 - (c * 960 - s * 540)], [s, c, 540 - (s * 960 + c * 540)]], np.float64)
    times = []
    for _ in range(7):
        start = time.perf_counter()
        if mode == "lut":
            cv2.LUT(img, lut)
        elif mode == "hsv":
            cv2.cvtColor(cv2.cvtColor(rgb, cv2.COLOR_RGB2HSV_FULL), cv2.COLOR_HSV2RGB_FULL)
        else:
            cv2.warpAffine(img, m, (1920, 1080), flags=cv2.INTER_LINEAR)
        times.append(time.perf_counter() - start)
    print(f"{min(times) * 1000.0:.3f}")


main()
