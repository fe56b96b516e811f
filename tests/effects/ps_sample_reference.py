"""Nearest-sample reference for the filter host's sampling services.

Input file: int32 header (source rows, source columns, bounds top, left,
bottom, right, destination rows, destination columns, 2D flag), the source
bytes, the destination bytes, then the 16.16 coordinates. Writes the
destination after sampling: a sample inside the source bounds takes the
source byte nearest its coordinate (numpy rounding half up), others keep
their byte.
"""
import sys

import numpy as np


def main(inp, out):
    raw = open(inp, "rb").read()
    h = np.frombuffer(raw, dtype="<i4", count=9)
    sr, sc, top, left, bottom, right, dr, dc, two = (int(v) for v in h)
    at = 36
    src = np.frombuffer(raw, dtype=np.uint8, count=sr * sc, offset=at).reshape(sr, sc)
    at += sr * sc
    dst = np.frombuffer(raw, dtype=np.uint8, count=dr * dc, offset=at).reshape(dr, dc).copy()
    at += dr * dc
    n = dr * dc * (2 if two else 1)
    coords = np.frombuffer(raw, dtype="<i4", count=n, offset=at).astype(np.float64) / 65536.0
    if two:
        ys = coords[0::2].reshape(dr, dc)
        xs = coords[1::2].reshape(dr, dc)
    else:
        xs = coords.reshape(dr, dc)
        ys = np.repeat(np.arange(dr, dtype=np.float64)[:, None], dc, axis=1)
    ok = (xs >= left) & (xs <= right - 1) & (ys >= top) & (ys <= bottom - 1)
    sx = np.floor(xs + 0.5).astype(np.int64) - left
    sy = (np.floor(ys + 0.5).astype(np.int64) if two else ys.astype(np.int64)) - top
    sx = np.where(ok, sx, 0)
    sy = np.where(ok, sy, 0)
    dst = np.where(ok, src[sy, sx], dst).astype(np.uint8)
    open(out, "wb").write(dst.tobytes())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
