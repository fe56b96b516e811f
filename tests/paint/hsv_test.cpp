// The hexcone colour model against Python's colorsys, and its edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "external_tools.h"
#include "hsv.h"
#include "test_files.h"

namespace {

// Reads every whitespace-separated number in order and stops at the first token that is not a
// number. Python's output of three numbers per line therefore becomes one flat list that lines up
// index by index with the input vector.
std::vector<double> ReadNumbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  double v;
  while (in >> v) out.push_back(v);
  return out;
}

TEST(Hsv, RgbToHsvAgreesWithColorsys) {
  // Every 17th level of each component: greys, primaries and mixtures.
  std::vector<double> rgb;
  // The levels are 0, 17, …, 255, which is 16 per component. That makes 16³ = 4096 colours, stored
  // as 12288 doubles.
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 17) {
        rgb.push_back(r / 255.0);
        rgb.push_back(g / 255.0);
        rgb.push_back(b / 255.0);
      }
  TempDir dir;
  std::string input = dir.File("rgb.txt");
  FILE* f = fopen(input.c_str(), "w");
  ASSERT_NE(nullptr, f);
  // %.17g prints enough digits for each double to round-trip, so Python converts exactly the
  // values this test passes to RGB_to_HSV.
  for (size_t i = 0; i < rgb.size(); i += 3) fprintf(f, "%.17g %.17g %.17g\n", rgb[i], rgb[i + 1], rgb[i + 2]);
  fclose(f);
  std::string output;
  // The program is single-quoted for the shell, reads the file named by its first argument, and
  // prints one h s v triple per line.
  ASSERT_TRUE(RunCommand("python3 -c 'import colorsys,sys\n"
                         "for line in open(sys.argv[1]):\n"
                         "  r,g,b=map(float,line.split())\n"
                         "  print(\"%.17g %.17g %.17g\" % colorsys.rgb_to_hsv(r,g,b))' " +
                             ShellQuote(input),
                         &output));
  std::vector<double> expected = ReadNumbers(output);
  // A count mismatch means the script failed or printed something other than one triple per input
  // line. Stopping here keeps the loop below from indexing past the end.
  ASSERT_EQ(rgb.size(), expected.size());
  for (size_t i = 0; i < rgb.size(); i += 3) {
    double h, s, v;
    RGB_to_HSV(&rgb[i], &h, &s, &v);
    EXPECT_NEAR(expected[i], h, 1e-12) << rgb[i] << " " << rgb[i + 1] << " " << rgb[i + 2];
    EXPECT_NEAR(expected[i + 1], s, 1e-12);
    EXPECT_NEAR(expected[i + 2], v, 1e-12);
    // These start at -1, so an output that RGB_to_SV failed to write would show up as a mismatch.
    double s2 = -1, v2 = -1;
    RGB_to_SV(&rgb[i], &s2, &v2);
    // This is an exact comparison: the short form must give bit-identical saturation and value to
    // the full conversion.
    EXPECT_EQ(s, s2);
    EXPECT_EQ(v, v2);
  }
}

TEST(Hsv, HsvToRgbAgreesWithColorsysBelow359Degrees) {
  std::vector<double> hsv;
  // The hues are 0, 7, …, 357 degrees (52 of them), saturations are 0 to 1 in steps of 0.2 (6),
  // and values are 0, 0.5 and 1 (3). That gives 936 triples, all below the 359-degree top that
  // HueOneIs359DegreesNotRed checks separately.
  for (int h = 0; h < 359; h += 7)
    for (int s = 0; s <= 10; s += 2)
      for (int v = 0; v <= 10; v += 5) {
        hsv.push_back(h / 360.0);
        hsv.push_back(s / 10.0);
        hsv.push_back(v / 10.0);
      }
  TempDir dir;
  std::string input = dir.File("hsv.txt");
  FILE* f = fopen(input.c_str(), "w");
  ASSERT_NE(nullptr, f);
  for (size_t i = 0; i < hsv.size(); i += 3) fprintf(f, "%.17g %.17g %.17g\n", hsv[i], hsv[i + 1], hsv[i + 2]);
  fclose(f);
  std::string output;
  ASSERT_TRUE(RunCommand("python3 -c 'import colorsys,sys\n"
                         "for line in open(sys.argv[1]):\n"
                         "  h,s,v=map(float,line.split())\n"
                         "  print(\"%.17g %.17g %.17g\" % colorsys.hsv_to_rgb(h,s,v))' " +
                             ShellQuote(input),
                         &output));
  std::vector<double> expected = ReadNumbers(output);
  ASSERT_EQ(hsv.size(), expected.size());
  for (size_t i = 0; i < hsv.size(); i += 3) {
    double rgb[3];
    HSV_to_RGB(hsv[i], hsv[i + 1], hsv[i + 2], rgb);
    // The failure message gives the hue in degrees and the channel index.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(expected[i + c], rgb[c], 1e-12) << hsv[i] * 360 << " " << c;
  }
}

