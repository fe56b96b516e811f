/*
 * Writes shape records for test projects: the common shape base record, the SHAP chunk around it,
 * byte payloads for strokes, glyphs and paths, and whole path and group objects. Point positions,
 * tangents, gradient geometry and clone offsets are not stored in SHAP. PathObject and
 * ColorSourceChannels write them afterwards as CHNL records under the object's channel path,
 * addressed by the ids that the payload carries. A group opens with BeginGroupObject, and the
 * caller writes the child objects inside the still-open SHAP chunk before EndGroupObject closes
 * it.
 */
#include "shape_record_builder.h"

#include <cmath>

#include "brush_record.h"
#include "brush_tip.h"
#include "channel.h"
#include "clone_source_record.h"
#include "gradient_record.h"
#include "object_shadow_record.h"
#include "paint_state.h"
#include "shape.h"

namespace {

// For example, object 4 with ids {6, 9} gives ":\x014/\x016/\x019".
std::string ChannelPath(int32_t objectId, const std::vector<uint32_t>& ids) {
  std::string path = ":" + ChannelPathId(uint32_t(objectId));
  for (uint32_t id : ids) path += "/" + ChannelPathId(id);
  return path;
}
}  // namespace

void ShapeBaseRecord(ProjectWriter& w, const ShapeBaseSpec& b) {
  // at(M, m) is true when the spec's version is M.m or later: 2.6 passes at(2, 5) and at(2, 6) but
  // not at(2, 7), so such a record has no effect stack.
  auto at = [&](int32_t major, int32_t minor) { return b.major > major || (b.major == major && b.minor >= minor); };
  w.Long(b.colorSource);
  if (at(2, 6)) w.Long(b.editChannel);
  for (double v : {b.committedWidth, b.committedHeight, b.originX, b.originY}) w.Packed(v);
  if (at(1, 1)) {
    w.Packed(b.cloneRefX);
    w.Packed(b.cloneRefY);
  }
  if (at(2, 5)) w.Packed(b.pixelAspect);
  if (const GradientSpec* g = b.gradient) {
    w.Long(g->type);
    w.Long(g->angle);
    w.Long(0);
    w.Long(int32_t(g->keys.size()));
    // Each color key stores only its id and a zero here; its position and color go to channels
    // under that id in ColorSourceChannels.
    for (const GradientKeySpec& k : g->keys) w.Long(k.id), w.Long(0);
    w.Long(0);  // no opacity keys
  } else {
    // With no gradient or clone, the engine's own writer is given null.
    Gradient_Write(w.file(), nullptr);
  }
  if (const CloneSpec* c = b.clone) {
    w.Long(c->source);
    w.Packed(c->anchor[0]);
    w.Packed(c->anchor[1]);
    w.Packed(c->sourceTime);
    w.Packed(c->anchorTime);
    w.Long(c->flags);
  } else {
    CloneSource_Write(w.file(), nullptr);
  }
  Brush_Write(w.file(), b.brush);
  if (at(2, 5)) ObjectShadow_Write(w.file(), b.dropShadow ? 1 : 0);
  if (at(2, 7)) WriteEffectStack(w, b.effects);
  // Pads so that the kind data in ShapeChunk starts at an even offset.
  w.PadToEven();
}

void ShapeChunk(ProjectWriter& w, int32_t kind, const ShapeBaseSpec& base, const std::vector<uint8_t>& kindData) {
  int64_t shap = w.BeginChunk("SHAP");
  w.Long(kind);
  w.Long(int32_t(base.flags));
  ShapeBaseRecord(w, base);
  w.Bytes(kindData);
  w.EndChunk(shap);
}

std::vector<uint8_t> StrokeSamplesData(const std::vector<StrokeSample>& samples) {
  std::vector<uint8_t> b;
  auto be32 = [&](int32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(uint32_t(v) >> s));
  };
  // The count comes first, then 12 bytes per sample, all big-endian.
  be32(int32_t(samples.size()));
  for (const StrokeSample& p : samples) {
    be32(p.x);
    be32(p.y);
    be32(p.pressure);
  }
  return b;
}

std::vector<uint8_t> GlyphData(int16_t code, int32_t size, int32_t style, const std::string& font) {
  // The code takes 2 bytes big-endian, then size and style take 4 bytes each, then come the font
  // name and a terminating zero: 11 bytes plus the name.
  std::vector<uint8_t> d = {uint8_t(uint16_t(code) >> 8), uint8_t(code)};
  for (uint32_t v : {uint32_t(size), uint32_t(style)})
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(v >> s));
  d.insert(d.end(), font.begin(), font.end());
  d.push_back(0);
  return d;
}

StrokeSample StrokeSampleAt(double x, double y, int32_t pressure) {
  // Coordinates are stored in 16.16 fixed point: x = 2.5 becomes 163840.
  return {int32_t(std::lround(x * 65536)), int32_t(std::lround(y * 65536)), pressure};
}

std::vector<uint8_t> PathRecordData(const std::vector<PathPointSpec>& points) {
  std::vector<uint8_t> b;
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  };
  auto be16 = [&](uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  };
  // The count comes first, then 8 bytes per point: flags and type in 16 bits each, the group id in
  // 32.
  be32(uint32_t(points.size()));
  for (const PathPointSpec& p : points) {
    be16(uint16_t(p.flags));
    be16(uint16_t(p.type));
    be32(uint32_t(p.groupId));
  }
  return b;
}

