// Targa files made by ImageMagick and netpbm read to the pixels those tools
// decode, and files we write read back identically in both tools.
#include <gtest/gtest.h>

#include <string>

#include "external_tools.h"
#include "format_module.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// The module every test loads in SetUp, taken from the formats subfolder of the program folder.
const std::string kTarga = std::string(VQ_PROGRAM_DIR) + "/formats/Targa.tfm";

// 67x43 with runs, gradients and at most 216 distinct colours (so palette
// variants hold it exactly); alpha varies across the image.
RgbaImage Pattern() {
  RgbaImage im;
  im.width = 67;
  im.height = 43;
  im.rgba.resize(size_t(im.width * im.height * 4));
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) {
      uint8_t* p = &im.rgba[size_t((y * im.width + x) * 4)];
      // Pixels where (x / 9 + y / 5) % 3 == 0 all take one fixed colour, which makes blocks 9 wide
      // and 5 tall that run-length encoders can pack; for example, x 0 to 8 with y 0 to 4 all fall
      // in the first block.
      bool run = (x / 9 + y / 5) % 3 == 0;
      // Other pixels use 51 times a value from 0 to 5 in each channel, so there are six levels per
      // channel and at most 6 * 6 * 6 = 216 colours; the run colour (255, 0, 102) is one of them,
      // since 255 = 51 * 5 and 102 = 51 * 2.
      p[0] = uint8_t(run ? 255 : 51 * ((x * 7 + y) % 6));
      p[1] = uint8_t(run ? 0 : 51 * ((x + y * 3) % 6));
      p[2] = uint8_t(run ? 102 : 51 * ((x * y) % 6));
      // The first 30 columns are opaque; past them alpha wraps modulo 256, so x 30, y 0 gives 330
      // % 256 = 74.
      p[3] = uint8_t(x < 30 ? 255 : (x * 11 + y * 5) % 256);
    }
  return im;
}

class TargaInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    convert_ = ImageMagickConvert();
    // If a tool is missing, the fixture fails instead of skipping the tests.
    ASSERT_FALSE(convert_.empty()) << "ImageMagick is not installed";
    ASSERT_TRUE(RunCommand("command -v pamtotga && command -v tgatoppm")) << "netpbm is not installed";
    ASSERT_NE(nullptr, InitZev(nullptr, nullptr, nullptr, nullptr));
    desc_ = LoadFormatModuleZev(kTarga.c_str());
    ASSERT_NE(nullptr, desc_);
    source_ = Pattern();
    // Both tools read the pattern from these files: rgba.pam has the alpha channel, while rgb.pam
    // and the rgb.ppm made from it are used where no alpha is expected.
    ASSERT_TRUE(WritePam(dir_.File("rgba.pam"), source_, true));
    ASSERT_TRUE(WritePam(dir_.File("rgb.pam"), source_, false));
    ASSERT_TRUE(RunCommand("pamtopnm " + ShellQuote(dir_.File("rgb.pam")) + " > " + ShellQuote(dir_.File("rgb.ppm"))));
  }
  void TearDown() override { CleanUpZev(); }

  // Our decoding of a file through the clip layer, as RGBA.
  bool DecodeWithModule(const std::string& path, RgbaImage* out) {
    ZevFileSpec* spec = MakeFileSpecZev(path.c_str());
    ZevClip* clip = OpenClipZev(spec, 0);
    FreeFileSpecZev(spec);
    if (!clip) return false;
    // The bitmap takes the size the clip reports, so a size that differs from the reference shows
    // up in ExpectSame.
    ZevBitmap* bm = AllocBitmapZev(clip->width, clip->height, 32);
    bool ok = bm && GetFrameZev(clip, bm, ZevClipTime{0, 30}, ZevClipTime{1, 30});
    if (ok) {
      out->width = bm->width;
      out->height = bm->height;
      out->rgba.resize(size_t(bm->width * bm->height * 4));
      for (int y = 0; y < bm->height; ++y)
        for (int x = 0; x < bm->width; ++x) {
          const uint8_t* p = ZevPixel(bm, x, y);
          uint8_t* d = &out->rgba[size_t((y * bm->width + x) * 4)];
          // The bitmap keeps alpha in byte 0, ahead of red, green and blue; this reorders each
          // pixel into the RGBA layout of RgbaImage.
          d[0] = p[1], d[1] = p[2], d[2] = p[3], d[3] = p[0];
        }
    }
    FreeBitmapZev(bm);
    FreeClipZev(clip);
    return ok;
  }

  // netpbm's decoding, with the alpha plane when the file has one.
  bool DecodeWithNetpbm(const std::string& path, RgbaImage* out) {
    std::string ppm = path + ".ppm", alpha = path + ".alpha.pgm";
    // tgatoppm writes the colour to path.ppm and the alpha plane to path.alpha.pgm.
    if (!RunCommand("tgatoppm --alphaout=" + ShellQuote(alpha) + " " + ShellQuote(path) + " > " + ShellQuote(ppm)))
      return false;
    if (!ReadNetpbm(ppm, out)) return false;
    RgbaImage a;
    // The alpha plane is merged only when it was read and its size matches the colour image;
    // otherwise alpha stays as ReadNetpbm set it. The grey value comes from channel 0 of the
    // plane.
    if (ReadNetpbm(alpha, &a) && a.width == out->width && a.height == out->height)
      for (size_t i = 0; i < out->rgba.size(); i += 4) out->rgba[i + 3] = a.rgba[i];
    return true;
  }

  static void ExpectSame(const RgbaImage& want, const RgbaImage& got, bool compareAlpha, const std::string& what) {
    ASSERT_EQ(want.width, got.width) << what;
    ASSERT_EQ(want.height, got.height) << what;
    int bad = 0;
    // Reporting stops after five mismatching channels. With compareAlpha false, every fourth byte
    // is skipped. Index i is reported as pixel i / 4, channel i % 4; for example, i = 7 is pixel
    // 1, channel 3.
    for (size_t i = 0; i < want.rgba.size() && bad < 5; ++i) {
      if (i % 4 == 3 && !compareAlpha) continue;
      if (want.rgba[i] != got.rgba[i]) {
        ++bad;
        ADD_FAILURE() << what << ": pixel " << i / 4 << " channel " << i % 4 << " want " << int(want.rgba[i])
                      << " got " << int(got.rgba[i]);
      }
    }
  }

  std::string convert_;
  TempDir dir_;
  FormatModuleDesc* desc_ = nullptr;
  RgbaImage source_;
};

