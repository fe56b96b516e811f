#!/usr/bin/env python3
"""Independent evaluations for the colour, keying, noise and drop-shadow
module tests, in numpy (HSV checked against colorsys, blurs through
OpenCV's sepFilter2D).

Images travel as raw bytes, four a pixel in the order alpha, red, green,
blue, rows top first. Each line of the jobs file given as the only
argument is one job:

  MODE IN W H OUT NUMBERS...

and writes OUT, the expected bytes, and OUT.near, one byte a channel: 1
where the value before its last truncation lies within 1e-9 of a rounding
step, so that a difference of one level there is only the last bit of a
double. Modes and their numbers:

  ntsc | pal
  gpg GAMMA PEDESTAL GAIN
  equalize COMPONENT
  tint R G B AMOUNT
  bc BRIGHTNESS CONTRAST
  grey AMOUNT | moviecolor AMOUNT | balance R G B
  solarize THRESHOLD | invert CHANNEL
  keyer R G B TOLERANCE CLEANUP SPILL
  leave R G B TOLERANCE FEATHER METHOD
  noise AMOUNT MONOCHROME TYPE
  shadow_blur SIGMA_H SIGMA_V
      OUT gets the blurred alpha buffer, (W + 2 rx) x (H + 2 ry) bytes,
      from the source's alpha: taps as the channel blur builds them, zero
      border, a byte after each direction.
  shadow BUF BW BH RX RY OX OY OPACITY R G B
      the composite over the BW x BH buffer in file BUF, for a source
      offset of 0.
"""
import colorsys
import sys

import numpy as np

NEAR = 1e-9

PERMUTATION = np.array([
    225, 155, 210, 108, 175, 199, 221, 144, 203, 116, 70, 213, 69, 158, 33, 252,
    5, 82, 173, 133, 222, 139, 174, 27, 9, 71, 90, 246, 75, 130, 91, 191,
    169, 138, 2, 151, 194, 235, 81, 7, 25, 113, 228, 159, 205, 253, 134, 142,
    248, 65, 224, 217, 22, 121, 229, 63, 89, 103, 96, 104, 156, 17, 201, 129,
    36, 8, 165, 110, 237, 117, 231, 56, 132, 211, 152, 20, 181, 111, 239, 218,
    170, 163, 51, 172, 157, 47, 80, 212, 176, 250, 87, 49, 99, 242, 136, 189,
    162, 115, 44, 43, 124, 94, 150, 16, 141, 247, 32, 10, 198, 223, 255, 72,
    53, 131, 84, 57, 220, 197, 58, 50, 208, 11, 241, 28, 3, 192, 62, 202,
    18, 215, 153, 24, 76, 41, 15, 179, 39, 46, 55, 6, 128, 167, 23, 188,
    106, 34, 187, 140, 164, 73, 112, 182, 244, 195, 227, 13, 35, 77, 196, 185,
    26, 200, 226, 119, 31, 123, 168, 125, 249, 68, 183, 230, 177, 135, 160, 180,
    12, 1, 243, 148, 102, 166, 38, 238, 251, 37, 240, 126, 64, 74, 161, 40,
    184, 149, 171, 178, 101, 66, 29, 59, 146, 61, 254, 107, 42, 86, 154, 4,
    236, 232, 120, 21, 233, 209, 45, 98, 193, 114, 78, 19, 206, 14, 118, 127,
    48, 79, 147, 85, 30, 207, 219, 54, 88, 234, 190, 122, 95, 67, 143, 109,
    137, 214, 145, 93, 92, 100, 245, 0, 216, 186, 60, 83, 105, 97, 204, 52,
], dtype=np.int64)
assert sorted(PERMUTATION.tolist()) == list(range(256))


def trunc_byte(v):
    """trunc(v) as a byte (NaN 0, clamped), and whether v is near a step."""
    v = np.asarray(v, dtype=np.float64)
    finite = np.isfinite(v)
    w = np.where(finite, v, 0.0)
    near = finite & (np.abs(w - np.round(w)) < NEAR) & (w > -1) & (w < 256)
    return np.clip(np.trunc(w), 0, 255).astype(np.uint8), near


