// The flood fill: the region it finds agrees with OpenCV's fixed-range
// four-connected flood fill, and painting follows the region.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "draw_mode.h"
#include "external_tools.h"
#include "flood_fill_shape.h"
#include "paint_state.h"
#include "selection_mask.h"
#include "shape_fixture.h"
#include "test_files.h"
#include "zev_timer.h"

namespace {

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// An image as 0xAARRGGBB values, rows top first.
struct Picture {
  int width, height;
  std::vector<uint32_t> px;
  uint32_t& At(int x, int y) { return px[size_t(y) * width + x]; }
};

void Load(ShapeDocument& d, const Picture& p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) d.SetPixel(x, y, p.px[size_t(y) * p.width + x]);
}

std::vector<uint8_t> StrokeBytes(ShapeDocument& d) {
  std::vector<uint8_t> out;
  for (int y = 0; y < d.doc()->height; ++y)
    for (int x = 0; x < d.doc()->width; ++x) out.push_back(*ZevPixel(d.stroke(), x, y));
  return out;
}

// A fill OpenCV is asked for: picture, seed and tolerance (16-bit units).
struct Job {
  const Picture* picture;
  int sx, sy, t;
};

// OpenCV's regions for the jobs, from one run of the reference script.
bool Reference(const std::vector<Job>& jobs, std::vector<std::vector<uint8_t>>* regions) {
  TempDir dir;
  std::string list;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Picture& p = *jobs[i].picture;
    std::vector<uint8_t> raw;
    for (uint32_t v : p.px) raw.insert(raw.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    std::string in = dir.File("in" + std::to_string(i) + ".raw");
    if (!WriteWholeFile(in, raw)) return false;
    list += in + " " + std::to_string(p.width) + " " + std::to_string(p.height) + " " + std::to_string(jobs[i].sx) +
            " " + std::to_string(jobs[i].sy) + " " + std::to_string(jobs[i].t) + " " +
            dir.File("out" + std::to_string(i) + ".raw") + "\n";
  }
  std::string listFile = dir.File("jobs.txt");
  if (!WriteWholeFile(listFile, std::vector<uint8_t>(list.begin(), list.end()))) return false;
  std::string script = std::string(VQ_SOURCE_DIR) + "/tests/shapes/flood_reference.py";
  if (!RunCommand(Python() + " " + ShellQuote(script) + " " + ShellQuote(listFile))) return false;
  regions->clear();
  for (size_t i = 0; i < jobs.size(); ++i) {
    regions->push_back(ReadWholeFile(dir.File("out" + std::to_string(i) + ".raw")));
    if (regions->back().size() != jobs[i].picture->px.size()) return false;
  }
  return true;
}

// Our region through FloodFill_Run without painting anything visible.
std::vector<uint8_t> Ours(ShapeDocument& d, int sx, int sy, double tolerance) {
  EXPECT_EQ(FloodFill_Run(sx, sy, tolerance, 0, 0x7FFFFFFF, 0, nullptr), 1);
  return StrokeBytes(d);
}

Picture Blocks() {
  // Colour blocks, near colours, a transparent pocket and two regions that
  // touch only at a corner.
  Picture p{24, 16, std::vector<uint32_t>(24 * 16, 0xFF102030u)};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      if (x >= 12) p.At(x, y) = 0xFF112131u;  // one step away in every channel
      if (x >= 18) p.At(x, y) = 0xFF7F7F7Fu;
      if (y >= 10 && x < 6) p.At(x, y) = 0x00FF00FFu;  // transparent, any colour
      if (y >= 10 && x >= 6 && x < 9) p.At(x, y) = 0x00000000u;
    }
  // Corner-touching pair: (2,2)-(3,3) and (4,4)-(5,5) in a colour of their own.
  for (int y = 2; y < 4; ++y)
    for (int x = 2; x < 4; ++x) p.At(x, y) = 0xFFC00000u;
  for (int y = 4; y < 6; ++y)
    for (int x = 4; x < 6; ++x) p.At(x, y) = 0xFFC00000u;
  return p;
}

Picture Comb(int width, int height) {
  // Teeth one pixel wide with gaps between them, joined by a bar along the
  // top: every row below the bar holds width / 2 separate spans.
  Picture p{width, height, std::vector<uint32_t>(size_t(width) * height, 0xFF000000u)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (y < 2 || x % 2 == 0) p.At(x, y) = 0xFFE0E0E0u;
  // Some noise that a tolerance lets through and some that it does not.
  uint32_t state = 12345;
  for (int i = 0; i < width * height / 2000; ++i) {
    state = state * 1664525u + 1013904223u;
    int x = int((state >> 8) % uint32_t(width)), y = int((state >> 20) % uint32_t(height));
    if (p.At(x, y) == 0xFFE0E0E0u) p.At(x, y) = (state & 1) ? 0xFFE3E0E0u : 0xFF80E0E0u;
  }
  return p;
}

}  // namespace

