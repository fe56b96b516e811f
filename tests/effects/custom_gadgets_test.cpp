// The custom gadget classes on the recording panel layer: their drawings
// against numpy, scipy and colorsys (gadget_reference.py), their pointer,
// key and command behaviour, and every class at degenerate sizes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "custom_gadgets.h"
#include "external_tools.h"
#include "panel_events.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// Uses /usr/bin/python3 when it is executable, and otherwise leaves python3 to the PATH lookup.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Runs the reference script over job lines; false when scipy is missing.
bool RunReference(const TempDir& dir, const std::string& jobs) {
  // Both numpy and scipy must import; if either fails, this returns false and the caller skips.
  if (!RunCommand(Python() + " -c 'import numpy, scipy' 2>/dev/null")) return false;
  const std::string list = dir.File("jobs.txt");
  // The jobs go into jobs.txt in the temporary directory, and each job names its own output file
  // in the same directory.
  EXPECT_TRUE(WriteWholeFile(list, std::vector<uint8_t>(jobs.begin(), jobs.end())));
  const std::string script = std::string(VQ_SOURCE_DIR) + "/tests/effects/gadget_reference.py";
  std::string output;
  // stderr is merged into the output, which is printed if the script fails; the function still
  // returns true, so missing output then shows up in the callers' size checks.
  EXPECT_TRUE(RunCommand(Python() + " " + ShellQuote(script) + " " + ShellQuote(list) + " 2>&1", &output)) << output;
  return true;
}

// Reads whitespace-separated numbers until the first non-number or the end of the file; a missing
// file gives an empty vector.
std::vector<double> ReadNumbers(const std::string& path) {
  std::vector<double> v;
  std::ifstream in(path);
  double d;
  while (in >> d) v.push_back(d);
  return v;
}

// Holds copies of every event the panel reports to the test.
struct Events {
  std::vector<ZevPanelEvent> seen;
};

// The callback given to InitPaletteZev, with the fixture's events_ as its user pointer; it records
// every event and returns 1.
int Record(ZevPanel*, ZevPanelEvent* event, void* user) {
  static_cast<Events*>(user)->seen.push_back(*event);
  return 1;
}

class Gadgets : public ::testing::Test {
 protected:
  // Each test gets a fresh, displayed palette that reports into events_.
  void SetUp() override {
    panel_ = InitPaletteZev(1, "Gadgets", Record, &events_);
    ASSERT_NE(nullptr, panel_);
    DisplayPaletteZev(panel_);
  }
  void TearDown() override {
    CloseAllPalettesZev();
    // Depth 32 is restored because the gradient and tiny-size tests change the suggested depth.
    SetSuggestedDepthZev(32);
  }
  // The default item id 10 matches the id used in the tests' Pointer calls.
  ZevItem* Add(ZevGadgetClass cls, int w, int h, int32_t item = 10) {
    ZevItem* it = AddCustomGadgetZev(panel_, item, "g", cls, w, h, 0, 0, nullptr);
    EXPECT_NE(nullptr, it);
    return it;
  }
  // dx and dy are the drag movement; the return value is the panel's answer to the event.
  int Pointer(int32_t item, int32_t kind, int x, int y, int dx = 0, int dy = 0, uint32_t modifiers = 0) {
    ZevPanelEvent e = PointerEvent(item, kind, x, y, dx, dy, modifiers);
    return SendPaletteEventZev(panel_, &e);
  }
  ZevPanel* panel_ = nullptr;
  Events events_;
};

// Red, green and blue of a screen pixel (16-bit pixels widened from 5 bits).
void PixelRGB(const ZevNativeBitmap* s, int x, int y, int rgb[3]) {
  // Rows are rowBytes apart and each pixel takes depth / 8 bytes.
  const uint8_t* p = s->data + y * s->rowBytes + x * (s->depth / 8);
  if (s->depth == 16) {
    // The 16-bit pixel is read little-endian as three 5-bit fields, returned unwidened as 0 to 31;
    // callers shift their 8-bit reference right by 3 before comparing.
    const int v = p[0] | p[1] << 8;
    rgb[0] = (v >> 10) & 31, rgb[1] = (v >> 5) & 31, rgb[2] = v & 31;
  } else {
    // At 32 bits the bytes run blue, green, red.
    rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
  }
}

