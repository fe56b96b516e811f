// Selection and fill operators in projects rendered through the render API:
// selections made by flood fills in the selection draw modes, changed by the
// operators, and shown by a Fill, which over the documents' transparent
// background erases what is selected (alpha = 255 - selection).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "external_tools.h"
#include "gbuffer_select_operator.h"
#include "operator.h"
#include "paint_state.h"
#include "project_writer.h"
#include "render_api.h"
#include "rla_test_files.h"
#include "selection_smooth.h"
#include "shape.h"
#include "test_files.h"
#include "zevlib.h"

namespace {

// The footage and the projects share this size, so footage pixel (x, y) is compared with frame
// pixel (x, y).
constexpr int kW = 64, kH = 48;
// Colors are listed red, green, blue; the Targa stores them reversed and Footage packs them back
// into ARGB.
const uint8_t kInside[3] = {200, 60, 20};   // red, green, blue of the shape in the footage
const uint8_t kOutside[3] = {10, 90, 160};

// Where the footage shows the shape: a disc and a bar joined to it.
bool InShape(int x, int y) {
  // A disc of radius 12 about (24.5, 22.5) plus a bar over x 30 to 51 and y 18 to 25; the flood
  // seed (24, 22) lies in the disc, about 0.71 pixel from its centre.
  const double dx = x - 24.5, dy = y - 22.5;
  return dx * dx + dy * dy < 12.0 * 12.0 || (x >= 30 && x < 52 && y >= 18 && y < 26);
}

std::vector<uint8_t> ShapeTarga() {
  // Targa header up to the size: no id, no color map, image type 2 (uncompressed true color) and a
  // zero origin, twelve bytes in all.
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kW);
  PutLE16(t, kH);
  // 24 bits per pixel with no alpha, so the footage is opaque everywhere.
  t.push_back(24);
  t.push_back(0x20);  // top row first
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* c = InShape(x, y) ? kInside : kOutside;
      // Targa pixels are blue, green, red, hence the reversed components.
      t.insert(t.end(), {c[2], c[1], c[0]});
    }
  return t;
}

void KeyChannel(ProjectWriter& w, int32_t object, std::vector<uint32_t> ids, double value) {
  ChannelRecordSpec r;
  // The path is ':' followed by the object id and each channel id, joined by '/', each as
  // ChannelPathId spells it; a single key at frame 0 gives a constant value.
  r.path = ":" + ChannelPathId(uint32_t(object));
  for (uint32_t id : ids) r.path += "/" + ChannelPathId(id);
  r.flags = 1;
  r.keys = {{0, value}};
  w.ChannelRecord(r);
}

// A fill shape of the base record alone (frame fill or flood fill).
void ShapeObject(ProjectWriter& w, int32_t id, int32_t kind, int32_t objectFlags = 0x100) {
  // Flag 0x100 is used for every object written here; FloodSelect adds 4 to it.
  int64_t object = w.BeginObject("Shape " + std::to_string(id), objectFlags, id);
  int64_t shap = w.BeginChunk("SHAP");
  w.Long(kind);
  w.Long(0);
  w.Long(1);  // solid
  w.Long(1);  // RGBA
  for (double v : {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}) w.Packed(v);
  w.Long(-1);
  w.Long(-1);
  w.Short(-1);
  w.Long(0);  // no drop shadow
  w.Long(0);  // no effects
  w.PadToEven();
  // Only the flood fill carries this extra long, written after the padding.
  if (kind == SHAPE_FLOOD_FILL) w.Long(0);
  w.EndChunk(shap);
  w.EndObject(object);
}

// A flood fill selection object (object flag 4) seeded at (x, y) with
// tolerance 0.
void FloodSelect(ProjectWriter& w, int32_t id, int x, int y) {
  ShapeObject(w, id, SHAPE_FLOOD_FILL, 0x104);
  // Position and tolerance are channels, not chunk fields, so they are keyed after the object is
  // written.
  KeyChannel(w, id, {CHID_TRANSFORM, CHID_X_POSITION}, x);
  KeyChannel(w, id, {CHID_TRANSFORM, CHID_Y_POSITION}, y);
  KeyChannel(w, id, {CHID_TOLERANCE}, 0.0);
}

