/*
 * Builds, loads and tears down documents and their pixel buffers. Document_Open makes a document
 * from a file's clip and Document_CreateBlank makes one from parameters. Both create a zeroed
 * record with one frame buffer, an output clip and its one-frame clone, a name and a root channel,
 * plus a work bitmap and before-image unless buffers are deferred. They append it to
 * g_Engine.documents, and on failure they alert and free everything through FailOpen. A footage
 * read straight into the work bitmap leaves the footage bitmap owed that frame through the single
 * g_owed slot, which is settled when the footage bitmap is read or the before-image saved, and
 * dropped when buffers go. The dirty-rect, before-image and mask-backup calls act on
 * g_Engine.current, and deferred buffers are made at a render target's size by
 * Document_EnsureBuffers.
 */
#include "document.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clone_source_paint.h"
#include "effect_operator.h"
#include "engine.h"
#include "format_module.h"
#include "frame_resample.h"
#include "notify.h"
#include "object_node.h"
#include "paint_state.h"
#include "render_api.h"
#include "render_driver.h"
#include "selection_mask.h"
#include "ui_hooks.h"
#include "undo.h"
#include "zev_mp.h"

namespace {

constexpr uint32_t kCatalogUntitled = 17;
constexpr uint32_t kCatalogNoMemory = 9500;
constexpr uint32_t kCatalogOpenDocument = 9501;
constexpr uint32_t kCatalogCreateDocument = 9502;
// Load average given to a blank document, which never loads footage.
constexpr int32_t kNoAverage = 2147483647;

// Numbers every frame buffer that is set up, whether or not its bitmap is allocated; the number
// goes into the shared bitmap's name.
int32_t g_nextBufferNumber = 0;

// A footage bitmap owed the frame that a load put straight into the work
// bitmap (Document_LoadFootageToWork): the document, and the work bitmap
// that holds the frame.
struct OwedFootage {
  const Document* doc;
  const ZevBitmap* frame;
};
// A single slot for the whole engine; a null doc means no footage is owed.
OwedFootage g_owed = {};

// Clears the slot only when this document holds it.
void DropOwedFootage(const Document* doc) {
  if (g_owed.doc == doc) g_owed = OwedFootage{};
}

// s must not be null; returns null when allocation fails.
char* CopyString(const char* s) {
  size_t len = std::strlen(s);
  char* copy = static_cast<char*>(AllocMemoryZev(len + 1, 0));
  if (copy) std::memcpy(copy, s, len + 1);
  return copy;
}

// Clamps to 0..255 with truncation: 0.5 gives 127, 1.2 gives 255, -0.1 gives 0.
uint8_t ComponentByte(double v) {
  if (!(v > 0.0)) return 0;  // NaN too
  if (v >= 1.0) return 255;
  return uint8_t(v * 255.0);
}

// Packs as 0x00RRGGBB: (1.0, 0.5, 0.0) gives 0xFF7F00.
uint32_t PackColor(const double rgb[3]) {
  return uint32_t(ComponentByte(rgb[0])) << 16 | uint32_t(ComponentByte(rgb[1])) << 8 | ComponentByte(rgb[2]);
}

// Unlinks and frees everything a document owns (not its objects or undo
// lists), then the record.
void FreeDocumentRecord(Document* doc) {
  // A non-null succ marks a node that is still in a list, so a record never added to one is not
  // unlinked.
  if (doc->node.succ) Remove(&doc->node);
  if (doc->clipChannel.node.succ) Remove(&doc->clipChannel.node);
  FreeGBufferArrayZev(&doc->gbuffers);
  // Clip input that was held open is ended before the clip is freed.
  if (doc->clip && (doc->flags & DOC_INPUT_OPEN)) EndClipIOZev(doc->clip);
  FreeClipZev(doc->clip);
  FreeClipZev(doc->outputClip);
  FreeClipZev(doc->singleFrameClip);
  // The frame cache holds doc->frameBuffer, added at creation, so the frame buffer and its bitmaps
  // are freed here.
  while (Node* n = RemHead(&doc->frameCache)) {
    auto* fb = reinterpret_cast<FrameBuffer*>(n);
    FreeBitmapZev(fb->work);
    FreeBitmapZev(fb->footage);
    FreeMemoryZev(fb);
  }
  Mask_FreeAll(doc);
  FreeBitmapZev(doc->beforeImage);
  FreeBitmapZev(doc->maskBackup);
  FreeBitmapZev(doc->strokeBuffer);
  FreeBitmapZev(doc->pressureBuffer);
  RenderDriver_FreeLayers();
  // Keeps g_owed from pointing at a freed document.
  DropOwedFootage(doc);
  FreeFileSpecZev(doc->spec);
  FreeName(&doc->node);
  FreeMemoryZev(doc->footageName);
  CloneSource_ForgetDocument(doc);
  FreeMemoryZev(doc);
}

// A zero-filled document with its lists made and one frame buffer record.
Document* NewDocumentRecord() {
  // MEMF_CLEAR zeroes every field, so pointers start null and flags clear; on failure nothing is
  // left allocated.
  auto* doc = static_cast<Document*>(AllocMemoryZev(sizeof(Document), MEMF_CLEAR));
  if (!doc) return nullptr;
  doc->frameBuffer = static_cast<FrameBuffer*>(AllocMemoryZev(sizeof(FrameBuffer), MEMF_CLEAR));
  if (!doc->frameBuffer) {
    FreeMemoryZev(doc);
    return nullptr;
  }
  NewList(&doc->frameCache);
  NewList(&doc->masks);
  NewList(&doc->objects);
  NewList(&doc->views);
  NewList(&doc->undoList);
  NewList(&doc->redoList);
  // The frame buffer is the cache's only entry, which is how FreeDocumentRecord finds and frees
  // it.
  AddTail(&doc->frameCache, &doc->frameBuffer->node);
  doc->owner = doc;
  doc->xScale = doc->yScale = 1.0;
  doc->nextObjectId = 1000;
  return doc;
}

// An aspect that is non-positive, NaN or infinite reads as 1.0.
void SetSizeAndSettings(Document* doc, int32_t width, int32_t height, double aspect) {
  doc->width = width;
  doc->height = height;
  doc->bounds = ZevRect{0, 0, width, height};
  RenderSettings& s = doc->settings;
  s.hostFlags[0] = 1;
  s.work = ZevRect{0, 0, width, height};
  s.document = doc;
  s.xScale = s.yScale = 1.0;
  s.pixelAspect = aspect > 0 && std::isfinite(aspect) ? aspect : 1.0;
  // Points at the frame buffer's work field rather than at a bitmap, so the settings follow later
  // changes of fb->work, such as Document_EnsureBuffers installing a render target.
  s.workBitmap = &doc->frameBuffer->work;
  s.quality = QUALITY_FULL;
}

// The frame buffer's work bitmap (a shared bitmap named after its number);
// without allocate, the frame buffer is numbered and sized but its bitmap
// is left to whoever renders.
bool MakeWorkBitmap(FrameBuffer* fb, int32_t width, int32_t height, bool allocate = true) {
  // A number is taken even when no bitmap is made, so numbers are never reused.
  fb->number = g_nextBufferNumber++;
  fb->width = width;
  fb->height = height;
  fb->displayedTime = fb->loadedTime = -1.0;
  if (!allocate) return true;
  char name[32];
  std::snprintf(name, sizeof name, "Velmora Buffer %d", fb->number);
  fb->work = AllocSharedBitmapZev(width, height, 32, name);
  // False only when the bitmap could not be allocated.
  return fb->work != nullptr;
}

// The root channel (id 1) over the document's activity block.
bool MakeRootChannel(Document* doc, int32_t frames) {
  if (!ChannelGroup_New(&doc->rootChannel, nullptr, Document_Name(doc))) return false;
  doc->rootChannel.id = CHID_DOCUMENT_ROOT;
  doc->rootChannel.flags |= 0x10;
  Channel_SetOwner(&doc->rootChannel, doc, OWNER_DOCUMENT);
  doc->rootChannel.extra = &doc->activity;
  doc->activity.flags |= ACTIVITY_DOCUMENT_NEW;
  doc->activity.firstFrame = 0;
  // The activity block spans frame 0 to frames - 1, so 24 frames give 0..23.
  doc->activity.lastFrame = frames - 1;
  return true;
}

// The clip channel (id 2) under the root, over the clip block.
bool MakeClipChannel(Document* doc, int32_t frames) {
  // The channel is named after doc->footageName, so that name must be set first, as Document_Open
  // does.
  if (!ChannelGroup_New(&doc->clipChannel, &doc->rootChannel, doc->footageName)) return false;
  doc->clipChannel.id = CHID_CLIP;
  doc->clipChannel.flags |= 0x300;
  Channel_SetOwner(&doc->clipChannel, doc, OWNER_CLIP);
  doc->clipChannel.extra = &doc->clipBlock;
  return true;
}

void SetFootageRange(Document* doc, int32_t frames) {
  FootageStart(doc) = 0;
  FootageEnd(doc) = frames - 1;
  FootageOffset(doc) = 0;
  FootageLast(doc) = frames - 1;
  // 1 frame gives 0..0 without CLIPBLOCK_MANY_FRAMES; 10 frames give 0..9 with it.
  if (frames > 1) doc->clipBlock.flags |= CLIPBLOCK_MANY_FRAMES;
}

// The one-frame clone of the output clip; movie modules cannot write one
// frame, so it keeps no module then.
ZevClip* MakeSingleFrameClip(const ZevClip* output) {
  ZevClip* single = CloneClipZev(output);
  if (!single) return nullptr;
  single->frameCount = single->ownFrameCount = 1;
  const char* module = single->module ? single->module->node.name : nullptr;
  // Module names are compared without regard to case, and dropping the module drops its options
  // too.
  if (module && (strcasecmp(module, "QuickTime") == 0 || strcasecmp(module, "Video for Windows") == 0)) {
    single->module = nullptr;
    FreeMemoryZev(single->options);
    single->options = nullptr;
  }
  return single;
}

// "shot.tga" -> "shot.vqp": an extension of up to four characters after a
// dot goes; a longer one stays part of the name.
char* ProjectNameOf(const char* fileName) {
  // fileName must not be empty, because its last character is read.
  size_t len = std::strlen(fileName);
  size_t cut = len;
  // Traces: "clip." gives "clip.vqp"; "a.b.jpeg" finds a dot 5 back and gives "a.b.vqp";
  // "movie.mpeg4" has no dot within 5 of the end and gives "movie.mpeg4.vqp".
  if (fileName[len - 1] == '.') {
    cut = len - 1;
  } else {
    for (size_t back = 2; back <= 5 && back <= len; ++back)
      if (fileName[len - back] == '.') {
        cut = len - back;
        break;
      }
  }
  // Room for cut bytes, ".vqp" and the NUL.
  char* name = static_cast<char*>(AllocMemoryZev(cut + 5, 0));
  if (!name) return nullptr;
  std::memcpy(name, fileName, cut);
  std::memcpy(name + cut, ".vqp", 5);
  return name;
}

// A clip the record already owns is freed with the record, and one not yet attached is freed here,
// so the clip is freed once. Also ends the busy state the caller began.
void FailOpen(Document* doc, ZevClip* clip) {
  if (doc) {
    if (!doc->clip) FreeClipZev(clip);
    FreeDocumentRecord(doc);
  } else {
    FreeClipZev(clip);
  }
  NotBusyZev();
}

}  // namespace