TEST(FloodFill, SmallFixturesAgreeWithOpenCV) {
  Picture p = Blocks();
  struct Case {
    int sx, sy;
    double tolerance;
  } cases[] = {
      {0, 0, 0.0},    // only the exact colour
      {0, 0, 0.004},  // t = 262: one byte step (257) joins the next block
      {0, 0, 1.0},    // every opaque pixel connected to the seed
      {20, 3, 0.0},   // the grey block
      {2, 2, 0.0},    // a corner-touching square stays alone
      {5, 5, 0.0},
      {1, 12, 0.0},   // transparent seed: every transparent pixel, any colour
      {7, 15, 1.0},
  };
  std::vector<Job> jobs;
  for (const Case& c : cases) jobs.push_back({&p, c.sx, c.sy, int(c.tolerance * 65535)});
  std::vector<std::vector<uint8_t>> expected;
  ASSERT_TRUE(Reference(jobs, &expected));
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Case& c = cases[i];
    ShapeDocument d(p.width, p.height);
    Load(d, p);
    EXPECT_EQ(Ours(d, c.sx, c.sy, c.tolerance), expected[i]) << c.sx << "," << c.sy << " tolerance " << c.tolerance;
  }
}

TEST(FloodFill, AWideCombAgreesWithOpenCV) {
  // Far more spans pending at once than a fixed ring of 400 could hold.
  Picture p = Comb(1500, 120);
  const double tolerances[] = {0.0, 0.02};
  std::vector<Job> jobs;
  for (double tolerance : tolerances) jobs.push_back({&p, 0, 0, int(tolerance * 65535)});
  std::vector<std::vector<uint8_t>> expected;
  ASSERT_TRUE(Reference(jobs, &expected));
  for (size_t i = 0; i < jobs.size(); ++i) {
    double tolerance = tolerances[i];
    ShapeDocument d(p.width, p.height);
    Load(d, p);
    std::vector<uint8_t> ours = Ours(d, 0, 0, tolerance);
    EXPECT_TRUE(ours == expected[i]) << "tolerance " << tolerance;
    size_t inside = 0;
    for (uint8_t v : ours) inside += v == 255;
    EXPECT_GT(inside, size_t(1500 * 50));
  }
}

TEST(FloodFill, SeedsOutsideTheFrameChangeNothing) {
  ShapeDocument d(10, 8);
  *ZevPixel(d.stroke(), 3, 3) = 99;
  d.doc()->strokeCleared = 0;
  for (auto seed : {std::pair{10, 0}, std::pair{0, -1}, std::pair{-1, 4}, std::pair{4, 8}}) {
    EXPECT_EQ(FloodFill_Run(seed.first, seed.second, 0.5, 0, 1000, 1, nullptr), 1);
    EXPECT_EQ(*ZevPixel(d.stroke(), 3, 3), 99);
  }
  // Through the shape: the size fields keep their values.
  Shape* s = d.NewShape(SHAPE_FLOOD_FILL);
  s->width = 42;
  Shape_SetPosition(s, -3, 2);
  EXPECT_EQ(s->Render(1000, 0), 1);
  EXPECT_DOUBLE_EQ(s->width, 42);
  EXPECT_EQ(*ZevPixel(d.stroke(), 3, 3), 99);
}

TEST(FloodFill, RenderPaintsTheRegionAndMeasuresIt) {
  Picture p = Blocks();
  ShapeDocument d(p.width, p.height);
  Load(d, p);
  Shape* s = d.NewShape(SHAPE_FLOOD_FILL);
  auto* ff = static_cast<FloodFillShape*>(s);
  ff->tolerance = 0.0;
  s->foreColor[0] = 0.0;
  s->foreColor[1] = 1.0;
  s->foreColor[2] = 0.0;
  Shape_SetPosition(s, 20.7, 3.2);  // the grey block, truncated toward zero
  ASSERT_EQ(s->Render(0x7FFFFFFF, 0), 1);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      EXPECT_EQ(d.Work(x, y), x >= 18 ? 0xFF00FF00u : p.At(x, y)) << x << "," << y;
  EXPECT_DOUBLE_EQ(s->boundsX, 18);
  EXPECT_DOUBLE_EQ(s->width, 6);
  EXPECT_DOUBLE_EQ(s->height, 16);
  EXPECT_DOUBLE_EQ(s->originX, 20);
  EXPECT_EQ(d.doc()->strokeCleared, 0);
}

