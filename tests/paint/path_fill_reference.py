#!/usr/bin/env python3
"""Independent references for the scan filler and path shapes.

Reads a JSON request on stdin and writes a JSON answer on stdout:
  {"mode": "area", "contours": [[[x, y], ...], ...]}
      -> {"area": even-odd area of the closed contours, integrated exactly
          slab by slab between every vertex and crossing height}
  {"mode": "crossing", "contours": ..., "width": w, "height": h}
      -> {"rows": ["0101...", ...]}: pixel (x, y) is inside when an odd
          number of edges cross row y (edges half-open in y) strictly left
          of x + 0.5
  {"mode": "cubic", "curves": [{"p": [x, y], "c1": .., "c2": .., "q": ..,
          "points": [[t, x, y], ...]}]}
      -> {"error": the largest distance of a point from B(t)}
  {"mode": "coverage", "contours": ..., "pixels": [[x, y], ...]}
      -> {"coverage": [even-odd coverage of each pixel x 255, by 64 x 64
          samples at sample centres]}
  {"mode": "bounds", "curves": [[p, c1, c2, q], ...]}
      -> {"bounds": [[xmin, ymin, xmax, ymax], ...]} from fontTools' BoundsPen
"""
import json
import sys

import numpy as np


def edges_of(contours):
    out = []
    for c in contours:
        n = len(c)
        for i in range(n):
            out.append((c[i], c[(i + 1) % n]))
    return out


def length_at(edges, y):
    xs = []
    for (a, b) in edges:
        (x0, y0), (x1, y1) = a, b
        if y0 == y1:
            continue
        lo, hi = min(y0, y1), max(y0, y1)
        if lo <= y < hi:
            xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
    xs.sort()
    return sum(xs[i + 1] - xs[i] for i in range(0, len(xs) - 1, 2))


def area(contours):
    edges = edges_of(contours)
    ys = set()
    for (a, b) in edges:
        ys.add(a[1])
        ys.add(b[1])
    # Heights where two edges cross.
    for i in range(len(edges)):
        (ax0, ay0), (ax1, ay1) = edges[i]
        for j in range(i + 1, len(edges)):
            (bx0, by0), (bx1, by1) = edges[j]
            d = (ax1 - ax0) * (by1 - by0) - (ay1 - ay0) * (bx1 - bx0)
            if d == 0:
                continue
            t = ((bx0 - ax0) * (by1 - by0) - (by0 - ay0) * (bx1 - bx0)) / d
            u = ((bx0 - ax0) * (ay1 - ay0) - (by0 - ay0) * (ax1 - ax0)) / d
            if 0 <= t <= 1 and 0 <= u <= 1:
                ys.add(ay0 + t * (ay1 - ay0))
    ys = sorted(ys)
    total = 0.0
    for y0, y1 in zip(ys, ys[1:]):
        if y1 > y0:
            # Lengths are linear inside a slab: the midpoint rule is exact.
            total += (y1 - y0) * length_at(edges, (y0 + y1) / 2)
    return total


def crossing(contours, w, h):
    edges = edges_of(contours)
    rows = []
    for y in range(h):
        xs = []
        for (a, b) in edges:
            (x0, y0), (x1, y1) = a, b
            if y0 == y1:
                continue
            lo, hi = min(y0, y1), max(y0, y1)
            if lo <= y < hi:
                xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
        xs = np.array(xs)
        row = []
        for x in range(w):
            row.append('1' if int(np.sum(xs < x + 0.5)) % 2 else '0')
        rows.append(''.join(row))
    return rows


def coverage(contours, pixels, n=64):
    edges = [(a, b) for (a, b) in edges_of(contours) if a[1] != b[1]]
    out = []
    for px, py in pixels:
        xs_s = px + (np.arange(n) + 0.5) / n
        inside = 0
        for j in range(n):
            y = py + (j + 0.5) / n
            xs = []
            for (a, b) in edges:
                (x0, y0), (x1, y1) = a, b
                if min(y0, y1) <= y < max(y0, y1):
                    xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
            xs = np.array(xs)
            inside += int(np.sum(np.sum(xs[None, :] < xs_s[:, None], axis=1) % 2))
        out.append(255.0 * inside / (n * n))
    return out


def cubic(curves):
    worst = 0.0
    for c in curves:
        p, c1, c2, q = (np.array(c[k], dtype=float) for k in ("p", "c1", "c2", "q"))
        for t, x, y in c["points"]:
            b = (1 - t) ** 3 * p + 3 * (1 - t) ** 2 * t * c1 + 3 * (1 - t) * t * t * c2 + t ** 3 * q
            worst = max(worst, float(np.hypot(b[0] - x, b[1] - y)))
    return worst


def bounds(curves):
    from fontTools.pens.boundsPen import BoundsPen
    out = []
    for p, c1, c2, q in curves:
        pen = BoundsPen(None)
        pen.moveTo(tuple(p))
        pen.curveTo(tuple(c1), tuple(c2), tuple(q))
        pen.endPath()
        out.append(list(pen.bounds))
    return out


def main():
    req = json.load(sys.stdin)
    mode = req["mode"]
    if mode == "area":
        ans = {"area": area(req["contours"])}
    elif mode == "crossing":
        ans = {"rows": crossing(req["contours"], req["width"], req["height"])}
    elif mode == "coverage":
        ans = {"coverage": coverage(req["contours"], req["pixels"])}
    elif mode == "cubic":
        ans = {"error": cubic(req["curves"])}
    elif mode == "bounds":
        ans = {"bounds": bounds(req["curves"])}
    else:
        sys.exit("unknown mode")
    json.dump(ans, sys.stdout)


if __name__ == "__main__":
    main()