void LoadedProject_ForEachReadFile(const LoadedProject* project,
                                   void (*fn)(const char* path, int mainDocument, void* context), void* context) {
  if (!project || !fn) return;
  char name[4200];
  // Walks a list whose last node has a null succ; the list must already have been made.
  for (const Node* n = project->documents.head; n->succ; n = n->succ) {
    auto* doc = reinterpret_cast<const Document*>(n);
    const int main = doc == project->main;
    if (doc->spec && doc->spec->path) fn(doc->spec->path, main, context);
    const ZevClip* clip = doc->clip;
    if (!clip || !clip->module) continue;
    // A sequence of N > 1 frames reports N frame files (0..N-1), and anything else reports one. A
    // frame whose file name the call does not produce is skipped.
    const int32_t files = (clip->flags & ZEV_CLIP_SEQUENCE) && clip->frameCount > 1 ? clip->frameCount : 1;
    for (int32_t f = 0; f < files; ++f)
      if (ClipFrameFileZev(clip, f, name, sizeof name)) fn(name, main, context);
  }
}

Document* Document_Open(const ZevFileSpec* spec, int isSequence, int deferBuffers) {
  if (!spec) return nullptr;
  BusyZev();
  Document* doc = NewDocumentRecord();
  if (!doc) {
    StopAlertZev(kCatalogNoMemory, GetStringZev(kCatalogOpenDocument));
    NotBusyZev();
    return nullptr;
  }

  uint32_t openFlags = 0;
  // Open flags are set only while a project is being read, and which value is used depends on
  // whether the spec is a sequence.
  if (g_Engine.preferences & PREF_READING_PROJECT) openFlags = isSequence ? 0x2000 : 0x2001;
  ZevClip* clip = OpenClipZev(spec, openFlags);
  if (!clip) {
    ZevEnvironment* env = GetEnvironmentZev();
    int32_t error = env ? env->error : 0;
    // Error 18 fails with no alert. Errors 14, 16 and 17 report the file name with an unknown
    // format, and any other error gets the generic open message.
    if (error == 14 || error == 16 || error == 17)
      StopAlertZev(const_cast<char*>("Can't open file '%s'.\nUnknown file format"), GetFileNameZev(spec));
    else if (error != 18)
      StopAlertZev(kCatalogOpenDocument);
    FailOpen(doc, nullptr);
    return nullptr;
  }
  doc->clip = clip;
  int32_t width = clip->width, height = clip->height;
  // A clip that reports no frames is treated as one frame.
  int32_t frames = clip->frameCount > 0 ? clip->frameCount : 1;
  bool ok = width > 0 && height > 0;

  // The document takes the clip's colour with alpha 0, the clip's alpha becomes 1, and both share
  // the packed 0xRRGGBB value.
  for (int i = 0; i < 4; ++i) doc->background[i] = clip->background[i];
  doc->background[3] = 0.0;
  doc->packedBackground = PackColor(doc->background);
  clip->background[3] = 1.0;
  clip->packedBackground = doc->packedBackground;

  // The output clip is a clone with no spec, sized like the input and with alphaMode 0.
  if (ok) ok = (doc->outputClip = CloneClipZev(clip)) != nullptr;
  if (ok) {
    FreeFileSpecZev(doc->outputClip->spec);
    doc->outputClip->spec = nullptr;
    doc->outputClip->outputWidth = width;
    doc->outputClip->outputHeight = height;
    doc->outputClip->alphaMode = 0;
    doc->outputClip->secondAlpha = 1;
    ok = (doc->singleFrameClip = MakeSingleFrameClip(doc->outputClip)) != nullptr;
  }

  const char* fileName = GetFileNameZev(spec);
  if (ok) {
    // A file name gives the project name through ProjectNameOf; an empty one gives the next
    // untitled name.
    if (fileName && *fileName) {
      char* name = ProjectNameOf(fileName);
      ok = name && AddName(&doc->node, name);
      FreeMemoryZev(name);
    } else {
      ok = AddName(&doc->node, Document_UntitledName());
    }
  }

  FrameBuffer* fb = doc->frameBuffer;
  const bool buffers = !deferBuffers;
  // Deferred buffers open no footage that the buffers, once made, could not
  // hold.
  if (ok && !buffers) ok = BitmapSizeOkZev(width, height, 32);
  if (ok) {
    // Without buffers only the number and size are set; with them the footage bitmap is allocated
    // too.
    ok = MakeWorkBitmap(fb, width, height, buffers);
    if (ok && buffers) ok = (fb->footage = AllocBitmapZev(width, height, 32)) != nullptr;
  }
  if (ok) {
    doc->outputFirst = 0;
    doc->outputLast = frames - 1;
    SetSizeAndSettings(doc, width, height, clip->pixelAspect);

    // Frame 0 is read into the work bitmap over a background fill, inside its own begin and end of
    // clip IO, and the read is counted in the load average.
    if (buffers) {
      FillBitmapZev(fb->work, doc->packedBackground);
      BeginClipIOZev(clip);
      ZevTimeStamp stamp = StartTimerZev();
      GetFrameZev(clip, fb->work, ZevClipTime{0.0, clip->frameRate}, ZevClipTime{1.0, clip->frameRate});
      doc->loadTotalMs += ElapsedTimeZev(stamp);
      doc->loadCount += 1;
      doc->loadAverageMs = int32_t(doc->loadTotalMs / doc->loadCount);
      EndClipIOZev(clip);
      // Marking frame 0 as loaded is correct once the copy below puts it in the footage bitmap.
      fb->loadedTime = 0.0;
    }

    ok = MakeRootChannel(doc, frames);
    // An unnamed file gives an empty footage name, which must exist before the clip channel takes
    // it.
    if (ok) ok = (doc->footageName = CopyString(fileName ? fileName : "")) != nullptr;
    if (ok) ok = MakeClipChannel(doc, frames);
    if (ok) SetFootageRange(doc, frames);
  }
  if (ok && buffers) ok = (doc->beforeImage = AllocBitmapZev(width, height, 32)) != nullptr;
  // Every failure from here reports the same out-of-memory alert. doc->clip is already set, so
  // FailOpen frees the clip with the record.
  if (!ok) {
    StopAlertZev(kCatalogNoMemory, GetStringZev(kCatalogOpenDocument));
    FailOpen(doc, clip);
    return nullptr;
  }
  if (buffers) {
    // Frame 0 is copied from the work bitmap into both the footage bitmap and the before-image.
    CopyBitmapZev(fb->work, nullptr, fb->footage, 0, 0);
    CopyBitmapZev(fb->work, nullptr, doc->beforeImage, 0, 0);
  }
  // The clip's own aspect is corrected only after SetSizeAndSettings has taken its already
  // defaulted copy.
  if (!(clip->pixelAspect > 0)) clip->pixelAspect = 1.0;

  AddTail(&g_Engine.documents, &doc->node);
  NotBusyZev();
  return doc;
}

