/*
 * Reads one "CDOC" chunk: a fixed big-endian record, an optional table of frame numbers, then a
 * file spec that is resolved with a search starting from the base spec's folder. The file found is
 * opened by Document_Open, renamed after its last frame first when it is a sequence. The record's
 * values are then applied over the opened document and its clip, the table moves to the clip when
 * the spec reader used it, and the document takes the record's serial. Whatever document was
 * current on entry is current again on return, and a failure alerts and returns 0.
 */
#include "clone_document.h"

#include <cstring>

#include "document.h"
#include "engine.h"
#include "notify.h"
#include "ui_hooks.h"
#include "zev_clip.h"
#include "zev_cursor.h"
#include "zev_memory.h"
#include "zev_tags.h"

namespace {

// The record is read whole. Its fields take the first 88 bytes, and the remaining 32 are read but
// not parsed, so the file ends up just after the record.
constexpr size_t kRecordSize = 120;
// Caps the table at 1,048,576 entries (4 MiB), whatever the size field claims.
constexpr int32_t kMaxTableEntries = 1 << 20;
// Posted once the clone document has opened, while it is current.
constexpr ChangeFlags kCloneDocumentOpened = 0x40002;

// The big-endian record before the optional sequence table and the spec.
struct CloneDocRecord {
  uint32_t serial;
  int32_t frameCount;
  uint32_t flags;
  uint16_t background[3];
  int32_t footageStart, footageEnd, footageOffset, footageLast;
  int32_t clipTime;      // 16.16
  int32_t frameRate;     // 16.16
  uint32_t fieldMode;
  uint32_t clipValue48;
  uint32_t alphaMode;
  uint32_t clipValue56;
  uint16_t clipBackground[3];
  int32_t pixelAspect;   // 16.16, 0 reads as 1.0
  uint32_t clipValue72;
  uint32_t sequenceCount;
  uint32_t hasTable;
};

// Fills r in file order, skipping the two pad bytes after each colour and the 4 bytes before
// hasTable. False when the file has fewer than 120 bytes left or the cursor reports an overrun.
bool ReadRecord(ZevFileInfo* file, CloneDocRecord* r) {
  uint8_t raw[kRecordSize];
  if (!ReadFileZev(file, raw, kRecordSize)) return false;
  ByteCursor c(raw, sizeof raw);
  r->serial = c.BE32();
  r->frameCount = int32_t(c.BE32());
  r->flags = c.BE32();
  for (uint16_t& v : r->background) v = c.BE16();
  c.Skip(2);
  r->footageStart = int32_t(c.BE32());
  r->footageEnd = int32_t(c.BE32());
  r->footageOffset = int32_t(c.BE32());
  r->footageLast = int32_t(c.BE32());
  r->clipTime = int32_t(c.BE32());
  r->frameRate = int32_t(c.BE32());
  r->fieldMode = c.BE32();
  r->clipValue48 = c.BE32();
  r->alphaMode = c.BE32();
  r->clipValue56 = c.BE32();
  for (uint16_t& v : r->clipBackground) v = c.BE16();
  c.Skip(2);
  r->pixelAspect = int32_t(c.BE32());
  r->clipValue72 = c.BE32();
  r->sequenceCount = c.BE32();
  c.Skip(4);
  r->hasTable = c.BE32();
  return c.ok();
}

// The optional table of frame numbers: a byte size and size / 4 longs, all
// within what the file holds.
bool ReadTable(ZevFileInfo* file, int32_t** table, int32_t* entries) {
  int32_t bytes = 0;
  // Negative sizes are rejected, and the current position and file length bound the size, so a
  // damaged size cannot ask for more bytes than remain.
  if (!GetLongZev(file, &bytes) || bytes < 0) return false;
  int64_t here = SeekFileZev(file, 0, 1), length = GetFileLengthZev(file);
  if (here < 0 || length < here || bytes > length - here || bytes / 4 > kMaxTableEntries) return false;
  *entries = bytes / 4;
  // A zero size succeeds with no table, leaving *table null.
  if (*entries == 0) return true;
  *table = static_cast<int32_t*>(AllocMemoryZev(size_t(*entries) * sizeof(int32_t), 0));
  if (!*table) return false;
  // A short read returns false with *table already set, so the caller must free it, as
  // Project_ReadCDOC does in its cleanup.
  for (int32_t i = 0; i < *entries; ++i)
    if (!GetLongZev(file, &(*table)[i])) return false;
  if (bytes % 4) SeekFileZev(file, bytes % 4, 1);
  return true;
}

// 16.16 fixed point: 98304 (0x18000) gives 1.5.
double Fixed(int32_t v) { return double(v) / 65536.0; }
double Component(uint16_t v) { return double(v) / 65535.0; }
// Clamps to 0..255 and truncates: 0.5 gives 127.
uint32_t ComponentByte(double v) { return v >= 1.0 ? 255u : v > 0.0 ? uint32_t(v * 255.0) : 0u; }

void Apply(const CloneDocRecord& r, Document* doc) {
  // Guarded so INT32_MIN does not wrap; a frame count of 0 gives a last frame of -1.
  doc->activity.lastFrame = r.frameCount > INT32_MIN ? r.frameCount - 1 : INT32_MIN;
  // A stored flag word keeps only what describes the document, not a
  // render that was running when it was saved.
  doc->flags = (r.flags & ~uint32_t(DOC_RENDER_API | DOC_RENDERING_FIELDS | DOC_QUICK_PREVIEW | DOC_BLANK)) |
               (doc->flags & DOC_BLANK);
  // 16-bit components become 0..1 with alpha 0, packed as 0xRRGGBB: (65535, 0, 32768) gives (1.0,
  // 0, about 0.5), which packs to 0xFF007F.
  for (int i = 0; i < 3; ++i) doc->background[i] = Component(r.background[i]);
  doc->background[3] = 0.0;
  doc->packedBackground = ComponentByte(doc->background[0]) << 16 | ComponentByte(doc->background[1]) << 8 |
                          ComponentByte(doc->background[2]);
  FootageStart(doc) = r.footageStart;
  FootageEnd(doc) = r.footageEnd;
  FootageOffset(doc) = r.footageOffset;
  FootageLast(doc) = r.footageLast;
  ZevClip* clip = doc->clip;
  // Without a clip only the document-level values apply, and the settings' pixel aspect stays as
  // opened.
  if (!clip) return;
  clip->thirdRate = Fixed(r.clipTime);
  // A zero or negative stored rate keeps the rate the opened clip reported.
  if (r.frameRate > 0) clip->frameRate = Fixed(r.frameRate);
  clip->fieldMode = int32_t(r.fieldMode);
  clip->carried[0] = int32_t(r.clipValue48);
  clip->alphaMode = int32_t(r.alphaMode);
  clip->carried[1] = int32_t(r.clipValue56);
  for (int i = 0; i < 3; ++i) clip->background[i] = Component(r.clipBackground[i]);
  // A stored aspect of 0 or below reads as 1.0.
  clip->pixelAspect = r.pixelAspect > 0 ? Fixed(r.pixelAspect) : 1.0;
  clip->carried[2] = int32_t(r.clipValue72);
  // Only counts from 1 to INT32_MAX replace the clip's frame count.
  if (r.sequenceCount > 0 && r.sequenceCount <= uint32_t(INT32_MAX)) clip->frameCount = int32_t(r.sequenceCount);
  doc->settings.pixelAspect = clip->pixelAspect;
}

}  // namespace

