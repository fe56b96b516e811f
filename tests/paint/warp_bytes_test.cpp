// The bitmap warp's bytes over a table of random geometries (turns,
// mirrors, shears, scales either side of 1, corners that are no
// parallelogram, clips, bands and field masks) and pictures (opaque, random
// alpha, mostly clear), held as hashes of the output: the warp's per-row and
// per-pixel work may be rearranged for speed, never its results. The
// painter's callback path is hashed from the exact values it receives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pixel_spans.h"
#include "test_random.h"
#include "warp_job.h"
#include "warp_line.h"
#include "zevlib.h"

namespace {

// Multiplies the seed by a fixed odd constant and adds 1 before seeding TestLcg, so neighbouring
// case numbers start from states far apart and seed 0 starts from state 1.
struct Rng : TestLcg {
  explicit Rng(uint64_t seed) : TestLcg{seed * 0x9E3779B97F4A7C15ull + 1} {}
};

// Picture kinds: 0 opaque, 1 random alpha, 2 mostly clear with opaque spots.
void Paint(ZevBitmap* bm, Rng& rng, int kind) {
  // Pixels are drawn in row order, four bytes each. Kind 2 makes one extra draw per pixel, so the
  // exact draw order is part of every stored hash.
  for (int y = 0; y < bm->height; ++y)
    for (int x = 0; x < bm->width; ++x) {
      // Channel 0 is the one the kinds overwrite. Kind 0 makes it 255. Kind 2 makes it 255 when
      // the low three bits of a draw are zero (one chance in eight) and 0 otherwise, and the
      // colour bytes stay random even where it is 0.
      uint8_t* p = ZevPixel(bm, x, y);
      for (int c = 0; c < 4; ++c) p[c] = uint8_t(rng.Next() >> 7);
      if (kind == 0) p[0] = 255;
      if (kind == 2) p[0] = (rng.Next() & 7) == 0 ? 255 : 0;
    }
}

// w and h are the source size, ow and oh the destination size. corners holds x,y pairs for the
// source corners (0,0), (w,0), (w,h) and (0,h) in that order.
struct Case {
  int w, h, ow, oh, kind, band, fieldMask, clipped;
  double corners[8];
};

// Every field comes from a generator seeded by n alone, so a case can be rebuilt on its own and in
// any order.
Case MakeCase(int n) {
  Rng rng(uint64_t(n) + 77);
  Case c{};
  // Sources are 1..61 by 1..47 and destinations 8..97 by 8..77. Band heights are 0, 5, 10 or 15,
  // and fieldMask is 1 or 2 only when n%7 is 3, otherwise 3.
  c.w = 1 + int(rng.Next() % 61);
  c.h = 1 + int(rng.Next() % 47);
  c.ow = 8 + int(rng.Next() % 90);
  c.oh = 8 + int(rng.Next() % 70);
  c.kind = n % 3;
  c.band = int(rng.Next() % 4) * 5;
  c.fieldMask = (n % 7 == 3) ? 1 + int(rng.Next() % 2) : 3;
  c.clipped = n % 5 == 4;
  // Cases with n%4 of 0 turn only slightly. The rest turn anywhere within ±3.2 radians, just past
  // a half turn either way.
  const double angle = (n % 4 == 0) ? rng.Range(-0.05, 0.05) : rng.Range(-3.2, 3.2);
  // Cases with n%6 of 5 get a negative x scale, which mirrors the source.
  const double sx = rng.Range(0.25, 2.6) * ((n % 6 == 5) ? -1 : 1), sy = rng.Range(0.25, 2.6);
  const double shear = (n % 3 == 1) ? rng.Range(-0.6, 0.6) : 0.0;
  const double tx = c.ow / 2.0 + rng.Range(-9, 9), ty = c.oh / 2.0 + rng.Range(-9, 9);
  const double ca = std::cos(angle), sa = std::sin(angle);
  const double px[4] = {0, double(c.w), double(c.w), 0}, py[4] = {0, 0, double(c.h), double(c.h)};
  for (int i = 0; i < 4; ++i) {
    // Each corner is taken about the source centre, scaled and sheared, then turned and moved to
    // (tx, ty). For example, with no turn, unit scales and no shear, corner 0 lands at (tx - w/2,
    // ty - h/2).
    const double u = (px[i] - c.w / 2.0) * sx + shear * (py[i] - c.h / 2.0), v = (py[i] - c.h / 2.0) * sy;
    c.corners[2 * i] = tx + ca * u - sa * v;
    c.corners[2 * i + 1] = ty + sa * u + ca * v;
  }
  // Moving only corner 2 (indices 4 and 5) by up to 3 pixels leaves the four corners no
  // parallelogram. This happens in cases 10, 21, 32, 43 and 54.
  if (n % 11 == 10) c.corners[4] += rng.Range(-3, 3), c.corners[5] += rng.Range(-3, 3);  // no parallelogram
  // This replaces all the corners, including a nudge from the line above (case 32 meets both
  // rules). c.w / 2 is integer division here: with tx 40.7 and w 13, x becomes 40 - 6 = 34.
  if (n % 13 == 6) {  // whole-pixel corners at scale 1
    const double x = double(int(tx) - c.w / 2), y = double(int(ty) - c.h / 2);
    const double whole[8] = {x, y, x + c.w, y, x + c.w, y + c.h, x, y + c.h};
    std::memcpy(c.corners, whole, sizeof whole);
  }
  return c;
}

// The column, the row and the four doubles are hashed exactly as received, so any change in a
// single bit of a passed value changes the hash. Writing pixel[0] lets the later byte hash also
// record which pixels the callback was handed.
void HashPixel(int column, int row, uint8_t* pixel, const double rgba[4], uintptr_t user) {
  ByteHash* h = reinterpret_cast<ByteHash*>(user);
  h->Add(&column, sizeof column);
  h->Add(&row, sizeof row);
  h->Add(rgba, 4 * sizeof(double));
  pixel[0] = 1;
}

// The output hash of case n: through the row writer, or (callback) the
// values handed to a pixel callback.
uint64_t RunCase(int n, bool callback) {
  const Case c = MakeCase(n);
  // The picture uses its own seed, so drawing it never shifts the geometry's stream.
  Rng rng(uint64_t(n) * 31 + 5);
  ZevBitmap* src = AllocBitmapZev(c.w, c.h, 32);
  ZevBitmap* dst = AllocBitmapZev(c.ow, c.oh, 32);
  Paint(src, rng, c.kind);
  // Prefilling the destination with 0x5a puts the pixels the warp leaves alone (outside the
  // corners, the clip or the field mask) into the hash as well.
  for (int y = 0; y < c.oh; ++y) std::memset(ZevPixel(dst, 0, y), 0x5a, size_t(c.ow) * 4);
  // ZevRect is x, y, width, height, as the clip test in warp_job_test shows. With ow of 8 the clip
  // keeps column 3 only.
  const ZevRect clip = {3, 2, c.ow - 7, c.oh - 5};
  // Options come as key and value pairs, ended by a 0 key.
  WarpJob* job = c.clipped ? WarpJob_Create(src, dst, uintptr_t(WARP_CORNERS), uintptr_t(c.corners),
                                            uintptr_t(WARP_CLIP), uintptr_t(&clip), uintptr_t(WARP_BAND_HEIGHT),
                                            uintptr_t(c.band), uintptr_t(0))
                           : WarpJob_Create(src, dst, uintptr_t(WARP_CORNERS), uintptr_t(c.corners),
                                            uintptr_t(WARP_BAND_HEIGHT), uintptr_t(c.band), uintptr_t(0));
  ByteHash h;
  // A refused geometry gives no job. Hashing a marker keeps a refusal distinct from a warp that
  // writes nothing, and the untouched destination is still hashed below.
  if (job) {
    // The field mask is set after creation and before any band runs. A mask of 1 writes only even
    // rows, as warp_job_test checks.
    job->fieldMask = c.fieldMask;
    if (callback) {
      // The callback takes the place of the row writer for every pixel, and user carries the hash
      // it adds to.
      job->pixel = HashPixel;
      job->user = reinterpret_cast<uintptr_t>(&h);
    }
    // EXPECT rather than ASSERT lets the job and the bitmaps still be freed after a failing band.
    for (int b = 0; b < job->bandCount; ++b)
      EXPECT_TRUE(WarpJob_RunBand(job, nullptr, uintptr_t(WARP_BAND), uintptr_t(b), uintptr_t(0)));
    FreeMemoryZev(job);
  } else {
    h.Add("refused", 7);
  }
  // Destination bytes are hashed after any callback values, so the handed hash covers both.
  for (int y = 0; y < c.oh; ++y) h.Add(ZevPixel(dst, 0, y), size_t(c.ow) * 4);
  FreeBitmapZev(src);
  FreeBitmapZev(dst);
  return h.h;
}

constexpr int kCases = 60;

// Each entry is indexed by case number. kStored is compared with runs through the row writer and
// kHanded with runs through the callback.
const uint64_t kStored[kCases] = {
    0x9602755695b322f4ull, 0xcec5895a972e9ae9ull, 0xaca49191531ec854ull,
    0xa21619b08ea1d448ull, 0xf98b6e7104ec0680ull, 0x7b451553167a697aull,
    0x3a8e868f74eecca9ull, 0x76f334c27508661full, 0x189cddd5bcb32b57ull,
    0x18246e8cb3b9efc0ull, 0x6055f47cacd3494full, 0x194f4a192e8af80bull,
    0x6dadea5388f9cce7ull, 0x3609b674e621bc16ull, 0x04b52f78dc633a26ull,
    0xf79594d7032afff7ull, 0x26f7ff7dab357e0eull, 0x1e9faaa95f2c51ddull,
    0xfe915f095fb4f427ull, 0x888fe7a32b710b20ull, 0x3130a86266070950ull,
    0x340055fd2c0a51adull, 0x6ff618e9eb9c4e3full, 0xe66230d9eb09acbeull,
    0x0fb100039ddce327ull, 0xe909cd55f7dbade2ull, 0xaafd63bee041a41cull,
    0xf6b374c8ceb067d4ull, 0x545fa7a6749a1856ull, 0xb9a63d25d3f45777ull,
    0x1df457d47faa8863ull, 0x3f8e59909b2f2597ull, 0x71767892a16b33e0ull,
    0x7bcb240aacc10ef5ull, 0x9d0a33ac957b938bull, 0x85be9ffc1da64624ull,
    0x5c257c9f71a36b8eull, 0x9ced0788796c69eaull, 0xd7da5e9283902fd9ull,
    0x1d0eeaea1315a5e3ull, 0xcfd5ebf066cd8ab5ull, 0x7ebaf59ee06b6b06ull,
    0xece107fcadca31eeull, 0x2a13032e6f2008baull, 0x5877919597c8f38cull,
    0xfa49881a50523b0cull, 0xc0a14dd8540009bdull, 0x4798fc15a20f766bull,
    0x0b3bc8db868aa611ull, 0x81c5d7c99d021505ull, 0x4fab4696bbcd3febull,
    0xb5c6e6c375d322c5ull, 0x2b1222d361026dfbull, 0x79cf67e3e14a107full,
    0x73e3ee2b65c33a47ull, 0x8b7f05a4a98b1523ull, 0x41670a97b049105dull,
    0xd9ce91d18a2d6a37ull, 0x2234d2f82f6980fcull, 0x22b55e5375093254ull};
const uint64_t kHanded[kCases] = {
    0xa014e60b1bc8b8abull, 0xec5c564b8c7a33c1ull, 0x11d586c100b99324ull,
    0x0035b1133d2b9b69ull, 0xf88660b2664f3995ull, 0x5522b0fe497983deull,
    0x4fc714708348e707ull, 0xfa37ebc777cb99a7ull, 0xfc3dff1b8eb14584ull,
    0x0722ea4ca7f331b3ull, 0xa22f290fb6a14b23ull, 0xec80f50f1afb3f0dull,
    0x27fc83017468c70bull, 0xb6c0eea408bdd5e9ull, 0x9c0ce0fb83b5e8f4ull,
    0x8ea6549552e8e33cull, 0x89e260cc4fceac40ull, 0x1e7d73f35acb9dfbull,
    0x6b1416c1bc3821d9ull, 0xcaffe5552b262437ull, 0x4bf2e0dc68269e27ull,
    0x29b8ac71469dd075ull, 0xe0686a9426920b00ull, 0x8599b412ac7f8518ull,
    0x13d8fe7d0ff01b96ull, 0xbc90d18a0e2a39b1ull, 0x8c6f53b1084bb873ull,
    0x56b3d53259a4b8d7ull, 0x33fd324f00c7bfa4ull, 0x037af30648cbdf76ull,
    0xf8a3d8c639fdce72ull, 0xa7462f7a6c077422ull, 0x6c2b009e20cddb88ull,
    0xb1912209f4e5c984ull, 0xff522c3b17a3924full, 0xcfca24da5f21aa65ull,
    0xaa766c28203507ccull, 0x39123c7613304e48ull, 0xef3f309cb64904d4ull,
    0x510a4ba1595de157ull, 0x545f0cc5ba94256eull, 0x5efc3ee00b282789ull,
    0xa8731bb1b10cf2c5ull, 0x80b143ac9b5b7f71ull, 0x7e6acc5ff18c18d2ull,
    0xe5ae067701e92b5dull, 0xcdccc90e3d070537ull, 0x87afdd99dadedb65ull,
    0xc04ae8b61581e561ull, 0xfeddacf76a626c16ull, 0x57e8f5cc58778d44ull,
    0x1f946e9fb217e9b1ull, 0x76b16aa8ad2b93a2ull, 0x23d828b398057a7full,
    0x2f952b528f4a8280ull, 0x802536b901a16c85ull, 0xea3addb13beeaec9ull,
    0xe8db1fbab4372956ull, 0x192d3651bb2b00d9ull, 0x45dc55e7646817b5ull};

}  // namespace

