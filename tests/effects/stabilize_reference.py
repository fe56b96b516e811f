"""Measures how still a stabilised sequence is.

Arguments: a folder holding frame0.raw .. frame<n-1>.raw (the stabilised
frames: width x height pixels, bytes alpha, red, green, blue), width,
height, n, the reference dot positions as "x,y;x,y;...", the inner crop as
"left,top,right,bottom", each frame's motion as "scale,angle,tx,ty;..."
(the footage shows the scene turned by angle and scaled about the frame's
centre, then moved by (tx, ty)), and the footage files' common start: with
0.tga .. <n-1>.tga added they are the frames (uncompressed 24-bit, top row
first).

Prints two numbers: the largest distance of a dot centroid (scipy
center_of_mass of the red channel within 7 pixels of the dot, pixel centres
at +0.5) from frame 0's, and the largest shift OpenCV's phaseCorrelate
finds between the green channel of a frame's inner crop and the same crop
of OpenCV's bilinear stabilisation (warpAffine, INTER_LINEAR) of its
footage frame by the known motion.
"""
import math
import sys

import cv2
import numpy as np
from scipy import ndimage


def footage(path, w, h):
    data = np.fromfile(path, dtype=np.uint8)
    return data[18:18 + w * h * 3].reshape(h, w, 3)  # blue, green, red


def main():
    folder, w, h, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    dots = [tuple(float(v) for v in p.split(",")) for p in sys.argv[5].split(";")]
    left, top, right, bottom = (int(v) for v in sys.argv[6].split(","))
    motions = [tuple(float(v) for v in p.split(",")) for p in sys.argv[7].split(";")]
    footage_start = sys.argv[8]
    frames = [np.fromfile(f"{folder}/frame{k}.raw", dtype=np.uint8).reshape(h, w, 4) for k in range(n)]

    def centroids(px):
        red = px[:, :, 1].astype(np.float64)
        out = []
        for x, y in dots:
            x0, y0 = int(x) - 7, int(y) - 7
            cy, cx = ndimage.center_of_mass(red[y0:y0 + 15, x0:x0 + 15])
            out.append((x0 + cx + 0.5, y0 + cy + 0.5))
        return out

    def reference(k):
        # Output pixel (x, y), centred on (x + 0.5, y + 0.5) in scene
        # units, shows the footage at T(centre); OpenCV's pixel centres are
        # whole numbers.
        s, a, tx, ty = motions[k]
        cx, cy = w / 2, h / 2
        m00, m01, m10, m11 = s * math.cos(a), -s * math.sin(a), s * math.sin(a), s * math.cos(a)
        ox = cx + tx + m00 * (0.5 - cx) + m01 * (0.5 - cy) - 0.5
        oy = cy + ty + m10 * (0.5 - cx) + m11 * (0.5 - cy) - 0.5
        matrix = np.array([[m00, m01, ox], [m10, m11, oy]], np.float64)
        green = footage(f"{footage_start}{k}.tga", w, h)[:, :, 1]
        return cv2.warpAffine(green, matrix, (w, h), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP)

    ref = centroids(frames[0])
    window = cv2.createHanningWindow((right - left, bottom - top), cv2.CV_64F)
    worst_dot = worst_phase = 0.0
    for k, px in enumerate(frames):
        for (ax, ay), (bx, by) in zip(ref, centroids(px)):
            worst_dot = max(worst_dot, float(np.hypot(ax - bx, ay - by)))
        ours = px[top:bottom, left:right, 2].astype(np.float64)
        theirs = reference(k)[top:bottom, left:right].astype(np.float64)
        # phaseCorrelate may window its inputs in place: hand it copies.
        (dx, dy), _ = cv2.phaseCorrelate(theirs.copy(), ours.copy(), window.copy())
        worst_phase = max(worst_phase, float(np.hypot(dx, dy)))
    print(f"{worst_dot:.6f} {worst_phase:.6f}")


if __name__ == "__main__":
    main()
