#!/usr/bin/env python3
"""Times OpenCV's references for the filter benchmark on this machine, on a
partly transparent 1920x1080 four-channel frame like the benchmark's:
cv2.erode with square kernels of half-width 5 and 50, and cv2.medianBlur
with ksize 5, each with cv2.setNumThreads(8) and (1).
"""
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_timing import best, quartered_frame  # noqa: E402


def main():
    img = quartered_frame(0)
    for threads in (8, 1):
        cv2.setNumThreads(threads)
        for r in (5, 50):
            kernel = np.ones((2 * r + 1, 2 * r + 1), np.uint8)
            ms = best(lambda: cv2.erode(img, kernel))
            print(f"threads {threads}: cv2.erode half-width {r}: {ms:.2f} ms")
        ms = best(lambda: cv2.medianBlur(img, 5))
        print(f"threads {threads}: cv2.medianBlur ksize 5: {ms:.2f} ms")


if __name__ == "__main__":
    main()