TEST(CurveEvaluate, MatchesScipyNotAKnotAndNumpyFits) {
  TempDir dir;
  // Each case is a flat list of x, y pairs: from two to eight points, several with y values that
  // rise and fall.
  const std::vector<std::vector<double>> cases = {
      {10, 20, 200, 180},
      {0, 255, 255, 0},
      {0, 0, 100, 200, 255, 30},
      {20, 10, 60, 250, 230, 40},
      {0, 0, 85, 85, 170, 170, 255, 255},
      {0, 0, 40, 90, 100, 60, 180, 200, 255, 255},
      {5, 250, 7, 0, 90, 128, 91, 30, 200, 220, 254, 1},
      {0, 12, 36, 80, 72, 33, 109, 190, 145, 150, 182, 20, 218, 240, 255, 100},
  };
  std::string jobs;
  for (size_t i = 0; i < cases.size(); ++i) {
    // A job line is the word curve, the output file, then the pairs.
    jobs += "curve " + dir.File("c" + std::to_string(i));
    for (double v : cases[i]) jobs += " " + std::to_string(v);
    jobs += "\n";
  }
  if (!RunReference(dir, jobs)) GTEST_SKIP() << "python3 with numpy and scipy is not installed";
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<double> x, y;
    for (size_t k = 0; k < cases[i].size(); k += 2) {
      x.push_back(cases[i][k]);
      y.push_back(cases[i][k + 1]);
    }
    // Curve_Evaluate writes one value for each level 0 to 255.
    double out[256];
    Curve_Evaluate(x.data(), y.data(), int(x.size()), out);
    std::vector<double> ref = ReadNumbers(dir.File("c" + std::to_string(i)));
    ASSERT_EQ(256u, ref.size());
    for (int v = 0; v < 256; ++v) EXPECT_NEAR(ref[size_t(v)], out[v], 1e-9) << "case " << i << " x " << v;
  }
}

TEST_F(Gadgets, CurveEditorTableIsTheClampedCurve) {
  ZevItem* it = Add(CurveEditor_Gadget, 70, 70);
  const double* table = CurveEditor_Table(it);
  ASSERT_NE(nullptr, table);
  for (int v = 0; v < 256; ++v) EXPECT_DOUBLE_EQ(v, table[v]);  // the initial diagonal
  // The points overshoot, so the raw curve leaves 0..255; clamped must become true or the check
  // proves nothing about clamping.
  const double x[] = {0, 40, 100, 180, 255}, y[] = {0, 250, 5, 250, 255};
  CurveEditor_SetPoints(it, x, y, 5);
  double raw[256];
  Curve_Evaluate(x, y, 5, raw);
  bool clamped = false;
  for (int v = 0; v < 256; ++v) {
    EXPECT_DOUBLE_EQ(std::fmin(255.0, std::fmax(0.0, raw[v])), table[v]);
    clamped = clamped || raw[v] > 255.0 || raw[v] < 0.0;
  }
  EXPECT_TRUE(clamped);
}

