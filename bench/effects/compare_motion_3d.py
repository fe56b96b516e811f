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
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_timing import best, quartered_frame  # noqa: E402


def main():
    img = quartered_frame(3)
    h, w = img.shape[:2]
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    maps = [(xs + 0.37 * k, ys + 0.11 * k) for k in range(25)]
    r = 26
    taps = np.exp(-(np.arange(-r, r + 1) ** 2) / (2 * 10.0 * 10.0))
    imgf = img.astype(np.float32)
    for threads in (1, 8):
        cv2.setNumThreads(threads)
        remap = best(lambda: [cv2.remap(img, mx, my, cv2.INTER_LINEAR) for mx, my in maps], runs=5)
        box8 = best(lambda: cv2.boxFilter(img, -1, (17, 17), borderType=cv2.BORDER_CONSTANT))
        box64 = best(lambda: cv2.boxFilter(img, -1, (129, 129), borderType=cv2.BORDER_CONSTANT))
        sep = best(lambda: cv2.sepFilter2D(imgf, -1, taps, taps, borderType=cv2.BORDER_CONSTANT), runs=5)
        print(f"{threads} thread(s): 25 x remap {remap:.1f} ms, boxFilter r8 {box8:.1f} ms, "
              f"r64 {box64:.1f} ms, sepFilter2D 53 taps {sep:.1f} ms")


if __name__ == "__main__":
    main()
