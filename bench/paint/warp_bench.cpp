// The bitmap warp on a 1920x1080 frame turned 30 degrees and halved about
// its centre, beside cv2.warpAffine INTER_LINEAR on the same kind of frame
// with the same thread count (compare_warp.py, timed in the same run).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "warp_job.h"
#include "zevlib.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Fills every byte of the 32-bit frame, kW * 4 per row, from a linear congruential generator
// seeded with 12345. Each byte takes bits 16 to 23 of the new state, so every run warps the same
// noise.
ZevBitmap* Frame() {
  ZevBitmap* bm = AllocBitmapZev(kW, kH, 32);
  uint32_t s = 12345;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * 4; ++x) {
      s = s * 1103515245u + 12345u;
      ZevPixel(bm, 0, y)[x] = uint8_t(s >> 16);
    }
  return bm;
}

// Writes the source corners (0,0), (kW,0), (kW,kH) and (0,kH) as x,y pairs after a 30-degree turn
// and a 0.5 scale about the centre. With a = 0.433 and b = 0.25, corner (0,0) lands near (679.3,
// 66.2).
void Corners(double c[8]) {
  const double t = 30.0 * M_PI / 180.0, k = 0.5, cx = kW / 2.0, cy = kH / 2.0;
  const double a = k * std::cos(t), b = k * std::sin(t);
  const double sx[4] = {0, double(kW), double(kW), 0}, sy[4] = {0, 0, double(kH), double(kH)};
  for (int i = 0; i < 4; ++i) {
    c[2 * i] = cx + a * (sx[i] - cx) - b * (sy[i] - cy);
    c[2 * i + 1] = cy + b * (sx[i] - cx) + a * (sy[i] - cy);
  }
}

void BM_Warp(benchmark::State& state) {
  const int threads = int(state.range(0));
  SetProcessorsZev(threads);
  ZevBitmap* src = Frame();
  ZevBitmap* dst = AllocBitmapZev(kW, kH, 32);
  double c[8];
  Corners(c);
  for (auto _ : state) {
    // One band per processor, as the image shape runs it.
    WarpJob* job = WarpJob_Create(src, dst, uintptr_t(WARP_CORNERS), uintptr_t(c), uintptr_t(WARP_BAND_HEIGHT),
                                  uintptr_t((kH / 2 + threads) / threads), uintptr_t(0));
    // Band height is (kH / 2 + threads) / threads: 541 rows on one processor and 68 on eight, so
    // eight bands span 544 rows. The job is created and freed inside the loop, so building it is
    // timed along with the fork.
    MPForkZev(Warp_BandWorker, job, job->bandCount);
    FreeMemoryZev(job);
    benchmark::DoNotOptimize(dst->data);
  }
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  SetProcessorsZev(0);
}
BENCHMARK(BM_Warp)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVWarpAffine(benchmark::State& state) {
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // The script gets the thread count as its only argument, and its output is read for a single
  // number taken as milliseconds.
  const std::string cmd = python + " " + VQ_SOURCE_DIR + "/bench/paint/compare_warp.py " + std::to_string(state.range(0));
  for (auto _ : state) {
    double ms = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      // A failed pipe or an unreadable answer leaves ms negative, which skips the benchmark with
      // an error.
      if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
      pclose(p);
    }
    if (ms < 0) {
      state.SkipWithError("python3-opencv is not available");
      break;
    }
    // The script's own time stands in for the wall time of the popen. With UseManualTime and
    // Iterations(1), this is the one figure reported per argument.
    state.SetIterationTime(ms / 1000.0);
  }
}
BENCHMARK(BM_OpenCVWarpAffine)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
