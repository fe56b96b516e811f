#include "project_file.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "channel.h"
#include "channel_records.h"
#include "clone_document.h"
#include "document.h"
#include "engine.h"
#include "format_module.h"
#include "group_shape.h"
#include "notify.h"
#include "object_node.h"
#include "operator.h"
#include "project_elements.h"
#include "shape.h"
#include "ui_hooks.h"

ProjectReadState g_ProjectRead = {0, 0, 0, 1.0, 1.0, 0};

namespace {

constexpr uint32_t kCatalogCannotOpen = 9501;
constexpr uint32_t kFourSpaces = 0x20202020;
constexpr int32_t kHeaderBytes = int32_t(sizeof(ProjectHeader));
// Documents larger than this are refused (each needs several frame buffers).
constexpr int64_t kMaxDocumentPixels = int64_t(1) << 25;  // 8K UHD fits
constexpr int32_t kMaxDocumentSide = 32768;

const uint32_t kDHDR = MakeTag("DHDR"), kCLIP = MakeTag("CLIP"), kCDOC = MakeTag("CDOC"), kCHHD = MakeTag("CHHD"),
               kCHNL = MakeTag("CHNL"), kFRMS = MakeTag("FRMS"), kOPFT = MakeTag("OPFT"), kOBJT = MakeTag("OBJT"),
               kSHAP = MakeTag("SHAP"), kOPER = MakeTag("OPER"), kKROB = MakeTag("KROB");

int g_objectDepth = 0;
ZevPool* g_readPool = nullptr;

// A chunk found at a position: its tag, data start and length, and where
// the next chunk starts (after the pad).
struct ChunkHead {
  uint32_t tag;
  int32_t length;
  int64_t data;
  int64_t next;
};

enum class ChunkRead { Ok, End, Bad };

// Reads the chunk header at pos; End when no further header fits, Bad when
// its length is negative or runs past the end.
ChunkRead ReadChunkHead(ZevFileInfo* file, int64_t pos, int64_t end, ChunkHead* out) {
  if (pos + 8 > end || File_SeekTo(file, pos) != pos) return ChunkRead::End;
  if (!File_GetRawLong(file, &out->tag) || !File_GetLong(file, &out->length)) return ChunkRead::End;
  out->data = pos + 8;
  if (out->length < 0 || out->length > end - out->data) return ChunkRead::Bad;
  out->next = out->data + out->length + (out->length & 1);
  return ChunkRead::Ok;
}

bool IsRecordChunk(uint32_t tag) {
  return tag == kCHHD || tag == kCHNL || tag == kSHAP || tag == kOPER || tag == kFRMS || tag == kOBJT;
}

int32_t Swap32(int32_t v) { return int32_t(__builtin_bswap32(uint32_t(v))); }
uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }

double Fixed(int32_t v) { return double(v) / 65536.0; }
double Component(uint16_t v) { return double(v) / 65535.0; }

uint8_t ComponentByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 255;
  return uint8_t(v * 255.0);
}

// Byte counts the file gives, checked against what is left of it.
bool Fits(int64_t count, int64_t pos, int64_t end) { return count >= 0 && count <= end - pos; }

int64_t Position(ZevFileInfo* file) { return File_Position(file); }

int64_t FileEnd(ZevFileInfo* file) {
  int64_t len = GetFileLengthZev(file);
  return len < 0 ? 0 : len;
}

// The pre-2.2 alpha codes: 0 no alpha, 1 straight, 2 premultiplied.
void ConvertAlphaCodes(int32_t* mode, int32_t* second, int32_t code) {
  if (code == 0) {
    *mode = 0;
    *second = 0;
  } else if (code == 1) {
    *mode = 2;
    *second = 1;
  } else if (code == 2) {
    *mode = 2;
    *second = 0;
  }
}

struct ReadContext {
  ZevFileInfo* file;
  ZevFileSpec* spec;
  int64_t base;  // where the container starts
  int64_t end;
  Document* previous;
  Document* doc = nullptr;
  int suspended = 0;
  int32_t* table = nullptr;
  int32_t tableEntries = 0;
  ProjectHeader header{};
  // The pool of the read, current while it lasts; the one of a read this
  // one is part of comes back after it.
  ZevPool* outerPool = g_readPool;
  ZevPool* pool = g_readPool = OpenPoolZev();
  ~ReadContext() {
    g_readPool = outerPool;
    ClosePoolZev(pool);
  }
};

void Suspend(ReadContext& c) {
  Notify_Suspend();
  ++c.suspended;
}
void Resume(ReadContext& c) {
  if (c.suspended > 0) {
    Notify_Resume();
    --c.suspended;
  }
}

int Fail(ReadContext& c) {
  if (c.doc) ChannelPath_DropIndex(&c.doc->rootChannel);
  if (c.doc) Document_Close(c.doc);
  g_Engine.current = c.previous;
  g_Engine.preferences &= ~uint32_t(PREF_READING_PROJECT);
  while (c.suspended > 0) Resume(c);
  FreeMemoryZev(c.table);
  NotBusyZev();
  return 0;
}

