#!/usr/bin/env python3
"""Independent numpy reference for the camera blur tests: Dolly and Pan.

Arguments: a folder and a jobs file in it. Pictures travel as raw bytes,
four a pixel (alpha, red, green, blue), rows top first. Each line:

  dolly IN W H OUT AMOUNT QUALITY CX CY
  pan IN W H OUT AMOUNT QUALITY ANGLE BILINEAR

Each output pixel averages up to 25 samples along the motion path through
it, cut to the picture, at jittered positions; the jitter comes from the
byte table and the permutation in the frame's headers. Pixels whose
averaged alpha is 0 keep colour 0. When numpy is missing the file
JOBS.unavailable is written and nothing else.
"""
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME = os.path.join(HERE, "..", "..", "plugins", "effects", "frame")


def table(name, cast):
    text = open(os.path.join(FRAME, name)).read()
    body = text[text.index("{") + 1:text.index("}")]
    return [cast(v) for v in re.findall(r"[0-9.]+", body)]


def main():
    folder, jobs = sys.argv[1], sys.argv[2]
    try:
        import numpy as np
    except ImportError:
        open(jobs + ".unavailable", "w").close()
        return
    unit = np.array(table("unit_byte_table.h", float))
    perm = np.array(table("jitter_permutation.h", int))
    assert len(unit) == 256 and sorted(perm) == list(range(256))

    def p(i):
        return perm[np.asarray(i) & 255]

    for line in open(jobs):
        f = line.split()
        if not f:
            continue
        mode, src, w, h, out = f[0], f[1], int(f[2]), int(f[3]), f[4]
        amount, quality = float(f[5]), float(f[6])
        img = np.fromfile(os.path.join(folder, src), np.uint8).reshape(h, w, 4).astype(np.float64)
        yy, xx = np.meshgrid(np.arange(h, dtype=np.float64), np.arange(w, dtype=np.float64), indexing="ij")
        if mode == "dolly":
            cx, cy = float(f[7]), float(f[8])
            dx, dy = (cx - xx) * amount * 0.5, (cy - yy) * amount * 0.5
            bilinear = False
        else:
            angle = float(f[7])
            dx = np.full_like(xx, math.sin(angle) * amount * 0.5)
            dy = np.full_like(xx, math.cos(angle) * amount * -0.5)
            bilinear = f[8] == "1"
        x0, y0, x1, y1 = xx - dx, yy - dy, xx + dx, yy + dy
        # Order by y, cut to the rows; order by x, cut to the columns.
        s = y1 < y0
        x0, x1 = np.where(s, x1, x0), np.where(s, x0, x1)
        y0, y1 = np.where(s, y1, y0), np.where(s, y0, y1)
        with np.errstate(divide="ignore", invalid="ignore"):
            c = (y0 < 0) & (y1 != y0)
            x0 = np.where(c, x0 + (0 - y0) / (y1 - y0) * (x1 - x0), x0)
            y0 = np.where(c, 0.0, y0)
            c = (y1 > h - 1) & (y1 != y0)
            x1 = np.where(c, x1 - (y1 - (h - 1)) / (y1 - y0) * (x1 - x0), x1)
            y1 = np.where(c, h - 1.0, y1)
            s = x1 < x0
            x0, x1 = np.where(s, x1, x0), np.where(s, x0, x1)
            y0, y1 = np.where(s, y1, y0), np.where(s, y0, y1)
            c = (x0 < 0) & (x1 != x0)
            y0 = np.where(c, y0 + (0 - x0) / (x1 - x0) * (y1 - y0), y0)
            x0 = np.where(c, 0.0, x0)
            c = (x1 > w - 1) & (x1 != x0)
            y1 = np.where(c, y1 - (x1 - (w - 1)) / (x1 - x0) * (y1 - y0), y1)
            x1 = np.where(c, w - 1.0, x1)
        ex, ey = x1 - x0, y1 - y0
        length = np.sqrt(ex * ex + ey * ey)
        top = int(24 * quality + 1.5)
        l2 = length * length
        # Up to one sample a pixel: CeilIndex is truncation plus one.
        n = np.where(l2 < 1, 1, np.where(l2 < top * top, np.trunc(length) + 1, top)).astype(np.int64)
        xi, yi = xx.astype(np.int64), yy.astype(np.int64)

        def sample(px, py):
            if not bilinear:
                ix = (np.trunc(px + 0.5) - (px < 0)).astype(np.int64)
                iy = (np.trunc(py + 0.5) - (py < 0)).astype(np.int64)
                inside = (ix >= 0) & (ix < w) & (iy >= 0) & (iy < h)
                v = img[np.clip(iy, 0, h - 1), np.clip(ix, 0, w - 1)]
                return np.where(inside[..., None], v, 0.0)
            ix = (np.trunc(px) - (px < 0)).astype(np.int64)
            iy = (np.trunc(py) - (py < 0)).astype(np.int64)
            fx, fy = px - ix, py - iy
            acc = np.zeros(px.shape + (4,))
            for kx, ky, wt in ((0, 0, (1 - fx) * (1 - fy)), (1, 0, fx * (1 - fy)), (0, 1, (1 - fx) * fy), (1, 1, fx * fy)):
                qx, qy = ix + kx, iy + ky
                inside = (qx >= 0) & (qx < w) & (qy >= 0) & (qy < h)
                v = img[np.clip(qy, 0, h - 1), np.clip(qx, 0, w - 1)]
                wa = np.where(inside, wt * v[..., 0], 0.0)
                acc[..., 0] += wa
                for ch in (1, 2, 3):
                    acc[..., ch] += wa * v[..., ch]
            a = acc[..., 0]
            res = np.zeros_like(acc)
            has = a != 0
            res[..., 0] = a
            for ch in (1, 2, 3):
                res[..., ch] = np.where(has, acc[..., ch] / np.where(has, a, 1.0), 0.0)
            return res

        result = np.zeros((h, w, 4))
        # One sample: the pixel at the lone jitter, unchanged (nearest) or
        # rounded to bytes (bilinear, transparent black without alpha).
        t = unit[p(p(yi) + xi)]
        one = sample(x0 + t * ex, y0 + t * ey)
        if bilinear:
            one = np.where((one[..., 0] == 0)[..., None], 0.0, np.floor(one + 0.5))
        sums = np.zeros((h, w, 4))
        for j in range(top):
            t = (j + unit[p(p(p(j) + yi) + xi)]) / n
            v = sample(x0 + t * ex, y0 + t * ey)
            use = (j < n)[..., None]
            sums[..., 0] += np.where(use[..., 0], v[..., 0], 0.0)
            for ch in (1, 2, 3):
                sums[..., ch] += np.where(use[..., 0], v[..., 0] * v[..., ch], 0.0)
        alpha = np.floor(sums[..., 0] / n + 0.5)
        many = np.zeros((h, w, 4))
        many[..., 0] = alpha
        has = alpha != 0
        for ch in (1, 2, 3):
            many[..., ch] = np.where(has, np.floor(sums[..., ch] / np.where(has, sums[..., 0], 1.0) + 0.5), 0.0)
        result = np.where((n == 1)[..., None], one, many)
        result.astype(np.uint8).tofile(os.path.join(folder, out))


if __name__ == "__main__":
    main()
