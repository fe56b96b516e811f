// Reads arbitrary bytes as the channel records of a project's third pass,
// against a small document tree, and as loose elements.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "channel_records.h"
#include "packed_decimal.h"
#include "project_elements.h"

namespace {

ChannelRange g_Range = {0, {}, -1e30, 1e30, 2, 0, {}, 0, 0, 1, 1, 1, 10, nullptr};
// Set only while ReadRecords runs, so CurrentRoot never hands the hooks a tree after
// Channel_FreeTree has freed it.
Channel* g_Root;
Channel* CurrentRoot() { return g_Root; }
int Reading() { return 1; }

void ReadRecords(ZevFileInfo* f) {
  // Every channel lives on this stack frame; the tree is Doc, Star, Transform, then X Position, Y
  // Position and Deep, each with a fixed id.
  Channel root, object, transform, x, y, deep;
  ActivityBlock block{};
  double xv = 0, yv = 0, dv = 0;
  ChannelGroup_New(&root, nullptr, "Doc");
  root.id = 1;
  g_Root = &root;
  ChannelGroup_New(&object, &root, "Star");
  Channel_SetOwner(&object, &object, OWNER_OBJECT);
  object.id = 1000;
  object.extra = &block;
  object.flags |= CHANNEL_VISIBILITY;
  ChannelGroup_New(&transform, &object, "Transform");
  transform.id = 3;
  Channel_New(&x, &transform, "X Position", &xv, &g_Range, 1, 0);
  x.id = 13;
  x.flags |= CHANNEL_LINKED;
  Channel_New(&y, &transform, "Y Position", &yv, &g_Range, 1, 0);
  y.id = 14;
  y.flags |= CHANNEL_LINKED;
  Channel_New(&deep, &transform, "Deep", &dv, &g_Range, 1, 0);
  deep.id = 70;

  Channel* context = &root;
  // The 10000-chunk cap bounds the work one input can cause.
  for (int chunks = 0; chunks < 10000; ++chunks) {
    uint32_t tag;
    int32_t length;
    // Each chunk is a tag then a signed length; a negative length ends the read.
    if (!File_GetRawLong(f, &tag) || !File_GetLong(f, &length) || length < 0) break;
    int64_t data = SeekFileZev(f, 0, 1);
    Channel* found = nullptr;
    if (tag == MakeTag("CHHD"))
      found = ChannelState_Read(f, length, &context, nullptr);
    else if (tag == MakeTag("CHNL"))
      found = ChannelRecord_Read(f, length, &context, nullptr);
    else if (SeekFileZev(f, data + length + (length & 1), 0) < 0)
      break;
    if (found) {
      // Each record read back is evaluated at negative, zero, fractional and very large times.
      for (double t : {-5.0, 0.0, 0.5, 3.25, 1e9}) (void)Channel_ValueAt(found, t);
    } else if (SeekFileZev(f, 0, 1) < data + length) {
      // A known tag whose reader returned nothing and stopped before the chunk's end ends the
      // loop; an unknown chunk is skipped past its padding and never reaches here.
      break;
    }
  }
  Channel_FreeTree(&root);
  g_Root = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The hooks are installed once per process, before the first read.
  static bool hooked = [] {
    ChannelHooks hooks{};
    hooks.currentRoot = CurrentRoot;
    hooks.projectReading = Reading;
    Channel_SetHooks(&hooks);
    return true;
  }();
  (void)hooked;
  std::vector<uint8_t> copy(data, data + size);
  ZevFileInfo* f = OpenFileinMemoryZev(copy.data(), int64_t(copy.size()), ZEV_READ);
  if (!f) return 0;
  ReadRecords(f);
  // The same bytes as a run of loose elements.
  SeekFileZev(f, 0, 0);
  char text[64];
  double v;
  for (int i = 0; i < 1000; ++i) {
    // Ends only when both a packed number and a string fail to read, or after 1000 elements.
    if (!File_GetPacked(f, &v) && !File_GetString(f, text, sizeof text)) break;
  }
  CloseFileZev(f);
  (void)PackedDecimal_Decode(data, size);
  return 0;
}
