#!/usr/bin/env python3
"""Times OpenCV's GaussianBlur of the shadow benchmark's 8-bit star mask
(1920x1080) at the benchmark's sigmas, on one thread and on all threads.

  compare_shadow_blur.py [SIGMA ...]      (default 10 30: softness 20 and 60)
"""
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_timing import best  # noqa: E402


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


def main():
    sigmas = [float(s) for s in sys.argv[1:]] or [10.0, 30.0]
    mask = star()
    threads = cv2.getNumThreads()
    for s in sigmas:
        line = f"sigma {s:g}:"
        for n, label in ((1, "one thread"), (threads, f"{threads} threads")):
            cv2.setNumThreads(n)
            ms = best(lambda: cv2.GaussianBlur(mask, (0, 0), s, borderType=cv2.BORDER_CONSTANT))
            line += f" OpenCV GaussianBlur {label} {ms:.1f} ms;"
        print(line)
    cv2.setNumThreads(threads)


if __name__ == "__main__":
    main()