GroupChunks BeginGroupObject(ProjectWriter& w, const std::string& name, int32_t objectFlags, int32_t id,
                             int32_t childCount, const std::vector<EffectRecordSpec>& effects) {
  GroupChunks chunks;
  chunks.object = w.BeginObject(name, objectFlags, id);
  chunks.shape = w.BeginChunk("SHAP");
  w.Long(SHAPE_GROUP);
  w.Long(0);
  ShapeBaseSpec base;
  base.colorSource = COLOR_NO_OVERRIDE;
  base.editChannel = 8;
  base.effects = effects;
  ShapeBaseRecord(w, base);
  // The child count ends the group record, and the children follow inside this SHAP chunk.
  w.Long(childCount);
  return chunks;
}

void EndGroupObject(ProjectWriter& w, GroupChunks chunks) {
  w.EndChunk(chunks.shape);
  w.EndObject(chunks.object);
}

BrushTip* SquareBrushTip(double size) {
  BrushTip* tip = Brush_New();
  // Returns null when Brush_New does.
  if (!tip) return nullptr;
  tip->shape = BRUSH_RECTANGLE;
  tip->size = size;
  tip->aspect = 1;
  tip->opacity = BRUSH_FIXED_ONE;
  tip->anchorX = tip->anchorY = 32768;
  return tip;
}

void PathPoints_NumberGroups(std::vector<PathPointSpec>* points, int32_t salt) {
  for (size_t i = 0; i < points->size(); ++i)
    if ((*points)[i].groupId == 0) (*points)[i].groupId = 5000 + int32_t(i) + 100 * salt;
}

void ObjectChannelKeys(ProjectWriter& w, int32_t objectId, const std::vector<uint32_t>& ids,
                       const std::vector<ChannelKeySpec>& keys) {
  ChannelRecordSpec r;
  r.path = ChannelPath(objectId, ids);
  r.flags = 1;
  r.keys = keys;
  w.ChannelRecord(r);
}

void ObjectChannelValue(ProjectWriter& w, int32_t objectId, const std::vector<uint32_t>& ids, double value) {
  // A single key at frame 0 holds the constant value.
  ObjectChannelKeys(w, objectId, ids, {{0, value}});
}

void ColorSourceChannels(ProjectWriter& w, int32_t id, const ShapeBaseSpec& base) {
  if (const GradientSpec* g = base.gradient) {
    const double points[4] = {g->start[0], g->start[1], g->end[0], g->end[1]};
    // Start x, start y, end x and end y take four consecutive channel ids from
    // CHID_GRADIENT_START_X.
    for (uint32_t i = 0; i < 4; ++i) ObjectChannelValue(w, id, {CHID_GRADIENT, CHID_GRADIENT_START_X + i}, points[i]);
    for (const GradientKeySpec& k : g->keys) {
      const double v[6] = {k.position, k.t1, k.t2, k.r, k.g, k.b};
      // Six consecutive ids from CHID_KEY_POSITION, under the same key id that the gradient record
      // stored.
      for (uint32_t i = 0; i < 6; ++i)
        ObjectChannelValue(w, id, {CHID_GRADIENT, uint32_t(k.id), CHID_KEY_POSITION + i}, v[i]);
    }
  }
  if (const CloneSpec* c = base.clone) {
    ObjectChannelValue(w, id, {CHID_CLONE, CHID_CLONE_SOURCE_X}, c->offset[0]);
    ObjectChannelValue(w, id, {CHID_CLONE, CHID_CLONE_SOURCE_Y}, c->offset[1]);
  }
}

void PathObject(ProjectWriter& w, const std::string& name, int32_t objectFlags, int32_t id,
                const ShapeBaseSpec& base, std::vector<PathPointSpec> points) {
  // Points are numbered before the record is written, so the group ids in PathRecordData match the
  // channel paths below; object 100 numbers with salt 3.
  PathPoints_NumberGroups(&points, id % 97);
  int64_t object = w.BeginObject(name, objectFlags, id);
  ShapeChunk(w, 0, base, PathRecordData(points));
  w.EndObject(object);
  // Point channels come after EndObject, outside the OBJT chunk.
  for (const PathPointSpec& p : points) {
    const uint32_t group = uint32_t(p.groupId);
    // Ids 6/group/7 and 6/group/8 carry x and y; without explicit keys, the point's x or y becomes
    // one key at frame 0.
    ObjectChannelKeys(w, id, {6, group, 7}, p.xKeys.empty() ? std::vector<ChannelKeySpec>{{0, p.x}} : p.xKeys);
    ObjectChannelKeys(w, id, {6, group, 8}, p.yKeys.empty() ? std::vector<ChannelKeySpec>{{0, p.y}} : p.yKeys);
    // The four tangent channels, ids 9 to 12, are written for type 6 points or when any tangent is
    // nonzero.
    bool tangents = p.type == 6;
    for (double t : p.tangents) tangents = tangents || t != 0.0;
    if (tangents)
      for (uint32_t k = 0; k < 4; ++k) ObjectChannelValue(w, id, {6, group, 9 + k}, p.tangents[k]);
  }
  // The color source channels follow the point channels, also outside the OBJT chunk.
  ColorSourceChannels(w, id, base);
}
