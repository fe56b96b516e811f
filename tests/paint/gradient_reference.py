#!/usr/bin/env python3
"""Independent evaluation of gradient ramps (numpy) and of the four gradient
geometries per pixel (plain float maths), for the gradient tests.

  gradient_reference.py ramp      < spec.json  -> 4096 hex bytes: alpha, blue, green, red
  gradient_reference.py geometry  < spec.json  -> one ramp index per pixel, row by row
"""
import json
import math
import sys

import numpy as np

TWO_PI = 6.283185307179586
INV_TWO_PI = 0.15915494309189535


def entry(position):
    v = 1024.0 * position
    if not v > 0:
        return 0
    return 1024 if v >= 1024.0 else int(v)


def to_bytes(values):
    v = np.nan_to_num(values, nan=0.0)
    return np.clip(np.trunc(np.clip(v, 0.0, 255.0)), 0, 255).astype(np.uint8)


def tables(keys, channels, lead_round):
    out = np.zeros((channels, 1024), np.uint8)
    first = keys[0]
    lead = entry(first["pos"])
    if first["pos"] != 0 and lead > 0:
        for ch in range(channels):
            out[ch, :lead] = to_bytes(np.array([lead_round + 255.0 * first["v"][ch]]))[0]
    for i, k in enumerate(keys):
        n = keys[i + 1] if i + 1 < len(keys) else k
        f = entry(k["pos"])
        e = 1024 if n is k else entry(n["pos"])
        if e <= f:
            continue
        step = 1.0 / (e - f)
        s = np.add.accumulate(np.concatenate([[0.0], np.full(e - f - 1, step)]))
        t2, t1 = k["t2"], n["t1"]
        P = 1.0 - t2 + 2.0 * t1
        O = 1.0 - t1 + 2.0 * t2
        Q = O + P - 2.0
        R = 3.0 - 2.0 * P - O
        j = s * (P + s * (R + Q * s))
        for ch in range(channels):
            out[ch, f:e] = to_bytes(0.5 + 255.0 * (j * n["v"][ch] + (1.0 - j) * k["v"][ch]))
    return out


def ramp(spec):
    fore = spec["fore"]
    if spec["color"]:
        rgb = tables(spec["color"], 3, 0.5)
    else:
        rgb = np.stack([np.full(1024, to_bytes(np.array([255.0 * fore[c]]))[0], np.uint8) for c in range(3)])
    alpha = tables(spec["opacity"], 1, 0.0)[0] if spec["opacity"] else np.full(1024, 255, np.uint8)
    return np.concatenate([alpha, rgb[2], rgb[1], rgb[0]])


def angle_from_vector(dx, dy, aspect):
    if dx == 0:
        return 1.5708 if dy < 0 else 4.71239
    a = math.atan(math.fabs(dy / (aspect * dx)))
    if dx > 0:
        return 6.283185 - a if dy > 0 else a
    return 3.14159 + a if dy >= 0 else 3.14159 - a


def clamp_int32(v):
    if v != v:
        return 0
    if v >= 2147483647.0:
        return 2147483647
    if v <= -2147483648.0:
        return -2147483648
    return int(v)


def ramp_index(v):
    if not v > 0:
        return 0
    return 1023 if v >= 1023.0 else int(v)


def geometry(spec):
    kind, pa, angle = spec["type"], spec["aspect"], spec["angle"]
    sx, sy = spec["start"]
    ex, ey = spec["end"]
    dx, dy = ex - sx, ey - sy
    theta = angle_from_vector(dx, dy, pa)
    D, E = math.cos(theta), math.sin(theta)
    out = []
    if kind == 0:
        lsq = dx * dx + dy * dy
        g = 1.0 / math.sqrt(lsq) if lsq > 0 else 0.0
        cx = clamp_int32(65536.0 * g * D)
        cy = clamp_int32(-65536.0 * g * E / pa)
        c0 = clamp_int32(65536.0 * (sy * g * E / pa - sx * g * D))
    elif kind == 1:
        c, s = math.cos(angle), math.sin(angle)
        Lr, Ir = math.fabs(dx * c - dy * s / pa), math.fabs(dx * pa * s + dy * c)
        scale = 1024.0 / (Ir * Lr) if Ir != 0 and Lr != 0 else 0.0
        ax, bx = c * Ir, -s * Ir / pa
        kx = -sx * ax - sy * bx
        ay, by = pa * s * Lr, c * Lr
        ky = -sx * ay - sy * by
    else:
        ax, bx, ay, by = D, -E / pa, E * pa, D
        kx = -sx * D - sy * bx
        ky = -sx * ay - sy * D
        scale = 0.0
        if kind == 3:
            X, Y = ax * ex + bx * ey + kx, ay * ex + by * ey + ky
            K = math.sqrt(X * X + Y * Y)
            scale = TWO_PI / K if K != 0 else 0.0
    for y in range(spec["height"]):
        for x in range(spec["width"]):
            if kind == 0:
                v = x * cx + y * cy + c0 + 32
                out.append(0 if v < 0 else min(v >> 6, 1023))
                continue
            X = ax * x + bx * y + kx
            Y = ay * x + by * y + ky
            if kind == 1:
                out.append(ramp_index(math.sqrt(X * X + Y * Y) * scale))
            elif kind == 2:
                out.append(ramp_index(angle_from_vector(X, Y, pa) * 1023.0 * INV_TWO_PI))
            else:
                Yp = Y / pa
                u = math.sqrt(X * X + Yp * Yp) * scale + angle_from_vector(X, Y, pa)
                while u > TWO_PI:
                    u -= TWO_PI
                out.append(ramp_index(u * 1023.0 * INV_TWO_PI))
    if kind == 0 and pa == 1.0 and dx * dx + dy * dy > 0:
        # The 16.16 index stays within one entry of the exact projection,
        # plus what the truncated coefficients lose: up to one unit of 1/64
        # entry for each of x, y and the constant.
        lsq = dx * dx + dy * dy
        for y in range(spec["height"]):
            for x in range(spec["width"]):
                t = ((x - sx) * dx + (y - sy) * dy) / lsq
                slack = 1.0 + (x + y + 1) / 64.0
                if 0 < 1024 * t < 1023 and abs(out[y * spec["width"] + x] - 1024 * t) > slack:
                    sys.exit("linear index %d at (%d, %d) is not within one entry of %f" %
                             (out[y * spec["width"] + x], x, y, 1024 * t))
    return out


def main():
    spec = json.load(sys.stdin)
    if sys.argv[1] == "ramp":
        print(bytes(ramp(spec)).hex())
    else:
        print(" ".join(str(i) for i in geometry(spec)))


if __name__ == "__main__":
    main()