class Result:
    """Expected A, R, G, B planes with their near flags."""

    def __init__(self, img):
        self.out = img.copy()
        self.near = np.zeros(img.shape, dtype=bool)

    def put(self, channel, value, mask=None):
        byte, near = trunc_byte(value)
        if mask is None:
            self.out[..., channel] = byte
            self.near[..., channel] = near
        else:
            self.out[..., channel] = np.where(mask, byte, self.out[..., channel])
            self.near[..., channel] = np.where(mask, near, self.near[..., channel])


def planes(img):
    return [img[..., c].astype(np.float64) for c in range(4)]


# --- HSV by the modules' formulas, checked against colorsys ----------------

def hsv_formula(r, g, b):
    """Hue 0..6 (before scaling), S, V of channel arrays, as the modules do."""
    mx = np.maximum(np.maximum(r, g), b)
    mn = np.minimum(np.minimum(r, g), b)
    with np.errstate(divide="ignore", invalid="ignore"):
        s = np.where(mx == 0, 0.0, (mx - mn) / np.where(mx == 0, 1.0, mx))
        d = np.where(mx == mn, 1.0, mx - mn)
        h = np.where(r == mx, (g - b) / d, np.where(g == mx, 2 + (b - r) / d, 4 + (r - g) / d))
    h = np.where(s == 0, 0.0, h)
    return h, s, mx, mn


def check_hsv(r, g, b, hue01, s, v, scale):
    for i in range(r.size):
        ch, cs, cv = colorsys.rgb_to_hsv(r.flat[i] / scale, g.flat[i] / scale, b.flat[i] / scale)
        dh = abs(ch - hue01.flat[i])
        dh = min(dh, 1 - dh)
        if s.flat[i] == 0:
            dh = 0
        if dh > NEAR or abs(cs - s.flat[i]) > NEAR or abs(cv - v.flat[i] / scale) > NEAR:
            sys.exit("HSV formula disagrees with colorsys at %r" % ((r.flat[i], g.flat[i], b.flat[i]),))


def hsv_to_rgb_formula(h, s, v):
    h = np.where(h >= 1, h - 1, h) * 6
    i = np.floor(h)
    f = h - i
    p = v * (1 - s)
    q = v * (1 - s * f)
    t = v * (1 - s * (1 - f))
    i = i.astype(np.int64)
    choices = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)]
    out = []
    for k in range(3):
        out.append(np.select([i == n for n in range(5)], [c[k] for c in choices[:5]], choices[5][k]))
    return out