Document* Document_CreateBlank(const DocumentCreateParams* params) {
  if (!params) return nullptr;
  BusyZev();
  Document* doc = NewDocumentRecord();
  // No clip is made without a record.
  ZevClip* clip = doc ? NewClipZev() : nullptr;
  int32_t width = params->width, height = params->height;
  int32_t frames = params->frameCount > 0 ? params->frameCount : 1;
  // A zero or negative size fails before the clip is attached, so FailOpen frees the clip
  // separately.
  bool ok = clip && width > 0 && height > 0;
  if (ok) {
    doc->clip = clip;
    doc->flags |= DOC_BLANK;
    doc->loadAverageMs = kNoAverage;
    for (int i = 0; i < 4; ++i) doc->background[i] = params->background[i];
    doc->background[3] = 0.0;
    doc->packedBackground = PackColor(doc->background);

    // A NaN, infinite or non-positive rate becomes 0.0 for all three rates.
    double rate = std::isfinite(params->frameRate) && params->frameRate > 0 ? params->frameRate : 0.0;
    clip->width = width;
    clip->height = height;
    clip->depth = 32;
    clip->frameCount = clip->ownFrameCount = frames;
    clip->frameRate = clip->ownRate = clip->thirdRate = rate;
    for (int i = 0; i < 3; ++i) clip->background[i] = params->background[i];
    clip->background[3] = 1.0;
    clip->packedBackground = doc->packedBackground;
    clip->fieldMode = params->fieldMode;
    clip->pixelAspect = params->pixelAspect;
    SetFootageRange(doc, frames);
    doc->outputFirst = 0;
    doc->outputLast = frames - 1;

    ok = (doc->outputClip = CloneClipZev(clip)) != nullptr;
  }
  if (ok) {
    ZevEnvironment* env = GetEnvironmentZev();
    Node* first = env ? env->formatModules.head : nullptr;
    // A head with a null succ means the module list is empty; otherwise the output clip writes
    // with the first format module.
    doc->outputClip->module = first && first->succ ? reinterpret_cast<FormatModuleDesc*>(first) : nullptr;
    ok = (doc->singleFrameClip = MakeSingleFrameClip(doc->outputClip)) != nullptr;
  }
  if (ok) ok = AddName(&doc->node, params->name ? params->name : "");
  FrameBuffer* fb = doc ? doc->frameBuffer : nullptr;
  // A blank document gets neither a footage bitmap nor a clip channel; the other buffers are
  // deferred as in Document_Open.
  const bool buffers = !params->deferBuffers;
  if (ok) ok = MakeWorkBitmap(fb, width, height, buffers);
  if (ok) {
    if (buffers) FillBitmapZev(fb->work, doc->packedBackground);
    SetSizeAndSettings(doc, width, height, clip->pixelAspect);
    ok = MakeRootChannel(doc, frames);
  }
  if (ok && buffers) ok = (doc->beforeImage = AllocBitmapZev(width, height, 32)) != nullptr;
  if (!ok) {
    StopAlertZev(kCatalogCreateDocument);
    // Without a record there is no clip either, so only the busy state is ended.
    if (doc)
      FailOpen(doc, clip);
    else
      NotBusyZev();
    return nullptr;
  }
  // The before-image starts as the background, matching the filled work bitmap.
  if (buffers) FillBitmapZev(doc->beforeImage, doc->packedBackground);
  // Catches a NaN or non-positive aspect from params; the settings' copy was already defaulted by
  // SetSizeAndSettings.
  if (!(clip->pixelAspect > 0) || !std::isfinite(clip->pixelAspect)) clip->pixelAspect = 1.0;
  AddTail(&g_Engine.documents, &doc->node);
  NotBusyZev();
  return doc;
}

