// Writes the demo project with the engine's own record writers: two seconds
// at 30 frames a second over a footage background, with an anti-aliased
// star filled with a gradient, a brush stroke, a line of text, a card with a
// drop shadow, a group of strokes, and a Gaussian blur object that softens
// the footage and a glowing disc beneath it. Keyed channels move, turn,
// fade and recolour the objects over the two seconds.
//
// Objects are listed top first: the last one written is drawn first.
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "brush_record.h"
#include "channel.h"
#include "effect_records.h"
#include "object_node.h"
#include "output_file.h"
#include "paint_state.h"
#include "printable_text.h"
#include "project_writer.h"
#include "read_files.h"
#include "shape.h"
#include "shape_record_builder.h"
#include "zev_font.h"
#include "zevlib.h"

namespace {

constexpr int kWidth = 640, kHeight = 360;
constexpr double kLastFrame = 59;  // two seconds at 30 frames a second
constexpr int32_t kEnabled = 0x100;
constexpr double kPi = 3.14159265358979323846;

// The text: its font, size in pixels (points at 72 dpi), colour, the
// middle of its line and its baseline.
constexpr char kText[] = "Velmora";
constexpr char kFont[] = "DejaVu Sans";
constexpr int32_t kTextSize = 64;
constexpr double kTextColor[3] = {1.0, 0.84, 0.2};
constexpr double kTextCentreX = 430, kTextBaseline = 202;

// The fore colour of an object, named by its ids from the top-level object
// down.
void Color(ProjectWriter& w, const std::vector<uint32_t>& object, const double rgb[3]) {
  std::vector<uint32_t> below(object.begin() + 1, object.end());
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<uint32_t> ids = below;
    ids.insert(ids.end(), {CHID_FORE_COLOR, CHID_FORE_RED + i});
    ObjectChannelValue(w, int32_t(object.front()), ids, rgb[i]);
  }
}

// Where an object's pivot lies in the frame, keyed.
void Position(ProjectWriter& w, int32_t id, const std::vector<ChannelKeySpec>& x,
              const std::vector<ChannelKeySpec>& y) {
  ObjectChannelKeys(w, id, {CHID_TRANSFORM, CHID_X_POSITION}, x);
  ObjectChannelKeys(w, id, {CHID_TRANSFORM, CHID_Y_POSITION}, y);
}

