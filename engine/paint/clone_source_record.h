// Clone sources as records: the source document, offsets, anchor and times
// a shape's RubThrough, Clone or Clone Aligned paint reads from, with their
// channels, and the clone-source sub-record of a shape's project record.
// Fetching frames and anchoring are clone painting (clone_source_paint.h).
#pragma once
#include <cstdint>

#include "channel.h"
#include "zev_file.h"

struct Document;
class Shape;

enum : int32_t {
  CLONE_ANCHOR_SET = 0x1,
  CLONE_ANCHOR_TIME_SET = 0x2,
  CLONE_RELATIVE_TIME = 0x4,
};

struct CloneSourceRecord {
  Document* source;  // null: nothing is fetched
  double sourceX, sourceY;
  double anchorX, anchorY;
  double sourceTime;
  double anchorTime;
  int32_t flags;
  Channel group;  // "Clone", id 44
  Channel sourceXChannel, sourceYChannel;
  Channel* tree;  // the object root the group was put in, null before
};

CloneSourceRecord* CloneSource_New();
// Unlinks and frees the channels, then the record.
void CloneSource_Free(CloneSourceRecord* record);
// The settings a record carries (source, offsets, anchor, times, flags).
void CloneSource_CopySettings(const CloneSourceRecord* from, CloneSourceRecord* to);
int CloneSource_InitChannels(CloneSourceRecord* record, Shape* shape, int32_t colorSource, double time);
// The group's display name for a colour source (3, 4, 5).
void CloneSource_SetDisplayName(CloneSourceRecord* record, int32_t colorSource);

// The clone-source sub-record. CloneSource_Read makes the shape's record
// (any it had is freed first) and fails when the record names a source
// document the project does not hold.
int CloneSource_Write(ZevFileInfo* file, const CloneSourceRecord* record);
int CloneSource_Read(ZevFileInfo* file, Shape* shape);
int CloneSource_ReadOld(ZevFileInfo* file, Shape* shape);