def check_hsv_to_rgb(h, s, v, rgb):
    step = max(1, h.size // 4000)
    for i in range(0, h.size, step):
        ref = colorsys.hsv_to_rgb(h.flat[i], s.flat[i], v.flat[i])
        for k in range(3):
            if abs(ref[k] - rgb[k].flat[i]) > NEAR:
                sys.exit("HSV to RGB formula disagrees with colorsys")


# --- Colour effects -----------------------------------------------------------

def broadcast(img, pal):
    gamma, setup = (2.8, 0.0) if pal else (2.2, 7.5)
    m = np.array([0.2989, 0.5866, 0.1144, -0.1473, -0.2891, 0.4364, 0.6149, -0.5145, -0.1004] if pal else
                 [0.2989, 0.5866, 0.1144, 0.5959, -0.2741, -0.3218, 0.2113, -0.5227, 0.3113])
    e = (np.arange(256) / 255.0) ** (1.0 / gamma)
    t = e[None, :] * m[:, None]
    ceiling = (110.0 - setup) / (100.0 - setup)
    cmax = 50.0 / (100.0 - setup)
    cmax2 = cmax * cmax
    r, g, b = (img[..., c].astype(np.int64) for c in (1, 2, 3))
    y = t[0][r] + t[1][g] + t[2][b]
    i = t[3][r] + t[4][g] + t[5][b]
    q = t[6][r] + t[7][g] + t[8][b]
    c2 = i * i + q * q
    h = ceiling - y
    legal = (c2 <= cmax2) & (h * h >= c2)
    with np.errstate(all="ignore"):
        chroma = np.sqrt(c2)
        f = np.minimum(h / chroma, cmax / chroma)
        ec = [(img[..., c].astype(np.float64) / 255.0) ** (1.0 / gamma) for c in (1, 2, 3)]
        lum = m[0] * ec[0] + m[1] * ec[1] + m[2] * ec[2]
        res = Result(img)
        for k in range(3):
            res.put(1 + k, 0.5 + 255 * (lum + f * (ec[k] - lum)) ** gamma, ~legal)
    return res


def table_result(img, tables, near_tables):
    res = Result(img)
    for k in range(3):
        v = img[..., 1 + k].astype(np.int64)
        res.out[..., 1 + k] = tables[k][v]
        res.near[..., 1 + k] = near_tables[k][v]
    return res


def gpg(img, gamma, pedestal, gain):
    i = np.arange(256, dtype=np.float64)
    with np.errstate(all="ignore"):
        table, near = trunc_byte(pedestal + 255.0 * gain * (i / 255.0) ** (1.0 / gamma) * (1.0 - pedestal / 255.0) + 0.5)
    return table_result(img, [table] * 3, [near] * 3)


def equalize(img, component):
    a, r, g, b = planes(img)
    ai = img[..., 0].astype(np.int64)
    lum = component == 5
    hist = np.zeros((3, 256))
    if lum:
        idx = np.trunc(0.5866 * g + 0.1144 * b + 0.2989 * r + 0.5).astype(np.int64)
        np.add.at(hist[0], idx.ravel(), ai.ravel())
    else:
        for k in range(3):
            np.add.at(hist[k], img[..., 1 + k].astype(np.int64).ravel(), ai.ravel())
    total = float(ai.sum())
    tables = [np.arange(256, dtype=np.uint8) for _ in range(3)]
    nears = [np.zeros(256, dtype=bool) for _ in range(3)]
    if total > 0:
        c = 255.0 / total
        use = [component in (1, 2, 5), component in (1, 3), component in (1, 4)]
        for k in range(3):
            if use[k]:
                t, n = trunc_byte(c * np.cumsum(hist[k]) + 0.5)
                t[0] = 0
                n[0] = False
                tables[k], nears[k] = t, n
    if not lum or total == 0:
        return table_result(img, tables, nears)
    res = Result(img)
    y = 0.5866 * g + 0.1144 * b + 0.2989 * r
    mx = np.maximum(np.maximum(r, g), b)
    with np.errstate(all="ignore"):
        looked = tables[0][np.trunc(y + 0.5).astype(np.int64)].astype(np.float64)
        t = np.minimum(looked / y, 255.0 / mx)
    for k, c in enumerate((r, g, b)):
        res.put(1 + k, np.where(y == 0, 0.0, t * c + 0.5))
    return res


def tint(img, colour, amount):
    res = Result(img)
    if (colour[0] == colour[1] == colour[2]) or amount == 0:
        return res
    kr, kg, kb = (np.array([c]) for c in colour)
    h6, ks, kv, _ = hsv_formula(kr, kg, kb)
    hue = np.where(kv == 0, 0.0, h6)
    hue = np.where(hue < 0, hue + 6, hue) / 6
    check_hsv(kr, kg, kb, hue, ks, kv, 1.0)
    hue = float(hue[0])
    c = [img[..., k].astype(np.float64) / 255.0 for k in (1, 2, 3)]
    _, s, v, _ = hsv_formula(*c)
    hs = np.full(v.shape, hue)
    rgb = hsv_to_rgb_formula(hs, s, v)
    check_hsv_to_rgb(hs, s, v, rgb)
    for k in range(3):
        tinted = np.where(s == 0, v, rgb[k])
        res.put(1 + k, 0.5 + 255 * (c[k] + amount * (tinted - c[k])))
    return res


def brightness_contrast(img, brightness, contrast):
    a, r, g, b = planes(img)
    ai = img[..., 0].astype(np.int64)
    asum = float(ai.sum())
    k = contrast + 1.0
    shift = 100.0 * brightness
    i = np.arange(256, dtype=np.float64)
    tables, nears = [], []
    for c in (1, 2, 3):
        csum = float((img[..., c].astype(np.int64) * ai).sum())
        mean = csum / asum if asum != 0 else 0.0
        t, n = trunc_byte((i - mean) * k + mean + shift + 0.5)
        tables.append(t)
        nears.append(n)
    return table_result(img, tables, nears)


def grey(img, k):
    res = Result(img)
    a, r, g, b = planes(img)
    mx = np.maximum(np.maximum(r, g), b)
    mn = np.minimum(np.minimum(r, g), b)
    lum = np.where(mx == 0, 0.0, (mx + mn) / 2.0)
    for ch, c in enumerate((r, g, b)):
        v = np.clip(c + k * (lum - c), 0, 255)
        res.put(1 + ch, v + 0.5)
    return res


def balance(img, offsets):
    res = Result(img)
    for k in range(3):
        d = np.trunc(0.5 + 255 * offsets[k])
        res.out[..., 1 + k] = np.clip(img[..., 1 + k].astype(np.int64) + int(d), 0, 255)
    return res


def solarize(img, threshold, channel):
    res = Result(img)
    for k in range(3):
        v = img[..., 1 + k].astype(np.int64)
        on = channel == 1.0 or channel == 2.0 + k
        if on:
            res.out[..., 1 + k] = np.where(v >= threshold, 255 - v, v)
    return res


# --- Keying -------------------------------------------------------------------

def keyer(img, key, tol, cleanup, spill):
    res = Result(img)
    a, r, g, b = planes(img)
    kc = [k * 255 for k in key]
    kh, ks, kv, _ = hsv_formula(*(np.array([c]) for c in kc))
    kh = kh * 60
    kh = np.where(kh < 0, kh + 360, kh)
    check_hsv(*(np.array([c]) for c in kc), kh / 360, ks, kv, 255.0)
    h0, s0, vk = float(kh[0]), float(ks[0]), float(kv[0]) / 255
    h, s, v, _ = hsv_formula(r, g, b)
    h = h * 60
    h = np.where(h < 0, h + 360, h)
    check_hsv(r, g, b, h / 360, s, v, 255.0)
    v = v / 255
    dh = np.abs(h0 - h)
    dh = np.where(dh > 180, 360 - dh, dh)
    dv = 0.5 * (vk - v) * (1 - tol)
    ds = s0 - s
    dist = np.sqrt(((dh / 180) * (dh / 180) + ds * ds + dv * dv) / 3)
    if tol == 0:
        u = 1 - 1.0 * dist
    else:
        u = np.minimum((cleanup + 1) * (1 - dist / tol), 1)
    u = np.where(dist > tol, 0.0, u)
    u = np.clip(u, 0, 1)
    res.put(0, a * (1 - u) + 0.5)
    al = 1 - u
    al = np.where(al == 0, 1e-7, al)
    o = [(c - kc[k] * (1 - al)) / al for k, c in enumerate((r, g, b))]
    z = spill if tol >= 0.1 else 0.0
    if 60 <= h0 < 180:
        o[1] = np.where(o[1] > o[0], o[1] + z * (o[0] - o[1]), o[1])
    elif 180 <= h0 <= 300:
        o[2] = np.where(o[2] > o[1], o[2] + z * (o[1] - o[2]), o[2])
    else:
        o[0] = np.where(o[0] > o[2], o[0] + z * (o[2] - o[0]), o[0])
    for k in range(3):
        res.put(1 + k, np.clip(o[k], 0, 255))
    return res


def leave_color(img, colour, tol, feather, method):
    res = Result(img)
    diag = 1.732050807569
    r1 = tol * diag
    r2 = r1 + feather * diag
    c = [img[..., k].astype(np.float64) / 255.0 for k in (1, 2, 3)]
    if method == 1.0:
        d = [c[k] - colour[k] for k in range(3)]
        d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2]
    else:
        kh, ks, kv, _ = hsv_formula(*(np.array([x]) for x in colour))
        kh = kh / 6
        kh = np.where(kh < 0, kh + 1, kh)
        check_hsv(*(np.array([x]) for x in colour), kh, ks, kv, 1.0)
        h, s, v, _ = hsv_formula(*c)
        h = h / 6
        h = np.where(h < 0, h + 1, h)
        check_hsv(*c, h, s, v, 1.0)
        dh = np.abs(h - float(kh[0]))
        dh = np.where(dh > 0.5, 1 - dh, dh)
        dv = v - float(kv[0])
        ds = s - float(ks[0])
        d2 = dv * dv + ds * ds + (2 * dh) * (2 * dh)
    keep = d2 <= r1 * r1 + 0.0001
    w = 0.5866 * c[1] + 0.1144 * c[2] + 0.2989 * c[0]
    full = d2 >= r2 * r2 - 0.0001
    with np.errstate(all="ignore"):
        t = (np.sqrt(d2) - r1) / (feather * diag)
        for k in range(3):
            mixed = np.where(full, 0.5 + 255 * w, 0.5 + 255 * (c[k] + t * (w - c[k])))
            res.put(1 + k, mixed, ~keep)
    return res