TEST_F(TargaInteropTest, FilesWrittenByImageMagickAndNetpbm) {
  struct Variant {
    const char* name;
    std::string command;  // %s = input, output appended
    bool netpbmReference;
    bool alpha;
  };
  std::string rgba = ShellQuote(dir_.File("rgba.pam")), rgb = ShellQuote(dir_.File("rgb.ppm"));
  const std::string im = convert_ + " ";
  const Variant variants[] = {
      {"im-24-raw", im + rgb + " -compress None", false, false},
      {"im-24-rle", im + rgb + " -compress RLE", false, false},
      {"im-32-raw", im + rgba + " -compress None", false, true},
      {"im-32-rle", im + rgba + " -compress RLE", false, true},
      {"im-grey-raw", im + rgb + " -colorspace Gray -type Grayscale -compress None", false, false},
      {"im-grey-rle", im + rgb + " -colorspace Gray -type Grayscale -compress RLE", false, false},
      {"im-map-raw", im + rgb + " -type Palette -compress None", false, false},
      {"im-map-rle", im + rgb + " -type Palette -compress RLE", false, false},
      {"im-top-left", im + rgb + " -orient TopLeft -compress None", false, false},
      {"pbm-rgb-rle", "pamtotga -rgb " + rgb, true, false},
      {"pbm-rgb-raw", "pamtotga -rgb -norle " + rgb, true, false},
      {"pbm-alpha-rle", "pamtotga -rgb " + rgba, true, true},
      {"pbm-alpha-raw", "pamtotga -rgb -norle " + rgba, true, true},
      {"pbm-cmap-rle", "pamtotga -cmap " + rgb, true, false},
      {"pbm-cmap-raw", "pamtotga -cmap -norle " + rgb, true, false},
      {"pbm-mono-rle", "ppmtopgm " + rgb + " | pamtotga -mono", true, false},
      {"pbm-mono-raw", "ppmtopgm " + rgb + " | pamtotga -mono -norle", true, false},
  };
  for (const Variant& v : variants) {
    std::string out = dir_.File(std::string(v.name) + ".tga");
    // pamtotga writes to standard output, so its file comes from a redirection; convert takes the
    // output name last, and the tga: prefix picks the format.
    std::string cmd = v.netpbmReference ? v.command + " > " + ShellQuote(out) : v.command + " tga:" + ShellQuote(out);
    ASSERT_TRUE(RunCommand(cmd)) << cmd;
    RgbaImage want, got;
    // Each file is checked against the tool that wrote it: netpbm's reader for netpbm's files, and
    // ImageMagick's for its own.
    ASSERT_TRUE(v.netpbmReference ? DecodeWithNetpbm(out, &want) : DecodeWithImageMagick(out, &want)) << v.name;
    ASSERT_TRUE(DecodeWithModule(out, &got)) << v.name;
    ExpectSame(want, got, v.alpha, v.name);
    // When the source has no alpha, the module must decode every pixel as opaque.
    if (!v.alpha) {
      for (size_t i = 3; i < got.rgba.size(); i += 4) ASSERT_EQ(255, got.rgba[i]) << v.name;
    }
  }
}

