#!/usr/bin/env python3
"""Independent references for the filter and geometry module tests.

Images travel as raw bytes, four a pixel in the order alpha, red, green,
blue, rows top first. Each line of the jobs file given as the only argument
is one job, "MODE IN W H OUT numbers...":

  erode|dilate|open|close RH RV   OpenCV morphology, (2RV+1) x (2RH+1) box
  median R                        OpenCV medianBlur per channel, ksize 2R+1
  oil RX RY                       scipy generic_filter: the most frequent
                                  value (lowest of ties), padding ignored
  flip H V                        numpy flip
  shift DX DY MODE                integer shift: 1 edge pad, 2 roll, 3 zeros;
                                  pixels with alpha 0 become all zero
  bilinear DX DY MODE             the alpha-weighted bilinear blend of the
                                  four pixels round each origin, in numpy
  mosaic CX CY                    integer cell means, rows then columns
  compound A R G B CHANNEL RX RY  box blur of radius v x R, v the channel
                                  value of a flat layer (colorsys), from
                                  numpy summed areas
  area OW OH                      OpenCV resize INTER_AREA to OW x OH
  crop OW OH SX SY SW SH OX OY    output (x, y) = source (x + OX, y + OY)
                                  inside the source rectangle, else alpha 0
  tile OW OH SX SY SW SH OX OY    output (x, y) = source rectangle pixel
                                  ((x + OX) mod SW, (y + OY) mod SH)
"""
import colorsys
import sys

import numpy as np


def morph(img, op, rh, rv):
    import cv2
    kernel = np.ones((2 * rv + 1, 2 * rh + 1), np.uint8)
    if op == "erode":
        return cv2.erode(img, kernel)
    if op == "dilate":
        return cv2.dilate(img, kernel)
    kind = cv2.MORPH_OPEN if op == "open" else cv2.MORPH_CLOSE
    return cv2.morphologyEx(img, kind, kernel)


def median(img, r):
    import cv2
    out = np.empty_like(img)
    for c in range(4):
        out[:, :, c] = cv2.medianBlur(np.ascontiguousarray(img[:, :, c]), 2 * r + 1)
    return out


def oil(img, rx, ry):
    from scipy.ndimage import generic_filter

    def mode(values):
        v = values[values >= 0].astype(np.int64)
        return np.bincount(v, minlength=256).argmax()

    out = np.empty_like(img)
    for c in range(4):
        ch = img[:, :, c].astype(np.float64)
        out[:, :, c] = generic_filter(ch, mode, size=(2 * ry + 1, 2 * rx + 1), mode="constant", cval=-1.0)
    return out


def shift(img, dx, dy, mode):
    h, w = img.shape[:2]
    if mode == 1:
        pad = np.pad(img, ((abs(dy), abs(dy)), (abs(dx), abs(dx)), (0, 0)), mode="edge")
        out = pad[abs(dy) - dy:abs(dy) - dy + h, abs(dx) - dx:abs(dx) - dx + w]
    elif mode == 2:
        out = np.roll(img, (dy, dx), axis=(0, 1))
    else:
        out = np.zeros_like(img)
        ys, yd = (0, dy) if dy >= 0 else (-dy, 0)
        xs, xd = (0, dx) if dx >= 0 else (-dx, 0)
        hh, ww = h - abs(dy), w - abs(dx)
        if hh > 0 and ww > 0:
            out[yd:yd + hh, xd:xd + ww] = img[ys:ys + hh, xs:xs + ww]
    out = out.copy()
    out[out[:, :, 0] == 0] = 0
    return out


