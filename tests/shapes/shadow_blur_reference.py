#!/usr/bin/env python3
"""Reference blurs of 8-bit shadow masks.

Each line of the job list: input.raw width height sigmaX sigmaY method output.raw
method "opencv": two 1-D cv2.filter2D passes with normalised Gaussian taps
(cut below 0.001), bytes between the passes, zero border, over the whole
image. method "window": the renormalised window over the non-zero bounds
widened by the radius and clipped to the image, computed with numpy.
"""
import math
import sys

import cv2
import numpy as np


def taps(sigma):
    r = math.ceil(math.sqrt(-2.0 * sigma * sigma * math.log(0.001)))
    i = np.arange(-r, r + 1, dtype=np.float64)
    return r, np.exp(-i * i / (2.0 * sigma * sigma))


def opencv(img, sx, sy):
    out = img
    if sx > 0:
        _, t = taps(sx)
        out = cv2.filter2D(out, -1, (t / t.sum()).reshape(1, -1), borderType=cv2.BORDER_CONSTANT)
    if sy > 0:
        _, t = taps(sy)
        out = cv2.filter2D(out, -1, (t / t.sum()).reshape(-1, 1), borderType=cv2.BORDER_CONSTANT)
    return out


def window_line(line, r, t):
    n = len(line)
    vals = line.astype(np.float64)
    s = np.convolve(vals, t, mode="full")[r:r + n]
    w = np.convolve(np.ones(n), t, mode="full")[r:r + n]
    return np.trunc(s / w + 0.5).clip(0, 255).astype(np.uint8)


def window(img, sx, sy):
    img = img.copy()
    h, w = img.shape
    ys, xs = np.nonzero(img)
    if len(xs) == 0:
        return img
    x0, x1, y0, y1 = xs.min(), xs.max() + 1, ys.min(), ys.max() + 1
    if sx > 0:
        r, t = taps(sx)
        x0, x1 = max(0, x0 - r), min(w, x1 + r + 1)
        for y in range(y0, y1):
            img[y, x0:x1] = window_line(img[y, x0:x1], r, t)
    if sy > 0:
        r, t = taps(sy)
        y0, y1 = max(0, y0 - r), min(h, y1 + r + 1)
        for x in range(x0, x1):
            img[y0:y1, x] = window_line(img[y0:y1, x], r, t)
    return img


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            src, w, h, sx, sy, method, dst = parts
            img = np.fromfile(src, dtype=np.uint8).reshape(int(h), int(w))
            fn = opencv if method == "opencv" else window
            fn(img, float(sx), float(sy)).astype(np.uint8).tofile(dst)


if __name__ == "__main__":
    main()