TEST_F(TargaInteropTest, FifteenBitMapEntriesWidenByFiveBitShifts) {
  // netpbm stores 15-bit colour-map entries and decodes them as samples of
  // maxval 31; the module widens each to eight bits by a shift of three.
  std::string out = dir_.File("cmap16.tga"), ppm = out + ".ppm";
  ASSERT_TRUE(RunCommand("pamtotga -cmap16 " + ShellQuote(dir_.File("rgb.ppm")) + " > " + ShellQuote(out)));
  std::vector<uint8_t> bytes = ReadWholeFile(out);
  ASSERT_GE(bytes.size(), 18u);
  // Byte 1 is the colour-map type and byte 7 is the number of bits per map entry; pamtotga -cmap16
  // may write either 15 or 16.
  ASSERT_EQ(1, bytes[1]);
  ASSERT_TRUE(bytes[7] == 15 || bytes[7] == 16);
  ASSERT_TRUE(RunCommand("tgatoppm " + ShellQuote(out) + " > " + ShellQuote(ppm)));
  RgbaImage want, got;
  int maxval = 0;
  ASSERT_TRUE(ReadNetpbm(ppm, &want, &maxval));
  ASSERT_EQ(31, maxval);
  ASSERT_TRUE(DecodeWithModule(out, &got));
  ASSERT_EQ(want.rgba.size(), got.rgba.size());
  // Each colour byte must equal the netpbm sample shifted left by three, so 31 becomes 248; alpha
  // must be 255.
  for (size_t i = 0; i < got.rgba.size(); ++i) ASSERT_EQ(i % 4 == 3 ? 255 : want.rgba[i] << 3, got.rgba[i]) << i;
}

TEST_F(TargaInteropTest, FilesWeWriteReadBackInBothTools) {
  ZevBitmap* src = AllocBitmapZev(source_.width, source_.height, 32);
  for (int y = 0; y < source_.height; ++y)
    for (int x = 0; x < source_.width; ++x) {
      const uint8_t* s = &source_.rgba[size_t((y * source_.width + x) * 4)];
      uint8_t* d = ZevPixel(src, x, y);
      // This reverses the reorder in DecodeWithModule, turning the RGBA source into the
      // alpha-first layout of the bitmap.
      d[0] = s[3], d[1] = s[0], d[2] = s[1], d[3] = s[2];
    }
  for (int alphaMode : {0, 2})
    for (int32_t compress : {0, 1}) {
      std::string name = "ours-" + std::to_string(alphaMode) + "-" + std::to_string(compress);
      std::string path = dir_.File(name + ".tga");
      ZevClip* clip = CreateClipZev(path.c_str(), desc_);
      clip->alphaMode = alphaMode;
      // The four-byte options block holds the compression flag: 0 for raw, 1 for run-length.
      SetClipOptionBytesZev(clip, &compress, 4);
      ASSERT_EQ(1, BeginClipWriteZev(clip));
      ASSERT_EQ(1, WriteClipFrameZev(clip, src, 0));
      EndClipWriteZev(clip);
      FreeClipZev(clip);
      RgbaImage want = source_;
      // Only alpha mode 2 is expected to keep the source alpha; mode 0 must read back opaque.
      if (alphaMode != 2)
        for (size_t i = 3; i < want.rgba.size(); i += 4) want.rgba[i] = 255;
      RgbaImage byIm, byNetpbm;
      ASSERT_TRUE(DecodeWithImageMagick(path, &byIm)) << name;
      ExpectSame(want, byIm, true, name + " ImageMagick");
      ASSERT_TRUE(DecodeWithNetpbm(path, &byNetpbm)) << name;
      // ImageMagick's alpha is always compared; tgatoppm's is compared only when the file carries
      // alpha.
      ExpectSame(want, byNetpbm, alphaMode == 2, name + " tgatoppm");
    }
  FreeBitmapZev(src);
}

}  // namespace
