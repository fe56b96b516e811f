#!/usr/bin/env python3
"""Independent reference blurs for the blur module tests.

Images travel as raw bytes, four a pixel in the order alpha, red, green,
blue, rows top first. Each line of the jobs file given as the only
argument is one job:

  gauss IN W H OUT SIGMA_H SIGMA_V CUTOFF
      Separable Gaussian through OpenCV's sepFilter2D with a zero border,
      colours weighted by alpha, a byte result after each direction.
  box IN W H OUT HALF_H HALF_V
  channel IN W H OUT SR SG SB SA VR VG VB VA UR UG UB
      Per-channel Gaussians (sigmas across, then down, for red, green,
      blue and alpha; taps out to 2 sigma), colours weighted by alpha,
      UR UG UB the bytes where a window holds no alpha.
      Integer box means from running sums (numpy), truncated quotients.
"""
import sys

import numpy as np


def gauss_taps(sigma, cutoff):
    s = sigma if sigma > 0.01 else 0.01
    f = 1.0 / (2.0 * s * s)
    cutoff = min(max(cutoff, 0.000001), 0.999999)
    reach = np.sqrt(-np.log(cutoff) / f)
    radius = int(np.floor(reach))
    i = np.arange(-radius, radius + 1, dtype=np.float64)
    taps = np.exp(-(i * i) * f)
    taps[radius] = 1.0
    side = taps[:radius].sum()
    return taps * (1.0 / (2.0 * side + taps[radius])), radius


def round_byte(v):
    return np.floor(v + 0.5)


def gauss_direction(img, taps, radius, horizontal):
    import cv2
    if radius == 0:
        return img
    a = img[:, :, 0].astype(np.float64)
    one = np.ones_like(a)
    kx, ky = (taps, np.array([1.0])) if horizontal else (np.array([1.0]), taps)

    def sep(x):
        return cv2.sepFilter2D(x, cv2.CV_64F, kx, ky, borderType=cv2.BORDER_CONSTANT)

    sa = sep(a)
    sk = sep(one)
    out = img.copy()
    out[:, :, 0] = np.clip(round_byte(sa / sk), 0, 255)
    has = sa > 0
    for c in (1, 2, 3):
        sc = sep(a * img[:, :, c].astype(np.float64))
        v = np.where(has, sc / np.where(has, sa, 1.0), 0.0)
        out[:, :, c] = np.where(has, np.clip(round_byte(v), 0, 255), img[:, :, c] if not horizontal else 0)
    return out


def ceil_index(v):
    return int(v) + (1 if v > 0 else 0)


def channel_taps(sigma):
    r = ceil_index(2.0 * sigma) if sigma > 0 else 0
    if r == 0:
        return np.array([1.0])
    i = np.arange(-r, r + 1, dtype=np.float64)
    taps = np.exp(-(i * i) / (2.0 * sigma * sigma))
    return taps / taps.sum()


def channel_direction(img, sigmas, undefined, horizontal):
    import cv2
    a = img[:, :, 0].astype(np.float64)
    first = a[:, :1] if horizontal else a[:1, :]
    uniform = np.all(a == first, axis=1 if horizontal else 0)
    uniform = uniform[:, None] if horizontal else uniform[None, :]
    first = np.broadcast_to(first, a.shape)
    out = img.copy()

    def sep(x, taps):
        kx, ky = (taps, np.array([1.0])) if horizontal else (np.array([1.0]), taps)
        return cv2.sepFilter2D(x, cv2.CV_64F, kx, ky, borderType=cv2.BORDER_CONSTANT)

    taps = channel_taps(sigmas[3])
    out[:, :, 0] = np.clip(round_byte(sep(a, taps) / sep(np.ones_like(a), taps)), 0, 255)
    for c in (1, 2, 3):
        taps = channel_taps(sigmas[c - 1])
        sp = sep(a * img[:, :, c].astype(np.float64), taps)
        sq = sep(a, taps)
        v = np.clip(round_byte(sp / np.where(sq > 0, sq, 1.0)), 0, 255)
        v = np.where(sq > 0, v, undefined[c - 1])
        out[:, :, c] = np.where(uniform, np.where(first > 0, v, 0), v)
    return out


def box_direction(img, half, horizontal, keep):
    if half == 0:
        return img
    work = img if horizontal else img.transpose(1, 0, 2)
    keep_w = keep if horizontal else keep.transpose(1, 0, 2)
    h, n, _ = work.shape
    a = work[:, :, 0].astype(np.int64)
    vals = [a] + [a * work[:, :, c].astype(np.int64) for c in (1, 2, 3)]
    j = np.arange(n)
    lo = np.maximum(0, j - half)
    hi = np.minimum(n - 1, j + half)
    count = (hi - lo + 1)[None, :]
    sums = []
    for v in vals:
        s = np.concatenate([np.zeros((h, 1), np.int64), np.cumsum(v, axis=1)], axis=1)
        sums.append(s[:, hi + 1] - s[:, lo])
    out = keep_w.copy()
    out[:, :, 0] = sums[0] // count
    has = sums[0] > 0
    for c in (1, 2, 3):
        q = sums[c] // np.where(has, sums[0], 1)
        out[:, :, c] = np.where(has, q, keep_w[:, :, c])
    return out if horizontal else out.transpose(1, 0, 2)


def run(argv):
    mode, path, w, h, out_path = argv[0], argv[1], int(argv[2]), int(argv[3]), argv[4]
    img = np.fromfile(path, dtype=np.uint8).reshape(h, w, 4)
    if mode == "gauss":
        sigma_h, sigma_v, cutoff = float(argv[5]), float(argv[6]), float(argv[7])
        th, rh = gauss_taps(sigma_h, cutoff)
        tv, rv = gauss_taps(sigma_v, cutoff)
        # The row pass writes a fresh destination; the column pass works in place.
        res = gauss_direction(img, th, rh, True)
        res = gauss_direction(res, tv, rv, False)
    elif mode == "channel":
        nums = [float(x) for x in argv[5:16]]
        res = channel_direction(img, nums[0:4], nums[8:11], True)
        res = channel_direction(res, nums[4:8], nums[8:11], False)
    elif mode == "box":
        half_h, half_v = int(argv[5]), int(argv[6])
        zero = np.zeros_like(img)
        res = box_direction(img, half_h, True, zero) if half_h else img
        res = box_direction(res, half_v, False, res)
    else:
        sys.exit("unknown mode " + mode)
    res.astype(np.uint8).tofile(out_path)


def main():
    jobs = sys.argv[1]
    try:
        import cv2  # noqa: F401
    except ImportError:
        # Tells the test to skip rather than fail where OpenCV is missing.
        open(jobs + ".unavailable", "w").close()
        return
    with open(jobs) as f:
        for line in f:
            if line.strip():
                run(line.split())


if __name__ == "__main__":
    main()