const char* ProjectName(const ZevFileSpec* spec) {
  const char* name = spec ? GetFileNameZev(spec) : nullptr;
  return name && *name ? name : "Untitled";
}

// Opens the footage the "CLIP" chunk names.
Document* OpenFootage(ReadContext& c, int64_t clipData) {
  ProjectHeader& h = c.header;
  ZevFileInfo* file = c.file;
  int32_t isSequence = 0;
  if (SeekFileZev(file, clipData, 0) != clipData) return nullptr;
  const TagItem probeTags[] = {{ZEV_SPEC_IS_SEQUENCE, reinterpret_cast<uintptr_t>(&isSequence)}, {TAG_DONE, 0}};
  ZevFileSpec* probe = ReadFileSpecZev(file, probeTags);
  if (!probe) {
    StopAlertZev(const_cast<char*>("Can't find file!"));
    return nullptr;
  }
  FreeFileSpecZev(probe);
  if (isSequence) {
    int32_t count = 0;
    if (!File_GetLong(file, &count)) return nullptr;
    if (count != -1) {
      if (!Fits(count, Position(file), c.end)) return nullptr;
      int32_t entries = count / 4;
      if (entries > 0) {
        c.table = static_cast<int32_t*>(AllocMemoryZev(size_t(entries) * 4, 0));
        if (!c.table) {
          StopAlertZev(kCatalogCannotOpen);
          return nullptr;
        }
        for (int32_t i = 0; i < entries; ++i)
          if (!File_GetLong(file, &c.table[i])) return nullptr;
        c.tableEntries = entries;
      }
    }
  }

  if (SeekFileZev(file, clipData, 0) != clipData) return nullptr;
  int32_t tableUsed = 0;
  ZevFileSpec* folder = nullptr;
  if (c.spec) {
    char path[4096];
    if (GetPathZev(c.spec, path, sizeof path)) folder = MakeFileSpecZev(path);
  }
  // The table is shorter than the frame count the header gives when the
  // file says so; only its own entries are looked at.
  int32_t frames = h.footageFrameCount;
  if (c.table && (frames > c.tableEntries || frames < 1)) frames = c.tableEntries;
  const TagItem tags[] = {{ZEV_SPEC_SEQUENCE_TABLE, reinterpret_cast<uintptr_t>(c.table)},
                          {ZEV_SPEC_TABLE_USED, reinterpret_cast<uintptr_t>(&tableUsed)},
                          {ZEV_SPEC_FRAME_COUNT, uintptr_t(uint32_t(frames))},
                          {ZEV_SPEC_BASE_FOLDER, reinterpret_cast<uintptr_t>(folder)},
                          {ZEV_SPEC_SEARCH, 1},
                          {TAG_DONE, 0}};
  ZevFileSpec* footage = ReadFileSpecZev(file, tags);
  FreeFileSpecZev(folder);
  if (!footage) {
    StopAlertZev(const_cast<char*>("Can't find file!"));
    return nullptr;
  }
  if (!tableUsed) {
    FreeMemoryZev(c.table);
    c.table = nullptr;
    c.tableEntries = 0;
  }
  if (isSequence) {
    int32_t last = c.table ? c.table[c.tableEntries - 1] : (h.footageFrameCount > 0 ? h.footageFrameCount - 1 : 0);
    char name[4200];
    if (SequenceNumber_to_Name(footage->path, last, name, sizeof name)) {
      ZevFileSpec* lastSpec = MakeFileSpecZev(name);
      if (lastSpec) {
        FreeFileSpecZev(footage);
        footage = lastSpec;
      }
    }
  }
  // As for a blank document (MakeBlank): through the render API no buffers.
  Document* doc = Document_Open(footage, isSequence, g_Engine.renderApi);
  FreeFileSpecZev(footage);
  if (!doc) return nullptr;
  const char* name = ProjectName(c.spec);
  if (!AddName(&doc->node, name)) {
    Document_Close(doc);
    return nullptr;
  }
  doc->rootChannel.node.name = doc->node.name;
  doc->activity.lastFrame = h.frameCount > INT32_MIN ? h.frameCount - 1 : INT32_MIN;
  return doc;
}

Document* MakeBlank(ReadContext& c) {
  ProjectHeader& h = c.header;
  if (h.width < 1 || h.height < 1 || h.width > kMaxDocumentSide || h.height > kMaxDocumentSide ||
      int64_t(h.width) * h.height > kMaxDocumentPixels)
    return nullptr;
  DocumentCreateParams p{};
  p.width = h.width;
  p.height = h.height;
  p.frameCount = h.frameCount;
  p.frameRate = Fixed(h.frameRate);
  p.fieldMode = h.fieldMode;
  p.pixelAspect = h.pixelAspect ? Fixed(h.pixelAspect) : 1.0;
  for (int i = 0; i < 4; ++i) p.background[i] = Component(h.background[i]);
  p.name = ProjectName(c.spec);
  // Through the render API a loaded document gets its working buffers per
  // render (the caller's pixels and buffers of that size): nothing reads
  // them during the load, so none are made for it.
  p.deferBuffers = g_Engine.renderApi;
  Document* doc = Document_CreateBlank(&p);
  if (doc) doc->rootChannel.node.name = doc->node.name;
  return doc;
}

