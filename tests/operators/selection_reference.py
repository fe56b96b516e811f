#!/usr/bin/env python3
"""Independent selection passes for the operator tests.

Arguments: MODE IN W H ... OUT, IN and OUT raw 8-bit masks, rows top first.

  feather IN W H SIGMA OUT
      The mask's bounds, widened as the feather widens them, blurred rows
      then columns: numpy/scipy correlate1d with the taps exp(-i^2/2s^2)
      (mode constant) divided by the same correlation of the indicator of
      the pass's rectangle, rounded to whole bytes after each pass.
  dilate IN W H D OUT / erode IN W H D OUT
      OpenCV's dilate or erode with a (2D+1) square, border 0 or 255.
"""
import math
import sys

import cv2
import numpy as np
from scipy import ndimage


def bounds(m):
    ys, xs = np.nonzero(m)
    if len(xs) == 0:
        return 0, 0, 0, 0
    return int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1)


def intersect(r, w, h):
    x, y, rw, rh = r
    l, t = max(x, 0), max(y, 0)
    rr, b = min(x + rw, w), min(y + rh, h)
    return l, t, max(rr - l, 0), max(b - t, 0)


def feather_pass(m, rect, taps, axis):
    x, y, rw, rh = rect
    if rw <= 0 or rh <= 0:
        return m
    inside = np.zeros(m.shape, np.float64)
    inside[y:y + rh, x:x + rw] = 1.0
    values = m.astype(np.float64) * inside
    num = ndimage.correlate1d(values, taps, axis=axis, mode='constant', cval=0.0)
    den = ndimage.correlate1d(inside, taps, axis=axis, mode='constant', cval=0.0)
    out = m.copy()
    region = (slice(y, y + rh), slice(x, x + rw))
    v = np.where(num[region] > 0, num[region] / den[region], 0.0)
    out[region] = np.floor(v + 0.5).clip(0, 255).astype(np.uint8)
    return out


def main():
    mode, src, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    m = np.fromfile(src, dtype=np.uint8).reshape(h, w)
    if mode == 'feather':
        sigma = float(sys.argv[5])
        r = math.ceil(sigma * math.sqrt(-2.0 * math.log(0.001)))
        n = 2 * r + 1
        taps = np.array([math.exp(-(i * i) / (2 * sigma * sigma)) for i in range(-r, r + 1)])
        x, y, rw, rh = bounds(m)
        rect = intersect((x - r, y, rw + n, rh), w, h)
        m = feather_pass(m, rect, taps, 1)
        x, y, rw, rh = rect
        rect = intersect((x, y - r, rw, rh + n), w, h)
        m = feather_pass(m, rect, taps, 0)
    else:
        d = int(float(sys.argv[5]))
        kernel = np.ones((2 * d + 1, 2 * d + 1), np.uint8)
        if mode == 'dilate':
            m = cv2.dilate(m, kernel, borderType=cv2.BORDER_CONSTANT, borderValue=0)
        else:
            m = cv2.erode(m, kernel, borderType=cv2.BORDER_CONSTANT, borderValue=255)
    m.tofile(sys.argv[-1])


if __name__ == '__main__':
    main()