TEST_F(Gadgets, CurveEditorPressDragAndRelease) {
  // Screen 262 x 262: the plot is 256 x 256 at (3, 3), one pixel a level.
  ZevItem* it = Add(CurveEditor_Gadget, 262, 262);
  // Level v maps to column 3 + v, and level 255 to row 3, so y grows upward.
  auto sx = [](double v) { return int(3 + v); };
  auto sy = [](double v) { return int(3 + 255 - v); };
  double px[CURVE_MAX_POINTS], py[CURVE_MAX_POINTS];

  // A press within 6 pixels of a point takes it; the drag moves it.
  Pointer(10, ZEV_EVENT_PRESS, sx(85) + 5, sy(85));
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, 0, -20);
  Pointer(10, ZEV_EVENT_RELEASE, 0, 0);
  ASSERT_EQ(4, CurveEditor_Points(it, px, py, CURVE_MAX_POINTS));
  EXPECT_DOUBLE_EQ(90, px[1]);
  EXPECT_DOUBLE_EQ(105, py[1]);
  // Press, drag and release each report an event, carrying the matching qualifier.
  ASSERT_GE(events_.seen.size(), 3u);
  EXPECT_EQ(uint32_t(ZEV_MODIFIER_PRESS), events_.seen[0].qualifiers);
  EXPECT_EQ(uint32_t(ZEV_MODIFIER_DRAG), events_.seen[1].qualifiers);
  EXPECT_EQ(uint32_t(ZEV_MODIFIER_RELEASE), events_.seen.back().qualifiers);

  // Elsewhere a new point is added.
  Pointer(10, ZEV_EVENT_PRESS, sx(128), sy(30));
  Pointer(10, ZEV_EVENT_RELEASE, 0, 0);
  ASSERT_EQ(5, CurveEditor_Points(it, px, py, CURVE_MAX_POINTS));
  EXPECT_DOUBLE_EQ(128, px[2]);
  EXPECT_DOUBLE_EQ(30, py[2]);
  EXPECT_DOUBLE_EQ(30, CurveEditor_Table(it)[128]);

  // Dragged past its neighbour, the point leaves the curve and goes on release.
  Pointer(10, ZEV_EVENT_PRESS, sx(128), sy(30));
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, 50, 0);
  // During the drag the point is still counted, but the table no longer passes through 30 at level
  // 128.
  ASSERT_EQ(5, CurveEditor_Points(it, px, py, CURVE_MAX_POINTS));
  EXPECT_NE(30.0, CurveEditor_Table(it)[128]);
  Pointer(10, ZEV_EVENT_RELEASE, 0, 0);
  EXPECT_EQ(4, CurveEditor_Points(it, px, py, CURVE_MAX_POINTS));

  // Snapping to the 10 x 10 grid.
  Pointer(10, ZEV_EVENT_PRESS, sx(90), sy(105));
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, 3, 0, 0x400);
  Pointer(10, ZEV_EVENT_RELEASE, 0, 0);
  CurveEditor_Points(it, px, py, CURVE_MAX_POINTS);
  EXPECT_DOUBLE_EQ(102.0, px[1]);
  EXPECT_DOUBLE_EQ(102.0, py[1]);
}

TEST_F(Gadgets, CurveEditorTwoPointsStopBeforeTheirNeighbour) {
  ZevItem* it = Add(CurveEditor_Gadget, 262, 262);
  const double x[] = {20, 200}, y[] = {0, 255};
  CurveEditor_SetPoints(it, x, y, 2);
  // Presses on the first point, (20, 0), at the bottom of the plot.
  Pointer(10, ZEV_EVENT_PRESS, 3 + 20, 3 + 255);
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, 250, 0);
  Pointer(10, ZEV_EVENT_RELEASE, 0, 0);
  double px[4], py[4];
  ASSERT_EQ(2, CurveEditor_Points(it, px, py, 4));
  // With only two points, the dragged point is kept and stops at 199, one level before its
  // neighbour at 200.
  EXPECT_DOUBLE_EQ(199, px[0]);
}

TEST_F(Gadgets, CurveEditorFreehandKeysAndCommands) {
  ZevItem* it = Add(CurveEditor_Gadget, 262, 262);
  // A key event is built by hand, because Pointer builds only pointer events.
  ZevPanelEvent key{};
  key.kind = ZEV_EVENT_KEY;
  key.item = 10;
  key.key = 'f';
  SendPaletteEventZev(panel_, &key);
  EXPECT_EQ(CURVE_MODE_FREEHAND, CurveEditor_Mode(it));
  // Drawing from column 10 at 200 to column 20 at 100 fills the columns between.
  Pointer(10, ZEV_EVENT_PRESS, 3 + 10, 3 + 255 - 200);
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, 10, 100);
  Pointer(10, ZEV_EVENT_RELEASE, 0, 0);
  const double* t = CurveEditor_Table(it);
  EXPECT_DOUBLE_EQ(200, t[10]);
  // Column 15, halfway along, gets the straight-line value 150.
  EXPECT_DOUBLE_EQ(150, t[15]);
  EXPECT_DOUBLE_EQ(100, t[20]);
  // 's': ten percent towards the line between the ends (0 and 255).
  key.key = 's';
  SendPaletteEventZev(panel_, &key);
  // At column 10 the line from 0 to 255 is at 10, so 200 moves to 181.
  EXPECT_NEAR(200 + 0.1 * (10 - 200), t[10], 1e-9);
  // 'c': eight points from the table at i x 255 / 7.
  key.key = 'c';
  const double at36 = t[36];
  SendPaletteEventZev(panel_, &key);
  EXPECT_EQ(CURVE_MODE_CURVE, CurveEditor_Mode(it));
  double px[8], py[8];
  ASSERT_EQ(8, CurveEditor_Points(it, px, py, 8));
  // 255 / 7 is about 36.43, and the sampled x is 36, with y read from the table before the key.
  EXPECT_DOUBLE_EQ(36, px[1]);
  EXPECT_DOUBLE_EQ(at36, py[1]);
  // Command 1: the 8-point reset to the diagonal.
  GadgetCommand reset{1, 0};
  GadgetMessageZev(it, 116, &reset);
  for (int v = 0; v < 256; ++v) EXPECT_NEAR(v, t[v], 1e-9);
}