TEST(FloodFill, TheRedChannelComparesRedAlone) {
  Picture p{8, 1, {0xFF10FF00u, 0xFF1000FFu, 0x0010AAAAu, 0xFF11FFFFu, 0xFF10FFFFu, 0, 0, 0}};
  ShapeDocument d(8, 1);
  Load(d, p);
  g_Paint.editChannel = EDIT_RED;
  DrawMode_RebuildPipeline();
  std::vector<uint8_t> region = Ours(d, 0, 0, 0.0);
  // Alpha does not count; the red step at x = 3 ends the run.
  EXPECT_EQ(region, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 0, 0}));
  g_Paint.editChannel = EDIT_RGBA;
  DrawMode_RebuildPipeline();
}

TEST(FloodFill, AntiAliasingSoftensTheBorder) {
  Picture p{16, 16, std::vector<uint32_t>(256, 0xFF000000u)};
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12 - (y - 4) / 2; ++x) p.At(x, y) = 0xFFFFFFFFu;
  ShapeDocument d(16, 16);
  Load(d, p);
  Shape* s = d.NewShape(SHAPE_FLOOD_FILL, SHAPEF_ANTI_ALIAS);
  static_cast<FloodFillShape*>(s)->tolerance = 0;
  Shape_SetPosition(s, 5, 5);
  s->foreColor[0] = s->foreColor[1] = s->foreColor[2] = 0.0;  // paint the white region black
  ASSERT_EQ(s->Render(0x7FFFFFFF, 0), 1);
  int between = 0;
  for (uint8_t v : StrokeBytes(d)) between += v != 0 && v != 255;
  EXPECT_GT(between, 0);
  // Every painted pixel is inside the region's bounds.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      if (y < 4 || y >= 12 || x < 4 || x >= 12) {
        EXPECT_EQ(d.Work(x, y), 0xFF000000u);
      }
    }
}

TEST(FloodFill, SpentBudgetWithInputWaitingInterrupts) {
  Picture p = Comb(300, 40);
  ShapeDocument d(p.width, p.height);
  Load(d, p);
  SetMsgsWaitingZev(1);
  // A negative budget is spent at once: the first time test gives up.
  EXPECT_EQ(FloodFill_Run(0, 0, 0.0, 0, -1, 0, nullptr), 0);
  SetMsgsWaitingZev(0);
  EXPECT_EQ(FloodFill_Run(0, 0, 0.0, 0, -1, 0, nullptr), 1);
}

TEST(FloodFill, SelectionObjectsAddTheRegionToTheMask) {
  Picture p = Blocks();
  ShapeDocument d(p.width, p.height);
  Load(d, p);
  Shape* s = d.NewShape(SHAPE_FLOOD_FILL, 0, OBJ_ENABLED | OBJ_SELECTION);
  static_cast<FloodFillShape*>(s)->tolerance = 0;
  Shape_SetPosition(s, 20, 1);
  ASSERT_EQ(s->Render(0x7FFFFFFF, 0), 1);
  ASSERT_TRUE(d.doc()->activeMask);
  ZevBitmap* m = SelectionMask_Bitmap(d.doc()->activeMask);
  EXPECT_EQ(*ZevPixel(m, 20, 1), 255);
  EXPECT_EQ(*ZevPixel(m, 2, 1), 0);
  EXPECT_EQ(d.Work(20, 1), p.At(20, 1));  // the picture is left alone
}

TEST(FloodFill, SearchAndPaintingShareOneTimeCounter) {
  // A one-pixel column of seven rows: seven spans, so the tenth step of the
  // shared counter falls after the third painted row.
  Picture p{5, 9, std::vector<uint32_t>(45, 0xFF000000u)};
  for (int y = 1; y < 8; ++y) p.At(2, y) = 0xFFFFFFFFu;
  ShapeDocument d(5, 9);
  Load(d, p);
  g_Paint.foreColor[0] = 1.0;
  g_Paint.foreColor[1] = g_Paint.foreColor[2] = 0.0;
  SetMsgsWaitingZev(1);
  EXPECT_EQ(FloodFill_Run(2, 1, 0.0, 0, -1, 0, nullptr), 0);
  SetMsgsWaitingZev(0);
  for (int y = 1; y < 8; ++y) EXPECT_EQ(d.Work(2, y), y < 4 ? 0xFFFF0000u : 0xFFFFFFFFu) << y;
  // The rows painted so far are marked dirty all the same.
  EXPECT_EQ(d.doc()->frameDirty.height, 7);
}
