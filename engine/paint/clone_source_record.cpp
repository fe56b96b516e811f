/*
 * Creates, copies, frees and reads or writes the clone-source records that shapes paint from. A
 * record starts zeroed, and its channel group and two source-offset channels are built only when a
 * shape with an object root binds it; `tree` then marks that they exist, which freeing checks
 * before unlinking. Reading replaces the shape's record. The record names its source by a clone
 * serial (0 for the current document, -1 for no record), or before 2.9 by the footage path,
 * opening that footage when no document holds it.
 */
#include "clone_source_record.h"

#include "clone_source_paint.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "document.h"
#include "engine.h"
#include "object_node.h"
#include "project_elements.h"
#include "project_file.h"
#include "shape.h"
#include "zev_memory.h"

CloneSourceRecord* CloneSource_New() {
  // MEMF_CLEAR zeroes the record, so source, tree, flags and times start null or 0; the group's
  // two lists are then made empty.
  auto* r = static_cast<CloneSourceRecord*>(AllocMemoryZev(sizeof(CloneSourceRecord), MEMF_CLEAR));
  if (!r) return nullptr;
  NewList(&r->group.children);
  NewList(&r->group.keys);
  return r;
}

void CloneSource_Free(CloneSourceRecord* r) {
  if (!r) return;
  // The paint side drops the record as its current one before the memory goes, so that pointer
  // never outlives the record.
  CloneSource_ForgetRecord(r);
  if (r->tree) {
    // The group is unlinked only when it was inserted under a parent; the group and its channels
    // are then freed.
    if (r->group.parent) Remove(&r->group.node);
    Channel_FreeTree(&r->group);
  }
  FreeMemoryZev(r);
}

// Channels and tree are not copied, so the target keeps its own channel group.
void CloneSource_CopySettings(const CloneSourceRecord* from, CloneSourceRecord* to) {
  if (!from || !to) return;
  to->source = from->source;
  to->sourceX = from->sourceX;
  to->sourceY = from->sourceY;
  to->anchorX = from->anchorX;
  to->anchorY = from->anchorY;
  to->sourceTime = from->sourceTime;
  to->anchorTime = from->anchorTime;
  to->flags = from->flags;
}

void CloneSource_SetDisplayName(CloneSourceRecord* r, int32_t colorSource) {
  if (!r || !r->tree) return;
  // Colour source 3 takes string 9040, 5 takes 9042, and any other value, 4 included, takes 9041.
  uint32_t id = colorSource == 3 ? 9040 : colorSource == 5 ? 9042 : 9041;
  r->group.node.name = const_cast<char*>(GetStringZev(id));
}

int CloneSource_InitChannels(CloneSourceRecord* r, Shape* shape, int32_t colorSource, double time) {
  if (!r || !shape || !shape->owner || !shape->owner->root) return 0;
  // A second call keeps the existing group rather than building another.
  if (r->tree) return 1;
  ObjectNode* node = shape->owner;
  // Time truncates toward zero, so 12.7 gives frame 12 and -3.5 gives -3; NaN, infinity or a
  // magnitude of 2e9 or more gives 0, keeping the int32 conversion in range.
  int32_t frame = std::isfinite(time) && std::fabs(time) < 2e9 ? int32_t(time) : 0;
  ChannelGroup_NewById(&r->group, nullptr, 9041);
  r->group.id = CHID_CLONE;
  Channel_SetOwner(&r->group, node, OWNER_OBJECT_PARAMETER);
  Shape_InsertChannelGroup(node->root, &r->group);
  // The offset channels are animatable only when bit 0x200 of the engine's keyframing defaults is
  // set.
  int animatable = (g_Engine.keyframingDefaults & 0x200) != 0;
  Channel_NewById(&r->sourceXChannel, &r->group, 9043, &r->sourceX, &g_ShapeRangePosition, animatable, frame);
  Channel_NewById(&r->sourceYChannel, &r->group, 9044, &r->sourceY, &g_ShapeRangePosition, animatable, frame);
  r->sourceXChannel.id = CHID_CLONE_SOURCE_X;
  r->sourceYChannel.id = CHID_CLONE_SOURCE_Y;
  r->sourceXChannel.flags |= 0x20000;
  r->sourceYChannel.flags |= 0x20000;
  Channel_SetOwner(&r->sourceXChannel, node, OWNER_OBJECT_PARAMETER);
  Channel_SetOwner(&r->sourceYChannel, node, OWNER_OBJECT_PARAMETER);
  r->tree = node->root;
  CloneSource_SetDisplayName(r, colorSource);
  return 1;
}

int CloneSource_Write(ZevFileInfo* file, const CloneSourceRecord* r) {
  if (!file) return 0;
  if (!r) return File_PutLong(file, -1);
  Document* doc = g_Engine.current;
  // A null source and the current document both write 0, so reading binds them to whichever
  // document is current at load. The && chain stops at the first failed write.
  int32_t source = !r->source || r->source == doc ? 0 : r->source->cloneSerial;
  return File_PutLong(file, source) && File_PutDouble(file, r->anchorX) && File_PutDouble(file, r->anchorY) &&
         File_PutDouble(file, r->sourceTime) && File_PutDouble(file, r->anchorTime) && File_PutLong(file, r->flags);
}