void ApplyHeader(ReadContext& c) {
  ProjectHeader& h = c.header;
  Document* doc = c.doc;
  doc->flags = uint32_t(h.documentFlags) | (doc->flags & DOC_BLANK);
  doc->flags &= ~uint32_t(DOC_RENDER_API | DOC_RENDERING_FIELDS | DOC_QUICK_PREVIEW);
  doc->newObjectFirst = h.newObjectFirst;
  doc->newObjectLast = h.newObjectLast;
  FootageStart(doc) = h.footageStart;
  FootageEnd(doc) = h.footageEnd;
  FootageOffset(doc) = h.footageOffset;
  FootageLast(doc) = h.footageLastFrame;

  ZevClip* clip = doc->clip;
  if (clip) {
    if (h.frameRate > 0) clip->frameRate = Fixed(h.frameRate);
    if (h.footageRate > 0) clip->ownRate = Fixed(h.footageRate);
    if (h.footageFrameCount > 0) clip->ownFrameCount = h.footageFrameCount;
    clip->fieldMode = h.fieldMode;
    clip->carried[0] = h.footageClipField0;
    clip->carried[1] = h.footageClipField1;
    clip->alphaMode = h.alphaMode;
    for (int i = 0; i < 3; ++i) clip->background[i] = Component(h.footageBackground[i]);
    clip->pixelAspect = h.pixelAspect > 0 ? Fixed(h.pixelAspect) : 1.0;
    clip->secondAlpha = h.secondAlpha;
    if (c.table) {
      FreeMemoryZev(clip->sequenceTable);
      clip->sequenceTable = c.table;
      clip->sequenceTableCount = c.tableEntries;
      c.table = nullptr;
      c.tableEntries = 0;
    }
    doc->settings.pixelAspect = clip->pixelAspect;
  }
  doc->outputFirst = h.outputFirst;
  doc->outputLast = h.outputLast;

  for (int i = 0; i < 3; ++i) doc->background[i] = Component(h.background[i]);
  doc->background[3] = 0.0;
  doc->packedBackground = uint32_t(ComponentByte(doc->background[0])) << 16 |
                          uint32_t(ComponentByte(doc->background[1])) << 8 | ComponentByte(doc->background[2]);
  if (clip) clip->packedBackground = doc->packedBackground;

  if (ZevClip* out = doc->outputClip) {
    out->alphaMode = h.outputAlphaMode;
    out->fieldMode = h.outputFieldMode;
    out->carried[0] = h.outputClipField0;
    out->carried[1] = h.outputClipField1;
    out->carried[2] = h.outputClipField2;
    out->carried2[0] = h.outputClipField3;
    out->secondAlpha = h.outputSecondAlpha;
    for (int i = 0; i < 3; ++i) out->background[i] = doc->background[i];
    out->background[3] = 1.0;
    out->packedBackground = doc->packedBackground;
    out->pixelAspect = h.outputPixelAspect > 0 ? Fixed(h.outputPixelAspect) : 1.0;
    int64_t frames = int64_t(h.outputLast) - h.outputFirst + 1;
    out->frameCount = frames < 0 ? 0 : frames > INT32_MAX ? INT32_MAX : int32_t(frames);
    if (ProjectVersion_AtLeast(2, 4)) {
      out->carried2[1] = h.outputClipField4;
      out->outputWidth = h.outputWidth;
      out->outputHeight = h.outputHeight;
      SetClipOptionsZev(out, uintptr_t(ZEV_CLIP_OUTPUT_WIDTH), uintptr_t(uint32_t(doc->width)),
                        uintptr_t(ZEV_CLIP_OUTPUT_HEIGHT), uintptr_t(uint32_t(doc->height)), uintptr_t(TAG_DONE));
    }
  }
  if (doc->frameBuffer) doc->frameBuffer->loadedTime = -1.0;
}