TEST_F(Gadgets, GradientBarMatchesNumpyLinspaceAt32And16Bits) {
  TempDir dir;
  struct Case {
    int depth;
    uint32_t flags;
    int w, h;
    uint32_t a, b;
  };
  // Each case gives depth, flags, size and two 0xRRGGBB colours; the 3 x 5 case has no vertical
  // flag, so its top and bottom flags only move the row that is read.
  const std::vector<Case> cases = {{32, 0, 70, 12, 0xFF2000, 0x0020FF}, {32, GRADIENT_VERTICAL, 10, 90, 0x102030, 0xF0E0D0},
                                   {16, 0, 130, 8, 0x00FF80, 0xFF0080}, {32, GRADIENT_NO_TOP | GRADIENT_NO_BOTTOM, 3, 5, 0xFFFFFF, 0},
                                   {16, GRADIENT_VERTICAL, 6, 40, 0x000000, 0xFFFFFF}};
  std::string jobs;
  // k 0 takes bits 16 to 23 (red), k 1 green and k 2 blue, each scaled to 0..1.
  auto unit = [](uint32_t c, int k) { return ((c >> (16 - 8 * k)) & 255) / 255.0; };
  std::vector<int> lengths;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const int top = (c.flags & GRADIENT_NO_TOP) ? 0 : 1, bottom = (c.flags & GRADIENT_NO_BOTTOM) ? 0 : 1;
    // A horizontal bar loses one border column on each side, so 70 wide gives 68 steps; a vertical
    // bar loses the top and bottom rows unless the flags drop them, so 90 high gives 88.
    const int n = (c.flags & GRADIENT_VERTICAL) ? c.h - top - bottom : c.w - 2;
    lengths.push_back(n);
    char line[256];
    std::snprintf(line, sizeof line, "gradient %s %d %.17g %.17g %.17g %.17g %.17g %.17g\n",
                  dir.File("g" + std::to_string(i)).c_str(), n, unit(c.a, 0), unit(c.a, 1), unit(c.a, 2), unit(c.b, 0),
                  unit(c.b, 1), unit(c.b, 2));
    jobs += line;
  }
  if (!RunReference(dir, jobs)) GTEST_SKIP() << "python3 with numpy is not installed";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SetSuggestedDepthZev(c.depth);
    // Distinct ids, because every case's gadget stays on the same panel.
    ZevItem* it = Add(GradientBar_Gadget, c.w, c.h, int32_t(100 + i));
    GradientBar_SetFlags(it, c.flags);
    GradientBar_SetColors(it, c.a, c.b);
    RedrawGadgetZev(it);
    ZevNativeBitmap* s = Gadget_Screen(it);
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(c.depth, s->depth);
    std::vector<double> ref = ReadNumbers(dir.File("g" + std::to_string(i)));
    ASSERT_EQ(size_t(lengths[i]) * 3, ref.size());
    const int top = (c.flags & GRADIENT_NO_TOP) ? 0 : 1;
    for (int k = 0; k < lengths[i]; ++k) {
      // Horizontal: column 1 + k; vertical: from the bottom row of the bar up.
      const bool vertical = (c.flags & GRADIENT_VERTICAL) != 0;
      const int x = vertical ? 1 : 1 + k;
      // Vertical bars are read upward: k 0 is the last row of the bar, top + n - 1.
      const int y = vertical ? top + lengths[i] - 1 - k : top;
      int got[3];
      PixelRGB(s, x, y, got);
      for (int ch = 0; ch < 3; ++ch) {
        int want = int(ref[size_t(k) * 3 + size_t(ch)]);
        if (c.depth == 16) want >>= 3;
        EXPECT_NEAR(want, got[ch], 1) << "case " << i << " pixel " << k << " channel " << ch;
      }
    }
  }
}