// A letter's outline box (pen at 0, 0 on the baseline, y down) from the
// points its outline passes through.
struct LetterBox {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// The boxes of the text's letters as the font service outlines them; empty
// when the font cannot be opened. *family is the family that draws them,
// found as the engine finds it: the font itself, or a family fontconfig
// binds as the same to it; "" when there is none.
std::vector<LetterBox> LetterBoxes(const char* text, std::string* family) {
  std::vector<LetterBox> boxes;
  List fonts;
  NewList(&fonts);
  GetAvailableFontsZev(&fonts);
  ZevFont* font = FindFontZev(&fonts, kFont);
  if (!font) font = AddFontAliasZev(&fonts, kFont);
  family->assign(font && font->family ? font->family : "");
  if (font && OpenFontZev(font, 0, kTextSize, 72, 72)) {
    for (const char* c = text; *c; ++c) {
      LetterBox box;
      if (auto* outline = static_cast<uint8_t*>(GetFontOutlineZev(uint8_t(*c), font, 0, 0))) {
        bool first = true;
        for (const uint8_t* at = outline;;) {
          int32_t command;
          std::memcpy(&command, at, 4);
          if (command == FONT_OUTLINE_END) break;
          double xy[2];
          std::memcpy(xy, at + 8, 16);
          box.minX = first ? xy[0] : std::fmin(box.minX, xy[0]);
          box.maxX = first ? xy[0] : std::fmax(box.maxX, xy[0]);
          box.minY = first ? xy[1] : std::fmin(box.minY, xy[1]);
          box.maxY = first ? xy[1] : std::fmax(box.maxY, xy[1]);
          first = false;
          at += command == FONT_OUTLINE_CURVE ? 56 : 24;
        }
        FreeMemoryZev(outline);
      }
      boxes.push_back(box);
    }
    CloseFontZev(font);
  }
  FreeFontListZev(&fonts);
  return boxes;
}

// The title, one glyph object a letter, each sliding in from the left and
// fading in a little after the one before it. A glyph's position is the
// centre of its box, so each letter is placed by its box on the pen's
// line, set with a little room after its right edge. *family is the family
// the letters were measured in ("" for none).
void Title(ProjectWriter& w, int32_t firstId, std::string* family) {
  std::vector<LetterBox> boxes = LetterBoxes(kText, family);
  boxes.resize(std::strlen(kText), LetterBox{0, -kTextSize * 0.7, kTextSize * 0.55, 0});
  const double room = kTextSize * 0.06;
  double width = 0;
  for (const LetterBox& box : boxes) width += box.maxX + room;
  double pen = kTextCentreX - (width - room) / 2;
  for (size_t i = 0; kText[i]; ++i) {
    const LetterBox& box = boxes[i];
    const int32_t id = firstId + int32_t(i);
    const int64_t object = w.BeginObject(std::string("Letter ") + kText[i], kEnabled, id);
    ShapeBaseSpec base;
    base.flags = SHAPEF_FILLED | SHAPEF_ANTI_ALIAS;
    ShapeChunk(w, SHAPE_GLYPH, base, GlyphData(int16_t(uint8_t(kText[i])), kTextSize, 0, kFont));
    w.EndObject(object);
    const double start = 4.0 + 2.0 * double(i), land = start + 14.0;
    const double x = pen + (box.minX + box.maxX) / 2;
    Position(w, id, {{start, x - 120}, {land, x}}, {{0, kTextBaseline + (box.minY + box.maxY) / 2}});
    ObjectChannelKeys(w, id, {CHID_OPACITY}, {{start, 0}, {land, 1}});
    Color(w, {uint32_t(id)}, kTextColor);
    pen += box.maxX + room;
  }
}

// A closed path of corners.
std::vector<PathPointSpec> Corners(const std::vector<std::pair<double, double>>& xy) {
  std::vector<PathPointSpec> points(xy.size());
  for (size_t i = 0; i < xy.size(); ++i) points[i].x = xy[i].first, points[i].y = xy[i].second;
  return points;
}

// A path's base record with its pivot at (x, y) in the frame: the pivot is
// the middle of the committed size, and the points are in frame pixels, so
// a position of (x, y) leaves them where they are and turns them about it.
ShapeBaseSpec FilledAbout(double x, double y) {
  ShapeBaseSpec base;
  base.flags = SHAPEF_FILLED | SHAPEF_CLOSED | SHAPEF_ANTI_ALIAS;
  base.committedWidth = 2 * x;
  base.committedHeight = 2 * y;
  return base;
}

// A dark card behind the title that fades in, with a soft drop shadow
// down and to the right.
void Card(ProjectWriter& w, int32_t id) {
  ShapeBaseSpec base = FilledAbout(430, 180);
  base.dropShadow = true;
  PathObject(w, "Card", kEnabled | OBJ_DROP_SHADOW, id, base,
             Corners({{250, 130}, {610, 130}, {610, 230}, {250, 230}}));
  Position(w, id, {{0, 430}}, {{0, 180}});
  const double rgb[3] = {0.08, 0.1, 0.22};
  Color(w, {uint32_t(id)}, rgb);
  ObjectChannelKeys(w, id, {CHID_OPACITY}, {{0, 0}, {12, 1}});
  const std::pair<uint32_t, double> shadow[] = {{CHID_SHADOW_DISTANCE, 14},
                                                {CHID_SHADOW_DIRECTION, -kPi / 4},
                                                {CHID_SHADOW_SOFTNESS, 6},
                                                {CHID_SHADOW_SCALE, 1},
                                                {CHID_SHADOW_OPACITY, 0.75}};
  for (const auto& [channel, v] : shadow) ObjectChannelValue(w, id, {CHID_DROP_SHADOW, channel}, v);
}

// A five-pointed star filled with a linear gradient from orange to
// magenta, turning once and drifting right.
void Star(ProjectWriter& w, int32_t id) {
  std::vector<std::pair<double, double>> xy;
  const double cx = 130, cy = 150;
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 ? 34 : 80, a = -kPi / 2 + i * kPi / 5;
    xy.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  GradientSpec gradient;
  gradient.type = 0;
  gradient.start[0] = cx - 80, gradient.start[1] = cy - 80;
  gradient.end[0] = cx + 80, gradient.end[1] = cy + 80;
  gradient.keys = {{5000, 0.0, 0, 0, 1.0, 0.62, 0.1}, {5001, 1.0, 0, 0, 0.85, 0.1, 0.75}};
  ShapeBaseSpec base = FilledAbout(cx, cy);
  base.colorSource = COLOR_GRADIENT;
  base.gradient = &gradient;
  PathObject(w, "Star", kEnabled, id, base, Corners(xy));
  ObjectChannelKeys(w, id, {CHID_TRANSFORM, CHID_ROTATION}, {{0, 0}, {kLastFrame, 2 * kPi}});
  Position(w, id, {{0, cx - 30}, {kLastFrame, cx + 30}}, {{0, cy}});
}

BrushTip* RoundTip(double size) {
  BrushTip* tip = SquareBrushTip(size);
  if (tip) tip->shape = BRUSH_ELLIPSE;
  return tip;
}

// A stroke through samples, as its own object or as a group's child.
void StrokeChunk(ProjectWriter& w, const std::string& name, int32_t id, double tipSize,
                 const std::vector<StrokeSample>& samples) {
  BrushTip* tip = RoundTip(tipSize);
  ShapeBaseSpec base;
  base.brush = tip;
  const int64_t object = w.BeginObject(name, kEnabled, id);
  ShapeChunk(w, SHAPE_BRUSH_STROKE, base, StrokeSamplesData(samples));
  w.EndObject(object);
  Brush_Free(tip);
}

// A wave painted with a round brush along the bottom, its colour turning
// from teal through violet to pink as it rises.
void Wave(ProjectWriter& w, int32_t id) {
  std::vector<StrokeSample> samples;
  for (int i = 0; i <= 48; ++i) {
    const double x = 30 + i * 12.0;
    samples.push_back(StrokeSampleAt(x, 300 + 22 * std::sin(i * kPi / 8)));
  }
  StrokeChunk(w, "Wave", id, 12, samples);
  const double keys[3][4] = {{0, 0.1, 0.85, 0.8}, {30, 0.55, 0.35, 1.0}, {kLastFrame, 1.0, 0.35, 0.6}};
  for (uint32_t c = 0; c < 3; ++c)
    ObjectChannelKeys(w, id, {CHID_FORE_COLOR, CHID_FORE_RED + c},
                      {{keys[0][0], keys[0][1 + c]}, {keys[1][0], keys[1][1 + c]}, {keys[2][0], keys[2][1 + c]}});
  ObjectChannelKeys(w, id, {CHID_TRANSFORM, CHID_Y_POSITION}, {{0, 20}, {kLastFrame, -20}});
}

// A group of three crossing strokes, a spark that the group turns and
// grows as one. A group turns about the middle of its children's box, so
// the rays are drawn in a box from (0, 0), and the group's position puts
// that middle at (cx, cy).
void Spark(ProjectWriter& w, int32_t id) {
  const double cx = 480, cy = 290, ray = 36;
  const double middle[2] = {ray, ray * std::sin(kPi / 3)};
  const GroupChunks group = BeginGroupObject(w, "Spark", kEnabled, id, 3);
  for (int i = 0; i < 3; ++i) {
    const double a = i * kPi / 3, dx = ray * std::cos(a), dy = ray * std::sin(a);
    StrokeChunk(w, "Ray", id + 1 + i, 6,
                {StrokeSampleAt(middle[0] - dx, middle[1] - dy), StrokeSampleAt(middle[0] + dx, middle[1] + dy)});
  }
  EndGroupObject(w, group);
  const double colors[3][3] = {{1, 1, 1}, {0.6, 0.9, 1}, {1, 0.9, 0.5}};
  for (int i = 0; i < 3; ++i) Color(w, {uint32_t(id), uint32_t(id + 1 + i)}, colors[i]);
  Position(w, id, {{0, cx}}, {{0, cy}});
  ObjectChannelKeys(w, id, {CHID_TRANSFORM, CHID_ROTATION}, {{0, 0}, {kLastFrame, -kPi}});
  for (uint32_t scale : {CHID_X_SCALE, CHID_Y_SCALE})
    ObjectChannelKeys(w, id, {CHID_TRANSFORM, scale}, {{0, 0.4}, {30, 1.2}, {kLastFrame, 0.8}});
}

// A whole-frame Gaussian blur over what lies beneath it (the footage and the
// glowing disc), its radius growing from a touch to a wide softening.
void Blur(ProjectWriter& w, int32_t id) {
  FrameEffectObject(w, "Soften", id, {"Blur/Sharpen", "Gaussian Blur...", 0, 1, 1});
  w.Keys(ObjectChannelPath(id) + "/Radius", {{0, 1}, {30, 8}, {kLastFrame, 4}});
}

// A disc (four cubic quarters) beneath the blur, drifting down.
void Glow(ProjectWriter& w, int32_t id) {
  const double cx = 540, cy = 80, r = 44;
  // Each point's in and out tangents (the direction of travel, clockwise)
  // have the length that makes a cubic quarter nearest a circle.
  const double t = 3 * 0.5523 * r;
  const double at[4][4] = {{cx, cy - r, t, 0}, {cx + r, cy, 0, t}, {cx, cy + r, -t, 0}, {cx - r, cy, 0, -t}};
  std::vector<PathPointSpec> points(4);
  for (size_t i = 0; i < 4; ++i) {
    PathPointSpec& p = points[i];
    p.x = at[i][0], p.y = at[i][1];
    p.type = 6;
    p.tangents[0] = p.tangents[2] = at[i][2];
    p.tangents[1] = p.tangents[3] = at[i][3];
  }
  PathObject(w, "Glow", kEnabled, id, FilledAbout(cx, cy), points);
  const double rgb[3] = {0.55, 1.0, 0.95};
  Color(w, {uint32_t(id)}, rgb);
  Position(w, id, {{0, cx}}, {{0, cy - 10}, {kLastFrame, cy + 20}});
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: make_demo_project <out.vqp> <footage file>\n"
               "Writes the demo project: two seconds at 30 frames a second over the footage.\n"
               "The footage is named as given: a relative name is found from the project's folder.\n"
               "  --help   show this text\n");
}

