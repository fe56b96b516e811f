#!/usr/bin/env python3
"""Times the outside references for pixel_effect_bench on this machine, on
a 1920x1080 RGBA frame like the benchmark's, with 1 and 8 threads:
OpenCV's LUT over the frame (what Gamma/Pedestal/Gain and Equalize apply)
and sepFilter2D over the alpha with the drop shadow's taps at Feather 10
(sigma 10, radius CeilIndex(20) = 21, normalised, zero border, 8-bit
result).
"""
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_timing import best, quartered_frame  # noqa: E402


def shadow_taps(sigma):
    r = int(2 * sigma) + 1
    i = np.arange(-r, r + 1, dtype=np.float64)
    taps = np.exp(-(i * i) / (2 * sigma * sigma))
    return taps / taps.sum()


def main():
    img = quartered_frame(0)
    lut = np.clip(np.arange(256) * 1.1 + 10, 0, 255).astype(np.uint8)
    alpha = np.ascontiguousarray(img[:, :, 0])
    taps = shadow_taps(10.0)
    for threads in (1, 8):
        cv2.setNumThreads(threads)
        t_lut = best(lambda: cv2.LUT(img, lut), runs=20)
        t_sep = best(lambda: cv2.sepFilter2D(alpha, cv2.CV_8U, taps, taps, borderType=cv2.BORDER_CONSTANT), runs=20)
        t_sep64 = best(lambda: cv2.sepFilter2D(alpha, cv2.CV_64F, taps, taps, borderType=cv2.BORDER_CONSTANT), runs=5)
        print(f"{threads} thread(s): cv2.LUT {t_lut:.2f} ms, sepFilter2D alpha 8-bit {t_sep:.2f} ms, "
              f"64-bit {t_sep64:.2f} ms")


if __name__ == "__main__":
    main()
