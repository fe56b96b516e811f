#!/usr/bin/env python3
"""OpenCV references for the bitmap warp tests.

  warp_reference.py JOB IN W H OUT OW OH [m00 m01 m02 m10 m11 m12]

IN holds W x H pixels of four bytes, rows top first; OUT receives OW x OH
pixels of four float32 values in the same channel order. JOB is one of:

  nearest       cv2.warpAffine INTER_NEAREST on the bytes with the matrix
  linear        cv2.warpAffine INTER_LINEAR on float32 with the matrix
  area          cv2.resize INTER_AREA on the bytes
  area_premult  cv2.resize INTER_AREA on float32 colour premultiplied by
                alpha (channel 0); the colour of the result stays
                premultiplied
"""
import sys

import cv2
import numpy as np


def main():
    job, src, w, h, out, ow, oh = sys.argv[1:8]
    w, h, ow, oh = int(w), int(h), int(ow), int(oh)
    img = np.fromfile(src, dtype=np.uint8).reshape(h, w, 4)
    m = np.array([float(v) for v in sys.argv[8:14]] or [1, 0, 0, 0, 1, 0], np.float64).reshape(2, 3)
    if job == "nearest":
        res = cv2.warpAffine(img, m, (ow, oh), flags=cv2.INTER_NEAREST, borderMode=cv2.BORDER_CONSTANT,
                             borderValue=0).astype(np.float32)
    elif job == "linear":
        res = cv2.warpAffine(img.astype(np.float32), m, (ow, oh), flags=cv2.INTER_LINEAR,
                             borderMode=cv2.BORDER_REPLICATE)
    elif job == "area":
        res = cv2.resize(img, (ow, oh), interpolation=cv2.INTER_AREA).astype(np.float32)
    elif job == "area_premult":
        f = img.astype(np.float32)
        a = f[:, :, 0:1] / 255.0
        f[:, :, 1:4] *= a
        res = cv2.resize(f, (ow, oh), interpolation=cv2.INTER_AREA)
    else:
        raise SystemExit("unknown job " + job)
    np.ascontiguousarray(res, dtype=np.float32).tofile(out)


if __name__ == "__main__":
    main()