def bilinear(img, dx, dy, mode):
    h, w = img.shape[:2]
    fdx, fdy = np.floor(dx), np.floor(dy)
    fx, fy = min(max(dx - fdx, 0.0), 1.0), min(max(dy - fdy, 0.0), 1.0)
    w00, w10, w01, w11 = fx * fy, (1 - fx) * fy, fx * (1 - fy), (1 - fx) * (1 - fy)

    def pair(p0, n):
        if mode == 1:
            low, high = p0 < 0, p0 >= n - 1
            p0 = np.where(low, 0, np.where(high, n - 1, p0))
            return p0, np.where(low, 0, np.where(high, n - 1, p0 + 1))
        if mode == 2:
            p0 = np.mod(p0, n)
            return p0, np.where(p0 == n - 1, 0, p0 + 1)
        return p0, p0 + 1

    u = np.arange(w)
    v = np.arange(h)
    c0, c1 = pair(u - int(fdx) - 1, w)
    r0, r1 = pair(v - int(fdy) - 1, h)
    pad = np.zeros((h + 2, w + 2, 4), np.float64)
    pad[1:-1, 1:-1] = img

    def take(r, c):
        rr = np.clip(r, -1, h) + 1
        cc = np.clip(c, -1, w) + 1
        return pad[rr[:, None], cc[None, :]]

    p00, p10, p01, p11 = take(r0, c0), take(r0, c1), take(r1, c0), take(r1, c1)
    a00, a10, a01, a11 = w00 * p00[..., 0], w10 * p10[..., 0], w01 * p01[..., 0], w11 * p11[..., 0]
    m = a00 + a10 + a01 + a11
    out = np.zeros((h, w, 4), np.uint8)
    has = m > 0
    ms = np.where(has, m, 1.0)
    out[..., 0] = np.where(has, np.minimum(np.trunc(m + 0.5), 255), 0)
    for c in (1, 2, 3):
        val = (a00 * p00[..., c] + a10 * p10[..., c] + a01 * p01[..., c] + a11 * p11[..., c]) / ms + 0.5
        out[..., c] = np.where(has, np.minimum(np.trunc(val), 255), 0)
    return out


