// The Hexaform SDK layer: intervals, bitmaps and their filters, scene
// chunks, references and the standard coordinate generator.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "hexaform.h"

namespace {

// Intersection keeps the overlap: [10,20] and [15,30] give [15,20]; intersecting [21,40] next
// leaves nothing, and a single-time interval such as [5,5] holds only its own time.
TEST(Interval, EmptyForeverAndIntersection) {
  EXPECT_TRUE(NEVER().Empty());
  EXPECT_FALSE(NEVER().InInterval(TIME_NegInfinity));
  EXPECT_TRUE(FOREVER().InInterval(TIME_NegInfinity));
  EXPECT_TRUE(FOREVER().InInterval(TIME_PosInfinity));
  Interval a(10, 20);
  a &= Interval(15, 30);
  EXPECT_EQ(Interval(15, 20), a);
  a &= Interval(21, 40);
  EXPECT_TRUE(a.Empty());
  Interval b = FOREVER();
  b &= Interval(5, 5);
  EXPECT_EQ(Interval(5, 5), b);
  EXPECT_TRUE(b.InInterval(5));
  EXPECT_FALSE(b.InInterval(6));
  b &= NEVER();
  EXPECT_TRUE(b.Empty());
}

// The deleter tolerates null because Create returns null for the sizes the next test rejects.
std::unique_ptr<Bitmap, void (*)(Bitmap*)> MakeBitmap(int w, int h) {
  BitmapInfo info;
  info.SetWidth(w);
  info.SetHeight(h);
  info.SetType(BMM_TRUE_64);
  info.SetFlags(MAP_HAS_ALPHA);
  return {TheManager->Create(&info), [](Bitmap* b) {
            if (b) b->DeleteThis();
          }};
}

BMM_Color_64 PatternPixel(int x, int y) {
  // Channels wrap at 16 bits; for example (2, 0) gives r 2000, g 0 and b 62 x 50 = 3100, always
  // opaque.
  return BMM_Color_64(uint16_t(x * 1000 + y), uint16_t(y * 997), uint16_t((x * 31 + y * 17) * 50), 65535);
}

TEST(Bitmap, RejectsBadSizesAndClipsRows) {
  EXPECT_EQ(nullptr, MakeBitmap(0, 4).get());
  EXPECT_EQ(nullptr, MakeBitmap(4, -1).get());
  EXPECT_EQ(nullptr, MakeBitmap(1 << 14, 1 << 14).get()) << "beyond the pixel limit";
  auto bm = MakeBitmap(4, 2);
  ASSERT_NE(nullptr, bm.get());
  std::vector<BMM_Color_64> line(6, BMM_Color_64(1, 2, 3, 4));
  // PutPixels clips at the row end and answers the count written: 6 pixels at column 0 of a 4-wide
  // row write 4, at column 2 write 2; a row or column outside the bitmap writes none.
  EXPECT_EQ(4, bm->PutPixels(0, 1, 6, line.data()));
  EXPECT_EQ(2, bm->PutPixels(2, 0, 6, line.data()));
  EXPECT_EQ(0, bm->PutPixels(0, 2, 1, line.data()));
  EXPECT_EQ(0, bm->PutPixels(-1, 0, 1, line.data()));
  BMM_Color_64 px;
  ASSERT_EQ(1, bm->GetPixels(1, 0, 1, &px));
  EXPECT_EQ(BMM_Color_64(), px) << "pixels before column 2 stay clear";
  ASSERT_EQ(1, bm->GetPixels(3, 1, 1, &px));
  EXPECT_EQ(BMM_Color_64(1, 2, 3, 4), px);
  EXPECT_EQ(0, bm->GetPixels(4, 0, 1, &px));
}

// The summed-area filter averages the pixels of the box, whatever the
// order of updates to the bitmap.
TEST(Bitmap, SummedAreaAveragesTheBox) {
  const int w = 16, h = 8;
  auto bm = MakeBitmap(w, h);
  ASSERT_NE(nullptr, bm.get());
  // The filter is set before the pixels are written, so its averages must reflect the later
  // updates.
  ASSERT_EQ(1, bm->SetFilter(BMM_FILTER_SUM));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BMM_Color_64 p = PatternPixel(x, y);
      bm->PutPixels(x, y, 1, &p);
    }
  // du and dv are the box's full size in texture space: the first case spans 0.25 x 16 = 4 columns
  // around u x 16 = 8, so 6 to 10, and 0.5 x 8 = 4 rows around 4, so 2 to 6; boxes are clamped to
  // the bitmap.
  struct Case {
    float u, v, du, dv;
    int x0, x1, y0, y1;  // expected box, exclusive ends
  } cases[] = {
      {0.5f, 0.5f, 0.25f, 0.5f, 6, 10, 2, 6},
      {0.0f, 0.0f, 0.25f, 0.25f, 0, 2, 0, 1},      // clamped at the top left
      {1.0f, 1.0f, 0.0f, 0.0f, 15, 16, 7, 8},      // one pixel
      {0.5f, 0.5f, 4.0f, 4.0f, 0, 16, 0, 8},       // larger than the bitmap
      {NAN, 0.5f, 0.0f, 0.0f, 0, 1, 4, 5},         // NaN held at 0
  };
  for (const Case& c : cases) {
    double sum[3] = {0, 0, 0};
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x) {
        BMM_Color_64 p = PatternPixel(x, y);
        sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
      }
    // Pixel count of the box, 16 in the first case; the expected averages round to nearest.
    double n = double(c.x1 - c.x0) * (c.y1 - c.y0);
    BMM_Color_64 out;
    ASSERT_EQ(1, bm->GetFiltered(c.u, c.v, c.du, c.dv, &out));
    EXPECT_EQ(uint16_t(sum[0] / n + 0.5), out.r) << c.u << "," << c.v;
    EXPECT_EQ(uint16_t(sum[1] / n + 0.5), out.g) << c.u << "," << c.v;
    EXPECT_EQ(uint16_t(sum[2] / n + 0.5), out.b) << c.u << "," << c.v;
    EXPECT_EQ(65535, out.a);
  }
}

