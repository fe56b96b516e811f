#!/usr/bin/env python3
"""Clone painting evaluated with scipy: the clone cache sampled bilinearly
(map_coordinates, order 1) as premultiplied RGBA divided by its alpha, at
each pixel plus an offset, painted over the plate with the sample's alpha
as coverage.

  clone_reference.py cache.raw plate.raw spec.json out.raw
Raw files hold A, R, G, B bytes row by row; spec: cache and frame sizes and
the offset (dx, dy) added to every pixel position.
"""
import json
import sys

import numpy as np
from scipy.ndimage import map_coordinates


def main():
    cache_path, plate_path, spec_path, out_path = sys.argv[1:5]
    spec = json.load(open(spec_path))
    cw, ch, w, h = spec["cw"], spec["ch"], spec["w"], spec["h"]
    cache = np.fromfile(cache_path, np.uint8).reshape(ch, cw, 4).astype(np.float64) / 255.0
    plate = np.fromfile(plate_path, np.uint8).reshape(h, w, 4).astype(np.float64) / 255.0
    alpha = cache[:, :, 0]
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    coords = [ys + spec["dy"], xs + spec["dx"]]
    A = map_coordinates(alpha, coords, order=1, mode="grid-constant", cval=0.0)
    out = np.empty((h, w, 4))
    out[:, :, 0] = plate[:, :, 0]
    for c in range(1, 4):
        P = map_coordinates(cache[:, :, c] * alpha, coords, order=1, mode="grid-constant", cval=0.0)
        colour = np.divide(P, A, out=np.zeros_like(P), where=A > 0)
        out[:, :, c] = plate[:, :, c] + (colour - plate[:, :, c]) * A
    np.floor(out * 255.0 + 0.5).clip(0, 255).astype(np.uint8).tofile(out_path)


if __name__ == "__main__":
    main()