namespace {

Document* DocumentBySerial(int32_t serial) {
  // Walks until the list's tail node, whose succ is null; returns null when no serial matches.
  for (Node* n = g_Engine.documents.head; n && n->succ; n = n->succ) {
    auto* d = reinterpret_cast<Document*>(n);
    if (d->cloneSerial == serial) return d;
  }
  return nullptr;
}

double SaneTime(double t) { return std::isfinite(t) ? t : 0.0; }

// A fresh record attached to the shape, its channels made.
CloneSourceRecord* Attach(Shape* shape) {
  // The shape's old record is freed even if the new allocation then fails, which leaves the shape
  // with none.
  CloneSource_Free(shape->cloneSource);
  shape->cloneSource = nullptr;
  CloneSourceRecord* r = CloneSource_New();
  if (!r) return nullptr;
  return r;
}

void Bind(Shape* shape, CloneSourceRecord* r) {
  shape->cloneSource = r;
  CloneSource_InitChannels(r, shape, shape->colorSource, shape->time);
}

}  // namespace

int CloneSource_Read(ZevFileInfo* file, Shape* shape) {
  if (!file || !shape) return 0;
  if (!ProjectVersion_AtLeast(1, 1)) return 1;  // 1.0 files carry no record
  if (!ProjectVersion_AtLeast(2, 9)) return CloneSource_ReadOld(file, shape);
  int32_t source = 0;
  if (!File_GetLong(file, &source)) return 0;
  if (source == -1) return 1;
  Document* doc = source == 0 ? g_Engine.current : DocumentBySerial(source);
  // An unknown serial fails the read before the shape's old record is touched.
  if (!doc) return 0;
  CloneSourceRecord* r = Attach(shape);
  if (!r) return 0;
  r->source = doc;
  Bind(shape, r);
  bool ok = File_GetDouble(file, &r->anchorX) && File_GetDouble(file, &r->anchorY);
  // Before 2.10, the two times are stored as int32 words.
  if (ok && !ProjectVersion_AtLeast(2, 10)) {
    int32_t a = 0, b = 0;
    ok = File_GetLong(file, &a) && File_GetLong(file, &b);
    r->sourceTime = a;
    r->anchorTime = b;
  } else if (ok) {
    ok = File_GetDouble(file, &r->sourceTime) && File_GetDouble(file, &r->anchorTime);
  }
  ok = ok && File_GetLong(file, &r->flags);
  // NaN or infinite times become 0, even after a partial read.
  r->sourceTime = SaneTime(r->sourceTime);
  r->anchorTime = SaneTime(r->anchorTime);
  return ok ? 1 : 0;
}

int CloneSource_ReadOld(ZevFileInfo* file, Shape* shape) {
  int32_t source = 0;
  if (!file || !shape || !File_GetLong(file, &source)) return 0;
  if (source == -1) return 1;
  Document* current = g_Engine.current;
  Document* doc = current;
  if (source != 0) {
    // Older files name the source by its footage file.
    int32_t isSequence = 0;
    TagItem tags[] = {{ZEV_SPEC_IS_SEQUENCE, reinterpret_cast<uintptr_t>(&isSequence)}, {TAG_DONE, 0}};
    ZevFileSpec* spec = ReadFileSpecZev(file, tags);
    if (!spec) return 0;
    doc = nullptr;
    for (Node* n = g_Engine.documents.head; n && n->succ && !doc; n = n->succ) {
      auto* d = reinterpret_cast<Document*>(n);
      if (d->clip && d->clip->spec && d->clip->spec->path && std::strcmp(d->clip->spec->path, spec->path) == 0)
        doc = d;
    }
    if (!doc) {
      ZevFileSpec* open = spec;
      ZevFileSpec* first = nullptr;
      // For a sequence, the frame-0 name in the same folder is opened; if building it fails, the
      // stored spec is opened.
      if (isSequence) {
        char name[4096], folder[4096], path[8192];
        if (SequenceNumber_to_Name(GetFileNameZev(spec), 0, name, sizeof name) &&
            GetPathZev(spec, folder, sizeof folder)) {
          std::snprintf(path, sizeof path, "%s/%s", folder, name);
          first = MakeFileSpecZev(path);
          if (first) open = first;
        }
      }
      doc = Document_Open(open, isSequence);  // a failure leaves the source null
      FreeFileSpecZev(first);
    }
    FreeFileSpecZev(spec);
    // Opening a document can change the current one, so the earlier current document is restored.
    if (current && g_Engine.current != current) Document_MakeCurrent(current);
  }
  CloneSourceRecord* r = Attach(shape);
  if (!r) return 0;
  r->source = doc;
  Bind(shape, r);
  int32_t a = 0, b = 0;
  bool ok = File_GetDouble(file, &r->anchorX) && File_GetDouble(file, &r->anchorY) && File_GetLong(file, &a) &&
            File_GetLong(file, &b) && File_GetLong(file, &r->flags);
  r->sourceTime = a;
  r->anchorTime = b;
  return ok ? 1 : 0;
}