TEST_F(Gadgets, HueWheelMatchesColorsysAwayFromItsEdges) {
  TempDir dir;
  // Odd width and height; the reference job also gets the rotation and the number 20.
  const int w = 61, h = 57;
  const double rotation = 1.1;
  char line[256];
  std::snprintf(line, sizeof line, "hue %s %d %d %.17g 20\n", dir.File("h").c_str(), w, h, rotation);
  if (!RunReference(dir, line)) GTEST_SKIP() << "python3 with numpy is not installed";
  ZevItem* it = Add(HueWheel_Gadget, w, h);
  // Sending a new rotation answers 1; sending the same one again answers 0.
  EXPECT_EQ(1, GadgetMessageZev(it, 117, const_cast<double*>(&rotation)));
  EXPECT_EQ(0, GadgetMessageZev(it, 117, const_cast<double*>(&rotation)));
  RedrawGadgetZev(it);
  ZevNativeBitmap* s = Gadget_Screen(it);
  ASSERT_NE(nullptr, s);
  std::vector<double> ref = ReadNumbers(dir.File("h"));
  // Four numbers per pixel: a flag, then red, green and blue; pixels whose flag is 0 are skipped.
  ASSERT_EQ(size_t(w) * h * 4, ref.size());
  int clear = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double* r = &ref[(size_t(y) * w + size_t(x)) * 4];
      if (r[0] == 0) continue;
      ++clear;
      int got[3];
      PixelRGB(s, x, y, got);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(r[1 + ch], got[ch], 1) << x << "," << y << " channel " << ch;
    }
  // More than half the pixels must have been compared, so an almost empty reference cannot pass.
  EXPECT_GT(clear, w * h / 2);
}

TEST_F(Gadgets, HueWheelDragTurnsTheRing) {
  ZevItem* it = Add(HueWheel_Gadget, 100, 100);
  // From the right of the centre to straight above: a quarter turn.
  Pointer(10, ZEV_EVENT_PRESS, 90, 50);
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, -40, -40);
  EXPECT_NEAR(M_PI / 2, HueWheel_Rotation(it), 1e-12);
  // On to straight below through the left: the change wraps into -pi..pi.
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, -40, 40);
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, 40, 40);
  EXPECT_NEAR(3 * M_PI / 2, HueWheel_Rotation(it), 1e-12);
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, 40, -40);
  // Back at the start after a full turn, the rotation reads 2 pi, not 0.
  EXPECT_NEAR(2 * M_PI, HueWheel_Rotation(it), 1e-12);
}

TEST_F(Gadgets, LevelMarkerDragsClampWithTheGap) {
  // Screen 108 wide: the track starts at 4 and is 100 wide.
  ZevItem* it = Add(LevelMarkers_Gadget, 108, 20);
  LevelMarkers_SetFlags(it, LEVELS_RELATIVE);
  LevelMarkers_Set(it, 0.2, 0.5, 0.6);
  int32_t left, width;
  LevelMarkers_Track(it, &left, &width);
  ASSERT_EQ(4, left);
  ASSERT_EQ(100, width);
  const int row = 15;  // in the marker rows (12 to 19)
  double black, gamma, white;
  // A press above the marker rows takes nothing.
  events_.seen.clear();
  // Row 5 lies above the marker rows, so the press takes nothing and reports no event.
  Pointer(10, ZEV_EVENT_PRESS, 4 + 20, 5);
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, 30, 0);
  LevelMarkers_Get(it, &black, &gamma, &white);
  EXPECT_DOUBLE_EQ(0.2, black);
  EXPECT_TRUE(events_.seen.empty());
  // Black dragged past white stops 2/255 below it.
  Pointer(10, ZEV_EVENT_PRESS, 4 + 20 + 6, row);
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, 80, 0);
  LevelMarkers_Get(it, &black, &gamma, &white);
  EXPECT_DOUBLE_EQ(0.6 - 2 / 255.0, black);
  Pointer(10, ZEV_EVENT_RELEASE, 0, 0);
  // White dragged below black stops 2/255 above it; beyond 1 it stops at 1.
  LevelMarkers_Set(it, 0.2, 0.5, 0.6);
  // White at 0.6 sits at pixel 64; the press at 63 takes it.
  Pointer(10, ZEV_EVENT_PRESS, 4 + 59, row);
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, -90, 0);
  LevelMarkers_Get(it, &black, &gamma, &white);
  EXPECT_DOUBLE_EQ(0.2 + 2 / 255.0, white);
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, 500, 0);
  LevelMarkers_Get(it, &black, &gamma, &white);
  EXPECT_DOUBLE_EQ(1.0, white);
  Pointer(10, ZEV_EVENT_RELEASE, 0, 0);
  // The middle marker sits at black + gamma (white - black) and moves gamma.
  LevelMarkers_Set(it, 0.2, 0.5, 0.6);
  // The middle marker sits at 0.2 + 0.5 x 0.4 = 0.4, pixel 44; 10 pixels right moves it to 0.5, so
  // gamma = (0.5 - 0.2) / 0.4 = 0.75.
  Pointer(10, ZEV_EVENT_PRESS, 4 + 40, row);
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, 10, 0);
  LevelMarkers_Get(it, &black, &gamma, &white);
  EXPECT_NEAR(0.75, gamma, 1e-12);
  // Dragged far left, gamma clamps to 0.
  Pointer(10, ZEV_EVENT_DRAG, 0, 0, -100, 0);
  LevelMarkers_Get(it, &black, &gamma, &white);
  EXPECT_DOUBLE_EQ(0.0, gamma);
}

