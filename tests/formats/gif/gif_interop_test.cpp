// The GIF module against independent tools: giflib, gifsicle and
// ImageMagick read what we write, and we read what they write as they do.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "external_tools.h"
#include "gif_file.h"
#include "gif_module_helpers.h"
#include "gif_test_util.h"
#include "giflib_reader.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// SetUp records the ImageMagick convert command; an empty string means convert is missing, and the
// tests that need it skip.
class GifInteropTest : public GifModuleFixture {
 protected:
  void SetUp() override {
    GifModuleFixture::SetUp();
    convert_ = ImageMagickConvert();
  }

  // ImageMagick's composed frames of a GIF.
  bool Coalesce(const std::string& gif, std::vector<RgbaImage>* frames) {
    // Runs convert with -coalesce and +adjoin so each composed frame becomes stem-N.pam, reads N =
    // 0, 1, ... until the first missing file and removes each after reading; frames is appended
    // to, and the result is false if the command fails or no frame was read.
    std::string stem = dir_.File("im");
    if (!RunCommand(convert_ + " " + ShellQuote(gif) + " -coalesce +adjoin " + ShellQuote(stem + "-%d.pam")))
      return false;
    for (int i = 0;; ++i) {
      RgbaImage im;
      if (!ReadNetpbm(stem + "-" + std::to_string(i) + ".pam", &im)) break;
      std::remove((stem + "-" + std::to_string(i) + ".pam").c_str());
      frames->push_back(std::move(im));
    }
    return !frames->empty();
  }

  // Our composed frames agree with ImageMagick's: transparent where it is
  // transparent, the same colour where it is opaque.
  void ExpectSameAsImageMagick(const std::string& path, const char* what) {
    std::vector<RgbaImage> theirs;
    ASSERT_TRUE(Coalesce(path, &theirs)) << what;
    ParsedGif ours(path);
    ASSERT_TRUE(ours.gif.Valid()) << what;
    ASSERT_EQ(int(theirs.size()), ours.gif.FrameCount()) << what;
    int w = ours.gif.Screen().width, h = ours.gif.Screen().height;
    ZevBitmap* bm = AllocBitmapZev(w, h, 32);
    for (size_t f = 0; f < theirs.size(); ++f) {
      ASSERT_EQ(w, theirs[f].width);
      ASSERT_EQ(h, theirs[f].height);
      ASSERT_NE(0u, ours.gif.GetFrameByID(int(f) + 1, nullptr, bm));
      int bad = 0;
      // At most five mismatches are reported for each frame.
      for (int y = 0; y < h && bad < 5; ++y)
        for (int x = 0; x < w && bad < 5; ++x) {
          const uint8_t* o = ZevPixel(bm, x, y);
          const uint8_t* t = &theirs[f].rgba[(size_t(y) * w + x) * 4];
          // Their pixels are RGBA and ours ARGB; where theirs has alpha 0, only our alpha must be
          // 0, because the colour behind transparency is not compared.
          bool same = t[3] == 0 ? o[0] == 0 : (o[0] == 255 && o[1] == t[0] && o[2] == t[1] && o[3] == t[2]);
          if (!same) {
            ++bad;
            ADD_FAILURE() << what << " frame " << f << " at " << x << "," << y << ": ours " << int(o[0]) << " "
                          << int(o[1]) << " " << int(o[2]) << " " << int(o[3]) << ", theirs " << int(t[0]) << " "
                          << int(t[1]) << " " << int(t[2]) << " " << int(t[3]);
          }
        }
    }
    FreeBitmapZev(bm);
  }