int Project_ReadCDOC(ZevFileInfo* file, ZevFileSpec** baseSpec) {
  // Restored at the end whether or not the document opened, so reading a chunk leaves the caller's
  // current document unchanged.
  Document* previous = Document_Current();
  CloneDocRecord r{};
  int32_t* table = nullptr;
  int32_t entries = 0;
  ZevFileSpec* found = nullptr;
  Document* doc = nullptr;
  // The table is read only when the record says one follows. Any failure skips the open but still
  // reaches the cleanup below.
  bool ok = ReadRecord(file, &r) && (!r.hasTable || ReadTable(file, &table, &entries));
  if (ok) {
    ZevFileSpec* folder = nullptr;
    if (baseSpec && *baseSpec) {
      char path[4200];
      // The search folder is the base spec's path. With no base spec, or when its path does not
      // fit 4200 bytes, no folder is passed.
      if (GetPathZev(*baseSpec, path, sizeof path)) folder = MakeFileSpecZev(path);
    }
    int32_t isSequence = 0, tableUsed = 0, elsewhere = 0;
    // A count above INT32_MAX reads as 0.
    int32_t count = r.sequenceCount <= uint32_t(INT32_MAX) ? int32_t(r.sequenceCount) : 0;
    // With a table, a count outside 1..entries becomes the entry count: a stored 0 or 10 with 5
    // entries gives 5.
    if (table && (count > entries || count < 1)) count = entries;
    // The last three tags carry addresses of locals that are read once ReadFileSpecZev returns;
    // the table stays owned here.
    const TagItem tags[] = {{ZEV_SPEC_SEQUENCE_TABLE, reinterpret_cast<uintptr_t>(table)},
                            {ZEV_SPEC_FRAME_COUNT, uintptr_t(uint32_t(count))},
                            {ZEV_SPEC_BASE_FOLDER, reinterpret_cast<uintptr_t>(folder)},
                            {ZEV_SPEC_SEARCH, 1},
                            {ZEV_SPEC_IS_SEQUENCE, reinterpret_cast<uintptr_t>(&isSequence)},
                            {ZEV_SPEC_TABLE_USED, reinterpret_cast<uintptr_t>(&tableUsed)},
                            {ZEV_SPEC_FOUND_ELSEWHERE, reinterpret_cast<uintptr_t>(&elsewhere)},
                            {TAG_DONE, 0}};
    found = ReadFileSpecZev(file, tags);
    FreeFileSpecZev(folder);
    // A file found away from where its spec pointed moves the base spec there, through a copy, so
    // later chunks search that folder. If the copy fails, the base spec stays as it was.
    if (found && elsewhere && baseSpec) {
      if (ZevFileSpec* copy = CopyFileSpecZev(found)) {
        FreeFileSpecZev(*baseSpec);
        *baseSpec = copy;
      }
    }
    if (found && isSequence) {
      // A sequence opens by the name of its last frame.
      int32_t last = tableUsed && table && count > 0 ? table[count - 1] : (count > 0 ? count - 1 : 0);
      char name[4200];
      // If the name or the spec cannot be made, the spec found is opened as it is.
      if (SequenceNumber_to_Name(found->path, last, name, sizeof name))
        if (ZevFileSpec* lastSpec = MakeFileSpecZev(name)) {
          FreeFileSpecZev(found);
          found = lastSpec;
        }
    }
    doc = found ? Document_Open(found, isSequence) : nullptr;
    if (doc) {
      Apply(r, doc);
      // The table moves into the clip, replacing any table it had, and clearing table keeps the
      // cleanup from freeing it. The clip is given the full entry count, not the clamped count.
      if (tableUsed && table && doc->clip) {
        FreeMemoryZev(doc->clip->sequenceTable);
        doc->clip->sequenceTable = table;
        doc->clip->sequenceTableCount = entries;
        table = nullptr;
      }
      // Marks no frame as loaded. The next footage load then reads again under the range and rates
      // just applied, instead of keeping the frame read at open.
      if (doc->frameBuffer) doc->frameBuffer->loadedTime = -1.0;
      doc->cloneSerial = int32_t(r.serial);
      // The new document is current while the opened notification is dispatched.
      Document_MakeCurrent(doc);
      Notify_Post(kCloneDocumentOpened);
      Notify_Dispatch();
      Document_MakeCurrent(doc);
    }
  }
  // Frees a table that did not move to the clip, and the spec found, on every path.
  FreeMemoryZev(table);
  FreeFileSpecZev(found);
  // Assigned directly, since previous may be null and Document_MakeCurrent ignores null.
  g_Engine.current = previous;
  if (!doc) {
    StopAlertZev(const_cast<char*>("A document used as a clone source couldn't be found!\nSome objects may not load correctly"));
    return 0;
  }
  return 1;
}