TEST(WarpBytes, StoredPixelsKeepTheirBytes) {
  for (int n = 0; n < kCases; ++n) EXPECT_EQ(RunCase(n, false), kStored[n]) << "case " << n;
}

TEST(WarpBytes, PixelsHandedToThePainterKeepTheirValues) {
  for (int n = 0; n < kCases; ++n) EXPECT_EQ(RunCase(n, true), kHanded[n]) << "case " << n;
}

// The warp without its AVX2 forms, and with them but without AVX-512,
// keeps the same bytes.
TEST(WarpBytes, StoredPixelsKeepTheirBytesWithoutAvx2) {
  // Forcing fails when the processor lacks SSE2, and the test is skipped before any case runs.
  // EXPECT keeps the loop going after a mismatch, so ResetIsa still restores the detected set.
  if (!PixelSpans_ForceIsa(SPAN_ISA_SSE2)) GTEST_SKIP() << "no SSE2";
  for (int n = 0; n < kCases; ++n) EXPECT_EQ(RunCase(n, false), kStored[n]) << "case " << n;
  PixelSpans_ResetIsa();
}

TEST(WarpBytes, StoredPixelsKeepTheirBytesWithoutAvx512) {
  WarpLine_AllowAvx512(false);
  for (int n = 0; n < kCases; ++n) EXPECT_EQ(RunCase(n, false), kStored[n]) << "case " << n;
  WarpLine_AllowAvx512(true);
}

