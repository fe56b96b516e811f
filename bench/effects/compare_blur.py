#!/usr/bin/env python3
"""Times the outside references for the blur benchmark on this machine:
OpenCV's 8-bit GaussianBlur (all threads) and ImageMagick's -blur, on a
partly transparent 1920x1080 RGBA frame like the benchmark's.

  compare_blur.py [SIGMA ...]      (default 2 10 50)
"""
import os
import subprocess
import sys
import tempfile

import cv2

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_timing import best, quartered_frame  # noqa: E402


def convert():
    for c in ("/usr/bin/convert-im6.q16", "/usr/bin/convert-im6", "/usr/bin/magick"):
        if os.access(c, os.X_OK):
            return c
    return None


def main():
    sigmas = [float(s) for s in sys.argv[1:]] or [2.0, 10.0, 50.0]
    img = quartered_frame(3)
    im = convert()
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in.pam")
        cv2.imwrite(src, cv2.cvtColor(img, cv2.COLOR_RGBA2BGRA))
        for s in sigmas:
            ms = best(lambda: cv2.GaussianBlur(img, (0, 0), s, borderType=cv2.BORDER_CONSTANT))
            line = f"sigma {s:g}: OpenCV GaussianBlur {ms:.1f} ms"
            if im:
                out = os.path.join(d, "out.pam")
                t = best(lambda: subprocess.run([im, src, "-blur", f"0x{s:g}", out], check=True), runs=1)
                line += f", ImageMagick -blur {t:.0f} ms (whole command)"
            print(line)


if __name__ == "__main__":
    main()
