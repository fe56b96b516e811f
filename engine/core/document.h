// Documents: one open picture sequence each, with its footage clip, the
// frame buffer a frame is rendered into, the render settings the effects
// read, its selection masks, objects, channel tree, undo lists and
// background colour. One document at a time is current (g_Engine.current).
#pragma once
#include <cstdint>

#include "channel.h"
#include "zevlib.h"

struct Document;
struct LoadedProject;
struct SelectionMask;

enum DocumentFlags : uint32_t {
  DOC_RENDER_API = 0x2,          // rendered through the render API
  DOC_MODIFIED = 0x4,
  DOC_INPUT_OPEN = 0x8,          // clip input stays open between frames
  DOC_KEEP_BEFORE_IMAGE = 0x10,  // the before-image survives another project's load
  DOC_GROW_RANGES = 0x20,        // objects with flag 0x40 grow to the current time
  DOC_PAINTED_FRAMES = 0x100,
  DOC_NEXT_FULL = 0x200,
  DOC_BLANK = 0x400,             // no footage file
  DOC_FOOTAGE_HIDDEN = 0x800,    // footage frames load as transparent black
  DOC_SINGLE_FIELDS = 0x1000,    // footage with fields loads one field at a time
  DOC_RENDERING_FIELDS = 0x2000,
  DOC_FIELD_RENDER = 0x4000,
  DOC_QUICK_PREVIEW = 0x8000,
};

enum : uint32_t {
  ACTIVITY_DOCUMENT_NEW = 0x0A,  // activity flags of a new document
  CLIPBLOCK_MANY_FRAMES = 1,     // the clip has more than one frame
};

// A document's frame buffer: a node of its frame cache.
struct FrameBuffer {
  Node node;
  int32_t width;
  int32_t height;
  int32_t number;        // from a process-wide counter
  double renderedTime;
  ZevBitmap* work;       // the frame being rendered
  ZevBitmap* footage;    // the footage frame, null without a footage module
  ZevBitmap* layer;      // the frame waiting while an object draws on its own layer
  double displayedTime;  // -1.0 none
  double loadedTime;     // the footage frame last loaded, -1.0 none
};

enum RenderQuality : int32_t {
  QUALITY_DRAFT = 1,
  QUALITY_FULL = 2,
};

// What every effect adapter reads.
struct RenderSettings {
  uint32_t hostFlags[2];  // the first is 1 at creation
  ZevRect work;           // {0, 0, width, height}
  Document* document;
  double xScale;          // scale for effects, 1.0
  double yScale;
  double pixelAspect;     // the footage clip's, 1.0 when it reports 0
  ZevBitmap** workBitmap; // the current frame buffer's work-bitmap slot
  int32_t quality;        // RenderQuality
};

struct Document {
  Node node;              // node.name: the document name (owned)
  Document* owner;        // the document itself
  ZevRect bounds;         // {0, 0, width, height}
  int32_t width;
  int32_t height;
  uint32_t flags;         // DocumentFlags
  double time;            // frame number, fractions allowed
  int32_t outputFirst;
  int32_t outputLast;
  int32_t nextObjectId;   // from 1000
  int32_t cloneSerial;    // the number a "CDOC" chunk gave it, else 0
  ZevFileSpec* spec;      // the project file, or null
  ZevClip* clip;          // the footage clip (owned)
  uint32_t gbufferPresent;
  ZevGBufferArray gbuffers;
  ZevClip* outputClip;
  ZevClip* singleFrameClip;
  int32_t newObjectFirst;
  int32_t newObjectLast;
  int32_t loadAverageMs;
  int64_t loadTotalMs;
  int32_t loadCount;
  char* footageName;      // the clip's file name without folder (owned)
  List frameCache;        // FrameBuffer nodes
  FrameBuffer* frameBuffer;
  ZevBitmap* beforeImage;
  RenderSettings settings;
  List masks;             // SelectionMask nodes
  SelectionMask* activeMask;
  ZevBitmap* maskBackup;
  ZevRect maskDirty;
  int32_t maskBackupValid;
  int32_t beforeOwed;     // nonzero: the before-image is owed a copy of the frame (Document_OweBeforeImage)
  List objects;           // top-level object nodes
  Channel rootChannel;    // id 1, named by the document name
  ActivityBlock activity; // {flags, first frame, last frame, ...}
  Channel clipChannel;    // id 2, child of the root, named by the footage file name
  // The clip block: flags, then footage start, end, offset and last in the
  // four words that follow (see the Footage* helpers).
  ActivityBlock clipBlock;
  List views;             // stays empty in this library
  double background[4];   // red, green, blue, alpha (always 0.0)
  uint32_t packedBackground;  // 0x00RRGGBB
  double xScale;          // project coordinates to pixels of the rendering size
  double yScale;
  List undoList;
  List redoList;
  ZevRect frameDirty;
  ZevBitmap* strokeBuffer;    // 8-bit
  ZevBitmap* pressureBuffer;  // 8-bit
  int32_t strokeCleared;
  int32_t pressureCleared;
};

