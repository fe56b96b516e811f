#!/usr/bin/env python3
"""Brush strokes painted from their definition, dab by dab.

stdin: {"width", "height", "before": [A, R, G, B bytes of the frame before
        the stroke, row after row], "stamp": {"w", "h", "bytes"} (the tip's
        mask), "anchor": [x, y] (16.16), "spacing" (16.16), "subpixel": bool
        (tip flag 1: no rounding of the position), "samples": [[x, y,
        pressure 0..1], ...] in frame pixels (two or more), "closed": bool, "mode": 1 Paint,
        4 Brightness or 36 Smear, "pressureUse": bits (1 colour, 2 opacity,
        4 strength; size is not modelled), "fore", "back": [r, g, b],
        "strength", "opacity"}
stdout: {"frame": [A, R, G, B bytes after the stroke]}

The walker steps one pixel along the major axis, the end point excluded
(the next segment starts there). Paint and Brightness merge every dab into
an 8-bit stroke buffer (screen) and, with pen pressure, a pressure buffer,
and then apply the buffer once; Smear paints each dab at once, pulling the
pixels from where the previous dab lay.
"""
import json
import math
import sys

import numpy as np

NONE = None


def trunc(v):
    return int(math.trunc(v))


def unit_to_byte(v):
    s = v * 255.0 + 0.5
    if not s > 0.0:
        return 0
    if s >= 255.0:
        return 255
    return int(s)


def scaled_to_byte(s):
    s += 0.5
    if not s > 0.0:
        return 0
    if s >= 255.0:
        return 255
    return int(s)


def walk(x0, y0, x1, y1, p0, p1):
    if x0 == x1 and y0 == y1:
        yield x0, y0, p0
        return
    along_y = abs(y0 - y1) > abs(x0 - x1)
    u0, u1 = (y0, y1) if along_y else (x0, x1)
    m0, m1 = (x0, x1) if along_y else (y0, y1)
    d = u1 - u0
    slope, pslope = (m1 - m0) / d, (p1 - p0) / d
    u = u0
    while True:
        if u1 < u0 and not u > u1:
            break
        minor = m0 + (u - u0) * slope
        p = p0 + (u - u0) * pslope
        yield (minor, u, p) if along_y else (u, minor, p)
        if u1 < u0:
            u -= 1.0
        else:
            u += 1.0
            if not u < u1:
                break


