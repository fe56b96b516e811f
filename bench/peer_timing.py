"""What the scripts that time outside libraries share: the best of several
timed runs and the noisy test frames."""
import time

import numpy as np


def best(fn, runs=7, setup=None, clock=time.perf_counter):
    """The fastest of `runs` calls of fn, in milliseconds of `clock` (real
    time unless given); setup runs untimed before each."""
    times = []
    for _ in range(runs):
        if setup:
            setup()
        t = clock()
        fn()
        times.append(clock() - t)
    return min(times) * 1000


def noise_frame(w, h, channels=4, seed=1):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, (h, w, channels), dtype=np.uint8)


def quartered_frame(alpha):
    """A 1920x1080 four-channel frame of noise whose top-left quarter is clear
    and bottom-right quarter opaque in channel `alpha` (0 for the engine's
    A, R, G, B order, 3 for OpenCV's B, G, R, A)."""
    img = noise_frame(1920, 1080, 4, 12345)
    img[:540, :960, alpha] = 0
    img[540:, 960:, alpha] = 255
    return img
