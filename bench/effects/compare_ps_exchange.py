#!/usr/bin/env python3
"""Times the outside reference for ps_filter_bench's BM_BufferExchange on
this machine: OpenCV's mixChannels over a 1920x1080 frame of alpha, red,
green, blue bytes, picking red, green, blue, alpha into an interleaved input
buffer and an output buffer, and the output's planes back into the frame
(three calls, as the exchange's fill input, fill output and write-back).
"""
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_timing import best  # noqa: E402


def main():
    rng = np.random.default_rng(1)
    frame = rng.integers(0, 256, (1080, 1920, 4), dtype=np.uint8)
    dest = frame.copy()
    inbuf = np.zeros_like(frame)
    outbuf = np.zeros_like(frame)
    pick = [1, 0, 2, 1, 3, 2, 0, 3]
    back = [0, 1, 1, 2, 2, 3, 3, 0]

    def exchange():
        cv2.mixChannels([frame], [inbuf], pick)
        cv2.mixChannels([dest], [outbuf], pick)
        cv2.mixChannels([outbuf], [dest], back)

    for threads in (1, 8):
        cv2.setNumThreads(threads)
        print(f"{threads} thread(s): mixChannels exchange {best(exchange, runs=20):.2f} ms")


if __name__ == "__main__":
    main()