# --- Noise --------------------------------------------------------------------

def perm(i):
    return PERMUTATION[np.asarray(i, dtype=np.int64) & 255]


def noise_hash(d):
    return perm(d + 4) ^ (perm(d) << 6)


def noise_uniform(a, b, c):
    if c & 0xFFFF == 0:
        return np.full(np.shape(a), -(c >> 1), dtype=np.int64)
    return ((c * noise_hash(a + perm(b - 31))) >> 14) - (c >> 1)


def noise_gaussian(a, b, c):
    tail = (3 * c) >> 1
    if c & 0xFFFF == 0:
        return np.full(np.shape(a), -tail, dtype=np.int64)
    d = np.asarray(a, dtype=np.int64) % 256
    return (((c * noise_hash(d + perm(b - 31))) >> 14) + ((c * noise_hash(d + perm(b - 101))) >> 14) +
            ((c * noise_hash(d + perm(b - 46))) >> 14) - tail)


def add_noise(img, amount, mono, kind):
    res = Result(img)
    c = 2 * int(np.trunc(amount + 0.5))
    noise = noise_gaussian if int(np.trunc(kind + 0.5)) == 2 else noise_uniform
    h, w = img.shape[:2]
    y, x = np.mgrid[0:h, 0:w].astype(np.int64)
    ch = [img[..., k].astype(np.int64) for k in (1, 2, 3)]
    if mono == 0:
        n = [noise(perm(x + perm(y)), x * y, c), noise(x ^ y, y, c), noise(29 * x - 29 * y, (8 * x) ^ y, c)]
        for k in range(3):
            res.out[..., 1 + k] = np.clip(ch[k] + n[k], 0, 255)
        return res
    v = np.maximum(np.maximum(ch[0], ch[1]), ch[2])
    n = noise(x, y, c)
    vv = np.clip(v + n, 0, 255).astype(np.float64)
    with np.errstate(all="ignore"):
        for k in range(3):
            scaled = ch[k].astype(np.float64) * vv / v + 0.5
            res.put(1 + k, np.where(v == 0, np.clip(n, 0, 255).astype(np.float64), scaled))
    return res


