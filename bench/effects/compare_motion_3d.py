#!/usr/bin/env python3
"""Times OpenCV's counterparts of the motion and 3D effect benchmark on a
partly transparent 1920x1080 RGBA frame, with 1 thread and with all:

  - 25 cv2.remap passes, INTER_LINEAR (Pan and Dolly blurs at quality 1
    take up to 25 samples a pixel);
  - cv2.boxFilter at the depth of field's full reach, radius 8 and 64;
  - cv2.sepFilter2D with the glow's radius-10 taps (sigma 10, out to
    CeilIndex(25) = 26 on each side), on the four channels as floats.

  compare_motion_3d.py
"""
import math
import time

import cv2
import numpy as np


def frame():
    rng = np.random.default_rng(12345)
    img = rng.integers(0, 256, (1080, 1920, 4), dtype=np.uint8)
    img[:540, :960, 3] = 0
    img[540:, 960:, 3] = 255
    return img


def best(fn, runs=5):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times) * 1000


def main():
    img = frame()
    h, w = img.shape[:2]
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    maps = [(xs + 0.37 * k, ys + 0.11 * k) for k in range(25)]
    r = 26
    taps = np.exp(-(np.arange(-r, r + 1) ** 2) / (2 * 10.0 * 10.0))
    imgf = img.astype(np.float32)
    for threads in (1, 8):
        cv2.setNumThreads(threads)
        remap = best(lambda: [cv2.remap(img, mx, my, cv2.INTER_LINEAR) for mx, my in maps])
        box8 = best(lambda: cv2.boxFilter(img, -1, (17, 17), borderType=cv2.BORDER_CONSTANT))
        box64 = best(lambda: cv2.boxFilter(img, -1, (129, 129), borderType=cv2.BORDER_CONSTANT))
        sep = best(lambda: cv2.sepFilter2D(imgf, -1, taps, taps, borderType=cv2.BORDER_CONSTANT))
        print(f"{threads} thread(s): 25 x remap {remap:.1f} ms, boxFilter r8 {box8:.1f} ms, "
              f"r64 {box64:.1f} ms, sepFilter2D 53 taps {sep:.1f} ms")


if __name__ == "__main__":
    main()
