#!/usr/bin/env python3
"""Reference colour conversions for the After Effects colour callbacks.

Reads job lines from the file named by argv[1] and writes one answer line
per job to argv[2]:
  hls R G B   -> h l s     colorsys.rgb_to_hls of the bytes / 255
  rgb H L S   -> r g b     colorsys.hls_to_rgb of the 16.16 words / 65536
  inv         -> q         the Q weight of blue in the inverse of RGBtoYIQ
"""
import colorsys
import sys

import numpy as np


def main():
    out = []
    with open(sys.argv[1]) as jobs:
        for line in jobs:
            f = line.split()
            if not f:
                continue
            if f[0] == "hls":
                r, g, b = (int(v) / 255.0 for v in f[1:4])
                out.append("%.17g %.17g %.17g" % colorsys.rgb_to_hls(r, g, b))
            elif f[0] == "rgb":
                h, l, s = (int(v) / 65536.0 for v in f[1:4])
                out.append("%.17g %.17g %.17g" % colorsys.hls_to_rgb(h, l, s))
            elif f[0] == "inv":
                m = np.array([[0.299, 0.587, 0.114], [0.596, -0.275, -0.321], [0.212, -0.528, 0.311]])
                out.append("%.17g" % np.linalg.inv(m)[2][2])
    with open(sys.argv[2], "w") as answers:
        answers.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