TEST(Bitmap, PyramidKeepsFlatColoursAndBlursWithTheArea) {
  // With a flat fill every level averages equal values, so any area must give back the exact
  // colour, alpha included.
  auto bm = MakeBitmap(37, 21);  // odd sizes on every level
  ASSERT_NE(nullptr, bm.get());
  bm->Fill(BMM_Color_64(1000, 20000, 65535, 30000));
  ASSERT_EQ(1, bm->SetFilter(BMM_FILTER_PYRAMID));
  for (float d : {0.0f, 0.01f, 0.1f, 0.5f, 1.0f}) {
    BMM_Color_64 out;
    ASSERT_EQ(1, bm->GetFiltered(0.3f, 0.7f, d, d, &out));
    EXPECT_EQ(BMM_Color_64(1000, 20000, 65535, 30000), out) << d;
  }
  // A checkerboard averages out to grey when the area covers it all, and
  // stays close to the pixel when the area is tiny.
  auto checker = MakeBitmap(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Pixels where x + y is odd are white, so half are white and a full-area average is about
      // 32768.
      uint16_t v = (x + y) % 2 ? 65535 : 0;
      BMM_Color_64 p(v, v, v, 65535);
      checker->PutPixels(x, y, 1, &p);
    }
  checker->SetFilter(BMM_FILTER_PYRAMID);
  BMM_Color_64 wide, fine;
  checker->GetFiltered(0.5f, 0.5f, 1.0f, 1.0f, &wide);
  EXPECT_NEAR(32768, wide.r, 2);
  // The centre of pixel (10, 20) with zero area; 10 + 20 is even, so the pixel is black.
  checker->GetFiltered((10 + 0.5f) / 64, (20 + 0.5f) / 64, 0.0f, 0.0f, &fine);
  EXPECT_EQ(0, fine.r) << "pixel (10, 20) is black";
}

