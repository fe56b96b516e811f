#!/usr/bin/env python3
"""Reference evaluation of the Levels and Color Shift formulas.

Each line of the job file is one of
  levels OUT v0 .. v24          -> OUT gets the red, green, blue, alpha tables (1024 bytes)
  shift IN OUT v0 .. v20        -> OUT gets the pixels of IN (A, R, G, B bytes) shifted
Levels values are five channels (RGB, red, green, blue, alpha) of Black In, Gamma,
White In, Black Out, White Out; shift values are seven colours (master, red,
yellow, green, cyan, blue, magenta) of hue (radians), saturation, lightness.
"""
import colorsys
import math
import sys

import numpy as np


def exponent(g):
    e = 2.0 * (1.0 - g)
    e = np.where(e > 1.0, e ** 3, e)
    return np.where(np.abs(e) < 1e-7, 1.0, e)


def cpow(a, b):
    # libm's pow, as the engine uses; numpy's vector pow may differ in the last bit.
    try:
        return math.pow(a, b)
    except ValueError:
        return math.nan
    except OverflowError:
        return math.inf


def step(x, v):
    bi, g, wi, bo, wo = v
    scale = 0.0 if wi == bi else 1.0 / (wi - bi)
    e = exponent(np.float64(g))
    base = (x - bi) * scale + bo
    mid = (np.array([cpow(float(t), float(1.0 / e)) for t in base]) - bo) * (wo - bo) + bo
    return np.where(x < bi, bo, np.where(x > wi, wo, mid))


def levels(values):
    v = np.array(values, dtype=np.float64).reshape(5, 5)
    x = np.arange(256, dtype=np.float64) / 255.0
    out = []
    for k in range(4):
        y = step(step(x, v[k + 1]), v[0])
        y = np.nan_to_num(np.clip(y, 0.0, 1.0), nan=0.0)
        out.append(np.floor(y * 255.0 + 0.5).astype(np.uint8))
    return np.concatenate(out).tobytes()


def shift_tables(values):
    v = np.array(values, dtype=np.float64).reshape(7, 3)
    w = v[:, 0] * 57.29577951308232
    centres = [None, 0, 60, 120, 180, 240, 300]
    hue, sat, dark, lite = [], [], [], []
    for i in range(360):
        u = i - 360 if i >= 300 else i
        a = i + 360 if i < 240 else i
        total, s, d, l = 0.0, 0.0, 0.0, 0.0
        for c in range(1, 7):
            x = u if c == 1 else a if c == 6 else i
            lo, hi = centres[c] - 60, centres[c] + 60
            r = x
            if lo <= x <= hi:
                r = (x - lo) * (1 + w[c] / 60) + lo if w[c] >= 0 else hi - (hi - x) * (1 - w[c] / 60)
                r = min(max(r, lo), hi)
            total += r - x
            if lo < x < hi:
                k = 1 - abs(centres[c] - x) / 60
                s -= k * v[c, 1]
                if v[c, 2] < 0:
                    d += k * abs(v[c, 2])
                else:
                    l += k * v[c, 2]
        h = math.fmod(i + w[0] + total, 360.0)
        if h < 0:
            h += 360.0
        if h >= 360.0:
            h = 0.0
        hue.append(h), sat.append(s), dark.append(d), lite.append(l)
    return v, hue, sat, dark, lite


def shift(values, pixels):
    v, hue, sat, dark, lite = shift_tables(values)
    out = bytearray(len(pixels))
    for p in range(0, len(pixels), 4):
        a, r, g, b = pixels[p:p + 4]
        _, s, val = colorsys.rgb_to_hsv(r, g, b)
        # The whole-degree hue index, from the hexcone formula in degrees (the
        # fraction colorsys returns can land a hair below a whole degree).
        hd = 0.0
        if s > 0:
            mx, mn = max(r, g, b), min(r, g, b)
            if mx == r:
                hd = (g - b) / (mx - mn)
            elif mx == g:
                hd = (b - r) / (mx - mn) + 2
            else:
                hd = (r - g) / (mx - mn) + 4
            hd *= 60
            if hd < 0:
                hd += 360
        j = int(hd)
        if j > 359:
            j = 359
        d = s * dark[j]
        l = val * lite[j] / 255.0
        if v[0, 2] >= 0:
            l += v[0, 2]
        else:
            d += -v[0, 2]
        rgb = colorsys.hsv_to_rgb(hue[j] / 360.0, s, val)
        grey = val * (1 - s / 2)
        res = [a]
        for c in rgb:
            c += sat[j] * (grey - c)
            c += -v[0, 1] * (grey - c)
            c -= c * d
            c += (255 - c) * l
            res.append(int(min(max(c, 0.0), 255.0)))
        out[p:p + 4] = bytes(res)
    return bytes(out)


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        if f[0] == "levels":
            open(f[1], "wb").write(levels([float(t) for t in f[2:]]))
        elif f[0] == "shift":
            open(f[2], "wb").write(shift([float(t) for t in f[3:]], open(f[1], "rb").read()))


main()