namespace {

// Scales around the ones the lanes treat apart (exactly 1, just either side
// of 1 and of 1/2) and spread over shrinking and enlarging.
double PickScale(Rng& rng, int n) {
  // Every third case draws from this table. The others use exp over -3..2.3, which gives scales
  // from about 0.05 to about 10.
  static const double kEdges[] = {1.0, 1.0 + 1e-7, 1.0 - 1e-7, 1.0000000001, 0.5, 2.0, 1.0 / 3.0, 3.0, 1.25,
                                  0.9999, 1.0001, 0.05, 9.0, 4096.0 / 4095.0};
  if (n % 3 == 0) return kEdges[rng.Next() % (sizeof kEdges / sizeof kEdges[0])];
  return std::exp(rng.Range(-3.0, 2.3));
}

// Starts on and near whole pixels and the 5e-7 snapping band.
double PickStart(Rng& rng, int n) {
  // Whole starts run from -30 to 49. Case 1 offsets them by 2.5e-7 to 7.5e-7 either way, which
  // straddles 5e-7. Case 2 stays within 1e-9, and the rest fall anywhere from -40 to 60.
  const double whole = double(int(rng.Next() % 80) - 30);
  switch (n % 5) {
    case 0: return whole;
    case 1: return whole + (rng.Next() % 2 ? 5e-7 : -5e-7) * rng.Range(0.5, 1.5);
    case 2: return whole + rng.Range(-1e-9, 1e-9);
    default: return rng.Range(-40.0, 60.0);
  }
}

}  // namespace