// An OPER chunk holds the operator kind followed by whatever data the kind stores; without a data
// callback only the kind is written.
void OperatorObject(ProjectWriter& w, int32_t id, int32_t kind, const std::function<void()>& data = {}) {
  int64_t object = w.BeginObject("Op " + std::to_string(id), 0x100, id);
  int64_t oper = w.BeginChunk("OPER");
  w.Long(kind);
  if (data) data();
  w.EndChunk(oper);
  w.EndObject(object);
}

void FillOperator(ProjectWriter& w, int32_t id) {
  OperatorObject(w, id, OPERATOR_FILL_SELECTION, [&] {
    // The fill's three color components, each 1.
    for (double v : {1.0, 1.0, 1.0}) w.Packed(v);
  });
}

struct Frame {
  // Four bytes per pixel in the order the render writes them, alpha first; At packs them as
  // 0xAARRGGBB to compare with Footage.
  std::vector<uint8_t> px;  // alpha, red, green, blue
  uint8_t Alpha(int x, int y) const { return px[(size_t(y) * kW + x) * 4]; }
  uint32_t At(int x, int y) const {
    const uint8_t* p = &px[(size_t(y) * kW + x) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
};

uint32_t Footage(int x, int y) {
  const uint8_t* c = InShape(x, y) ? kInside : kOutside;
  // The footage as the frame shows it where nothing erased it: alpha 255 with the shape or
  // background color.
  return 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

class OperatorsRender : public ::testing::Test {
 protected:
  void SetUp() override {
    PaintState_InitDefaults();
    ASSERT_TRUE(WriteWholeFile(dir_.File("plate.tga"), ShapeTarga()));
  }
  // Every case starts a new writer, so each Render parses only the objects written since; a minor
  // version of 10 writes a 2.10 project.
  ProjectWriter& Start(const std::string& footage = "plate.tga", int version = 11) {
    w_.reset(new ProjectWriter);
    ProjectHeaderSpec h;
    h.width = kW;
    h.height = kH;
    h.minor = version;
    w_->Header(h);
    w_->Footage(dir_.File(footage));
    return *w_;
  }
  Frame Render(double seconds = 0.0) {
    std::vector<uint8_t> bytes = w_->Finish();
    void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
    EXPECT_TRUE(loaded);
    // 0xAB marks bytes the render never wrote; this buffer is also what comes back if parsing
    // fails.
    Frame f{std::vector<uint8_t>(size_t(kW) * kH * 4, 0xAB)};
    if (!loaded) return f;
    // 32 bits per pixel with rows kW * 4 bytes apart, no padding.
    VQBitmapDesc desc = {kW, kH, 32, kW * 4, f.px.data()};
    EXPECT_EQ(VQ_GetFrame(loaded, seconds, &desc, VQ_QUALITY_FULL), 1);
    VQ_FreeDocument(loaded);
    return f;
  }
  TempDir dir_;
  std::unique_ptr<ProjectWriter> w_;
};

// Objects are drawn from the last in the file to the first, so each case
// lists its objects top (last drawn) first.
TEST_F(OperatorsRender, SelectionOperatorsThenAFill) {
  struct Case {
    const char* name;
    std::function<void(ProjectWriter&)> objects;
    std::function<uint32_t(int, int)> expected;
  };
  // Erased means alpha 0 with the footage color kept, for example 0x00C83C14 inside the shape.
  auto erased = [](int x, int y) { return Footage(x, y) & 0x00FFFFFFu; };
  const Case cases[] = {
      {"select all, fill",
       [](ProjectWriter& w) {
         // Written first but drawn last: select all is drawn, then the fill erases every pixel.
         FillOperator(w, 1000);
         OperatorObject(w, 1001, OPERATOR_SELECT_ALL);
       },
       erased},
      {"select all, select none, fill",
       [](ProjectWriter& w) {
         FillOperator(w, 1000);
         OperatorObject(w, 1001, OPERATOR_SELECT_NONE);
         OperatorObject(w, 1002, OPERATOR_SELECT_ALL);
       },
       Footage},
      {"flood select, fill",
       [](ProjectWriter& w) {
         FillOperator(w, 1000);
         // Tolerance 0 from a seed inside the shape selects exactly the shape pixels, since all of
         // them share kInside.
         FloodSelect(w, 1001, 24, 22);
       },
       [&](int x, int y) { return InShape(x, y) ? erased(x, y) : Footage(x, y); }},
      {"flood select, invert, fill",
       [](ProjectWriter& w) {
         FillOperator(w, 1000);
         // Drawn between the flood select and the fill, the inversion hands the fill everything
         // outside the shape.
         OperatorObject(w, 1001, OPERATOR_INVERT_SELECTION);
         FloodSelect(w, 1002, 24, 22);
       },
       [&](int x, int y) { return InShape(x, y) ? Footage(x, y) : erased(x, y); }},
      {"empty operator changes nothing",
       [](ProjectWriter& w) {
         OperatorObject(w, 1000, OPERATOR_EMPTY);
         OperatorObject(w, 1001, OPERATOR_SELECT_ALL);
       },
       Footage},
      // The fill deselects: a frame fill drawn after it covers the frame.
      {"fill deselects",
       [](ProjectWriter& w) {
         // The frame fill is drawn last, after the fill has erased the shape and cleared the
         // selection, so it paints the whole frame opaque white.
         ShapeObject(w, 1000, SHAPE_FRAME_FILL);
         FillOperator(w, 1001);
         FloodSelect(w, 1002, 24, 22);
       },
       [](int, int) { return 0xFFFFFFFFu; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.objects(Start());
    Frame f = Render();
    // Every mismatch is counted, but only the first three are reported so one bad case does not
    // flood the log.
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (f.At(x, y) != c.expected(x, y) && wrong++ < 3)
          ADD_FAILURE() << std::hex << x << "," << y << ": " << f.At(x, y) << " want " << c.expected(x, y);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(OperatorsRender, AHiddenFillDoesNothing) {
  ProjectWriter& w = Start();
  FillOperator(w, 1000);
  OperatorObject(w, 1001, OPERATOR_SELECT_ALL);
  // Channel state 2 on the fill's object path hides the fill, so the select all leaves no visible
  // trace.
  w.ChannelState(":" + ChannelPathId(1000), 2);
  Frame f = Render();
  for (int y = 0; y < kH; y += 3)
    for (int x = 0; x < kW; x += 3) ASSERT_EQ(f.At(x, y), Footage(x, y)) << x << "," << y;
}

// Rendered by fields, an operator changes only the rows of the field being
// drawn: the fill, which deselects, erases the inverted selection on one
// field's rows, and on the other field there is no selection left.
TEST_F(OperatorsRender, UnderFieldRenderingOnlyTheCurrentFieldsRowsChange) {
  // The header is written here rather than by Start, which does not set the field mode.
  w_.reset(new ProjectWriter);
  ProjectHeaderSpec h;
  h.width = kW;
  h.height = kH;
  // Field mode 1 and document flag 0x4000 set field rendering for this project.
  h.fieldMode = 1;
  h.documentFlags = 0x4000;
  w_->Header(h);
  w_->Footage(dir_.File("plate.tga"));
  FillOperator(*w_, 1000);
  OperatorObject(*w_, 1001, OPERATOR_INVERT_SELECTION);
  FloodSelect(*w_, 1002, 24, 22);
  Frame f = Render();
  int erasedParity = -1;
  for (int y = 0; y < kH; ++y) {
    bool anyErased = false;
    for (int x = 0; x < kW; ++x) anyErased |= f.Alpha(x, y) == 0;
    if (!anyErased) continue;
    // The parity of the first row holding an erased pixel fixes which field the fill acted on;
    // every later erased row must match it.
    if (erasedParity < 0) erasedParity = y & 1;
    ASSERT_EQ(y & 1, erasedParity) << "row " << y;
    // On that field the inverted selection is erased: pixels outside the shape lose alpha and
    // those inside keep the footage.
    for (int x = 0; x < kW; ++x)
      EXPECT_EQ(f.At(x, y), InShape(x, y) ? Footage(x, y) : Footage(x, y) & 0x00FFFFFFu) << x << "," << y;
  }
  // At least one row must be erased, or the parity checks above prove nothing.
  ASSERT_GE(erasedParity, 0);
  for (int y = 0; y < kH; ++y)
    if ((y & 1) != erasedParity) {
      for (int x = 0; x < kW; ++x) EXPECT_EQ(f.At(x, y), Footage(x, y)) << x << "," << y;
    }
}

// The system python3 is used when it is executable, otherwise whatever python3 the shell finds.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// The selection the flood select makes, as the reference's input.
std::vector<uint8_t> ShapeMask() {
  // One byte per pixel, row by row, 255 inside the shape and 0 outside.
  std::vector<uint8_t> m(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m[size_t(y) * kW + x] = InShape(x, y) ? 255 : 0;
  return m;
}

std::vector<uint8_t> Reference(const TempDir& dir, const std::string& mode, double parameter) {
  WriteWholeFile(dir.File("in.raw"), ShapeMask());
  // The script gets the mode, the mask file, width, height, parameter and output path, with the
  // paths shell-quoted.
  std::string cmd = Python() + " " + ShellQuote(std::string(VQ_SOURCE_DIR) + "/tests/operators/selection_reference.py") +
                    " " + mode + " " + ShellQuote(dir.File("in.raw")) + " " + std::to_string(kW) + " " +
                    std::to_string(kH) + " " + std::to_string(parameter) + " " + ShellQuote(dir.File("out.raw"));
  EXPECT_TRUE(RunCommand(cmd)) << cmd;
  return ReadWholeFile(dir.File("out.raw"));
}

// The selection a rendered frame shows: the fill erased alpha by it.
std::vector<uint8_t> ShownSelection(const Frame& f) {
  std::vector<uint8_t> m(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m[size_t(y) * kW + x] = uint8_t(255 - f.Alpha(x, y));
  return m;
}

TEST_F(OperatorsRender, FeatherAgreesWithAScipyBlurWithinOneLevel) {
  // Each rendered feather may differ from the scipy blur by at most one level at any pixel.
  for (double pixels : {1.0, 2.5, 6.0}) {
    SCOPED_TRACE(pixels);
    ProjectWriter& w = Start();
    FillOperator(w, 1000);
    OperatorObject(w, 1001, OPERATOR_FEATHER_SELECTION);
    KeyChannel(w, 1001, {CHID_FEATHER_PIXELS}, pixels);
    FloodSelect(w, 1002, 24, 22);
    std::vector<uint8_t> got = ShownSelection(Render());
    std::vector<uint8_t> want = Reference(dir_, "feather", pixels);
    ASSERT_EQ(want.size(), got.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    EXPECT_LE(worst, 1);
  }
}

TEST_F(OperatorsRender, FeatherOfZeroPixelsChangesNothing) {
  ProjectWriter& w = Start();
  FillOperator(w, 1000);
  OperatorObject(w, 1001, OPERATOR_FEATHER_SELECTION);
  KeyChannel(w, 1001, {CHID_FEATHER_PIXELS}, 0.0);
  FloodSelect(w, 1002, 24, 22);
  // A zero feather must give back the flood mask exactly.
  EXPECT_EQ(ShownSelection(Render()), ShapeMask());
}

TEST_F(OperatorsRender, ExpandAndContractEqualOpenCvDilateAndErode) {
  struct Case {
    int kind;
    double radius;
    const char* mode;
  } cases[] = {{OPERATOR_EXPAND_SELECTION, 1, "dilate"},  {OPERATOR_EXPAND_SELECTION, 3.7, "dilate"},
               {OPERATOR_EXPAND_SELECTION, 30, "dilate"}, {OPERATOR_CONTRACT_SELECTION, 1, "erode"},
               {OPERATOR_CONTRACT_SELECTION, 4, "erode"}, {OPERATOR_CONTRACT_SELECTION, 13, "erode"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.radius));
    ProjectWriter& w = Start();
    FillOperator(w, 1000);
    OperatorObject(w, 1001, c.kind);
    KeyChannel(w, 1001, {CHID_SELECTION_RADIUS}, c.radius);
    FloodSelect(w, 1002, 24, 22);
    // The radius is truncated before it reaches the reference, so 3.7 is compared with a dilation
    // of 3 pixels.
    EXPECT_EQ(ShownSelection(Render()), Reference(dir_, c.mode, std::trunc(c.radius)));
  }
  // Below one pixel nothing changes.
  ProjectWriter& w = Start();
  FillOperator(w, 1000);
  OperatorObject(w, 1001, OPERATOR_EXPAND_SELECTION);
  // 0.9 truncates to 0, so the mask must come back unchanged.
  KeyChannel(w, 1001, {CHID_SELECTION_RADIUS}, 0.9);
  FloodSelect(w, 1002, 24, 22);
  EXPECT_EQ(ShownSelection(Render()), ShapeMask());
}

TEST_F(OperatorsRender, SameBytesForEveryProcessorCount) {
  std::vector<uint8_t> first;
  // The same four-operator project is rendered under several processor counts, and every frame
  // must equal the first byte for byte.
  for (int n : {1, 2, 3, 7, 8}) {
    SetProcessorsZev(n);
    ProjectWriter& w = Start();
    FillOperator(w, 1000);
    OperatorObject(w, 1001, OPERATOR_CONTRACT_SELECTION);
    KeyChannel(w, 1001, {CHID_SELECTION_RADIUS}, 2);
    OperatorObject(w, 1002, OPERATOR_FEATHER_SELECTION);
    KeyChannel(w, 1002, {CHID_FEATHER_PIXELS}, 3);
    OperatorObject(w, 1003, OPERATOR_EXPAND_SELECTION);
    KeyChannel(w, 1003, {CHID_SELECTION_RADIUS}, 5);
    FloodSelect(w, 1004, 24, 22);
    Frame f = Render();
    if (first.empty())
      first = f.px;
    else
      EXPECT_EQ(f.px, first) << n << " processors";
  }
  // The count is set back to 0 so later tests do not run with 8.
  SetProcessorsZev(0);
}

// 3D footage: ids 1, 2 and 3 in slanted bands, coverage 255 except in a
// row where it is 128.
constexpr int kRlaW = 24, kRlaH = 16;
// Integer division halves y, so the bands slant: (9, 0) is id 1, (10, 0) id 2, and (12, 6) gives
// 12 + 3 = 15, id 2.
int RlaId(int x, int y) { return x + y / 2 < 10 ? 1 : x + y / 2 < 20 ? 2 : 3; }
uint8_t RlaCoverage(int, int y) { return y == 5 ? 128 : 255; }

std::vector<uint8_t> GBufferRla() {
  RlaTestImage im = MakeRlaTestImage(kRlaW, kRlaH, 1, "OC");
  for (int y = 0; y < kRlaH; ++y)
    for (int x = 0; x < kRlaW; ++x) {
      // The image is stored per row, then per plane, then per column.
      auto& planes = im.planes[size_t(y)];
      for (int p = 0; p < 3; ++p) planes[size_t(p)][size_t(x)] = 100;
      planes[3][size_t(x)] = 255;  // matte
      planes[4][size_t(x)] = 0;    // object id, high byte first
      // The id is two bytes, high first; ids 1 to 3 need only the low one.
      planes[5][size_t(x)] = uint8_t(RlaId(x, y));
      planes[6][size_t(x)] = RlaCoverage(x, y);
    }
  return BuildRla(im);
}

void GBufferSelect(ProjectWriter& w, int32_t id, double objectId, int32_t flags) {
  // The flags long follows the kind in the OPER chunk, as a 2.11 record holds it; the object id is
  // a channel keyed afterwards.
  OperatorObject(w, id, OPERATOR_GBUFFER_SELECT, [&] { w.Long(flags); });
  KeyChannel(w, id, {CHID_GBUFFER_OBJECT_ID}, objectId);
}

class GBufferSelection : public OperatorsRender {
 protected:
  void SetUp() override {
    OperatorsRender::SetUp();
    ASSERT_TRUE(WriteWholeFile(dir_.File("scene.rla"), GBufferRla()));
  }
  ProjectWriter& StartRla(int version = 11) {
    w_.reset(new ProjectWriter);
    ProjectHeaderSpec h;
    h.width = kRlaW;
    h.height = kRlaH;
    h.minor = version;
    w_->Header(h);
    w_->Footage(dir_.File("scene.rla"));
    return *w_;
  }
  std::vector<uint8_t> Selection(double seconds = 0.0) {
    std::vector<uint8_t> bytes = w_->Finish();
    void* loaded = VQ_ParseProject(bytes.data(), long(bytes.size()));
    EXPECT_TRUE(loaded);
    // The frame is 0xAB-filled as in Render; on a failed parse the zeroed mask is returned.
    std::vector<uint8_t> px(size_t(kRlaW) * kRlaH * 4, 0xAB), m(size_t(kRlaW) * kRlaH);
    if (!loaded) return m;
    VQBitmapDesc desc = {kRlaW, kRlaH, 32, kRlaW * 4, px.data()};
    EXPECT_EQ(VQ_GetFrame(loaded, seconds, &desc, VQ_QUALITY_FULL), 1);
    VQ_FreeDocument(loaded);
    // Byte 0 of each pixel is alpha, which the fill made 255 minus the selection.
    for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(255 - px[i * 4]);
    return m;
  }
};

TEST_F(GBufferSelection, ModesAgainstTheIdBuffer) {
  auto ids = [](int k) {
    std::vector<uint8_t> m(size_t(kRlaW) * kRlaH);
    for (int y = 0; y < kRlaH; ++y)
      for (int x = 0; x < kRlaW; ++x) m[size_t(y) * kRlaW + x] = RlaId(x, y) == k ? 255 : 0;
    return m;
  };
  auto either = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> m(a.size());
    for (size_t i = 0; i < a.size(); ++i) m[i] = a[i] | b[i];
    return m;
  };
  const std::vector<uint8_t> none(size_t(kRlaW) * kRlaH, 0);
  struct Case {
    const char* name;
    int32_t first, second;  // flags of the two selects (ids 2 then 3); -1: none
    std::vector<uint8_t> want;
  } cases[] = {
      {"replace", 0, -1, ids(2)},
      {"replace twice keeps the last", 0, 0, ids(3)},
      {"add", 0, 4, either(ids(2), ids(3))},
      {"subtract", 0, 8, ids(2)},
      {"intersect", 0, 16, none},
  };
  // Flags 0, 4, 8 and 16 are replace, add, subtract and intersect as the case names give them;
  // object 1002 (id 2) is drawn first, then 1001 (id 3), and since the bands are disjoint,
  // subtract leaves id 2 and intersect leaves nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectWriter& w = StartRla();
    FillOperator(w, 1000);
    if (c.second >= 0) GBufferSelect(w, 1001, 3, c.second);
    GBufferSelect(w, 1002, 2, c.first);
    EXPECT_EQ(Selection(), c.want);
  }
  // Subtract removes an object's pixels from a larger selection; intersect
  // keeps only them.
  for (int32_t flag : {8, 16}) {
    // Over a select all, subtract (8) leaves everything but id 2 and intersect (16) leaves id 2
    // alone.
    ProjectWriter& w = StartRla();
    FillOperator(w, 1000);
    GBufferSelect(w, 1001, 2, flag);
    OperatorObject(w, 1002, OPERATOR_SELECT_ALL);
    std::vector<uint8_t> want = ids(2);
    if (flag == 8)
      for (uint8_t& v : want) v = uint8_t(255 - v);
    EXPECT_EQ(Selection(), want) << flag;
  }
}

TEST_F(GBufferSelection, CoverageWeightsTheSelection) {
  ProjectWriter& w = StartRla();
  FillOperator(w, 1000);
  // Flag 2 alone: id 1 pixels must read their coverage, so row 5 of that band is 128 and the rest
  // 255.
  GBufferSelect(w, 1001, 1, 2);
  std::vector<uint8_t> m = Selection();
  for (int y = 0; y < kRlaH; ++y)
    for (int x = 0; x < kRlaW; ++x) {
      int want = RlaId(x, y) == 1 ? RlaCoverage(x, y) : 0;
      EXPECT_NEAR(m[size_t(y) * kRlaW + x], want, 1) << x << "," << y;
    }
}

TEST_F(GBufferSelection, AntiAliasSmoothsTheSelectedEdge) {
  ProjectWriter& w = StartRla();
  FillOperator(w, 1000);
  GBufferSelect(w, 1001, 2, GBSEL_ANTI_ALIAS);
  std::vector<uint8_t> got = Selection();
  // The expected mask is the hard id 2 mask run through the same Selection_SmoothBitmap call.
  ZevBitmap* want = AllocBitmapZev(kRlaW, kRlaH, 8);
  ASSERT_TRUE(want);
  for (int y = 0; y < kRlaH; ++y)
    for (int x = 0; x < kRlaW; ++x) *ZevPixel(want, x, y) = RlaId(x, y) == 2 ? 255 : 0;
  ZevRectT<long> all = {0, 0, kRlaW, kRlaH};
  Selection_SmoothBitmap(want, &all);
  int smoothed = 0;
  for (int y = 0; y < kRlaH; ++y)
    for (int x = 0; x < kRlaW; ++x) {
      uint8_t v = *ZevPixel(want, x, y);
      smoothed += v != 0 && v != 255;
      EXPECT_NEAR(got[size_t(y) * kRlaW + x], v, 1) << x << "," << y;
    }
  FreeBitmapZev(want);
  // At least one pixel must be partial, or an unsmoothed result would also pass.
  EXPECT_GT(smoothed, 0);
}

TEST_F(GBufferSelection, OlderProjectsKeepUseCoverage) {
  // A 2.10 record holds no flags: the default, Use Coverage, stays.
  ProjectWriter& w = StartRla(10);
  FillOperator(w, 1000);
  // No data callback, so the chunk holds the kind alone, as a 2.10 record does.
  OperatorObject(w, 1001, OPERATOR_GBUFFER_SELECT);
  KeyChannel(w, 1001, {CHID_GBUFFER_OBJECT_ID}, 1);
  std::vector<uint8_t> m = Selection();
  // Pixel (2, 5) is id 1 at coverage 128, (2, 6) is id 1 at full coverage, and (12, 6) is id 2,
  // outside the selection.
  EXPECT_NEAR(m[size_t(5) * kRlaW + 2], 128, 1);
  EXPECT_EQ(m[size_t(6) * kRlaW + 2], 255);
  EXPECT_EQ(m[size_t(6) * kRlaW + 12], 0);
}

TEST_F(GBufferSelection, ATimeOutsideTheFootageChangesNothing) {
  // The footage covers frames 0 to 9; at frame 20 the select finds no
  // G-buffers and the whole selection stays. A white frame fill drawn first
  // keeps the frame opaque for the fill to show the selection.
  for (int frame : {0, 20}) {
    w_.reset(new ProjectWriter);
    ProjectHeaderSpec h;
    h.width = kRlaW;
    h.height = kRlaH;
    // The footage ends at frame 9; times are passed as frame / 30 seconds.
    h.footageEnd = 9;
    w_->Header(h);
    w_->Footage(dir_.File("scene.rla"));
    FillOperator(*w_, 1000);
    GBufferSelect(*w_, 1001, 1, 0);
    OperatorObject(*w_, 1002, OPERATOR_SELECT_ALL);
    // Last in the file, so drawn first: frame fill, select all, the id 1 select, then the fill.
    ShapeObject(*w_, 1003, SHAPE_FRAME_FILL);
    std::vector<uint8_t> m = Selection(frame / 30.0);
    // (2, 3) is id 1 and stays selected either way; (12, 3) is id 2, dropped at frame 0 but kept
    // by the select all at frame 20.
    EXPECT_EQ(m[size_t(3) * kRlaW + 2], 255) << frame;
    EXPECT_EQ(m[size_t(3) * kRlaW + 12], frame == 0 ? 0 : 255) << frame;
  }
}

}  // namespace