TEST_F(Gadgets, SpinnerStepsItsNumberFieldWithModifiers) {
  // An integer field from 0 to 500, and a field from -5 to 5 with two decimals.
  ZevItem* field = AddNumberGadgetZev(panel_, GADGET_NUMBER, 20, "Count", 0, 500, 0, nullptr);
  ZevItem* real = AddNumberGadgetZev(panel_, GADGET_NUMBER, 21, "Amount", -5, 5, 2, nullptr);
  // Width and height 0: the spinner sizes itself.
  ZevItem* spin = AddCustomGadgetZev(panel_, 30, nullptr, Spinner_Gadget, 0, 0, 1, 0, nullptr);
  ZevItem* spin2 = AddCustomGadgetZev(panel_, 31, nullptr, Spinner_Gadget, 0, 0, 1, 0, nullptr);
  ASSERT_TRUE(field && real && spin && spin2);
  EXPECT_EQ(8, spin->height);  // a third of 20, rounded up to even
  spin->buddy = field;
  spin2->buddy = real;
  SetGadgetValueZev(panel_, 20, 10);
  SetGadgetValueZev(panel_, 21, 1);
  const int right = spin->width - 1;
  struct Step {
    int32_t kind, x, dy;
    uint32_t modifiers;
    double want;
  };
  // Starting at 10: presses on the right add 1, 10 with modifier 4 and 100 with modifier 2,
  // presses on the left subtract, and 20 - 100 clamps to 0; drags add 2 for 4 pixels, 15 for 3
  // pixels with modifier 4, and clamp at 500.
  const Step steps[] = {{ZEV_EVENT_PRESS, right, 0, 0, 11},   {ZEV_EVENT_PRESS, right, 0, 4, 21},
                        {ZEV_EVENT_PRESS, 0, 0, 0, 20},       {ZEV_EVENT_PRESS, right, 0, 2, 120},
                        {ZEV_EVENT_PRESS, 0, 0, 2, 20},       {ZEV_EVENT_PRESS, 0, 0, 2, 0},
                        {ZEV_EVENT_DRAG, 0, 4, 0, 2},         {ZEV_EVENT_DRAG, 0, 3, 4, 17},
                        {ZEV_EVENT_PRESS, right, 0, 2, 117},  {ZEV_EVENT_DRAG, 0, 1000, 0, 500}};
  for (const Step& s : steps) {
    Pointer(30, s.kind, s.x, 0, 0, s.dy, s.modifiers);
    EXPECT_DOUBLE_EQ(s.want, GetGadgetValueZev(panel_, 20));
  }
  ASSERT_FALSE(events_.seen.empty());
  // The spinner reports the change under its buddy's item id, 20.
  EXPECT_EQ(20, events_.seen.back().item);  // reported as the number field's change
  // Real fields drag by 0.2 a pixel, rounded to their decimals and clamped.
  Pointer(31, ZEV_EVENT_DRAG, 0, 0, 0, 3);
  // 3 pixels at 0.2 each: 1 + 0.6 = 1.6.
  EXPECT_DOUBLE_EQ(1.6, GetGadgetValueZev(panel_, 21));
  Pointer(31, ZEV_EVENT_DRAG, 0, 0, 0, 3, 4);
  // The same drag with modifier 4 runs past the top and clamps to 5.
  EXPECT_DOUBLE_EQ(5.0, GetGadgetValueZev(panel_, 21));
}