// With and without the AVX-512 blocks.
TEST(WarpLineLanes, SumsMatchThePlainWalkBitForBit) {
  // The longest walk reads 4*3*699 = 8388 bytes, well inside 36000. The sum buffers hold the 4096
  // pixels passed as capacity.
  std::vector<uint8_t> pixels(4 * 9000);
  std::vector<double> plain(4 * 4096), fast(4 * 4096);
  for (int n = 0; n < 8000; ++n) {
    WarpLine_AllowAvx512(n % 2 == 0);
    Rng rng(uint64_t(n) + 1000);
    // One case in four uses lines of 1..7 pixels, and the rest use lines of up to 700.
    const int L = 1 + int(rng.Next() % (n % 4 == 0 ? 7 : 700));
    const int spacing = n % 6 == 1 ? 3 : 1;  // pixels further apart than neighbours
    for (auto& b : pixels) b = uint8_t(rng.Next() >> 9);
    if (n % 4 == 1)
      for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = (rng.Next() & 3) ? 255 : 0;
    const double scale = PickScale(rng, n);
    const bool backwards = n % 7 == 3;
    const ptrdiff_t step = (backwards ? -4 : 4) * spacing;
    // A backward walk starts at the last pixel and steps down, so it covers the same bytes. With L
    // 3 and spacing 1, it starts at data+8 with step -4.
    const uint8_t* first = backwards ? pixels.data() + 4 * spacing * (L - 1) : pixels.data();
    const WarpLine line = {first, step, L, PickStart(rng, n), scale, 1.0 / scale};
    ASSERT_TRUE(WarpLine_Fast(line));
    // Ranges start from -40 to 19 and span up to 2999. When n%9 is 4 they span 0..4, giving empty
    // and very short ranges.
    int64_t nearEnd = int64_t(rng.Next() % 60) - 40, farEnd = nearEnd + int64_t(rng.Next() % 3000);
    if (n % 9 == 4) farEnd = nearEnd + int64_t(rng.Next() % 5);
    int64_t firstPlain = 0, firstFast = 0;
    const int64_t a = WarpLine_SumsPlain(line, nearEnd, farEnd, plain.data(), 4096, &firstPlain);
    const int64_t b = WarpLine_SumsFast(line, nearEnd, farEnd, fast.data(), 4096, &firstFast);
    ASSERT_EQ(a, b) << "case " << n;
    // Checking a against the capacity first keeps the memcmp below inside both buffers.
    ASSERT_LE(a, 4096);
    ASSERT_EQ(firstPlain, firstFast) << "case " << n;
    // memcmp compares bits, so a +0 against a -0 also fails.
    ASSERT_EQ(0, std::memcmp(plain.data(), fast.data(), size_t(a) * 4 * sizeof(double))) << "case " << n;
  }
  WarpLine_AllowAvx512(true);
}