# --- Drop shadow --------------------------------------------------------------

def shadow_taps(sigma):
    r = int(2.0 * sigma) + (1 if 2.0 * sigma > 0 else 0) if sigma > 0 else 0
    if r == 0:
        return np.array([1.0]), 0
    i = np.arange(-r, r + 1, dtype=np.float64)
    taps = np.exp(-(i * i) / (2.0 * sigma * sigma))
    return taps / taps.sum(), r


def shadow_blur(img, sigma_h, sigma_v):
    import cv2
    th, rx = shadow_taps(sigma_h)
    tv, ry = shadow_taps(sigma_v)
    h, w = img.shape[:2]
    buf = np.zeros((h + 2 * ry, w + 2 * rx))
    buf[ry:ry + h, rx:rx + w] = img[..., 0]
    one = np.array([1.0])
    rows = cv2.sepFilter2D(buf, cv2.CV_64F, th, one, borderType=cv2.BORDER_CONSTANT)
    rows = np.trunc(rows / th.sum() + 0.5)
    cols = cv2.sepFilter2D(rows, cv2.CV_64F, one, tv, borderType=cv2.BORDER_CONSTANT)
    return np.clip(np.trunc(cols / tv.sum() + 0.5), 0, 255).astype(np.uint8)


def shadow(img, buf, rx, ry, ox, oy, opacity, colour):
    res = Result(img)
    h, w = img.shape[:2]
    bh, bw = buf.shape
    y, x = np.mgrid[0:h, 0:w]
    bx = x - (ox - rx)
    by = y - (oy - ry)
    inside = (bx >= 0) & (bx < bw) & (by >= 0) & (by < bh)
    k = np.zeros((h, w))
    k[inside] = buf[by[inside], bx[inside]]
    k = np.trunc(k * opacity + 0.5)
    a, r, g, b = planes(img)
    m = a
    touched = inside & (m < 255)
    zero = touched & (m == 0)
    part = touched & (m > 0)
    res.put(0, k, zero)
    with np.errstate(all="ignore"):
        res.put(0, 255.5 - (255 - m) * (255 - k) / 255, part)
        s = 1 - m / (k + m - k * m / 255)
        for c, plane in enumerate((r, g, b)):
            sc = 255 * colour[c]
            res.put(1 + c, np.full((h, w), sc + 0.5), zero)
            step = s * (sc - plane) + 0.5
            near = np.abs(step - np.round(step)) < NEAR
            moved = plane + np.trunc(np.where(np.isfinite(step), step, 0))
            res.out[..., 1 + c] = np.where(part, np.clip(moved, 0, 255), res.out[..., 1 + c])
            res.near[..., 1 + c] = np.where(part, near, res.near[..., 1 + c])
    return res


