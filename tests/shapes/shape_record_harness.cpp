#include "shape_record_harness.h"

#include <cstdlib>

#include "document.h"
#include "engine.h"
#include "object_node.h"
#include "project_file.h"
#include "render_api.h"
#include "shape.h"
#include "zevlib.h"

const RecordVersion kRecordVersions[] = {{1, 0}, {1, 1}, {2, 1}, {2, 2}, {2, 4}, {2, 5},
                                         {2, 6}, {2, 7}, {2, 9}, {2, 10}, {2, 11}};
const size_t kRecordVersionCount = sizeof kRecordVersions / sizeof kRecordVersions[0];

Document* Harness_Document() {
  static Document* doc = nullptr;
  static FrameBuffer frame = {};
  if (doc) return doc;
  if (!VQ_Initialize()) std::abort();
  doc = static_cast<Document*>(AllocMemoryZev(sizeof(Document), MEMF_CLEAR));
  NewList(&doc->masks);
  NewList(&doc->frameCache);
  NewList(&doc->objects);
  ChannelGroup_New(&doc->rootChannel, nullptr, "Fuzz");
  doc->width = doc->height = 16;
  doc->bounds = ZevRect{0, 0, 16, 16};
  doc->xScale = doc->yScale = 1.0;
  doc->newObjectLast = 100;
  frame.width = frame.height = 16;
  frame.work = AllocBitmapZev(16, 16, 32);
  doc->frameBuffer = &frame;
  doc->beforeImage = AllocBitmapZev(16, 16, 32);
  doc->strokeBuffer = AllocBitmapZev(16, 16, 8);
  g_Engine.current = doc;
  return doc;
}

int Harness_ReadRecord(const uint8_t* data, size_t size) {
  Document* doc = Harness_Document();
  g_Engine.current = doc;
  if (size < 3) return 0;
  const RecordVersion v = kRecordVersions[data[0] % kRecordVersionCount];
  g_ProjectRead.major = v.major;
  g_ProjectRead.minor = v.minor;
  // Byte 1: bit 3 a glyph, else bit 2 a brush stroke (bit 0 clear) or an
  // eraser (bit 0 set), else bit 1 a path, else bit 6 an image (bit 0
  // clear) or a group (bit 0 set), else bit 0 a flood fill or a frame fill.
  // An outline's flags come from byte 2: bits 1..4 anti-aliased, filled,
  // closed, dabbed; bits 5..7 the selection modes; a stroke or eraser takes
  // byte 1's high nibble as its pressure controls.
  const bool glyph = (data[1] & 8) != 0;
  const bool stroke = !glyph && (data[1] & 4) != 0, path = !glyph && !stroke && (data[1] & 2) != 0;
  const bool picture = !glyph && !stroke && !path && (data[1] & 0x40) != 0;
  const int32_t kind = glyph     ? SHAPE_GLYPH
                       : stroke  ? ((data[1] & 1) ? SHAPE_ERASER : SHAPE_BRUSH_STROKE)
                       : path    ? SHAPE_PATH
                       : picture ? ((data[1] & 1) ? SHAPE_GROUP : SHAPE_IMAGE)
                       : (data[1] & 1) ? SHAPE_FLOOD_FILL
                                       : SHAPE_FRAME_FILL;
  const uint32_t outlineFlags = (uint32_t(data[2] >> 1) & 0xF) | (uint32_t(data[2] >> 5) << 7);
  const uint32_t shapeFlags = stroke ? outlineFlags | (uint32_t(data[1] >> 4) << 16)
                              : path || glyph ? outlineFlags
                                              : uint32_t(data[1] & 0x3F) << 8;
  ObjectNode* node = ObjectNode_New("Fuzz", 0);
  if (!node) return 0;
  node->flags = uint32_t(OBJ_ENABLED) | ((data[2] & 1) ? uint32_t(OBJ_SELECTION) : 0u);
  std::vector<uint8_t> bytes(data + 3, data + size);
  if (bytes.empty()) bytes.push_back(0);
  ZevFileInfo* in = OpenFileinMemoryZev(bytes.data(), int64_t(size - 3), ZEV_READ);
  int ok = 0;
  Shape* s = Shape_New(kind, node, shapeFlags);
  if (in && s) {
    g_Engine.preferences |= PREF_READING_PROJECT;
    ok = s->Read(in);
    g_Engine.preferences &= ~uint32_t(PREF_READING_PROJECT);
    if (ok) {
      Shape_SetColorSource(s, Shape_GetColorSource(s));
      s->SetTime(1.5);
      // Input waiting: a render that runs past its second gives up, as the
      // time-sliced painting loops do, so a huge tip on a long stroke ends.
      SetMsgsWaitingZev(1);
      s->Render(1000, 0);
      SetMsgsWaitingZev(0);
      std::vector<uint8_t> out(size + 4096);
      ZevFileInfo* w = OpenFileinMemoryZev(out.data(), int64_t(out.size()), ZEV_READWRITE);
      if (w) s->Write(w);
      CloseFileZev(w);
    }
  }
  CloseFileZev(in);
  ObjectNode_Free(node);
  return ok;
}