namespace {

void CheckGuardedColourBytes() {
  // Sums that make every byte's quotient exactly, and one unit in the last
  // place either side of a rounding step; then random sums.
  WarpRun run{};
  run.scale = 1.3;
  std::vector<uint8_t> fast(4 * WARP_RUN), plain(4 * WARP_RUN);
  Rng rng(5);
  // The weights run from 255 down to 3e-9 and include values that are not round.
  const double weights[] = {255.0, 1.0, 0.37, 1e-3, 123.456, 3e-9, 254.99999};
  int k = 0;
  auto flush = [&] {
    WarpRun_Store(run, k, fast.data(), 4);
    WarpRun_StorePlain(run, k, plain.data(), 4);
    ASSERT_EQ(fast, plain);
    k = 0;
  };
  // There are 7 weights, 256 values and 5 targets, 8960 entries in all. Each target is v, v less
  // 1e-7, one unit either side of that, or v + 0.5. Green and blue sit one unit below and above
  // red, so the quotients land on and beside rounding steps.
  for (double weight : weights)
    for (int v = 0; v <= 255; ++v)
      for (double target : {double(v), double(v) - 1e-7, std::nextafter(double(v) - 1e-7, 0.0),
                            std::nextafter(double(v) - 1e-7, 300.0), double(v) + 0.5}) {
        run.weight[k] = weight;
        run.red[k] = target * weight;
        run.green[k] = std::nextafter(target * weight, 0.0);
        run.blue[k] = std::nextafter(target * weight, 1e300);
        if (++k == WARP_RUN) flush();
      }
  for (int i = 0; i < 200000; ++i) {
    // Every 17th weight is 0, which makes a zero sum over a zero weight. Blue is always the full
    // 255 times the weight.
    run.weight[k] = (i % 17 == 0) ? 0.0 : rng.Range(0.0, 300.0);
    run.red[k] = run.weight[k] * rng.Range(0.0, 255.0);
    run.green[k] = run.weight[k] * double(rng.Next() % 256);
    run.blue[k] = run.weight[k] * 255.0;
    if (++k == WARP_RUN) flush();
  }
  // The last flush stores whatever partial run is left, which can be fewer than WARP_RUN entries.
  flush();
}

}  // namespace

// With and without the AVX-512 forms.
TEST(WarpLineLanes, GuardedColourBytesMatchTheQuotients) {
  // The first pass uses AVX-512 where allowed and the second without it. The permission is
  // restored afterwards for later tests.
  CheckGuardedColourBytes();
  WarpLine_AllowAvx512(false);
  CheckGuardedColourBytes();
  WarpLine_AllowAvx512(true);
}