class Painter:
    def __init__(self, q):
        self.w, self.h = q["width"], q["height"]
        self.before = np.array(q["before"], dtype=np.int64).reshape(self.h, self.w, 4)
        self.work = self.before.copy()
        st = q["stamp"]
        self.sw, self.sh = st["w"], st["h"]
        self.stamp = np.array(st["bytes"], dtype=np.int64).reshape(self.sh, self.sw)
        self.ax, self.ay = q["anchor"]
        self.spacing = q["spacing"]
        self.subpixel = q["subpixel"]
        self.mode = q["mode"]
        self.use = q["pressureUse"]
        self.fore, self.back = q["fore"], q["back"]
        self.strength, self.opacity = q["strength"], q["opacity"]
        self.stroke = np.zeros((self.h, self.w), dtype=np.int64)
        self.pressure = np.zeros((self.h, self.w), dtype=np.int64)
        self.last = NONE
        self.immediate = self.mode == 36

    def m(self, x, y):
        return 0 if x < 0 or y < 0 else int(self.stamp[y, x])

    def place(self, x, y):
        px = x - (self.sw - 1) * self.ax / 65536.0
        py = y - (self.sh - 1) * self.ay / 65536.0
        if not self.subpixel:
            px, py = math.floor(px + 0.5), math.floor(py + 0.5)
        ix, iy = math.floor(px), math.floor(py)
        fx = trunc((px if px >= 0 else px - ix) * 65536) & 0xFFFF
        fy = trunc((py if py >= 0 else py - iy) * 65536) & 0xFFFF
        if self.last is not NONE:
            if self.immediate:
                t = 1
            else:
                s = (min(self.sw, self.sh) * self.spacing + 0x8000) >> 16
                t = s * s
            dx, dy = ix - self.last[0], iy - self.last[1]
            if dx * dx + dy * dy < t:
                return None
        return ix, iy, fx, fy

    def pixels(self, ix, iy):
        for sy in range(self.sh):
            for sx in range(self.sw):
                x, y = ix + sx, iy + sy
                if 0 <= x < self.w and 0 <= y < self.h:
                    yield sx, sy, x, y

    # Buffered dabs: screen merging into the stroke and pressure buffers.
    def stamp_dab(self, x, y, p):
        at = self.place(x, y)
        if at is None:
            return
        ix, iy, fx, fy = at
        self.last = (ix, iy)
        kernel = 0
        if self.use & 7:
            kernel = 2 if self.use & 6 else 1
        P = trunc(min(max(p, 0.0), 1.0) * 255)
        U, V = fx / 65536.0, fy / 65536.0
        w = [trunc((1 - U) * (1 - V) * 65536), trunc(U * (1 - V) * 65536),
             trunc(V * (1 - U) * 65536), trunc(U * V * 65536)]
        sub = fx != 0 or fy != 0
        for sx, sy, fxp, fyp in self.pixels(ix, iy):
            if sub:
                v = (w[0] * self.m(sx, sy) + w[1] * self.m(sx - 1, sy) + w[2] * self.m(sx, sy - 1)
                     + w[3] * self.m(sx - 1, sy - 1)) >> 16
            else:
                v = self.m(sx, sy)
            d = int(self.stroke[fyp, fxp])
            qq = int(self.pressure[fyp, fxp])
            self.stroke[fyp, fxp] = (d * (255 - v) + 256 * v + 255) >> 8
            if kernel == 1:
                self.pressure[fyp, fxp] = (v * P + d * qq) // (v + d) if v + d else 0
            elif kernel == 2:
                l = (P * v + 255) >> 8
                self.pressure[fyp, fxp] = l + qq - ((qq * l + 255) >> 8)

    def weight(self, coverage):
        w = coverage * self.opacity
        if not w > 0.0:
            return 0.0
        return 1.0 if w > 1.0 else w

    def write(self, x, y, rgb, coverage, keep_alpha):
        w = self.weight(coverage)
        if w == 0.0:
            return
        b = self.before[y, x]
        if keep_alpha and b[0] == 0:
            return
        a = b[0] / 255.0
        a1 = a * (1.0 - w)
        alpha = w + a1
        out = self.work[y, x]
        for i in range(3):
            out[1 + i] = scaled_to_byte(255.0 / alpha * (w * rgb[i] + a1 * (b[1 + i] / 255.0)))
        out[0] = b[0] if keep_alpha else unit_to_byte(alpha)

    def apply(self):
        for y in range(self.h):
            for x in range(self.w):
                d = int(self.stroke[y, x])
                if not d:
                    continue
                rgb = list(self.fore)
                coverage = d / 255.0
                strength = self.strength
                if self.use & 7:
                    r = int(self.pressure[y, x]) / 255.0
                    if self.use & 4:
                        strength = r * self.strength
                    if self.use & 2:
                        coverage *= r
                    if self.use & 1:
                        rgb = [r * self.fore[i] + (1 - r) * self.back[i] for i in range(3)]
                if self.mode == 1:
                    self.write(x, y, rgb, coverage, False)
                else:  # Brightness of the image before the stroke
                    dd = strength - 0.5
                    c = [self.before[y, x][1 + i] / 255.0 for i in range(3)]
                    out = [min(1.0, c[i] + dd) if dd > 0.0 else max(0.0, c[i] + dd) for i in range(3)]
                    self.write(x, y, out, coverage, True)

    # Immediate dabs: Smear.
    def paint_dab(self, x, y, p):
        at = self.place(x, y)
        if at is None:
            return
        ix, iy, fx, fy = at
        U, V = fx / 65536.0, fy / 65536.0
        w = [(1 - U) * (1 - V), U * (1 - V), V * (1 - U), U * V]
        sub = fx != 0 or fy != 0
        painted = False
        for sx, sy, x, y in self.pixels(ix, iy):
            painted = True
            if sub:
                a = (w[0] * self.m(sx, sy) + w[1] * self.m(sx - 1, sy) + w[2] * self.m(sx, sy - 1)
                     + w[3] * self.m(sx - 1, sy - 1)) / 255.0
            else:
                a = self.m(sx, sy) / 255.0
            d = int(self.stroke[y, x])
            if a <= 0.0:
                continue
            cov = 1.0 - (1.0 - d / 255.0) * (1.0 - a)
            self.stroke[y, x] = min(max(trunc(cov * 255.0), 0), 255)
            self.smear(x, y, ix, iy, cov)
        if painted:
            self.last = (ix, iy)

    def smear(self, x, y, cx, cy, coverage):
        if self.last is NONE:
            return
        sx, sy = x - cx + self.last[0], y - cy + self.last[1]
        if sx < 0 or sy < 0 or sx >= self.w or sy >= self.h:
            return
        src = [self.work[sy, sx][i] / 255.0 for i in (1, 2, 3, 0)]
        own = [self.work[y, x][i] / 255.0 for i in (1, 2, 3, 0)]
        h = self.strength / 2
        if own[3] == 0.0:
            out = src
            coverage *= h
        else:
            u = src[3] * h
            a1 = own[3] - u * own[3]
            out = [(u * src[i] + a1 * own[i]) / (a1 + u) for i in range(3)]
            out.append((1.0 - h) * own[3] + u)
        w = self.weight(coverage)
        if w == 0.0:
            return
        b = self.before[y, x]
        a = b[0] / 255.0
        a1 = a * (1.0 - w)
        work = self.work[y, x]
        for i in range(3):
            work[1 + i] = scaled_to_byte(255.0 / (w + a1) * (w * out[i] + a1 * (b[1 + i] / 255.0)))
        work[0] = unit_to_byte(w * out[3] + a1)


def main():
    q = json.load(sys.stdin)
    painter = Painter(q)
    samples = q["samples"]
    dab = painter.paint_dab if painter.immediate else painter.stamp_dab
    segments = list(zip(samples, samples[1:]))
    if q["closed"]:
        segments.append((samples[-1], samples[0]))
    for (x0, y0, p0), (x1, y1, p1) in segments:
        for x, y, p in walk(x0, y0, x1, y1, p0, p1):
            dab(x, y, p)
    if not painter.immediate:
        painter.apply()
    json.dump({"frame": [int(v) for v in painter.work.reshape(-1)]}, sys.stdout)


if __name__ == "__main__":
    main()