TEST_F(Gadgets, HistogramCutsTheSpikeOff) {
  std::vector<uint32_t> counts(256, 10);
  counts[128] = 100000;
  // Every bin holds 10, except a spike of 100000 at level 128 and 3 at level 200.
  counts[200] = 3;
  // Screen 263 x 50: 256 plot columns after the 7-pixel margin.
  ZevItem* it = Add(Histogram_Gadget, 4 + HISTOGRAM_MARGIN + 256, 52);
  EXPECT_EQ(1, GadgetMessageZev(it, 117, counts.data()));
  RedrawGadgetZev(it);
  ZevNativeBitmap* s = Gadget_Screen(it);
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(263, s->width);
  // The screen is 4 pixels smaller than the item each way: 267 x 52 gives 263 x 50.
  ASSERT_EQ(50, s->height);
  // Counts black pixels in a plot column, so bars are drawn in black.
  auto height = [&](int column) {
    int n = 0;
    for (int y = 0; y < s->height; ++y) {
      int rgb[3];
      PixelRGB(s, HISTOGRAM_MARGIN + column, y, rgb);
      n += rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
    }
    return n;
  };
  // Scale 50 / (10 + 1): ordinary bins 45 high, the spike the whole plot.
  EXPECT_EQ(45, height(0));
  EXPECT_EQ(50, height(128));
  EXPECT_EQ(13, height(200));
  // Below the plot height nothing is scaled.
  std::vector<uint32_t> small(256, 7);
  GadgetMessageZev(it, 117, small.data());
  RedrawGadgetZev(it);
  EXPECT_EQ(7, height(5));
}

TEST_F(Gadgets, ColorSwatchStateAndRelease) {
  ZevItem* it = Add(ColorSwatch_Gadget, 20, 12);
  const double c[3] = {1.0, 0.5, 0.0};
  EXPECT_EQ(1, GadgetMessageZev(it, 117, const_cast<double*>(c)));
  // 0.5 x 255 = 127.5 comes out as 0x80.
  EXPECT_EQ(0xFF8000u, ColorSwatch_RGB(it));
  // The same colour again answers 0; nullptr answers 1 and clears the swatch to 0.
  EXPECT_EQ(0, GadgetMessageZev(it, 117, const_cast<double*>(c)));
  EXPECT_EQ(1, GadgetMessageZev(it, 117, nullptr));
  EXPECT_EQ(0u, ColorSwatch_RGB(it));
  ColorSwatch_SetRGB(it, 0x123456);
  RedrawGadgetZev(it);
  int rgb[3];
  PixelRGB(Gadget_Screen(it), 5, 5, rgb);
  EXPECT_EQ(0x12, rgb[0]);
  EXPECT_EQ(0x56, rgb[2]);
  events_.seen.clear();
  Pointer(10, ZEV_EVENT_PRESS, 3, 3);
  Pointer(10, ZEV_EVENT_RELEASE, 3, 3);
  // Without the release flag, only the press is reported.
  EXPECT_EQ(1u, events_.seen.size());  // the press only
  it->flags |= ZEV_ITEM_REPORT_RELEASE;
  Pointer(10, ZEV_EVENT_PRESS, 3, 3);
  Pointer(10, ZEV_EVENT_RELEASE, 3, 3);
  // With ZEV_ITEM_REPORT_RELEASE both press and release are reported, adding two events to the one
  // already seen.
  ASSERT_EQ(3u, events_.seen.size());
  EXPECT_EQ(uint32_t(ZEV_MODIFIER_RELEASE), events_.seen.back().qualifiers);
}

