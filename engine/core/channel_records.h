// Channel paths and the two channel records of a project: "CHHD" restores a
// channel's state (owner visibility, activity block), "CHNL" its keys.
#pragma once
#include <cstdint>

#include "channel.h"
#include "zev_file.h"

enum : uint32_t {
  CHHD_OWNER_HIDDEN = 0x2,
  CHHD_EXTRA_BLOCK = 0x4,
};
enum : uint32_t {
  CHNL_ANIMATED = 0x1,
  CHNL_HOLD = 0x2,
  CHNL_LINEAR = 0x4,
  CHNL_SMOOTH = 0x8,
  CHNL_BEZIER = 0x10,
  CHNL_TANGENTS = 0x20,      // a tangent chunk follows
  CHNL_KINDS = 0x40,         // a kind chunk follows
  CHNL_PACKED_TIMES = 0x80,  // times are PackedDecimal frames
  CHNL_EXTRAPOLATE = 0x100,
};
enum : int {
  CHANNEL_PATH_MAX = 1024,  // buffer for a path, NUL included
};
// The id byte that starts a path component naming a channel by id.
constexpr char CHANNEL_PATH_ID = '\x01';

// Finds the channel a path names from start: leading '/' or '\' go to the
// parent, a leading ':' to the current document's root channel, then
// components separated by '/' or '\'. A component "\x01<digits>" is an id;
// any other a name, first translated through aliases (old, new, old, new, ...,
// null; compared without regard to case). Null when nothing matches.
Channel* ChannelPath_Find(Channel* start, const char* path, const char* const* aliases);

// An index of a channel's children by id that speeds up paths naming them,
// for a reader that resolves many paths while it appends children: valid
// while children of parent are only appended at the end, each announced by
// ChannelPath_ChildAppended, and while no channel changes its id without
// ChannelPath_IndexStale (the next lookup then rebuilds it). Paths find what
// they find without it. ChannelPath_DropIndex ends it.
void ChannelPath_IndexChildren(Channel* parent);
void ChannelPath_ChildAppended(Channel* parent, Channel* child);
void ChannelPath_IndexStale();
void ChannelPath_DropIndex(Channel* parent);

// Read one "CHHD" / "CHNL" record whose data (length bytes) starts at the
// file's position; both leave the file after the record's pad. *context is
// the channel relative paths start from; it becomes the channel found (or
// null when an absolute path is not found). Null when the channel is not
// found or the record is damaged; a damaged record leaves the file position
// undefined and the caller should stop reading.
Channel* ChannelState_Read(ZevFileInfo* file, int32_t length, Channel** context, const char* const* aliases);
Channel* ChannelRecord_Read(ZevFileInfo* file, int32_t length, Channel** context, const char* const* aliases);