def run(argv):
    mode, path, w, h, out_path = argv[0], argv[1], int(argv[2]), int(argv[3]), argv[4]
    img = np.fromfile(path, dtype=np.uint8).reshape(h, w, 4)
    n = [float(x) for x in argv[5:]] if mode != "shadow" else None
    if mode == "shadow_blur":
        shadow_blur(img, n[0], n[1]).tofile(out_path)
        return
    if mode in ("ntsc", "pal"):
        res = broadcast(img, mode == "pal")
    elif mode == "gpg":
        res = gpg(img, *n)
    elif mode == "equalize":
        res = equalize(img, n[0])
    elif mode == "tint":
        res = tint(img, n[0:3], n[3])
    elif mode == "bc":
        res = brightness_contrast(img, n[0], n[1])
    elif mode == "grey":
        res = grey(img, n[0])
    elif mode == "moviecolor":
        res = grey(img, -n[0])
    elif mode == "balance":
        res = balance(img, n)
    elif mode == "solarize":
        res = solarize(img, n[0], 1.0)
    elif mode == "invert":
        res = solarize(img, 0.0, n[0])
    elif mode == "keyer":
        res = keyer(img, n[0:3], n[3], n[4], n[5])
    elif mode == "leave":
        res = leave_color(img, n[0:3], n[3], n[4], n[5])
    elif mode == "noise":
        res = add_noise(img, n[0], n[1], n[2])
    elif mode == "shadow":
        buf_w, buf_h = int(argv[6]), int(argv[7])
        buf = np.fromfile(argv[5], dtype=np.uint8).reshape(buf_h, buf_w).astype(np.float64)
        rx, ry, ox, oy = (int(v) for v in argv[8:12])
        opacity = float(argv[12])
        colour = [float(v) for v in argv[13:16]]
        res = shadow(img, buf, rx, ry, ox, oy, opacity, colour)
    else:
        sys.exit("unknown mode " + mode)
    res.out.astype(np.uint8).tofile(out_path)
    res.near.astype(np.uint8).tofile(out_path + ".near")


def main():
    jobs = sys.argv[1]
    try:
        import cv2  # noqa: F401
    except ImportError:
        open(jobs + ".unavailable", "w").close()
        return
    with open(jobs) as f:
        for line in f:
            if line.strip():
                run(line.split())


if __name__ == "__main__":
    main()
