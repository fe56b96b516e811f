#!/usr/bin/env python3
"""Runs the selection-operator benchmark and OpenCV's filters on the same
1920x1080 disc mask in one run, with the same thread count, and prints each
operator's time beside the peer's and their ratio.

Usage: compare_selection.py BUILD_DIR [THREADS]
"""
import json
import math
import os
import subprocess
import sys
import time

import cv2
import numpy as np


def peer_times(threads):
    cv2.setNumThreads(threads)
    yy, xx = np.mgrid[0:1080, 0:1920]
    mask = (((xx - 900.5) ** 2 + (yy - 520.5) ** 2) < 380.0 ** 2).astype(np.uint8) * 255

    def best(f, n=10):
        times = []
        for _ in range(n):
            t = time.perf_counter()
            f()
            times.append(time.perf_counter() - t)
        return min(times) * 1000.0

    sigma = 10.0
    r = math.ceil(sigma * math.sqrt(-2.0 * math.log(0.001)))
    taps = np.array([math.exp(-(i * i) / (2 * sigma * sigma)) for i in range(-r, r + 1)], np.float32)
    out = {'Feather10': best(lambda: cv2.sepFilter2D(mask, -1, taps, taps, borderType=cv2.BORDER_CONSTANT))}
    for d in (5, 50):
        k = np.ones((2 * d + 1, 2 * d + 1), np.uint8)
        out['Expand%d' % d] = best(lambda: cv2.dilate(mask, k))
        out['Contract%d' % d] = best(lambda: cv2.erode(mask, k))
    return out


def main():
    build = sys.argv[1]
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    env = dict(os.environ, ZEV_PROCESSORS=str(threads))
    result = subprocess.run([os.path.join(build, 'bench', 'selection_operator_bench'), '--benchmark_format=json',
                             '--benchmark_min_time=0.5'], env=env, check=True, capture_output=True, text=True)
    ours = {b['name'].split('/')[0].replace('BM_', ''): b['real_time'] for b in json.loads(result.stdout)['benchmarks']}
    base = ours.pop('SelectionAlone')
    peers = peer_times(threads)
    print('threads %d, selection alone %.2f ms' % (threads, base))
    for name, peer in peers.items():
        mine = ours[name]
        print('%-10s ours %8.2f ms  opencv %8.2f ms  ratio %5.2f' % (name, mine, peer, mine / peer if peer else 0))


if __name__ == '__main__':
    main()
