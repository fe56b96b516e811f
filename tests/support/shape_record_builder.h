// Shape records for test projects: the "SHAP" sub-chunk of an object (the
// base record with its gradient, clone-source, brush and drop-shadow
// sub-records and effect count, then the kind's own data), and for paths
// the points with the channel records that give them their coordinates and
// tangents. The sub-records come from the engine's own writers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "project_writer.h"
#include "stroke_samples.h"

struct BrushTip;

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
// A "SHAP" sub-chunk: kind, flags, base record, then the kind's own bytes.
void ShapeChunk(ProjectWriter& w, int32_t kind, const ShapeBaseSpec& base, const std::vector<uint8_t>& kindData);
// A stroke's samples as brush strokes and erasers store them: the count,
// then x, y and pressure of each, big-endian.
std::vector<uint8_t> StrokeSamplesData(const std::vector<StrokeSample>& samples);
// A sample at (x, y) frame pixels.
StrokeSample StrokeSampleAt(double x, double y, int32_t pressure = STROKE_FULL_PRESSURE);
// A path's own data: the count and each point's flags, type and group id.
std::vector<uint8_t> PathRecordData(const std::vector<PathPointSpec>& points);
// Fills in group ids left at 0 (5000 + the point's index + 100 x salt).
void PathPoints_NumberGroups(std::vector<PathPointSpec>* points, int32_t salt = 0);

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