const char* Document_UntitledName() {
  // The returned string lives in this static buffer and is overwritten by the next call.
  static char buffer[64];
  const char* prefix = GetStringZev(kCatalogUntitled);
  size_t prefixLen = std::strlen(prefix);
  long largest = 0;
  // The head is checked before the walk because the list may not have been made yet.
  if (g_Engine.documents.head) {
    for (Node* n = g_Engine.documents.head; n->succ; n = n->succ) {
      // Only names that start with the catalog prefix (compared without regard to case) and
      // continue with a digit count; all others leave largest unchanged.
      if (!n->name || strncasecmp(n->name, prefix, prefixLen) != 0) continue;
      const char* digits = n->name + prefixLen;
      long number = -1;
      if (*digits >= '0' && *digits <= '9') {
        errno = 0;
        number = std::strtol(digits, nullptr, 10);
        // Clamped to INT_MAX - 1 so that the next number still fits. Names prefix + "2" and prefix
        // + "7" give prefix + "8", and no match gives prefix + "1".
        if (errno == ERANGE || number > INT_MAX - 1) number = INT_MAX - 1;
      }
      if (number > largest) largest = number;
    }
  }
  std::snprintf(buffer, sizeof buffer, "%s%ld", prefix, largest + 1);
  return buffer;
}

