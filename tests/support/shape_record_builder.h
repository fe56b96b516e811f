// Shape records for test projects: the "SHAP" sub-chunk of an object (the
// base record with its gradient, clone-source, brush and drop-shadow
// sub-records and effect count, then the kind's own data), and for paths
// the points with the channel records that give them their coordinates and
// tangents. The sub-records come from the engine's own writers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "brush_stroke_shape.h"
#include "clone_source_record.h"
#include "effect_records.h"
#include "project_writer.h"
#include "stroke_samples.h"

struct BrushTip;

// A gradient as a project stores it: the sub-record (type, angle, the keys'
// channel-group ids) and the channel records that carry the end points and
// each key's position, tangents and colour.
struct GradientKeySpec {
  int32_t id;
  double position, t1, t2, r, g, b;
};

struct GradientSpec {
  int32_t type = 0, angle = 1;  // an angle the fit leaves alone
  double start[2] = {10, 20}, end[2] = {40, 30};
  std::vector<GradientKeySpec> keys = {{5000, 0.0, 0, 0, 1.0, 0.0, 0.0},
                                       {5001, 0.3, 0.4, -0.3, 0.1, 0.8, 0.2},
                                       {5002, 0.7, 0, 1.1, 0.2, 0.3, 1.0},
                                       {5003, 1.0, 0, 0, 0.9, 0.9, 0.1}};
};

// A clone-source sub-record and its Source X / Source Y channels.
struct CloneSpec {
  int32_t source = 7;  // serial of a "CDOC"; 0 the main document
  double anchor[2] = {5, 3};
  double sourceTime = 0, anchorTime = 0;
  int32_t flags = CLONE_ANCHOR_SET | CLONE_ANCHOR_TIME_SET;
  double offset[2] = {0, 0};
};

struct ShapeBaseSpec {
  uint32_t flags = 0;  // ShapeFlags
  int32_t colorSource = 1;
  int32_t editChannel = 1;
  double committedWidth = 0, committedHeight = 0;
  double originX = 0, originY = 0;
  double cloneRefX = 0, cloneRefY = 0;
  double pixelAspect = 1.0;
  const BrushTip* brush = nullptr;  // written with Brush_Write; null: none
  bool dropShadow = false;
  // The file version the record is written for: fields newer than it are
  // left out.
  int32_t major = 2, minor = 11;
  const GradientSpec* gradient = nullptr;  // null: none
  const CloneSpec* clone = nullptr;        // null: none
  std::vector<EffectRecordSpec> effects;   // the effect stack (from 2.7)
};

// One path point: its stored flags and type, the id of its "Point" group,
// and its values (or keys) for X, Y and the tangents (in x, in y, out x,
// out y).
struct PathPointSpec {
  double x = 0, y = 0;
  int16_t flags = 0;  // 2: starts a sub-path
  int16_t type = 1;   // 6: the segment ending here is a cubic
  double tangents[4] = {0, 0, 0, 0};
  int32_t groupId = 0;  // 0: the builder numbers the points from 5000
  std::vector<ChannelKeySpec> xKeys, yKeys;  // when set, in place of x, y
};

// The base record after the shape flags (everything Shape_Read reads, for
// the newest version), the pad byte included.
void ShapeBaseRecord(ProjectWriter& w, const ShapeBaseSpec& base);
// The channel records of the base's gradient and clone source (written after
// the object's chunk).
void ColorSourceChannels(ProjectWriter& w, int32_t objectId, const ShapeBaseSpec& base);
// A "SHAP" sub-chunk: kind, flags, base record, then the kind's own bytes.
void ShapeChunk(ProjectWriter& w, int32_t kind, const ShapeBaseSpec& base, const std::vector<uint8_t>& kindData);
// A stroke's samples as brush strokes and erasers store them: the count,
// then x, y and pressure of each, big-endian.
std::vector<uint8_t> StrokeSamplesData(const std::vector<StrokeSample>& samples);
// A glyph's own data: the character code, size, style and font name.
std::vector<uint8_t> GlyphData(int16_t code, int32_t size, int32_t style, const std::string& font);
// A sample at (x, y) frame pixels.
StrokeSample StrokeSampleAt(double x, double y, int32_t pressure = STROKE_FULL_PRESSURE);
// A path's own data: the count and each point's flags, type and group id.
std::vector<uint8_t> PathRecordData(const std::vector<PathPointSpec>& points);
// Fills in group ids left at 0 (5000 + the point's index + 100 x salt).
void PathPoints_NumberGroups(std::vector<PathPointSpec>* points, int32_t salt = 0);

// A group object up to its children: the "OBJT" chunk and its "SHAP" with
// the group's base record (no colour override, its effect stack) and the
// child count. The children's object chunks follow; EndGroupObject closes
// both chunks.
struct GroupChunks {
  int64_t object, shape;
};
GroupChunks BeginGroupObject(ProjectWriter& w, const std::string& name, int32_t objectFlags, int32_t id,
                             int32_t childCount, const std::vector<EffectRecordSpec>& effects = {});
void EndGroupObject(ProjectWriter& w, GroupChunks chunks);

// A square brush tip of the given size with its anchor in the middle; the
// caller frees it with Brush_Free.
BrushTip* SquareBrushTip(double size);

// A whole path object: "OBJT" with its "SHAP", then the channel records of
// every point (X, Y and, for curve points or non-zero tangents, the four
// tangents). objectFlags: 0x100 enabled, 0x4 selection object.
void PathObject(ProjectWriter& w, const std::string& name, int32_t objectFlags, int32_t id,
                const ShapeBaseSpec& base, std::vector<PathPointSpec> points);
// One value channel of an object keyed at frame 0 (ids: the path from the
// object root, e.g. {CHID_TRANSFORM, CHID_X_POSITION}).
void ObjectChannelValue(ProjectWriter& w, int32_t objectId, const std::vector<uint32_t>& ids, double value);
void ObjectChannelKeys(ProjectWriter& w, int32_t objectId, const std::vector<uint32_t>& ids,
                       const std::vector<ChannelKeySpec>& keys);
