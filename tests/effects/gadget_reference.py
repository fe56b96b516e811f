#!/usr/bin/env python3
"""Reference values for the custom gadgets.

Each line of the job file is one of
  curve OUT x0 y0 x1 y1 ...       -> OUT: 256 values of the curve at x = 0..255, unclamped
  gradient OUT n r0 g0 b0 r1 g1 b1 -> OUT: n lines "r g b" of levels (start and end 0..1)
  hue OUT w h rotation ring        -> OUT: h*w lines "clear r g b" (clear 0 at an edge)
Curves: scipy CubicSpline (not-a-knot) for four or more points, numpy polyfit
for two and three; outside the points their end values.
"""
import colorsys
import math
import sys

import numpy as np
from scipy.interpolate import CubicSpline


def curve(points):
    xs = np.array(points[0::2], dtype=float)
    ys = np.array(points[1::2], dtype=float)
    v = np.arange(256, dtype=float)
    if len(xs) >= 4:
        f = CubicSpline(xs, ys, bc_type='not-a-knot')
        out = f(v)
    else:
        out = np.polyval(np.polyfit(xs, ys, len(xs) - 1), v)
    out = np.where(v <= xs[0], ys[0], out)
    out = np.where(v >= xs[-1], ys[-1], out)
    return out


def level(x):
    return int(math.floor(255.0 * x + 0.5))


def gradient(n, a, b):
    channels = [np.linspace(a[k], b[k], n) if n > 1 else np.array([a[k]]) for k in range(3)]
    return [[level(channels[k][i]) for k in range(3)] for i in range(n)]


def hue(w, h, rotation, ring):
    cx, cy = w / 2.0, h / 2.0
    outer = min(w, h) / 2.0 - 1.0
    inner = outer * (1.0 - ring / 100.0)

    def region(dx, dy):
        d = math.hypot(dx, dy)
        return 0 if d >= outer else 2 if d >= inner else 1

    rows = []
    for y in range(h):
        for x in range(w):
            regions = {region(x + ox - cx, y + oy - cy) for ox in (0.25, 0.75) for oy in (0.25, 0.75)}
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            if len(regions) != 1 or 0 in regions:
                rows.append((0, 0, 0, 0))
                continue
            angle = math.atan2(-dy, dx) % (2 * math.pi)
            d = math.hypot(dx, dy)
            if regions == {1}:
                rgb = colorsys.hsv_to_rgb(angle / (2 * math.pi), d / inner, 1.0)
            else:
                rgb = colorsys.hsv_to_rgb(((angle + rotation) % (2 * math.pi)) / (2 * math.pi), 1.0, 1.0)
            rows.append((1,) + tuple(level(c) for c in rgb))
    return rows


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        kind, out = f[0], f[1]
        with open(out, 'w') as o:
            if kind == 'curve':
                for v in curve([float(t) for t in f[2:]]):
                    o.write('%.17g\n' % v)
            elif kind == 'gradient':
                n = int(f[2])
                vals = [float(t) for t in f[3:9]]
                for r in gradient(n, vals[0:3], vals[3:6]):
                    o.write('%d %d %d\n' % tuple(r))
            elif kind == 'hue':
                for r in hue(int(f[2]), int(f[3]), float(f[4]), float(f[5])):
                    o.write('%d %d %d %d\n' % r)


main()