std::vector<uint8_t> DemoProject(const std::string& footage, std::string* titleFamily) {
  ProjectWriter w;
  ProjectHeaderSpec h;
  h.width = h.outputWidth = kWidth;
  h.height = h.outputHeight = kHeight;
  h.frameCount = int32_t(kLastFrame) + 1;
  h.newObjectLast = h.footageEnd = h.outputLast = h.footageLast = int32_t(kLastFrame);
  h.background[2] = 0x4000;
  w.Header(h);
  w.Footage(footage);
  Title(w, 1100, titleFamily);
  Card(w, 1000);
  Spark(w, 1200);
  Star(w, 1300);
  Wave(w, 1400);
  Blur(w, 1500);
  Glow(w, 1600);
  std::vector<uint8_t> bytes = w.Finish();
  return w.ok() ? bytes : std::vector<uint8_t>{};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args;
  const int read = ReadPlacedArguments("make_demo_project", argc, argv, Usage, 2, 2, 2,
                                       "an output and a footage file are needed", &args);
  if (read) return read == 1 ? 0 : 2;
  const char* output = args[0];
  const char* footage = args[1];
  if (!*output || !*footage) {
    PrintEmptyName("make_demo_project", *output ? "footage" : "output");
    return 2;
  }
  // The project never replaces the footage it names.
  ReadFiles inputs;
  inputs.AddNamedFootage(output, footage, "the footage the project names");
  if (inputs.Refuses("make_demo_project", output)) return 2;
  std::string titleFamily;
  // The records are made in a file in memory, which a file-size limit
  // bounds as it bounds the output: its cause is the write's.
  errno = 0;
  std::vector<uint8_t> bytes = DemoProject(footage, &titleFamily);
  const int recordsError = bytes.empty() ? errno : 0;
  // The title names its font; where that font is missing the user hears
  // what draws it instead, or that nothing does.
  if (titleFamily.empty())
    std::fprintf(stderr,
                 "make_demo_project: warning: the title's font %s was not found, nor a font that stands in for it: "
                 "its letters are spaced by guess, and a render leaves the title out where %s is missing\n",
                 kFont, kFont);
  else if (strcasecmp(titleFamily.c_str(), kFont) != 0)
    std::fprintf(stderr,
                 "make_demo_project: warning: the title's font %s was not found: the title is drawn in %s, which "
                 "stands in for it\n",
                 kFont, PrintableText(titleFamily).c_str());
  std::string why = recordsError ? std::strerror(recordsError) : "the project's records could not be made";
  if (bytes.empty() || !WriteWholeFile(output, bytes.data(), bytes.size(), &why)) {
    std::fprintf(stderr, "make_demo_project: cannot write %s: %s\n", PrintableText(output).c_str(), why.c_str());
    return 1;
  }
  return 0;
}
