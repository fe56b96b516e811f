#!/usr/bin/env python3
"""Reference evaluation of the Params test plug-in's formula.

Each line of the job file is
  IN OUT W H XSCALE YSCALE slider fixed angle check red green blue x y popup
with the engine values of the plug-in's parameters (slider, fixed slider,
angle in radians, checkbox, colour 0..1, point in pixels, popup). The values
the plug-in receives follow the host's conversion table; OUT gets the pixels
of IN (A, R, G, B bytes) through the formula:
  red   = (r + slider + check * colour red) & 255
  green = (g * popup + (angle >> 16) + colour green) & 255
  blue  = (b + (fixed >> 14) + colour blue) & 255 where x >= px >> 16 and y >= py >> 16, else b
  alpha unchanged
"""
import math
import sys

import numpy as np


def trunc(v):
    return int(math.trunc(v)) if math.isfinite(v) else 0


def round_away(v):
    return trunc(v - 0.5 if v < 0 else v + 0.5)


def colour_byte(v):
    return min(255, max(0, round_away(v * 255.0)))


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        src, out = f[0], f[1]
        w, h = int(f[2]), int(f[3])
        xs, ys = float(f[4]), float(f[5])
        v = [float(t) for t in f[6:]]
        slider = round_away(v[0])
        fixed = trunc(v[1] * 65536.0)
        angle = trunc(v[2] * 57.29577951308232 * 65536.0)
        check = trunc(v[3])
        cr, cg, cb = colour_byte(v[4]), colour_byte(v[5]), colour_byte(v[6])
        px = trunc(v[7] * xs * 65536.0)
        py = trunc(v[8] * ys * 65536.0)
        popup = trunc(v[9])
        p = np.fromfile(src, dtype=np.uint8).reshape(h, w, 4).astype(np.int64)
        o = p.copy()
        o[:, :, 1] = (p[:, :, 1] + slider + (cr if check else 0)) & 255
        o[:, :, 2] = (p[:, :, 2] * popup + (angle >> 16) + cg) & 255
        yy, xx = np.mgrid[0:h, 0:w]
        inside = (xx >= (px >> 16)) & (yy >= (py >> 16))
        o[:, :, 3] = np.where(inside, (p[:, :, 3] + (fixed >> 14) + cb) & 255, p[:, :, 3])
        o.astype(np.uint8).tofile(out)


main()
