#!/usr/bin/env python3
"""Independent numpy references for the depth-of-field module tests.

Arguments: a folder and a jobs file in it. Pictures travel as raw bytes,
four a pixel (alpha, red, green, blue), rows top first; Z as raw 32-bit
floats. Each line of the jobs file is one job, file names relative to the
folder:

  box IN Z W H OUT RX RY PLANE
      Depth blur by summed-area tables: each pixel averages the box whose
      half-sizes are its defocus times RX and RY.
  scatter IN Z W H OUT RX RY PLANE
      Depth blur by scattering every pixel through a normalised Gaussian
      of sigma defocus times RX and RY (taps to where it falls to 0.01).

Pixels whose averaged alpha is 0 keep colour 0. When numpy is missing the
file JOBS.unavailable is written and nothing else.
"""
import math
import os
import sys


def unit_bytes():
    return [float("%.12f" % (i / 255)) for i in range(256)]


def defocus(np, z, plane):
    with np.errstate(divide="ignore", invalid="ignore"):
        inv = -1.0 / z.astype(np.float64)
        d = np.abs(inv + 1.0 / plane) / inv
    d = np.where(d >= 0, d, 0.0)
    return np.minimum(d, 1.0)


def round_byte(np, v):
    return np.floor(v + 0.5)


def box(np, img, z, rx, ry, plane):
    h, w = z.shape
    blur = np.clip(round_byte(np, defocus(np, z, plane) * 255), 0, 255).astype(np.int64)
    level = np.array(unit_bytes())[blur]
    hx = round_byte(np, rx * level).astype(np.int64)
    hy = round_byte(np, ry * level).astype(np.int64)
    a = img[:, :, 0].astype(np.float64)
    planes = [a] + [a * img[:, :, c].astype(np.float64) for c in (1, 2, 3)]
    tables = []
    for p in planes:
        t = np.zeros((h + 1, w + 1))
        t[1:, 1:] = p.cumsum(0).cumsum(1)
        tables.append(t)
    jj, ii = np.meshgrid(np.arange(w), np.arange(h))
    x0 = np.maximum(0, jj - hx)
    x1 = np.minimum(jj + hx + 1, w)
    y0 = np.maximum(0, ii - hy)
    y1 = np.minimum(ii + hy + 1, h)
    sums = [t[y1, x1] - t[y0, x1] - t[y1, x0] + t[y0, x0] for t in tables]
    out = np.zeros((h, w, 4), np.uint8)
    alpha = round_byte(np, sums[0] / ((x1 - x0) * (y1 - y0)))
    out[:, :, 0] = alpha
    has = alpha != 0
    for c in (1, 2, 3):
        v = np.where(has, sums[c] / np.where(has, sums[0], 1.0), 0.0)
        out[:, :, c] = np.where(has, round_byte(np, v), 0)
    return out


def kernel(np, sigma):
    s = sigma if sigma > 0.01 else 0.01
    f = 1.0 / (2.0 * s * s)
    radius = int(math.floor(math.sqrt(-math.log(0.01) / f)))
    i = np.arange(-radius, radius + 1, dtype=np.float64)
    taps = np.exp(-(i * i) * f)
    taps[radius] = 1.0
    return taps * (1.0 / (2.0 * taps[:radius].sum() + taps[radius])), radius


def scatter(np, img, z, rx, ry, plane):
    h, w = z.shape
    d = defocus(np, z, plane)
    acc = np.zeros((5, h, w))
    for y in range(h):
        for x in range(w):
            kx, rkx = kernel(np, d[y, x] * rx)
            ky, rky = kernel(np, d[y, x] * ry)
            x0, x1 = max(0, x - rkx), min(w - 1, x + rkx)
            y0, y1 = max(0, y - rky), min(h - 1, y + rky)
            wgt = np.outer(ky[y0 - y + rky:y1 - y + rky + 1], kx[x0 - x + rkx:x1 - x + rkx + 1])
            a = float(img[y, x, 0])
            vals = (a, a * img[y, x, 1], a * img[y, x, 2], a * img[y, x, 3], 1.0)
            for k in range(5):
                acc[k, y0:y1 + 1, x0:x1 + 1] += vals[k] * wgt
    out = np.zeros((h, w, 4), np.uint8)
    alpha = round_byte(np, acc[0] / acc[4])
    out[:, :, 0] = alpha
    has = alpha != 0
    for c in (1, 2, 3):
        v = np.where(has, acc[c] / np.where(has, acc[0], 1.0), 0.0)
        out[:, :, c] = np.where(has, round_byte(np, v), 0)
    return out


def main():
    folder, jobs = sys.argv[1], sys.argv[2]
    try:
        import numpy as np
    except ImportError:
        open(jobs + ".unavailable", "w").close()
        return
    for line in open(jobs):
        f = line.split()
        if not f:
            continue
        mode, src, zf, w, h, out = f[0], f[1], f[2], int(f[3]), int(f[4]), f[5]
        rx, ry, plane = float(f[6]), float(f[7]), float(f[8])
        img = np.fromfile(os.path.join(folder, src), np.uint8).reshape(h, w, 4)
        z = np.fromfile(os.path.join(folder, zf), np.float32).reshape(h, w)
        result = (box if mode == "box" else scatter)(np, img, z, rx, ry, plane)
        result.tofile(os.path.join(folder, out))


if __name__ == "__main__":
    main()