TEST_F(Gadgets, TextLinesKeepFortyLinesAndSizeByTheirCount) {
  // The trailing 3 is the number of lines the height is sized for.
  ZevItem* it = AddCustomGadgetZev(panel_, 10, nullptr, TextLines_Gadget, 100, 0, 1, 3, nullptr);
  ASSERT_NE(nullptr, it);
  EXPECT_EQ(3 * TEXT_LINE_HEIGHT + 8, it->height);
  TextLines_SetLine(it, 39, 0x40, "last");
  TextLines_SetLine(it, 40, 0, "beyond");
  TextLines_SetLine(it, -1, 0, "before");
  uint32_t flags = 0;
  EXPECT_STREQ("last", TextLines_Line(it, 39, &flags));
  // Setting a line adds 0x01 to the flags it was given, and the redraw below clears that bit.
  EXPECT_EQ(0x41u, flags);
  EXPECT_EQ(nullptr, TextLines_Line(it, 40, &flags));
  RedrawGadgetZev(it);
  TextLines_Line(it, 39, &flags);
  EXPECT_EQ(0x40u, flags);
}

// Every class at sizes 0 to 3 and 1 x N, driven through every message; the
// sanitizers watch.
TEST_F(Gadgets, EveryClassSurvivesTinySizes) {
  const ZevGadgetClass classes[] = {GradientBar_Gadget, CurveEditor_Gadget, ColorSwatch_Gadget, HueWheel_Gadget,
                                    Histogram_Gadget,   LevelMarkers_Gadget, TextLines_Gadget,  Spinner_Gadget};
  // Every width and height from 0 to 3, then strips 1 wide or 1 high of lengths 9, 12 and 40.
  std::vector<std::pair<int, int>> sizes;
  for (int w = 0; w <= 3; ++w)
    for (int h = 0; h <= 3; ++h) sizes.push_back({w, h});
  for (int n : {9, 12, 40}) {
    sizes.push_back({1, n});
    sizes.push_back({n, 1});
  }
  std::vector<uint32_t> counts(256);
  // Varied counts from 0 to 100, so the histogram has uneven bins to scale.
  for (int i = 0; i < 256; ++i) counts[size_t(i)] = uint32_t(i * 37 % 101);
  const double colour[3] = {0.3, 0.6, 0.9};
  ZevItem* field = AddNumberGadgetZev(panel_, GADGET_NUMBER, 5, "n", 0, 10, 1, nullptr);
  int32_t id = 100;
  for (int depth : {32, 16}) {
    SetSuggestedDepthZev(depth);
    for (ZevGadgetClass cls : classes)
      for (auto [w, h] : sizes) {
        ZevItem* it = Add(cls, w, h, ++id);
        ASSERT_NE(nullptr, it);
        // Every gadget gets the number field as its buddy, which only the spinner uses in the
        // tests above.
        it->buddy = field;
        if (cls == Histogram_Gadget) GadgetMessageZev(it, 117, counts.data());
        if (cls == ColorSwatch_Gadget) GadgetMessageZev(it, 117, const_cast<double*>(colour));
        if (cls == GradientBar_Gadget) GradientBar_SetFlags(it, GRADIENT_VERTICAL);
        for (int32_t m : {104, 105, 106, 110, 111}) GadgetMessageZev(it, m, nullptr);
        for (int k = 0; k < 3; ++k) {
          // Positions step from -1 upward, and y runs down from the width, so some presses fall
          // outside small gadgets.
          Pointer(id, ZEV_EVENT_PRESS, k - 1, w - k);
          Pointer(id, ZEV_EVENT_DRAG, 0, 0, 7 - 5 * k, 3 * k - 4, 0x400);
          Pointer(id, ZEV_EVENT_RELEASE, 0, 0);
        }
        // Keys travel as the message's pointer argument, cast from the character value.
        for (intptr_t key : {'s', 'f', 'c', 'x'}) GadgetMessageZev(it, 112, reinterpret_cast<void*>(key));
        for (int32_t code : {1, 2, 3, 9}) {
          GadgetCommand c{code, 55.0};
          GadgetMessageZev(it, 116, &c);
        }
        GadgetMessageZev(it, 114, reinterpret_cast<void*>(intptr_t(1)));
        GadgetMessageZev(it, 102, nullptr);
        RedrawGadgetZev(it);
        GadgetMessageZev(it, 101, nullptr);
        RedrawGadgetZev(it);
      }
  }
  // Reaching the end is the whole check: the test has no other assertion on the gadgets' output.
  SUCCEED();
}

}  // namespace