  // Every frame as giflib reads it agrees with our composition inside the
  // frame's rectangle wherever the frame is not transparent.
  void ExpectSameAsGiflib(const std::string& path, const char* what) {
    GiflibFile theirs;
    std::string error;
    ASSERT_TRUE(GiflibRead(path, &theirs, &error)) << what << ": " << error;
    ParsedGif ours(path);
    ASSERT_EQ(int(theirs.frames.size()), ours.gif.FrameCount()) << what;
    ZevBitmap* bm = AllocBitmapZev(theirs.width, theirs.height, 32);
    for (size_t f = 0; f < theirs.frames.size(); ++f) {
      const GiflibFrame& fr = theirs.frames[f];
      ASSERT_NE(0u, ours.gif.GetFrameByID(int(f) + 1, nullptr, bm));
      int bad = 0;
      // giflib gives each frame's raw indices rather than a composition, so only the pixels a
      // frame paints are checked: those inside the screen that are not the transparent index.
      for (int y = 0; y < fr.height && bad < 5; ++y)
        for (int x = 0; x < fr.width && bad < 5; ++x) {
          int sx = fr.left + x, sy = fr.top + y;
          if (sx >= theirs.width || sy >= theirs.height) continue;
          int index = fr.indices[size_t(y) * fr.width + x];
          if (index == fr.transparent) continue;
          // An index beyond the frame's colours is compared against 0.
          uint32_t c = size_t(index) < fr.colours.size() ? fr.colours[size_t(index)] : 0;
          const uint8_t* o = ZevPixel(bm, sx, sy);
          uint32_t mine = uint32_t(o[1]) << 16 | uint32_t(o[2]) << 8 | o[3];
          if (o[0] != 255 || mine != c) {
            ++bad;
            ADD_FAILURE() << what << " frame " << f << " at " << sx << "," << sy << ": " << std::hex << mine
                          << " vs " << c;
          }
        }
    }
    FreeBitmapZev(bm);
  }

  std::string convert_;
};

// Frames of an animation in at most 256 colours, the second partly clear.
std::vector<ZevBitmap*> TestFrames(int w, int h) {
  std::vector<ZevBitmap*> frames;
  for (int f = 0; f < 3; ++f) {
    ZevBitmap* bm = AllocBitmapZev(w, h, 32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = ZevPixel(bm, x, y);
        p[0] = 255;
        // Red and green are masked to 8 levels and blue to 4, so a frame has at most 8*8*4 = 256
        // colours and fits one table without loss; in frame 1 the left third has alpha 0.
        p[1] = uint8_t((x * 40 + f * 60) & 0xE0);
        p[2] = uint8_t((y * 30) & 0xE0);
        p[3] = uint8_t(((x + y) * 20 + f * 7) & 0xC0);
        if (f == 1 && x < w / 3) p[0] = 0;
      }
    frames.push_back(bm);
  }
  return frames;
}