// "OPFT": the output clip's format module, its options and output file.
int ReadOutputFormat(ReadContext& c, const ChunkHead& ch) {
  ZevFileInfo* file = c.file;
  ZevClip* out = c.doc->outputClip;
  int64_t end = ch.data + ch.length;
  if (!out) return 1;
  out->module = nullptr;
  int32_t nameLength = 0;
  if (!File_GetLong(file, &nameLength) || nameLength < 1 || nameLength > PROJECT_MODULE_NAME_MAX + 1 ||
      !Fits(nameLength, Position(file), end))
    return 0;
  char name[PROJECT_MODULE_NAME_MAX + 2] = {};
  if (!ReadFileZev(file, name, nameLength)) return 0;
  name[nameLength] = 0;
  FormatModuleDesc* module = FindFormatModuleZev(name);
  out->module = module;
  int32_t optionsLength = 0;
  if (!File_GetLong(file, &optionsLength) || !Fits(optionsLength, Position(file), end)) return 0;
  if (module && optionsLength > 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(optionsLength));
    if (!ReadFileZev(file, bytes.data(), optionsLength) || !SetClipOptionBytesZev(out, bytes.data(), optionsLength))
      return 0;
  } else if (SeekFileZev(file, optionsLength, 1) < 0) {
    return 0;
  }
  int32_t flag = 0;
  if (!File_GetLong(file, &flag)) return 0;
  if (flag) {
    ZevFileSpec* spec = ReadFileSpecZev(file, nullptr);
    if (spec) {
      FreeFileSpecZev(out->spec);
      out->spec = spec;
    }
  }
  return 1;
}

// The frame renderer draws into a document of sane size only; an object
// chunk read through a bounded copy cannot run past its record.
// A project in memory is viewed in place (read only), without a copy, by
// the record in place, which CloseFileZev leaves alone.
ZevFileInfo* OpenRecordView(ZevFileInfo* file, int64_t length, std::vector<uint8_t>* bytes, ZevFileInfo* inPlace) {
  if (file->data && length > 0 && file->position >= 0 && length <= file->size - file->position) {
    *inPlace = ZevFileInfo{-1, ZEV_READ, file->data + file->position, length, 0, 0};
    file->position += length;
    return inPlace;
  }
  bytes->resize(size_t(length));
  if (length > 0 && !ReadFileZev(file, bytes->data(), length)) return nullptr;
  static uint8_t empty = 0;
  return OpenFileinMemoryZev(length > 0 ? bytes->data() : &empty, length, ZEV_READ);
}

// The search for the largest channel id of a loaded document, object by
// object in the order of the document's root channel's children.
struct IdSearch {
  Node* next;  // the first child of the root not searched yet
  uint32_t largest = 1000;
  bool inOrder = true;

  // Searches the children before the object's root that are no object's,
  // then the object's tree (whose largest id is known when given).
  void Object(const Channel* root, const uint32_t* known = nullptr) {
    if (!inOrder) return;
    while (next->succ && next != &root->node && reinterpret_cast<Channel*>(next)->ownerKind != OWNER_OBJECT) {
      ChannelTree_LargestId(reinterpret_cast<Channel*>(next), &largest);
      next = next->succ;
    }
    if (next != &root->node) {
      inOrder = false;
      return;
    }
    if (known) {
      if (*known > largest) largest = *known;
    } else {
      ChannelTree_LargestId(root, &largest);
    }
    next = next->succ;
  }
  void Rest() {
    for (; inOrder && next->succ; next = next->succ) ChannelTree_LargestId(reinterpret_cast<Channel*>(next), &largest);
  }
};

// Channel ids an object record changed because they clashed with its own.
unsigned g_idClashes = 0;

// Objects whose time is set as soon as the next object record starts, while
// their channels are still at hand, instead of in the walk over all objects
// after the read: the records of a project's channels follow the record of
// their object. Only plain shapes qualify: no operator, no effects, no
// group, and a colour source whose setting makes nothing. A channel record
// for an object finished that way has it finished again after the walk.
struct EarlyFinish {
  struct Done {
    ObjectNode* node;
    uint32_t largestId;  // of its channel tree
  };
  Document* doc;
  double time;
  ObjectNode* pending = nullptr;  // the object read last, not finished yet
  std::vector<Done> done;         // in file order
  std::vector<ObjectNode*> again;
  size_t walked = 0;              // entries of done the walk has passed

