#!/usr/bin/env python3
"""Brush tips evaluated from their definition with numpy.

stdin, by "mode":
  "stamp" (the default): {"size", "aspect", "angle", "pa", "W", "H",
      "ellipse": bool, "profile": [[x, y], ...] (linear segments),
      "opacity": 16.16 or null, "pixels": [[col, row], ...]}
      -> {"bytes": [...]} the stamp bytes of the listed pixels, each wholly
      inside the outline (coverage 1): table[trunc(r * 255)] with the table
      sampled from the profile at t = 0, 0.002, ..., 1.
  "table": {"points": [[kind, x, y, inX, inY, outX, outY], ...],
      "flags": clamp bits (2 x, 4 y), "xMin", "xMax", "yMin", "yMax"}
      -> {"table": [256 entries]} from zeros: linear (kind 1) and Hermite
      (kind 6) segments sampled 501 times, index and value clamped to 0..255.
  "rescale": {"mask": [[row bytes], ...] (maskHeight rows of maskWidth),
      "scale": S 16.16, "phaseX", "phaseY": 16.16}
      -> {"width", "height", "values": [rows of doubles]}: the exact area
      average of the stamp (its last row and column left out) shifted by
      the phase, over output pixels of 65536 / S input pixels each.
"""
import json
import sys

import numpy as np


def table_of(profile, opacity):
    table = np.zeros(256, dtype=np.int64)
    for (px, py), (qx, qy) in zip(profile, profile[1:]):
        for i in range(501):
            t = i * 0.002
            x = px + (qx - px) * t
            y = py + (qy - py) * t
            idx = min(max(int(np.trunc(x * 255)), 0), 255)
            table[idx] = min(max(int(np.trunc(y * 255)), 0), 255)
    if opacity is not None:
        table = (opacity * table) >> 16
    return table


def hermite_table(q):
    pts = q["points"]
    flags = q.get("flags", 0)
    table = np.zeros(256, dtype=np.int64)
    for i in range(len(pts) - 1):
        P, Q = pts[i], pts[i + 1]
        R = pts[i - 1] if i > 0 else P
        N = pts[i + 2] if i + 2 < len(pts) else Q
        kind = Q[0]
        if kind not in (1, 6):
            continue
        for k in range(501):
            t = k * 0.002
            v = []
            for axis in (0, 1):
                p, qq = P[1 + axis], Q[1 + axis]
                if kind == 1:
                    v.append(p + (qq - p) * t)
                    continue
                t0 = P[5 + axis] + (qq - R[1 + axis]) / 2
                t1 = Q[3 + axis] + (N[1 + axis] - p) / 2
                v.append(p + t0 * t + (3 * (qq - p) - 2 * t0 - t1) * t * t
                         + (2 * (p - qq) + t0 + t1) * t * t * t)
            x, y = v
            if flags & 2:
                x = min(max(x, q["xMin"]), q["xMax"])
            if flags & 4:
                y = min(max(y, q["yMin"]), q["yMax"])
            idx = min(max(int(np.trunc(x * 255)), 0), 255)
            table[idx] = min(max(int(np.trunc(y * 255)), 0), 255)
    return {"table": [int(e) for e in table]}


def overlap_matrix(count, scale, phase):
    """Lengths (in input pixels) of input pixel j inside output pixel i."""
    s = scale / 65536.0
    step = (1 << 32) // scale          # output pixel, in 1/65536 input pixels
    shift = (phase << 16) // scale     # the zero pixel before the input
    total = shift + count * 65536
    n = -(-total // step)
    m = np.zeros((n, count))
    for i in range(n):
        a, b = i * step - shift, (i + 1) * step - shift
        for j in range(count):
            lo, hi = max(a, j * 65536), min(b, (j + 1) * 65536)
            if hi > lo:
                m[i, j] = (hi - lo) / 65536.0
    return m * s


def rescale(q):
    mask = np.array(q["mask"], dtype=np.float64)[:-1, :-1]
    ay = overlap_matrix(mask.shape[0], q["scale"], q["phaseY"])
    ax = overlap_matrix(mask.shape[1], q["scale"], q["phaseX"])
    out = np.minimum(ay @ mask @ ax.T, 255.0)
    return {"width": ax.shape[0], "height": ay.shape[0], "values": out.tolist()}


def main():
    q = json.load(sys.stdin)
    mode = q.get("mode", "stamp")
    if mode == "table":
        json.dump(hermite_table(q), sys.stdout)
        return
    if mode == "rescale":
        json.dump(rescale(q), sys.stdout)
        return
    table = table_of(q["profile"], q.get("opacity"))
    c, s, pa = np.cos(q["angle"]), np.sin(-q["angle"]), q["pa"]
    a = q["size"] / 2 / pa
    b = q["aspect"] * q["size"] / 2
    out = []
    for col, row in q["pixels"]:
        dx = col + 0.5 - q["W"] / 2
        dy = row + 0.5 - q["H"] / 2
        u = dx * c + dy * s / pa
        v = dy * c - dx * s * pa
        if q["ellipse"]:
            r = np.sqrt(u * u * b * b + v * v * a * a) / (a * b)
        else:
            r = max(abs(u) / a, abs(v) / b)
        idx = min(int(np.trunc(r * 255)), 255)
        out.append(int(table[idx]))
    json.dump({"bytes": out}, sys.stdout)


if __name__ == "__main__":
    main()
