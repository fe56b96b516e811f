#!/usr/bin/env python3
"""Independent four-connected fixed-range flood fill for the flood fill tests.

The only argument names a jobs file; each of its lines is one fill:

  IN W H SEED_X SEED_Y T OUT

IN holds the image as raw bytes, four a pixel in the order alpha, red,
green, blue, rows top first. T is the tolerance in 16-bit units (a byte b
stands for b x 257). OUT receives one byte a pixel: 255 inside the region,
0 outside.

An opaque seed takes pixels whose alpha is not 0 and whose red, green and
blue each lie within T of the seed's; a transparent seed takes every pixel
whose alpha is 0. Both are OpenCV floodFill runs with a fixed range and
four-connectivity.
"""
import sys

import cv2
import numpy as np


def fill(src, w, h, sx, sy, t, out):
    w, h, sx, sy, t = int(w), int(h), int(sx), int(sy), int(t)
    argb = np.fromfile(src, dtype=np.uint8).reshape(h, w, 4)
    alpha = argb[:, :, 0]
    mask = np.zeros((h + 2, w + 2), np.uint8)
    flags = 4 | cv2.FLOODFILL_FIXED_RANGE | cv2.FLOODFILL_MASK_ONLY | (255 << 8)
    if alpha[sy, sx] == 0:
        img = (alpha != 0).astype(np.float32)
        cv2.floodFill(img, mask, (sx, sy), 0, 0.0, 0.0, flags)
    else:
        # In 16-bit units: |c x 257 - s x 257| <= t.
        img = argb[:, :, 1:4].astype(np.float32) * 257.0
        img[alpha == 0] = -1e9  # never joins an opaque region
        d = float(t)
        cv2.floodFill(img, mask, (sx, sy), (0, 0, 0), (d, d, d), (d, d, d), flags)
    mask[1:-1, 1:-1].tofile(out)


def main():
    with open(sys.argv[1]) as jobs:
        for line in jobs:
            if line.strip():
                fill(*line.split())


if __name__ == "__main__":
    main()