def mosaic_run(arr, cell, axis):
    # arr: int64 h x w x 4; cells along axis
    out = arr.copy()
    n = arr.shape[axis]
    for s in range(0, n, cell):
        e = min(s + cell, n)
        sl = [slice(None)] * 3
        sl[axis] = slice(s, e)
        block = arr[tuple(sl)]
        a = block[..., 0].astype(np.int64)
        sa = a.sum(axis=axis, keepdims=True)
        alpha = sa // (e - s)
        res = out[tuple(sl)]
        res[..., 0] = np.broadcast_to(alpha, res[..., 0].shape)
        for c in (1, 2, 3):
            sc = (a * block[..., c]).sum(axis=axis, keepdims=True)
            q = np.broadcast_to(sc // np.where(sa > 0, sa, 1), res[..., c].shape)
            res[..., c] = np.where(np.broadcast_to(sa > 0, q.shape), q, res[..., c])
        out[tuple(sl)] = res
    return out


def mosaic(img, cx, cy):
    # The row pass writes a fresh (zero) destination.
    zero = np.zeros_like(img, dtype=np.int64)
    src = img.astype(np.int64)
    rows = zero.copy()
    n = src.shape[1]
    for s in range(0, n, cx):
        e = min(s + cx, n)
        a = src[:, s:e, 0]
        sa = a.sum(axis=1, keepdims=True)
        rows[:, s:e, 0] = sa // (e - s)
        for c in (1, 2, 3):
            sc = (a * src[:, s:e, c]).sum(axis=1, keepdims=True)
            rows[:, s:e, c] = np.where(sa > 0, sc // np.where(sa > 0, sa, 1), 0)
    return mosaic_run(rows, cy, 0).astype(np.uint8)


def channel_value(a, r, g, b, channel):
    a, r, g, b = a / 255.0, r / 255.0, g / 255.0, b / 255.0
    h, s, v = colorsys.rgb_to_hsv(r, g, b)
    table = {1: a * (0.2989 * r + 0.5866 * g + 0.1144 * b), 2: a * r, 3: a * g, 4: a * b, 5: a,
             6: a * h, 7: a * s, 8: a * v}
    return table.get(channel, a * a)


def compound(img, la, lr, lg, lb, channel, rx, ry):
    v = channel_value(la, lr, lg, lb, channel)
    hx, hy = int(np.floor(v * rx + 0.5)), int(np.floor(v * ry + 0.5))
    h, w = img.shape[:2]
    a = img[..., 0].astype(np.int64)
    planes = [a] + [a * img[..., c].astype(np.int64) for c in (1, 2, 3)]
    sums = []
    for p in planes:
        s = np.zeros((h + 1, w + 1), np.int64)
        s[1:, 1:] = p.cumsum(0).cumsum(1)
        sums.append(s)
    ys, xs = np.mgrid[0:h, 0:w]
    x0, x1 = np.maximum(xs - hx, 0), np.minimum(xs + hx + 1, w)
    y0, y1 = np.maximum(ys - hy, 0), np.minimum(ys + hy + 1, h)

    def box(s):
        return (s[y1, x1] - s[y0, x1] - s[y1, x0] + s[y0, x0]).astype(np.float64)

    count = ((x1 - x0) * (y1 - y0)).astype(np.float64)
    sa = box(sums[0])
    out = np.zeros_like(img)
    out[..., 0] = np.floor(sa / count + 0.5)
    for c in (1, 2, 3):
        out[..., c] = np.where(sa > 0, np.floor(box(sums[c]) / np.where(sa > 0, sa, 1) + 0.5), 0)
    return out


def run(argv):
    mode, path, w, h, out_path = argv[0], argv[1], int(argv[2]), int(argv[3]), argv[4]
    nums = argv[5:]
    img = np.fromfile(path, dtype=np.uint8).reshape(h, w, 4)
    if mode in ("erode", "dilate", "open", "close"):
        res = morph(img, mode, int(nums[0]), int(nums[1]))
    elif mode == "median":
        res = median(img, int(nums[0]))
    elif mode == "oil":
        res = oil(img, int(nums[0]), int(nums[1]))
    elif mode == "flip":
        res = img
        if int(nums[0]):
            res = np.flip(res, 1)
        if int(nums[1]):
            res = np.flip(res, 0)
    elif mode == "shift":
        res = shift(img, int(nums[0]), int(nums[1]), int(nums[2]))
    elif mode == "bilinear":
        res = bilinear(img, float(nums[0]), float(nums[1]), int(nums[2]))
    elif mode == "mosaic":
        res = mosaic(img, int(nums[0]), int(nums[1]))
    elif mode == "compound":
        res = compound(img, *[int(x) for x in nums[0:5]], float(nums[5]), float(nums[6]))
    elif mode == "area":
        import cv2
        res = cv2.resize(img, (int(nums[0]), int(nums[1])), interpolation=cv2.INTER_AREA)
    elif mode in ("crop", "tile"):
        ow, oh, sx, sy, sw, sh, ox, oy = [int(x) for x in nums[0:8]]
        res = np.zeros((oh, ow, 4), np.uint8)
        for y in range(oh):
            for x in range(ow):
                if mode == "tile":
                    res[y, x] = img[sy + (y + oy) % sh, sx + (x + ox) % sw]
                elif sx <= x + ox < sx + sw and sy <= y + oy < sy + sh:
                    res[y, x] = img[y + oy, x + ox]
    else:
        sys.exit("unknown mode " + mode)
    np.ascontiguousarray(res).astype(np.uint8).tofile(out_path)


def main():
    jobs = sys.argv[1]
    try:
        import cv2  # noqa: F401
        import scipy  # noqa: F401
    except ImportError:
        # Tells the test to skip rather than fail where a package is missing.
        open(jobs + ".unavailable", "w").close()
        return
    with open(jobs) as f:
        for line in f:
            if line.strip():
                run(line.split())


if __name__ == "__main__":
    main()