// Writes three frames at 25.0, which giflib reads as a delay of 4 hundredths and gifsicle as
// 0.04s, with disposal 2 and transparent index 0 on every frame, then checks the file through
// giflib, gifsicle and ImageMagick.
TEST_F(GifInteropTest, ToolsReadWhatWeWrite) {
  if (convert_.empty() || !RunCommand("command -v gifsicle")) GTEST_SKIP() << "ImageMagick or gifsicle missing";
  Options o;
  o.loops = 5;
  o.transparency = true;
  SetOptions(o);
  const int w = 23, h = 17;
  std::vector<ZevBitmap*> source = TestFrames(w, h);
  std::vector<std::vector<uint8_t>> expect;
  // The source pixels are copied before writing, so the expectations are the exact input.
  for (ZevBitmap* bm : source) expect.emplace_back(bm->data, bm->data + bm->byteSize);
  std::string path = dir_.File("ours.gif");
  ASSERT_TRUE(WriteFrames(path, source, 25.0));

  GiflibFile g;
  std::string error;
  ASSERT_TRUE(GiflibRead(path, &g, &error)) << error;
  EXPECT_EQ(5, g.loops);
  ASSERT_EQ(3u, g.frames.size());
  for (size_t f = 0; f < 3; ++f) {
    EXPECT_EQ(4, g.frames[f].delay);
    EXPECT_EQ(2, g.frames[f].disposal);
    EXPECT_EQ(0, g.frames[f].transparent);
    for (int i = 0; i < w * h; ++i) {
      const uint8_t* s = &expect[f][size_t(i) * 4];
      int index = g.frames[f].indices[size_t(i)];
      // Transparent source pixels must use index 0, and every other pixel must map to its exact
      // RGB.
      if (s[0] == 0) {
        EXPECT_EQ(0, index);
        continue;
      }
      ASSERT_EQ(uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3], g.frames[f].colours[size_t(index)])
          << "frame " << f << " pixel " << i;
    }
  }

  std::string info;
  ASSERT_TRUE(RunCommand("gifsicle --info " + ShellQuote(path), &info));
  EXPECT_NE(std::string::npos, info.find("3 images")) << info;
  EXPECT_NE(std::string::npos, info.find("loop count 5")) << info;
  EXPECT_NE(std::string::npos, info.find("disposal background delay 0.04s")) << info;

  std::vector<RgbaImage> im;
  ASSERT_TRUE(Coalesce(path, &im));
  ASSERT_EQ(3u, im.size());
  for (size_t f = 0; f < 3; ++f)
    for (int i = 0; i < w * h; ++i) {
      const uint8_t* s = &expect[f][size_t(i) * 4];
      const uint8_t* t = &im[f].rgba[size_t(i) * 4];
      if (s[0] == 0) {
        ASSERT_EQ(0, t[3]) << "frame " << f << " pixel " << i;
      } else {
        ASSERT_EQ(0, std::memcmp(s + 1, t, 3)) << "frame " << f << " pixel " << i;
      }
    }
}

// With infinite looping and no transparency, the frames are left in place, and 10.0 gives a delay
// of 0.10s.
TEST_F(GifInteropTest, GifsicleReportsInfiniteLoopAndLeaveInPlace) {
  if (!RunCommand("command -v gifsicle")) GTEST_SKIP() << "gifsicle missing";
  Options o;
  o.infinite = true;
  o.transparency = false;
  SetOptions(o);
  std::string path = dir_.File("forever.gif");
  ASSERT_TRUE(WriteFrames(path, {Frame(4, 4, 0xFF112233u), Frame(4, 4, 0xFF445566u)}, 10.0));
  std::string info;
  ASSERT_TRUE(RunCommand("gifsicle --info " + ShellQuote(path), &info));
  EXPECT_NE(std::string::npos, info.find("loop forever")) << info;
  EXPECT_NE(std::string::npos, info.find("disposal asis delay 0.10s")) << info;
}