namespace {

// Document_LoadFootageFrame; 0 when the clip's frame could not be read (the
// target then holds whatever was read), else 1.
int LoadFootage(Document* doc, ZevBitmap* target, double t) {
  FrameBuffer* fb = doc->frameBuffer;
  double* loaded = fb ? &fb->loadedTime : nullptr;
  // Every fill counts as a successful load and marks no frame as loaded.
  auto fill = [&](uint32_t colour) {
    FillBitmapZev(target, colour);
    if (loaded) *loaded = -1.0;
    return 1;
  };
  // Hidden footage loads as zero pixels.
  if (doc->flags & DOC_FOOTAGE_HIDDEN) return fill(0);
  // A time outside the footage start..end, or a NaN time, gives the background.
  if (!(FootageStart(doc) <= t && t <= FootageEnd(doc))) return fill(doc->packedBackground);
  ZevClip* clip = doc->clip;
  if (!clip) return fill(doc->packedBackground);
  double f = t - FootageOffset(doc);
  // A one-frame clip holds its frame for all later times: t = 5 with offset 0 gives f = 0.
  if (clip->frameCount == 1 && f > 0) f = 0;
  // f must then lie in 0..frameCount: with offset 10, t = 8 gives f = -2 and the background.
  if (!(f >= 0 && f < clip->frameCount)) return fill(doc->packedBackground);
  // The read is skipped when the frame buffer records a frame within 0.01 of f, whichever bitmap
  // received that frame.
  if (loaded && (*loaded - f) * (*loaded - f) < 0.0001) return 1;

  // Unless the document holds clip input open, each read gets its own begin and end.
  bool perFrameIO = !(doc->flags & DOC_INPUT_OPEN);
  ZevClipTime time{f, clip->frameRate};
  ZevClipTime duration{1.0, clip->frameRate};
  // For a fielded clip going to an unfielded output with DOC_SINGLE_FIELDS, the duration is
  // counted at twice the clip's rate.
  if ((doc->flags & DOC_SINGLE_FIELDS) && clip->fieldMode && doc->outputClip && !doc->outputClip->fieldMode)
    duration.rate *= 2;

  // A target of another size is read through a temporary clip-sized bitmap and then resampled
  // using the clip's field mode.
  bool direct = target->width == clip->width && target->height == clip->height;
  ZevBitmap* frame = direct ? target : AllocBitmapZev(clip->width, clip->height, 32);
  if (!frame) return fill(doc->packedBackground);  // the frame cannot be read at this size

  if (perFrameIO) BeginClipIOZev(clip);
  ZevTimeStamp stamp = StartTimerZev();
  // G-buffers are freed before each read, so those present belong to the last frame read; bit n of
  // gbufferPresent marks channel n of 8.
  FreeGBufferArrayZev(&doc->gbuffers);
  doc->gbufferPresent = 0;
  int read = GetFrameZev(clip, frame, time, duration);
  // The needs are asked for doc->time, not t, and the buffers are sized to the target.
  if (uint32_t needs = Document_GBufferNeeds(doc, doc->time)) {
    GetGBuffersZev(clip, needs, &doc->gbuffers, time, duration, uintptr_t(ZEV_GBUFFER_WIDTH), uintptr_t(target->width),
                   uintptr_t(ZEV_GBUFFER_HEIGHT), uintptr_t(target->height), uintptr_t(TAG_DONE));
    for (int n = 0; n < 8; ++n)
      if (doc->gbuffers.channel[n]) doc->gbufferPresent |= 1u << n;
  }
  // loadAverageMs is the running mean, in milliseconds, of all timed loads.
  doc->loadTotalMs += ElapsedTimeZev(stamp);
  doc->loadCount += 1;
  doc->loadAverageMs = int32_t(doc->loadTotalMs / doc->loadCount);
  // f is recorded even when the read failed; Document_LoadFootageToWork undoes this for its retry.
  if (loaded) *loaded = f;
  if (perFrameIO) EndClipIOZev(clip);

  if (!direct) {
    // A failed resample leaves the background, but the result still follows the read.
    if (!Bitmap_ResampleFields(frame, target, clip->fieldMode)) fill(doc->packedBackground);
    FreeBitmapZev(frame);
  }
  return read ? 1 : 0;
}

// One bitmap's rows into two others of its shape, in contiguous row bands:
// each row is read once.
struct TwoCopiesJob {
  const ZevBitmap* from;
  ZevBitmap* to[2];
};

// k runs from 1 to n. With height 1080 and n = 4, k = 1 copies rows 0..269 and k = 4 copies rows
// 810..1079; the 64-bit height keeps h * k from overflowing.
int TwoCopiesWorker(int k, int n, void* context) {
  const auto* job = static_cast<const TwoCopiesJob*>(context);
  const int64_t h = job->from->height;
  // Each row is width times pixelStep bytes and is copied to both bitmaps before the next row is
  // read.
  const size_t rowLen = size_t(job->from->width) * size_t(job->from->pixelStep);
  for (int y = int(h * (k - 1) / n), end = int(h * k / n); y < end; ++y) {
    const uint8_t* row = ZevPixel(job->from, 0, y);
    for (ZevBitmap* to : job->to) std::memcpy(ZevPixel(to, 0, y), row, rowLen);
  }
  return 1;
}

// Fails on a null bitmap, missing pixel data, or any difference in width, height or pixelStep.
bool SameShape(const ZevBitmap* a, const ZevBitmap* b) {
  return a && b && a->data && b->data && a->width == b->width && a->height == b->height &&
         a->pixelStep == b->pixelStep;
}

// The owed footage frame into the footage bitmap, and with before, while
// the frame is the work bitmap, into the before-image as well, in one pass
// over the frame; true when the before-image got its copy.
bool SettleOwedFootage(Document* doc, ZevBitmap* before) {
  FrameBuffer* fb = doc->frameBuffer;
  const ZevBitmap* frame = g_owed.frame;
  // The slot is cleared before any check, so a debt is settled or given up exactly once.
  g_owed = OwedFootage{};
  // A frame that no longer matches the footage bitmap is not copied, and the footage bitmap keeps
  // what it held.
  if (!fb || !SameShape(frame, fb->footage)) return false;
  if (!before || frame != fb->work || !SameShape(frame, before)) {
    CopyBitmapZev(frame, nullptr, fb->footage, 0, 0);
    return false;
  }
  TwoCopiesJob job = {frame, {fb->footage, before}};
  // Traffic counts one read and two writes: 1920 x 1080 at pixelStep 4 is 24,883,200 bytes, which
  // gives 47 tasks.
  const int64_t bytes = int64_t(frame->width) * frame->pixelStep * frame->height * 3;
  // Half a megabyte of traffic a task; less than a megabyte is done here.
  const int64_t tasks = bytes >> 19;
  // The task count is capped at the height so that each task gets at least one row.
  if (tasks < 2 || frame->height < 2)
    TwoCopiesWorker(1, 1, &job);
  else
    MPForkZev(TwoCopiesWorker, &job, int(tasks < frame->height ? tasks : frame->height));
  return true;
}

}  // namespace