TEST(Bitmap, NoFilterReadsTheNearestPixel) {
  auto bm = MakeBitmap(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      BMM_Color_64 p = PatternPixel(x, y);
      bm->PutPixels(x, y, 1, &p);
    }
  BMM_Color_64 out;
  // Without SetFilter the lookup ignores du and dv: u 0.6 x 4 = 2.4 picks column 2, v 0.1 x 4 =
  // 0.4 row 0, and u = v = 1 is held at the last pixel (3, 3).
  bm->GetFiltered(0.6f, 0.1f, 0.5f, 0.5f, &out);
  EXPECT_EQ(PatternPixel(2, 0), out);
  bm->GetFiltered(1.0f, 1.0f, 0.0f, 0.0f, &out);
  EXPECT_EQ(PatternPixel(3, 3), out);
  EXPECT_EQ(0, bm->SetFilter(7)) << "unknown filter";
}

// Shading runs on several threads: the first lookups after a change build
// the filter's tables once, and every thread sees the same colours.
TEST(Bitmap, FilteredLookupsFromSeveralThreadsAgree) {
  auto bm = MakeBitmap(128, 96);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x) {
      BMM_Color_64 p = PatternPixel(x, y);
      bm->PutPixels(x, y, 1, &p);
    }
  for (int filter : {BMM_FILTER_SUM, BMM_FILTER_PYRAMID}) {
    bm->SetFilter(filter);
    // Sized before the threads start; each thread appends only to its own vector, so no lock is
    // needed.
    std::vector<std::vector<BMM_Color_64>> seen(4);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
      threads.emplace_back([&, k] {
        for (int i = 0; i < 200; ++i) {
          BMM_Color_64 out;
          // A 20 x 10 grid of u and v steps, the same sequence in every thread.
          bm->GetFiltered(float(i % 20) / 20, float(i / 20) / 10, 0.05f, 0.1f, &out);
          seen[size_t(k)].push_back(out);
        }
      });
    for (std::thread& t : threads) t.join();
    for (int k = 1; k < 4; ++k) EXPECT_EQ(seen[0], seen[size_t(k)]) << filter;
  }
}

// Scene chunks: nesting, sizes, and every way a scene can be cut short.
std::vector<uint8_t> SampleScene() {
  // 0x100 holds 0x110 (an int32 of -5) and 0x120 (the string with its NUL), followed by the empty
  // 0x200.
  SceneWriter w;
  w.BeginChunk(0x100);
  w.BeginChunk(0x110);
  WriteInt32LE(&w, -5);
  w.EndChunk();
  w.BeginChunk(0x120);
  w.WriteCString("hello");
  w.EndChunk();
  w.EndChunk();
  w.BeginChunk(0x200);
  w.EndChunk();
  EXPECT_TRUE(w.Balanced());
  return w.Bytes();
}

TEST(Scene, WritesAndReadsNestedChunks) {
  std::vector<uint8_t> bytes = SampleScene();
  // Six header bytes per chunk, plus four for the int32 and six for "hello" with its NUL: 34 in
  // all.
  ASSERT_EQ(6u + 6 + 4 + 6 + 6 + 6, bytes.size());
  // Byte 5 is the top byte of the little-endian size at bytes 2 to 5; its 0x80 bit flags a chunk
  // of chunks.
  EXPECT_EQ(0x80u, bytes[5] & 0x80u) << "the outer chunk holds chunks";
  SceneReader r(bytes.data(), bytes.size());
  ASSERT_EQ(IO_OK, r.OpenChunk());
  EXPECT_EQ(0x100, r.CurChunkID());
  ASSERT_EQ(IO_OK, r.OpenChunk());
  EXPECT_EQ(0x110, r.CurChunkID());
  int32_t v = 0;
  ASSERT_EQ(IO_OK, ReadInt32LE(&r, &v));
  EXPECT_EQ(-5, v);
  EXPECT_EQ(IO_ERROR, ReadInt32LE(&r, &v)) << "past the chunk";
  r.CloseChunk();
  ASSERT_EQ(IO_OK, r.OpenChunk());
  char* text = nullptr;
  ASSERT_EQ(IO_OK, r.ReadCStringChunk(&text));
  EXPECT_STREQ("hello", text);
  r.CloseChunk();
  // IO_END marks the end of 0x100's children; the CloseChunk after it closes 0x100 itself.
  EXPECT_EQ(IO_END, r.OpenChunk());
  r.CloseChunk();
  ASSERT_EQ(IO_OK, r.OpenChunk());
  EXPECT_EQ(0x200, r.CurChunkID());
  EXPECT_EQ(0u, r.CurChunkLength());
  r.CloseChunk();
  EXPECT_EQ(IO_END, r.OpenChunk());
}