TEST(Hsv, HueOneIs359DegreesNotRed) {
  double at1[3], at359[3];
  // Hue 1.0 must produce the same colour as 359/360, not the colour of hue 0.
  HSV_to_RGB(1.0, 1.0, 1.0, at1);
  HSV_to_RGB(359.0 / 360.0, 1.0, 1.0, at359);
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(at359[c], at1[c]);
  EXPECT_DOUBLE_EQ(1.0, at1[0]);
  EXPECT_GT(at1[2], 0.0);  // a trace of blue: not pure red
  // A hue just above 1 wraps once.
  double wrapped[3], direct[3];
  // 1.25 and 0.25 must agree, so a hue above 1 is reduced by one whole turn.
  HSV_to_RGB(1.25, 0.5, 0.8, wrapped);
  HSV_to_RGB(0.25, 0.5, 0.8, direct);
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(direct[c], wrapped[c]);
}

TEST(Hsv, HostileHuesStayInTheSixSectors) {
  // The hues are a negative value, values far beyond any turn, NaN, and a value more than two
  // turns up.
  const double hues[] = {-0.5, -1e300, NAN, 1e300, 2.5};
  for (double h : hues) {
    double rgb[3];
    HSV_to_RGB(h, 0.5, 0.5, rgb);
    for (double c : rgb) {
      EXPECT_GE(c, 0.0);
      // With v = 0.5, every channel must land in [0, v] whatever sector a hostile hue falls into.
      EXPECT_LE(c, 0.5);
    }
  }
}

TEST(Hsv, GreyHasNoHueAndBlackNoSaturation) {
  const double grey[3] = {0.4, 0.4, 0.4}, black[3] = {0, 0, 0};
  double h = -1, s = -1, v = -1;
  RGB_to_HSV(grey, &h, &s, &v);
  // Equal components give a hue of 0, no saturation, and a value equal to the shared level.
  EXPECT_EQ(0.0, h);
  EXPECT_EQ(0.0, s);
  EXPECT_EQ(0.4, v);
  RGB_to_HSV(black, &h, &s, &v);
  // Black has v = 0, and its saturation must still come out as 0.
  EXPECT_EQ(0.0, s);
  RGB_to_SV(grey, nullptr, &v);  // either output may be null
  // This call sets only s, so the check below tests the second form on its own.
  RGB_to_SV(grey, &s, nullptr);
  EXPECT_EQ(0.0, s);
}

TEST(Hsv, Tables) {
  // The checks below expect both tables to be ready after this call. SqrtTable[i] is sqrt(i/255),
  // so entry 64 is sqrt(0.251) ≈ 0.501. ReciprocalTable[i] is 1/i, with entry 0 held at 0.
  SqrtTable_Init();
  EXPECT_EQ(0.0, SqrtTable[0]);
  EXPECT_EQ(1.0, SqrtTable[255]);
  EXPECT_DOUBLE_EQ(std::sqrt(64 / 255.0), SqrtTable[64]);
  EXPECT_EQ(0.0, ReciprocalTable[0]);
  EXPECT_DOUBLE_EQ(1.0 / 9, ReciprocalTable[9]);
}

}  // namespace