void Document_LoadFootageFrame(Document* doc, ZevBitmap* target, double t) {
  if (!doc || !target) return;
  // An owed frame is settled first. LoadFootage skips a read whose time is recorded as loaded, and
  // the frame for that time is still only in the work bitmap.
  if (g_owed.doc == doc && doc->frameBuffer && target == doc->frameBuffer->footage) SettleOwedFootage(doc, nullptr);
  LoadFootage(doc, target, t);
}

void Document_LoadFootageToWork(Document* doc, double t) {
  FrameBuffer* fb = doc ? doc->frameBuffer : nullptr;
  if (!fb || !fb->footage || !fb->work) return;
  // An earlier debt of this document is dropped without a copy.
  DropOwedFootage(doc);
  // A frame already in the footage bitmap, or one of another shape, takes
  // the copy.
  if (fb->loadedTime >= 0.0 || !SameShape(fb->footage, fb->work)) {
    // The frame is read into the footage bitmap and then copied to the work bitmap.
    LoadFootage(doc, fb->footage, t);
    CopyBitmapZev(fb->footage, nullptr, fb->work, 0, 0);
    return;
  }
  // The load statistics are saved so that a failed direct read can be taken back out of the
  // average.
  const int64_t total = doc->loadTotalMs;
  const int32_t count = doc->loadCount, average = doc->loadAverageMs;
  if (LoadFootage(doc, fb->work, t)) {
    // The footage bitmap now owes the frame held in the work bitmap.
    g_owed = OwedFootage{doc, fb->work};
    return;
  }
  // A read that failed part way leaves its rows over what the footage
  // bitmap held: it is made there again, as the one load of the frame.
  fb->loadedTime = -1.0;
  doc->loadTotalMs = total;
  doc->loadCount = count;
  doc->loadAverageMs = average;
  LoadFootage(doc, fb->footage, t);
  CopyBitmapZev(fb->footage, nullptr, fb->work, 0, 0);
}

// Returns 0 for null.
int Document_FootageOwed(const Document* doc) { return doc && g_owed.doc == doc ? 1 : 0; }

void Document_SettleFootage(Document* doc) {
  // Settles into the footage bitmap only; the before-image is left alone.
  if (Document_FootageOwed(doc)) SettleOwedFootage(doc, nullptr);
}

