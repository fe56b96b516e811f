#!/usr/bin/env python3
"""Soft brush stamps evaluated from their definition with numpy.

stdin: {"size", "aspect", "angle", "pa", "W", "H", "ellipse": bool,
        "profile": [[x, y], ...] (linear segments), "opacity": 16.16 or
        null, "pixels": [[col, row], ...]}
stdout: {"bytes": [...]} the stamp bytes of the listed pixels, each wholly
inside the outline (coverage 1): table[trunc(r * 255)] with the table
sampled from the profile at t = 0, 0.002, ..., 1.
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


def main():
    q = json.load(sys.stdin)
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