inline int32_t& FootageStart(Document* d) { return d->clipBlock.firstFrame; }
inline int32_t& FootageEnd(Document* d) { return d->clipBlock.lastFrame; }
inline int32_t& FootageOffset(Document* d) { return d->clipBlock.word3; }
inline int32_t& FootageLast(Document* d) { return d->clipBlock.word4; }
inline const char* Document_Name(const Document* d) { return d->node.name ? d->node.name : ""; }

// Filled by the project reader for a blank document.
struct DocumentCreateParams {
  int32_t width;
  int32_t height;
  int32_t frameCount;
  double frameRate;
  int32_t fieldMode;
  double pixelAspect;
  double background[4];  // red, green, blue, alpha
  const char* name;
  // The work bitmap and before-image are left to Document_EnsureBuffers,
  // which the render API calls before each frame.
  int32_t deferBuffers;
};

// What the Photoshop filter adapter reads of the current document.
struct PaintContext {
  Document* document;
  ZevClip* clip;
  ActivityBlock activity;
  Channel* rootChannel;
  int32_t frame;          // the current time truncated
  int32_t width;
  int32_t height;
  double backColor[4];
  double foreColor[4];
  int32_t paintSetting;   // 1 at start
  void* documentTail;
  int32_t newObjectFirst;
  int32_t newObjectLast;
};

Document* Document_CreateBlank(const DocumentCreateParams* params);
// With deferBuffers the work bitmap, footage bitmap and before-image are
// left to Document_EnsureBuffers (as DocumentCreateParams::deferBuffers),
// and frame 0 is not read: the document costs no frame of its size.
Document* Document_Open(const ZevFileSpec* spec, int isSequence, int deferBuffers = 0);
// Calls fn with each file a loaded project reads, document by document
// (mainDocument 1 for the project's own, 0 for those it reopened for its
// clone sources): the file a document was loaded from, if any, and its
// footage, every file of a numbered sequence. A caller that writes files
// checks its outputs against these.
void LoadedProject_ForEachReadFile(const LoadedProject* project,
                                   void (*fn)(const char* path, int mainDocument, void* context), void* context);
// "Untitled-" and the next free number, in a shared scratch buffer.
const char* Document_UntitledName();
void Document_LoadFootageFrame(Document* doc, ZevBitmap* target, double time);
// What Document_LoadFootageFrame into the footage bitmap and a whole copy
// of it into the work bitmap give, with the frame read straight into the
// work bitmap: the footage bitmap is then owed the copy, which the next
// Document_SaveBeforeImage makes in the same pass as its own (or
// Document_SettleFootage), until Document_EndRender lets the work bitmap go.
void Document_LoadFootageToWork(Document* doc, double time);
int Document_FootageOwed(const Document* doc);
void Document_SettleFootage(Document* doc);
int Document_Close(Document* doc);
int Document_MakeCurrent(Document* doc);
int Document_SetCurrent(Document* doc, int, int, int);

// Dirty rectangles of the current document (nothing without one).
void Document_AddDirtyRect(ZevRect* rect);
void Document_AddDirtyLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom);
void Document_AddMaskDirtyRect(ZevRect* rect);
void Document_AddMaskDirtyLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom);
void Document_SetMaskDirtyAll();
void Document_ClearDirty();

void StrokeBuffer_Clear(Document* doc);
void PressureBuffer_Clear(Document* doc);
void Document_SaveBeforeImage();
// Document_SaveBeforeImage for the render API's frame: the copy is left
// owed where it can be (no footage owed its own copy, bitmaps of one
// shape). An owed before-image stands for a copy of the work bitmap that has
// not been made: painting that writes each pixel at most once and reads
// only the pixel it writes reads the work bitmap in its place, and anything
// else settles it first. The render lets the work bitmap go with the debt.
void Document_OweBeforeImage();
// Makes the copy an owed before-image stands for; nothing when none is owed.
void Document_SettleBeforeImage(Document* doc);
// The mask half of Document_SaveBeforeImage: the active mask into the mask
// backup (cleared when there is none).
void Document_SaveMaskBackup();
void Document_SaveBeforeImageDirty();
// The same with the frame's dirty rectangle cut to within (the mask's is
// copied whole): for a caller that knows the two bitmaps equal elsewhere.
void Document_SaveBeforeImageDirtyWithin(const ZevRect* within);
void Document_RefreshRect(Document* doc, ZevRect* rect);
void PaintContext_Init(PaintContext* context);

// Working buffers: made for each render at its size and freed after it.
// The frame buffer's work bitmap becomes target (the caller's pixels).
int Document_EnsureBuffers(Document* doc, ZevBitmap* target);
void Document_FreeWorkBuffers(Document* doc);
// After a render into a caller's bitmap: the selection masks and the clone
// cache go and the caller's pixels are let go; the working buffers stay for
// the next render of the same size (Document_EnsureBuffers replaces them on
// a change of size, Document_Close and Document_FreeWorkBuffers free them).
void Document_EndRender(Document* doc);