  static bool Qualifies(const ObjectNode* n) {
    const Shape* s = n->shape;
    if (!s || n->op || n->parent || s->kind == SHAPE_GROUP || !List_Empty(&s->effects)) return false;
    const int32_t source = s->colorSource;
    if (source == COLOR_GRADIENT && !s->gradient) return false;
    if (source >= COLOR_RUB_THROUGH && source <= COLOR_CLONE_ALIGNED && !s->cloneSource) return false;
    return true;
  }
  static void Finish(ObjectNode* n, double t) {
    Shape_SetColorSource(n->shape, Shape_GetColorSource(n->shape));
    n->shape->SetTime(t);
  }
  // Before the next object record.
  void FinishPending() {
    ObjectNode* n = pending;
    pending = nullptr;
    if (!n || !Qualifies(n)) return;
    // Setting the time evaluates the object's channels: their largest id
    // comes with it (setting a time changes no id).
    ChannelTree_TakeLastEvaluated(nullptr, nullptr);
    Finish(n, time);
    const Channel* evaluated = nullptr;
    uint32_t largest = 0;
    ChannelTree_TakeLastEvaluated(&evaluated, &largest);
    if (evaluated != &n->rootChannel) {
      largest = 0;
      ChannelTree_LargestId(&n->rootChannel, &largest);
    }
    try {
      done.push_back({n, largest});
    } catch (const std::bad_alloc&) {
      // The walk finishes it once more.
    }
  }
  // After an object record: the object it added, if any.
  void Read(Node* tailBefore) {
    Node* tail = doc->objects.tailPred;
    if (tail != tailBefore && tail->pred) pending = reinterpret_cast<ObjectNode*>(tail);
  }
  // A channel record found the channel: its object is finished again.
  void Touched(Channel* c) {
    if (done.empty()) return;
    while (c && c->parent && c->parent != &doc->rootChannel) c = c->parent;
    if (!c || c->parent != &doc->rootChannel || c->ownerKind != OWNER_OBJECT) return;
    auto* n = static_cast<ObjectNode*>(c->owner);
    // Only a shape was finished early; an object without one (an effect
    // object) is left to the walk.
    if (!n || !n->shape || n == pending || &n->rootChannel != c) return;
    try {
      again.push_back(n);
    } catch (const std::bad_alloc&) {
      // Finished once more now rather than after the walk.
      Finish(n, time);
    }
  }
  // In the walk: the entry of an object finished early, or null. The walk
  // reads only the node of such an object, long gone from the cache by
  // then: the nodes a few entries on are fetched ahead, where following the
  // list would wait for them one by one.
  const Done* Finished(const ObjectNode* n) {
    if (walked >= done.size() || done[walked].node != n) return nullptr;
    constexpr size_t kAhead = 8;
    if (walked + kAhead < done.size()) {
      const char* ahead = reinterpret_cast<const char*>(done[walked + kAhead].node);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
    }
    return &done[walked++];
  }
  void FinishAgain() {
    for (ObjectNode* n : again) Finish(n, time);
  }
};

}  // namespace

ZevPool* Project_ReadPool() { return g_readPool; }

void ProjectHeader_FromFile(ProjectHeader* h) {
  if (!h) return;
  for (int32_t* p : {&h->major, &h->minor, &h->optionsFlag, &h->width, &h->height, &h->frameCount,
                     &h->currentObjectId, &h->currentFrame, &h->documentFlags, &h->newObjectFirst, &h->newObjectLast,
                     &h->footageStart, &h->footageEnd, &h->frameRate, &h->footageRate, &h->fieldMode,
                     &h->footageClipField0, &h->alphaMode, &h->footageClipField1, &h->pixelAspect, &h->secondAlpha,
                     &h->footageFrameCount, &h->outputFirst, &h->outputLast, &h->outputAlphaMode,
                     &h->outputFieldMode, &h->outputClipField0, &h->outputSecondAlpha, &h->outputClipField1,
                     &h->outputPixelAspect, &h->outputClipField2, &h->outputClipField3, &h->outputClipField4,
                     &h->outputWidth, &h->outputHeight, &h->footageOffset, &h->footageLastFrame})
    *p = Swap32(*p);
  for (int32_t& v : h->viewSettings) v = Swap32(v);
  for (uint16_t& v : h->background) v = Swap16(v);
  for (uint16_t& v : h->footageBackground) v = Swap16(v);
  for (uint16_t& v : h->outputBackground) v = Swap16(v);
}

int FrameMap_Read(ZevFileInfo* file, int64_t length, ZevClip* clip, int64_t frameBytes) {
  if (!file || !clip || frameBytes <= 0) return 0;
  int64_t end = Position(file) + length;
  int32_t count = 0;
  if (!File_GetLong(file, &count)) return 0;
  if (count == 0) return 1;
  if (count < 0 || !Fits(int64_t(count) * 8, Position(file), end)) return 0;
  auto* pairs = static_cast<int32_t*>(AllocMemoryZev(size_t(count) * 8, MEMF_CLEAR));
  if (!pairs) return 0;
  // The whole map is checked before the clip takes it: the clip removes the
  // painted frames its map names when it goes.
  int64_t painted = 0, highest = clip->highestPainted;
  bool ok = true;
  for (int32_t i = 0; i < count && ok; ++i) {
    ok = File_GetLong(file, &pairs[2 * i]) && File_GetLong(file, &pairs[2 * i + 1]);
    int32_t start = pairs[2 * i], n = pairs[2 * i + 1];
    if (!ok || start >= 0) continue;
    // Painted frames start, start - 1, ... must stay numbers.
    ok = n >= 0 && int64_t(start) - n >= INT32_MIN;
    painted += n;
    if (int64_t(n) - start - 1 > highest) highest = int64_t(n) - start - 1;
  }
  // Their bytes must be in the chunk.
  if (ok && painted > 0) ok = painted <= (end - Position(file)) / frameBytes;
  if (!ok) {
    FreeMemoryZev(pairs);
    return 0;
  }
  // The files of a map read before would be named by nothing once this
  // one takes its place.
  RemovePaintedFramesZev(clip);
  FreeMemoryZev(clip->frameMap);
  clip->frameMap = pairs;
  clip->frameMapCount = clip->frameMapCount2 = count;
  clip->highestPainted = highest > INT32_MAX ? INT32_MAX : int32_t(highest);

  std::vector<uint8_t> frame(static_cast<size_t>(frameBytes));
  for (int32_t i = 0; i < count; ++i) {
    int32_t start = pairs[2 * i], n = pairs[2 * i + 1];
    if (start >= 0) continue;
    for (int32_t k = 0; k < n; ++k) {
      const char* path = Make_TempName(clip, start - k, 0);
      if (!path) return 0;
      ZevFileInfo* out = CreateFileZev(path, ZEV_READWRITE, kFourSpaces, kFourSpaces);
      if (!out) return 0;
      bool copied = ReadFileZev(file, frame.data(), frameBytes) && WriteFileZev(out, frame.data(), frameBytes) &&
                    FlushFileZev(out);
      CloseFileZev(out);
      if (!copied) return 0;
    }
  }
  return 1;
}