// Walks every chunk as a loader would; never reads outside the bytes.
int Walk(SceneReader& r, int depth = 0) {
  // Counts every chunk by recursing into each one; an IO_ERROR at any level returns -1000, which
  // the parents add in, so with fewer than 1000 chunks the total stays negative.
  int chunks = 0;
  IOResult res;
  while ((res = r.OpenChunk()) == IO_OK) {
    ++chunks;
    char* text;
    if (r.CurChunkID() == 0x120) r.ReadCStringChunk(&text);
    chunks += Walk(r, depth + 1);
    r.CloseChunk();
  }
  return res == IO_ERROR ? -1000 : chunks;
}

TEST(Scene, TruncatedAndCorruptScenesFailCleanly) {
  std::vector<uint8_t> bytes = SampleScene();
  // Every prefix, 0 to 33 bytes, so each header and payload is cut at each of its bytes.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
    SceneReader r(cut.data(), cut.size());
    Walk(r);  // must not read past the end (ASan)
  }
  // A size smaller than a header, or larger than what encloses it.
  for (uint32_t size : {0u, 5u, 0x7FFFFFFFu, 100u}) {
    std::vector<uint8_t> bad = bytes;
    bad[2] = uint8_t(size), bad[3] = uint8_t(size >> 8), bad[4] = uint8_t(size >> 16), bad[5] = uint8_t(size >> 24);
    SceneReader r(bad.data(), bad.size());
    EXPECT_EQ(IO_ERROR, r.OpenChunk()) << size;
  }
  // A string without its NUL.
  SceneWriter w;
  w.BeginChunk(0x120);
  uint32_t written;
  // Raw bytes with no terminating NUL, which ReadCStringChunk must refuse.
  w.Write("abc", 3, &written);
  w.EndChunk();
  SceneReader r(w.Bytes().data(), w.Bytes().size());
  ASSERT_EQ(IO_OK, r.OpenChunk());
  char* text = nullptr;
  EXPECT_EQ(IO_ERROR, r.ReadCStringChunk(&text));
}

TEST(Scene, NestingIsBounded) {
  SceneWriter w;
  // Ten levels beyond the reader's limit; Walk must meet an IO_ERROR on the way down rather than
  // recurse without end.
  for (int i = 0; i < SceneReader::kMaxDepth + 10; ++i) w.BeginChunk(1);
  for (int i = 0; i < SceneReader::kMaxDepth + 10; ++i) w.EndChunk();
  SceneReader r(w.Bytes().data(), w.Bytes().size());
  EXPECT_LT(Walk(r), 0);
}

// Deletes itself from either proc or Discard, so once registered the reader owns it and must call
// exactly one of the two.
class CountingCallback : public PostLoadCallback {
 public:
  CountingCallback(int* ran, int* discarded) : ran_(ran), discarded_(discarded) {}
  void proc(ILoad*) override {
    ++*ran_;
    delete this;
  }
  void Discard() override {
    ++*discarded_;
    delete this;
  }

 private:
  int *ran_, *discarded_;
};

TEST(Scene, PostLoadCallbacksRunOnceOrAreDiscarded) {
  int ran = 0, discarded = 0;
  {
    SceneReader r(nullptr, 0);
    r.RegisterPostLoadCallback(new CountingCallback(&ran, &discarded));
    r.RegisterPostLoadCallback(new CountingCallback(&ran, &discarded));
    r.RunPostLoadCallbacks();
    // The second run must find nothing left, keeping ran at 2.
    r.RunPostLoadCallbacks();
  }
  EXPECT_EQ(2, ran);
  EXPECT_EQ(0, discarded);
  {
    SceneReader r(nullptr, 0);
    r.RegisterPostLoadCallback(new CountingCallback(&ran, &discarded));
  }
  EXPECT_EQ(1, discarded);
}

// A target that counts its deletion.
class Target : public ReferenceTarget {
 public:
  explicit Target(int* deleted) : deleted_(deleted) {}
  ~Target() override { ++*deleted_; }
  SClass_ID SuperClassID() override { return 0x77; }