int Document_Close(Document* doc) {
  if (!doc) return 0;
  doc->flags &= ~DOC_MODIFIED;
  // The closed notification goes out while the record is still whole, and handlers then see no
  // current document.
  if (g_Engine.current == doc) {
    g_Engine.current = nullptr;
    Notify_Post(CHANGE_DOCUMENT_CLOSED);
    Notify_Dispatch();
  }
  // Notifications stay suspended while the objects, undo lists and record are freed.
  Notify_Suspend();
  ObjectList_FreeAll(&doc->objects);
  UndoList_FreeAll(doc);
  FreeDocumentRecord(doc);
  Notify_Resume();
  return 1;
}

int Document_MakeCurrent(Document* doc) {
  if (!doc) return 0;
  g_Engine.current = doc;
  return 1;
}

// The three ints are ignored.
int Document_SetCurrent(Document* doc, int, int, int) { return Document_MakeCurrent(doc); }

void Document_AddDirtyRect(ZevRect* rect) {
  Document* doc = g_Engine.current;
  if (!doc || !rect) return;
  // The rect is clipped to the document's bounds in place, which changes the caller's rect; a rect
  // wholly outside adds nothing.
  if (rect->Intersect(doc->bounds)) doc->frameDirty.Union(*rect);
}

void Document_AddDirtyLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  ZevRect r;
  r.SetRB(left, top, right, bottom);
  Document_AddDirtyRect(&r);
}

void Document_AddMaskDirtyRect(ZevRect* rect) {
  Document* doc = g_Engine.current;
  if (!doc || !rect) return;
  if (rect->Intersect(doc->bounds)) doc->maskDirty.Union(*rect);
}

void Document_AddMaskDirtyLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  ZevRect r;
  r.SetRB(left, top, right, bottom);
  Document_AddMaskDirtyRect(&r);
}

void Document_SetMaskDirtyAll() {
  // The whole document counts as mask-dirty.
  if (Document* doc = g_Engine.current) doc->maskDirty = doc->bounds;
}

void Document_ClearDirty() {
  Document* doc = g_Engine.current;
  if (!doc) return;
  // A width and height of 0 empty both rects; x and y are kept.
  doc->frameDirty.width = doc->frameDirty.height = 0;
  doc->maskDirty.width = doc->maskDirty.height = 0;
}

void StrokeBuffer_Clear(Document* doc) {
  if (!doc || !doc->strokeBuffer) return;
  // The fill is skipped when the buffer is already marked cleared. Document_EnsureBuffers and
  // Document_FreeWorkBuffers reset that mark.
  if (!doc->strokeCleared) FillBitmapZev(doc->strokeBuffer, 0);
  doc->strokeCleared = 1;
}

void PressureBuffer_Clear(Document* doc) {
  if (!doc || !doc->pressureBuffer) return;
  if (!doc->pressureCleared) FillBitmapZev(doc->pressureBuffer, 0);
  doc->pressureCleared = 1;
}

void Document_SaveBeforeImage() {
  Document* doc = g_Engine.current;
  if (!doc) return;
  // Copying now settles any owed before-image.
  doc->beforeOwed = 0;
  ZevBitmap* work = doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  // A footage bitmap owed the frame gets it in the same pass.
  const bool both = Document_FootageOwed(doc) && SettleOwedFootage(doc, doc->beforeImage);
  // When no frame is owed, or the single pass did not reach the before-image, the work bitmap is
  // copied directly.
  if (!both && work && doc->beforeImage) CopyBitmapZev(work, nullptr, doc->beforeImage, 0, 0);
  Document_SaveMaskBackup();
}

void Document_OweBeforeImage() {
  Document* doc = g_Engine.current;
  if (!doc) return;
  const ZevBitmap* work = doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  // With footage owed or the shapes differing, the copy happens now, so the owed frame can reach
  // the before-image in the same pass. Otherwise the copy waits for Document_SettleBeforeImage,
  // and the mask backup is saved at once either way.
  if (Document_FootageOwed(doc) || !SameShape(work, doc->beforeImage)) {
    Document_SaveBeforeImage();
    return;
  }
  doc->beforeOwed = 1;
  Document_SaveMaskBackup();
}

void Document_SettleBeforeImage(Document* doc) {
  if (!doc || !doc->beforeOwed) return;
  doc->beforeOwed = 0;
  ZevBitmap* work = doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  if (work && doc->beforeImage) CopyBitmapZev(work, nullptr, doc->beforeImage, 0, 0);
}

void Document_SaveMaskBackup() {
  Document* doc = g_Engine.current;
  if (!doc) return;
  // With no active mask or no backup bitmap, the backup is zeroed when it exists and marked
  // invalid.
  ZevBitmap* mask = doc->activeMask ? SelectionMask_Bitmap(doc->activeMask) : nullptr;
  if (mask && doc->maskBackup) {
    CopyBitmapZev(mask, nullptr, doc->maskBackup, 0, 0);
    doc->maskBackupValid = 1;
  } else {
    if (doc->maskBackup) FillBitmapZev(doc->maskBackup, 0);
    doc->maskBackupValid = 0;
  }
}

void Document_SaveBeforeImageDirty() { Document_SaveBeforeImageDirtyWithin(nullptr); }