int Object_Read(ZevFileInfo* file, Shape* parent, int64_t length) {
  if (!file || length < 0) return 0;
  int64_t start = Position(file);
  int64_t end = start + length;
  if (start < 0 || end > FileEnd(file)) return 0;
  Document* doc = g_Engine.current;
  if (!doc || g_objectDepth >= PROJECT_MAX_GROUP_DEPTH) {
    SeekFileZev(file, end, 0);
    return 0;
  }
  struct DepthGuard {
    DepthGuard() { ++g_objectDepth; }
    ~DepthGuard() { --g_objectDepth; }
  } guard;

  ObjectNode* node = nullptr;
  auto leaveOut = [&]() {
    ObjectNode_Free(node);
    SeekFileZev(file, end, 0);
    return 0;
  };
  char name[PROJECT_NAME_MAX + 1];
  int nameBytes = File_GetString(file, name, sizeof name);
  if (nameBytes <= 0 || nameBytes > length) return leaveOut();
  if ((nameBytes & 1) && !SeekFileZev(file, 1, 1)) return leaveOut();
  node = ObjectNode_New(name, 0);
  if (!node) return leaveOut();

  int32_t flags = 0, id = 0;
  if (!File_GetLong(file, &flags) || !File_GetLong(file, &id) || Position(file) > end) return leaveOut();
  node->flags = uint32_t(flags) & ~uint32_t(OBJ_COPY_WITH_IDS);
  if (id < g_ProjectRead.idMark) {
    if (Channel* clash = ChannelTree_FindById(&doc->rootChannel.children, uint32_t(id))) {
      clash->id = ObjectId_Next();
      ++g_idClashes;
      ChannelPath_IndexStale();
    }
  }
  node->rootChannel.id = uint32_t(id);

  for (;;) {
    int64_t pos = Position(file);
    if (pos < 0 || pos + 8 > end) break;
    uint32_t tag = 0;
    int32_t subLength = 0;
    if (!File_GetRawLong(file, &tag) || tag == 0 || !File_GetLong(file, &subLength)) break;
    int64_t data = pos + 8;
    if (!Fits(subLength, data, end)) return leaveOut();
    if (tag == kSHAP || tag == kOPER) {
      // The kind's reader sees only its own record.
      std::vector<uint8_t> bytes;
      ZevFileInfo inPlace;
      ZevFileInfo* view = OpenRecordView(file, subLength, &bytes, &inPlace);
      if (!view) return leaveOut();
      int32_t kind = 0, shapeFlags = 0;
      int ok = 0;
      if (tag == kSHAP) {
        if (File_GetLong(view, &kind) && File_GetLong(view, &shapeFlags) && !node->shape) {
          Shape* shape = Shape_New(kind, node, uint32_t(shapeFlags));
          if (shape) {
            node->shape = shape;
            ok = shape->Read(view);
          }
        }
      } else if (File_GetLong(view, &kind) && !node->op) {
        Operator* op = Operator_New(kind, node, 1);
        if (op) {
          node->op = op;
          ok = op->Load(view);
        }
      }
      CloseFileZev(view);
      if (!ok) return leaveOut();
    }
    int64_t next = data + subLength + (subLength & 1);
    if (next > end) next = end;
    if (File_SeekTo(file, next) != next) break;
  }
  File_SeekTo(file, end);

  if (!parent) {
    node->rootChannel.parent = &doc->rootChannel;
    AddTail(&doc->rootChannel.children, &node->rootChannel.node);
    ChannelPath_ChildAppended(&doc->rootChannel, &node->rootChannel);
    AddTail(&doc->objects, &node->node);
  } else {
    if (!GroupShape_Children(parent)) return leaveOut();
    GroupShape_AddChild(parent, node);
    GroupShape_MoveToTail(parent, node);
  }
  return 1;
}