TEST_F(GifInteropTest, WeReadToolMadeAnimationsAsTheToolsDo) {
  if (convert_.empty() || !RunCommand("command -v gifsicle")) GTEST_SKIP() << "ImageMagick or gifsicle missing";
  // Frames of a moving pattern, made into a GIF by ImageMagick, then
  // rewritten by gifsicle in several ways.
  std::mt19937 rng(4);
  // Makes five 41x29 frames in which a 9x11 spot moves 7 right and 2 down per frame over a banded
  // background with seeded two-valued blue noise.
  std::string list;
  for (int f = 0; f < 5; ++f) {
    RgbaImage im;
    im.width = 41;
    im.height = 29;
    im.rgba.resize(size_t(im.width) * im.height * 4);
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x) {
        uint8_t* p = &im.rgba[(size_t(y) * im.width + x) * 4];
        bool spot = std::abs(x - 5 - f * 7) < 5 && std::abs(y - 10 - f * 2) < 6;
        p[0] = spot ? 250 : uint8_t((x * 6) & 0xF0);
        p[1] = spot ? 220 : uint8_t((y * 8) & 0xF0);
        p[2] = spot ? 10 : uint8_t(rng() % 2 ? 40 : 90);
        p[3] = 255;
      }
    std::string name = dir_.File("f" + std::to_string(f) + ".pam");
    ASSERT_TRUE(WritePam(name, im, false));
    list += " " + ShellQuote(name);
  }
  std::string base = dir_.File("base.gif");
  // ImageMagick makes base.gif with delay 7, looping forever, and gifsicle then rewrites it with
  // optimisation, fewer colours, interlacing or forced disposals; our reader must compose each
  // result as both tools do.
  ASSERT_TRUE(RunCommand(convert_ + " -delay 7" + list + " -loop 0 " + ShellQuote(base)));
  struct Variant {
    const char* name;
    const char* options;
  } variants[] = {
      {"as made", nullptr},
      {"optimised -O3", "-O3"},
      {"optimised -O2 with 16 colours", "-O2 --colors 16"},
      {"interlaced", "--interlace"},
      {"interlaced and optimised", "--interlace -O3"},
      {"disposal background", "--disposal background -O1"},
      {"disposal previous", "--disposal previous"},
  };
  for (const Variant& v : variants) {
    std::string path = base;
    if (v.options) {
      // Every variant overwrites the same file, which is checked before the next one is written.
      path = dir_.File("variant.gif");
      ASSERT_TRUE(RunCommand("gifsicle " + std::string(v.options) + " " + ShellQuote(base) + " > " + ShellQuote(path)))
          << v.name;
    }
    ExpectSameAsImageMagick(path, v.name);
    ExpectSameAsGiflib(path, v.name);
  }
}

// Hand-built files cover a table larger than its code size, and disposals 2 and 3 after an
// interlaced patch with one transparent pixel, followed by a frame with its own 128-entry table.
TEST_F(GifInteropTest, HandMadeFilesDecodeAsTheToolsDo) {
  if (convert_.empty()) GTEST_SKIP() << "ImageMagick missing";
  std::vector<uint8_t> big;
  for (int i = 0; i < 256; ++i) big.insert(big.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
  struct Case {
    const char* name;
    TestGif gif;
  };
  std::vector<Case> cases;
  {
    // A 256-entry table with a minimum code size of 2.
    TestGif g;
    g.width = 30;
    g.height = 20;
    g.globalTable = big;
    TestGifFrame f;
    f.width = 30;
    f.height = 20;
    f.minCodeSize = 2;
    // The indices stay in 0..3, within 2-bit codes, even though the table has 256 entries.
    for (int i = 0; i < 600; ++i) f.indices.push_back(uint8_t((i / 7 + i % 5) & 3));
    g.frames = {f};
    cases.push_back({"table larger than the code size", g});
  }
  for (int disposal : {2, 3}) {
    TestGif g;
    g.width = 12;
    g.height = 9;
    g.globalTable = big;
    TestGifFrame a;
    a.width = 12;
    a.height = 9;
    for (int i = 0; i < 108; ++i) a.indices.push_back(uint8_t(10 + i % 50));
    TestGifFrame b;
    b.left = 3;
    b.top = 2;
    b.width = 5;
    b.height = 4;
    b.indices.assign(20, 200);
    b.indices[3] = 7;
    b.transparent = 7;
    b.disposal = disposal;
    b.interlaced = true;
    TestGifFrame c;
    c.left = 6;
    c.top = 4;
    c.width = 6;
    c.height = 5;
    c.indices.assign(30, 100);
    // This takes the first 128 entries of big, which is 384 bytes.
    c.localTable = std::vector<uint8_t>(big.begin(), big.begin() + 3 * 128);
    g.frames = {a, b, c};
    cases.push_back({disposal == 2 ? "disposal 2 with transparency" : "disposal 3 with transparency", g});
  }
  for (const Case& c : cases) {
    std::string path = dir_.File("hand.gif");
    ASSERT_TRUE(WriteWholeFile(path, c.gif.Bytes()));
    ExpectSameAsImageMagick(path, c.name);
    ExpectSameAsGiflib(path, c.name);
  }
}

}  // namespace