 private:
  int* deleted_;
};

class Maker : public ReferenceMaker {
 public:
  SClass_ID SuperClassID() override { return 0x78; }
  int NumRefs() override { return 1; }
  ReferenceTarget* GetReference(int i) override { return i == 0 ? ref : nullptr; }
  void SetReference(int i, ReferenceTarget* t) override {
    if (i == 0) ref = t;
  }
  // Counts only REFMSG_CHANGE, so the test sees just the change messages delivered.
  RefResult NotifyRefChanged(Interval, ReferenceTarget*, PartID&, RefMessage message) override {
    if (message == REFMSG_CHANGE) ++changes;
    return REF_SUCCEED;
  }
  ReferenceTarget* ref = nullptr;
  int changes = 0;
};

TEST(References, ReplaceNotifyAndDeleteWithTheLastDependent) {
  int deleted = 0;
  Maker a, b;
  Target* t = new Target(&deleted);
  a.ReplaceReference(0, t);
  b.ReplaceReference(0, t);
  EXPECT_EQ(2, t->DependentCount());
  t->NotifyDependents(FOREVER(), PART_ALL, REFMSG_CHANGE);
  EXPECT_EQ(1, a.changes);
  EXPECT_EQ(1, b.changes);
  // 0x99 is not the makers' superclass 0x78, so nothing is counted.
  t->NotifyDependents(FOREVER(), PART_ALL, REFMSG_CHANGE, 0x99);
  EXPECT_EQ(1, a.changes) << "only dependents of the named superclass";
  a.DeleteAllRefsFromMe();
  EXPECT_EQ(0, deleted) << "b still depends on it";
  EXPECT_EQ(nullptr, a.ref);
  b.ReplaceReference(0, nullptr);
  EXPECT_EQ(1, deleted);
}

TEST(UVGen, MapsCoordinatesThroughTheSampler) {
  class Recorder : public MapSampler {
   public:
    // Answers (u, v) in r and g so the result shows which coordinates reached the sampler.
    AColor Sample(ShadeContext&, float u, float v) override {
      lastU = u, lastV = v, filtered = false;
      return AColor(u, v, 0, 1);
    }
    AColor SampleFilter(ShadeContext&, float u, float v, float du, float dv) override {
      // Puts du in b and records it, showing the filtered path received duvw.x.
      lastU = u, lastV = v, lastDu = du, filtered = true;
      return AColor(u, v, du, 1);
    }
    float lastU = 0, lastV = 0, lastDu = 0;
    bool filtered = false;
  } sampler;
  UVGen* gen = GetNewDefaultUVGen();
  ShadeContext sc;
  sc.uvw = Point3(0.25f, 0.75f, 0);
  sc.duvw = Point3(0.125f, 0.125f, 0);
  AColor c = gen->EvalUVMap(sc, &sampler, false);
  EXPECT_FALSE(sampler.filtered);
  EXPECT_FLOAT_EQ(0.25f, c.r);
  EXPECT_FLOAT_EQ(0.75f, c.g);
  gen->EvalUVMap(sc, &sampler, true);
  EXPECT_TRUE(sampler.filtered);
  EXPECT_FLOAT_EQ(0.125f, sampler.lastDu);
  // A ramp in u has the derivative 1/3 in mono (r = u) and none in v... the
  // mono value is (u + v) / 3 here, so both slopes are 1/3.
  Point2 d = gen->EvalDeriv(sc, &sampler, false);
  EXPECT_NEAR(1.0f / 3, d.x, 1e-4);
  EXPECT_NEAR(1.0f / 3, d.y, 1e-4);
  // Saved and loaded, the generator keeps its settings.
  SceneWriter w;
  // A non-default name, so the loaded copy can only have it from the saved bytes.
  gen->name = "coords";
  ASSERT_EQ(IO_OK, gen->Save(&w));
  UVGen* copy = GetNewDefaultUVGen();
  SceneReader r(w.Bytes().data(), w.Bytes().size());
  ASSERT_EQ(IO_OK, copy->Load(&r));
  EXPECT_EQ("coords", copy->name);
  gen->DeleteThis();
  copy->DeleteThis();
}

}  // namespace