int Object_Write(ZevFileInfo* file, ObjectNode* node) {
  if (!node) return 1;
  if (!file) return 0;
  int64_t objectLength = Position(file) + 4;
  if (!File_PutRawLong(file, kOBJT) || !File_PutLong(file, 0)) return 0;
  const char* name = ObjectNode_Name(node);
  if (!File_PutString(file, name)) return 0;
  if ((Position(file) & 1) && !File_PutByte(file, 0)) return 0;
  if (!File_PutLong(file, int32_t(node->flags)) || !File_PutLong(file, int32_t(node->rootChannel.id))) return 0;
  if (node->shape) {
    int64_t at = Position(file) + 4;
    if (!File_PutRawLong(file, kSHAP) || !File_PutLong(file, 0) || !File_PutLong(file, node->shape->kind) ||
        !node->shape->Write(file) || !Chunk_End(file, at))
      return 0;
  }
  if (node->op) {
    int64_t at = Position(file) + 4;
    if (!File_PutRawLong(file, kOPER) || !File_PutLong(file, 0) || !File_PutLong(file, node->op->kind) ||
        !node->op->Save(file) || !Chunk_End(file, at))
      return 0;
  }
  return Chunk_End(file, objectLength);
}

int Project_Read(ZevFileInfo* file, ZevFileSpec* spec, int* isProject) {
  int ignored = 0;
  if (!isProject) isProject = &ignored;
  *isProject = 0;
  if (!file) return 0;
  BusyZev();
  ReadContext c{file, spec, Position(file), FileEnd(file), g_Engine.current};
  Suspend(c);
  if (c.base < 0) return Fail(c);

  uint32_t magic = 0;
  int32_t containerLength = 0;
  if (!File_GetRawLong(file, &magic) || magic != kKROB || !File_GetLong(file, &containerLength)) return Fail(c);

  // First pass: where the header and footage chunks are.
  int64_t headerAt = -1, clipAt = -1;
  int32_t headerLength = 0;
  for (int64_t pos = c.base + 8;;) {
    ChunkHead ch;
    if (ReadChunkHead(file, pos, c.end, &ch) != ChunkRead::Ok || IsRecordChunk(ch.tag)) break;
    if (ch.tag == kDHDR && headerAt < 0) {
      headerAt = ch.data;
      headerLength = ch.length;
    } else if (ch.tag == kCLIP && clipAt < 0) {
      clipAt = ch.data;
    }
    if (headerAt >= 0 && clipAt >= 0) break;
    pos = ch.next;
  }
  if (headerAt < 0) {
    StopAlertZev(const_cast<char*>("Bad File Format!!"));
    return Fail(c);
  }
  *isProject = 1;

  uint8_t raw[sizeof(ProjectHeader)];
  if (headerLength < kHeaderBytes || SeekFileZev(file, headerAt, 0) != headerAt || !ReadFileZev(file, raw, sizeof raw))
    return Fail(c);
  std::memcpy(&c.header, raw, sizeof raw);
  ProjectHeader_FromFile(&c.header);
  ProjectHeader& h = c.header;
  g_ProjectRead = {h.major, h.minor, h.optionsFlag, 1.0, 1.0, 0};
  g_Engine.preferences |= PREF_READING_PROJECT;

  if (h.major > PROJECT_NEWEST_MAJOR || (h.major == PROJECT_NEWEST_MAJOR && h.minor > PROJECT_NEWEST_MINOR)) {
    StopAlertZev(const_cast<char*>("This project was saved with a newer version of Velmora.\nI cannot load this file."));
    return Fail(c);
  }
  if (!ProjectVersion_AtLeast(2, 2)) {
    ConvertAlphaCodes(&h.alphaMode, &h.secondAlpha, h.alphaMode);
    ConvertAlphaCodes(&h.outputAlphaMode, &h.outputSecondAlpha, h.outputSecondAlpha);
  }

  c.doc = clipAt >= 0 ? OpenFootage(c, clipAt) : MakeBlank(c);
  if (!c.doc) {
    StopAlertZev(kCatalogCannotOpen);
    return Fail(c);
  }
  ApplyHeader(c);
  Document_MakeCurrent(c.doc);
  Resume(c);

  // Second pass: clone-source documents, before the first record chunk. A
  // moved file found beside another makes later chunks search there.
  ZevFileSpec* cloneBase = spec ? CopyFileSpecZev(spec) : nullptr;
  for (int64_t pos = c.base + 8;;) {
    ChunkHead ch;
    if (ReadChunkHead(file, pos, c.end, &ch) != ChunkRead::Ok || IsRecordChunk(ch.tag)) break;
    if (ch.tag == kCDOC) {
      SeekFileZev(file, ch.data, 0);
      Project_ReadCDOC(file, &cloneBase);
      Document_MakeCurrent(c.doc);
    }
    pos = ch.next;
  }
  FreeFileSpecZev(cloneBase);
  Suspend(c);

  // Third pass: every chunk in file order.
  EarlyFinish early{c.doc, double(h.currentFrame)};
  const unsigned clashesBefore = g_idClashes;
  // The context starts at the root; an absolute path that is not found
  // clears it, so relative paths find nothing until one is found again.
  Channel* context = &c.doc->rootChannel;
  ChannelPath_IndexChildren(&c.doc->rootChannel);
  for (int64_t pos = c.base + 8;;) {
    ChunkHead ch;
    ChunkRead r = ReadChunkHead(file, pos, c.end, &ch);
    if (r == ChunkRead::End) break;
    if (r == ChunkRead::Bad) return Fail(c);
    if (ch.tag == kCHHD) {
      ChannelState_Read(file, ch.length, &context, nullptr);
      early.Touched(context);
    } else if (ch.tag == kCHNL) {
      // A record that was read leaves the file after the chunks that
      // belong to it; those of one that was not are skipped as unknown.
      if (ChannelRecord_Read(file, ch.length, &context, nullptr)) {
        int64_t after = Position(file);
        if (after > ch.next && after <= c.end) ch.next = after;
      }
      early.Touched(context);
    } else if (ch.tag == kFRMS) {
      FrameBuffer* fb = c.doc->frameBuffer;
      int64_t frameBytes = int64_t(c.doc->width) * c.doc->height * 4;
      if (!fb || !FrameMap_Read(file, ch.length, c.doc->clip, frameBytes)) return Fail(c);
      fb->loadedTime = -1.0;
      c.doc->flags |= DOC_PAINTED_FRAMES;
      if (!fb->footage && !(fb->footage = AllocBitmapZev(c.doc->width, c.doc->height, 32))) return Fail(c);
    } else if (ch.tag == kOPFT) {
      if (h.optionsFlag == 1 && !ReadOutputFormat(c, ch)) return Fail(c);
    } else if (ch.tag == kOBJT) {
      early.FinishPending();
      Node* tail = c.doc->objects.tailPred;
      Object_Read(file, nullptr, ch.length);  // an object that fails is left out
      early.Read(tail);
    }
    pos = ch.next;
  }

  ChannelPath_DropIndex(&c.doc->rootChannel);
  Document* doc = c.doc;
  doc->time = h.currentFrame;
  // The largest channel id, for the next object id: each object's channels
  // are searched right after its time is set, while they are at hand, and
  // the document's other channels as the walk passes them. Objects whose
  // channels are not in file order in the document's tree leave the search
  // to a walk over the whole tree.
  IdSearch ids{doc->rootChannel.children.head};
  for (ObjectNode* n = ObjectNode_NextIn(doc, nullptr); n;) {
    if (const EarlyFinish::Done* finished = early.Finished(n)) {
      if (n->rootChannel.id == uint32_t(h.currentObjectId)) Document_SetCurrentObject(doc, n);
      ids.Object(&n->rootChannel, &finished->largestId);
      n = ObjectNode_NextSibling(n);  // a top-level object that is no group
      continue;
    }
    if (n->shape) Shape_SetColorSource(n->shape, Shape_GetColorSource(n->shape));
    if (n->rootChannel.id == uint32_t(h.currentObjectId)) Document_SetCurrentObject(doc, n);
    if (n->shape) n->shape->SetTime(doc->time);
    if (n->op) Operator_SetTime(n->op, doc->time);
    if (!n->parent) ids.Object(&n->rootChannel);
    n = ObjectNode_NextIn(doc, n);
  }
  ids.Rest();
  early.FinishAgain();
  // Ids an object record changed may lie in objects searched early.
  if (g_idClashes != clashesBefore) ids.inOrder = false;
  while (c.suspended > 0) Resume(c);
  if (c.previous && c.previous != doc) {
    if (!(c.previous->flags & DOC_KEEP_BEFORE_IMAGE)) {
      FreeBitmapZev(c.previous->beforeImage);
      c.previous->beforeImage = nullptr;
    }
    FreeBitmapZev(c.previous->strokeBuffer);
    FreeBitmapZev(c.previous->pressureBuffer);
    c.previous->strokeBuffer = c.previous->pressureBuffer = nullptr;
  }
  Document_SetCurrent(doc, 0, 0, 0);
  g_Engine.preferences &= ~uint32_t(PREF_READING_PROJECT);
  doc->flags &= ~uint32_t(DOC_MODIFIED);
  if (ids.inOrder)
    ObjectId_ResetAbove(ids.largest);
  else
    ObjectId_Reset();
  FreeMemoryZev(c.table);
  NotBusyZev();
  return 1;
}

int Project_Open(ZevFileSpec* spec, int* isProject) {
  if (isProject) *isProject = 0;
  if (!spec || !spec->path) return 0;
  ZevFileInfo* file = OpenFileZev(spec->path, ZEV_READ);
  if (!file) return 0;
  int ok = Project_Read(file, spec, isProject);
  CloseFileZev(file);
  return ok;
}