void Document_SaveBeforeImageDirtyWithin(const ZevRect* within) {
  Document* doc = g_Engine.current;
  if (!doc) return;
  ZevBitmap* work = doc->frameBuffer ? doc->frameBuffer->work : nullptr;
  ZevRect frame = doc->frameDirty;
  // within narrows the frame-dirty rect, and no overlap copies nothing.
  if (within && !frame.Intersect(*within)) frame = ZevRect{};
  // An owed before-image already stands for the whole frame.
  if (work && doc->beforeImage && !doc->beforeOwed && frame.Intersect(doc->bounds))
    CopyBitmapZev(work, &frame, doc->beforeImage, frame.x, frame.y);
  ZevBitmap* mask = doc->activeMask ? SelectionMask_Bitmap(doc->activeMask) : nullptr;
  ZevRect maskRect = doc->maskDirty;
  // The mask's dirty rect is copied whatever within is.
  if (mask && doc->maskBackup && maskRect.Intersect(doc->bounds))
    CopyBitmapZev(mask, &maskRect, doc->maskBackup, maskRect.x, maskRect.y);
  // Valid whenever a mask is active, even if nothing was copied.
  doc->maskBackupValid = doc->activeMask != nullptr;
}

void Document_RefreshRect(Document*, ZevRect*) {}

void PaintContext_Init(PaintContext* context) {
  if (!context) return;
  std::memset(context, 0, sizeof *context);
  Document* doc = g_Engine.current;
  double fore[4], back[4];
  // Colours come from the paint state even when there is no current document.
  PaintState_Colors(fore, back);
  for (int i = 0; i < 4; ++i) {
    context->foreColor[i] = fore[i];
    context->backColor[i] = back[i];
  }
  context->paintSetting = 1;
  if (!doc) return;
  context->document = doc;
  context->clip = doc->clip;
  // The activity block is copied by value.
  context->activity = doc->activity;
  context->rootChannel = &doc->rootChannel;
  double t = doc->time;
  // Time truncates toward zero: 12.7 gives 12 and -0.5 gives 0; NaN or out-of-range times give 0.
  context->frame = t > -2147483648.0 && t < 2147483647.0 ? int32_t(t) : 0;
  context->width = doc->width;
  context->height = doc->height;
  // Points at the document's strokeBuffer field, not at the bitmap.
  context->documentTail = &doc->strokeBuffer;
  context->newObjectFirst = doc->newObjectFirst;
  context->newObjectLast = doc->newObjectLast;
}

namespace {
// A missing bitmap does not count as differing.
bool SizeDiffers(const ZevBitmap* bm, int32_t w, int32_t h) { return bm && (bm->width != w || bm->height != h); }
}  // namespace

int Document_EnsureBuffers(Document* doc, ZevBitmap* target) {
  FrameBuffer* fb = doc ? doc->frameBuffer : nullptr;
  if (!fb || !target) return 0;
  // Buffers kept from a render of another size go; those of this size stay.
  const int32_t tw = target->width, th = target->height;
  // If any buffer was kept at another size, all of them are freed.
  if (SizeDiffers(fb->footage, tw, th) || SizeDiffers(doc->beforeImage, tw, th) ||
      SizeDiffers(doc->maskBackup, tw, th) || SizeDiffers(doc->strokeBuffer, tw, th) ||
      SizeDiffers(doc->pressureBuffer, tw, th)) {
    fb->work = nullptr;  // not ours: the previous render's target
    Document_FreeWorkBuffers(doc);
  }
  fb->work = target;
  // The target's pixels are not a loaded frame, so the next load reads again.
  fb->loadedTime = -1.0;
  int32_t w = target->width, h = target->height;
  // The footage bitmap is made only for a clip with a module. Any allocation failure returns 0 and
  // keeps the buffers already made.
  if (doc->clip && doc->clip->module && !fb->footage && !(fb->footage = AllocBitmapZev(w, h, 32))) return 0;
  if (!doc->beforeImage && !(doc->beforeImage = AllocBitmapZev(w, h, 32))) return 0;
  if (!doc->strokeBuffer) {
    // A new 8-bit stroke buffer is marked uncleared so that StrokeBuffer_Clear fills it.
    if (!(doc->strokeBuffer = AllocBitmapZev(w, h, 8))) return 0;
    doc->strokeCleared = 0;
  }
  // The pressure buffer is made only when a tablet is available; the mask backup is not made here.
  if (TabletAvailableZev() && !doc->pressureBuffer && !(doc->pressureBuffer = AllocBitmapZev(w, h, 8))) return 0;
  return 1;
}

void Document_FreeWorkBuffers(Document* doc) {
  if (!doc) return;
  // An owed frame is dropped rather than settled, since the footage bitmap is being freed.
  DropOwedFootage(doc);
  Mask_FreeAll(doc);
  if (FrameBuffer* fb = doc->frameBuffer) {
    FreeBitmapZev(fb->work);
    FreeBitmapZev(fb->footage);
    fb->work = fb->footage = nullptr;
    fb->loadedTime = -1.0;
  }
  FreeBitmapZev(doc->beforeImage);
  FreeBitmapZev(doc->maskBackup);
  FreeBitmapZev(doc->strokeBuffer);
  FreeBitmapZev(doc->pressureBuffer);
  doc->beforeImage = doc->maskBackup = doc->strokeBuffer = doc->pressureBuffer = nullptr;
  // The cleared marks are reset so that new buffers are filled before use.
  doc->strokeCleared = doc->pressureCleared = 0;
  CloneSource_FreeCache();
  RenderDriver_FreeLayers();
}

void Document_EndRender(Document* doc) {
  if (!doc) return;
  DropOwedFootage(doc);  // the caller's pixels go: the footage bitmap holds no frame
  doc->beforeOwed = 0;   // and the before-image is owed nothing
  Mask_FreeAll(doc);
  if (FrameBuffer* fb = doc->frameBuffer) {
    // The render target is released without being freed; the footage, before-image, stroke and
    // pressure bitmaps stay for the next render of the same size.
    fb->work = nullptr;
    fb->loadedTime = -1.0;
  }
  CloneSource_FreeCache();
}
