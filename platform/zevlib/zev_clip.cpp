/*
 * Opens footage files through format modules, reads and writes their frames, and keeps painted
 * frames in temporary files. OpenClipZev picks a module, trying those whose MatchFile accepts the
 * extension first and then every module, and FinishOpen fills in the counts, rates and background.
 * Later reads call EnsureOpen, which reopens through the module when moduleState is 0, as in a
 * clone. For sequences, WithFrameFile points fileName at each frame's numbered file around every
 * module call. Painted frames are found through the clip's frameMap and stored in one process-wide
 * folder held in g_tempFolder, with files named from a per-clip serial.
 */
#include "zev_clip.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "format_module.h"
#include "zev_file.h"
#include "zev_init.h"
#include "zev_memory.h"
#include "zev_strings.h"

namespace {

// Caps both the backward scan in SetupSequence and the forward count in CountSequenceFrames, so
// each scan makes at most this many stat calls.
constexpr int32_t kMaxSequenceFrames = 1000000;
// Rate used when the module reports none, a non-positive rate or a non-finite one.
constexpr double kDefaultRate = 30.0;

// Allocated with AllocMemoryZev, so FreeMemoryZev frees it; a null input gives null.
char* CopyString(const char* s) {
  if (!s) return nullptr;
  size_t len = std::strlen(s);
  char* copy = static_cast<char*>(AllocMemoryZev(len + 1, 0));
  if (copy) std::memcpy(copy, s, len + 1);
  return copy;
}

// With no environment the error is dropped.
void SetError(int32_t error) {
  if (ZevEnvironment* env = GetEnvironmentZev()) env->error = error;
}

// Only regular files count; directories and missing paths give false.
bool IsFile(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The pattern comes from spec (the opened file) when present; e.g. sequenceFirst 7 and frame 3
// give number 10 unless the sequence table has entry 3. An empty string when
// SequenceNumber_to_Name fails.
std::string NumberedName(const ZevClip* clip, int32_t frame) {
  const char* path = clip->spec ? clip->spec->path : clip->fileName;
  int32_t number = clip->sequenceFirst + frame;
  if (clip->sequenceTable && frame >= 0 && frame < clip->sequenceTableCount) number = clip->sequenceTable[frame];
  char name[4200];
  return SequenceNumber_to_Name(path, number, name, sizeof name) ? std::string(name) : std::string();
}

// Runs fn with the clip's file name pointing at the file of the frame when
// the clip is a sequence; the module reads and writes clip->fileName.
template <typename Fn>
int WithFrameFile(ZevClip* clip, int32_t frame, Fn fn) {
  // A sequence's module sees frame 0, since each numbered file holds one frame.
  if (!(clip->flags & ZEV_CLIP_SEQUENCE)) return fn(frame);
  // The copy lives in sequenceName until the next call or FreeClipZev, so the name stays valid
  // after fn; 0 only when the copy cannot be allocated.
  char* name = CopyString(NumberedName(clip, frame).c_str());
  if (!name) return 0;
  FreeMemoryZev(clip->sequenceName);
  clip->sequenceName = name;
  char* saved = clip->fileName;
  clip->fileName = name;
  int result = fn(0);
  // fileName is restored, so the clip's own file name survives every frame call.
  clip->fileName = saved;
  return result;
}

// The sequence is the run of consecutively numbered files that holds the
// named one, whichever of its frames names it.
void SetupSequence(ZevClip* clip) {
  // A name without a number leaves the clip a single file without the sequence flag.
  if (!SequenceNumberOfNameZev(clip->fileName, &clip->sequenceFirst, nullptr)) return;
  clip->flags |= ZEV_CLIP_SEQUENCE;
  // Steps down while the next lower number exists; e.g. opening number 5 with 3 and 4 present but
  // not 2 leaves sequenceFirst 3.
  for (int32_t steps = 0; steps < kMaxSequenceFrames && clip->sequenceFirst > 0; ++steps) {
    --clip->sequenceFirst;
    if (!IsFile(NumberedName(clip, 0).c_str())) {
      // Undoes the step that found no file.
      ++clip->sequenceFirst;
      break;
    }
  }
}

// Counts up from frame 0 and stops at the first missing number, so a gap ends the sequence.
int32_t CountSequenceFrames(const ZevClip* clip) {
  int32_t count = 0;
  while (count < kMaxSequenceFrames && IsFile(NumberedName(clip, count).c_str())) ++count;
  return count;
}

// Success needs both a nonzero answer and a set moduleState; otherwise both are reset, so the next
// module starts clean and FreeClipZev calls no Close.
bool TryModule(ZevClip* clip, FormatModuleDesc* desc) {
  clip->module = desc;
  clip->moduleState = 0;
  if (desc->Open(clip) && clip->moduleState) return true;
  clip->module = nullptr;
  clip->moduleState = 0;
  return false;
}

void FinishOpen(ZevClip* clip) {
  // A sequence's count of files replaces the module's; the count is at least 1.
  clip->frameCount = clip->ownFrameCount > 0 ? clip->ownFrameCount : 1;
  if (clip->flags & ZEV_CLIP_SEQUENCE) {
    int32_t frames = CountSequenceFrames(clip);
    clip->frameCount = clip->ownFrameCount = frames > 0 ? frames : 1;
  }
  // The !(x > 0) form also rejects NaN.
  if (!(clip->ownRate > 0) || !std::isfinite(clip->ownRate)) clip->ownRate = kDefaultRate;
  clip->frameRate = clip->thirdRate = clip->ownRate;
  if (!(clip->pixelAspect > 0) || !std::isfinite(clip->pixelAspect)) clip->pixelAspect = 1.0;
  // E.g. 0x00FF8000 gives red 1.0, green 128/255, blue 0, alpha 1.
  uint32_t bg = clip->packedBackground;
  clip->background[0] = ((bg >> 16) & 0xFF) / 255.0;
  clip->background[1] = ((bg >> 8) & 0xFF) / 255.0;
  clip->background[2] = (bg & 0xFF) / 255.0;
  clip->background[3] = 1.0;
}

// Reopens only when a module is set but moduleState is 0; for a sequence the module opens frame
// 0's file.
bool EnsureOpen(ZevClip* clip) {
  if (!clip->module) return false;
  if (clip->moduleState) return true;
  return WithFrameFile(clip, 0, [&](int32_t) { return clip->module->Open(clip); }) && clip->moduleState;
}

// E.g. value 90 at rate 30 on a 24 fps clip gives 72; the millionth keeps 71.9999999 from flooring
// to 71. NaN or results outside int32 give -1.
int32_t FrameOfTime(const ZevClip* clip, ZevClipTime time) {
  double frame = time.value;
  if (time.rate > 0 && clip->frameRate > 0) frame = time.value / time.rate * clip->frameRate;
  frame = std::floor(frame + 1e-6);
  if (!(frame >= -2147483648.0 && frame <= 2147483647.0)) return -1;
  return int32_t(frame);
}

// Reads pairs up to TAG_DONE; unknown tags are skipped and a later tag overrides an earlier one.
void ReadSizeTags(va_list args, int32_t* width, int32_t* height) {
  for (;;) {
    uintptr_t tag = va_arg(args, uintptr_t);
    if (tag == TAG_DONE) break;
    uintptr_t value = va_arg(args, uintptr_t);
    if (tag == ZEV_GBUFFER_WIDTH || tag == ZEV_CLIP_OUTPUT_WIDTH) *width = int32_t(value);
    if (tag == ZEV_GBUFFER_HEIGHT || tag == ZEV_CLIP_OUTPUT_HEIGHT) *height = int32_t(value);
  }
}

// Empty until a painted-frame name is first needed, and again after RemoveTempFolderZev; the
// serial counter gives each clip its own file prefix.
std::string g_tempFolder;
int32_t g_nextTempSerial = 0;

bool EnsureTempFolder() {
  if (!g_tempFolder.empty()) return true;
  // TMPDIR is used only when it is an absolute path.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/velmora-XXXXXX";
  std::string buf = pattern;
  // mkdtemp replaces the X's in buf in place.
  if (!mkdtemp(&buf[0])) return false;  // made with mode 0700
  g_tempFolder = buf;
  return true;
}

// Where clip frame f comes from: a footage frame (*painted false) or a
// painted frame id (*painted true); false when the map does not reach f.
bool MapFrame(const ZevClip* clip, int32_t f, int32_t* source, bool* painted) {
  // first is the clip frame where the current pair begins; 64 bits keep the sum of lengths from
  // overflowing.
  int64_t first = 0;
  for (int32_t i = 0; i < clip->frameMapCount; ++i) {
    int64_t start = clip->frameMap[2 * i], length = clip->frameMap[2 * i + 1];
    // Pairs with no positive length map no frames.
    if (length < 1) continue;
    if (f < first + length) {
      int64_t k = f - first;
      // E.g. map {10,5},{-1,3}: f 2 gives footage 12; f 6 gives k 1 and painted id -2.
      int64_t id = start >= 0 ? start + k : start - k;
      if (id < INT32_MIN || id > INT32_MAX) return false;
      *source = int32_t(id);
      *painted = start < 0;
      return true;
    }
    first += length;
  }
  return false;
}

// Reads a painted frame (the clip's size, four bytes a pixel, rows top first).
int ReadPaintedFrame(ZevClip* clip, int32_t id, ZevBitmap* bitmap) {
  // Painted files hold raw rows with no header, at the clip's size.
  const char* name = Make_TempName(clip, id, 0);
  ZevFileInfo* file = name ? OpenFileZev(name, ZEV_READ) : nullptr;
  if (!file) return 0;
  ZevBitmap* target = bitmap;
  // The caller's bitmap is filled directly only when it matches the clip's size and has four bytes
  // a pixel; otherwise a temporary is filled and scaled.
  if (bitmap->width != clip->width || bitmap->height != clip->height || bitmap->pixelStep != 4)
    target = AllocBitmapZev(clip->width, clip->height, 32);
  int ok = target != nullptr;
  // Row by row, because rowBytes and firstOffset may leave gaps between rows.
  for (int y = 0; ok && y < clip->height; ++y) ok = ReadFileZev(file, ZevPixel(target, 0, y), int64_t(clip->width) * 4);
  CloseFileZev(file);
  if (target && target != bitmap) {
    if (ok) ok = ScaleBitmapZev(target, bitmap);
    FreeBitmapZev(target);
  }
  return ok;
}

}  // namespace

// The thread_local string keeps the pointer valid until this thread's next call. E.g. serial 3 and
// id -2 give c3_m2.frame; negating in 64 bits handles INT32_MIN. The third argument is ignored.
const char* Make_TempName(ZevClip* clip, int32_t frameId, int32_t) {
  static thread_local std::string name;
  if (!clip || !EnsureTempFolder()) return nullptr;
  if (!clip->tempSerial) clip->tempSerial = ++g_nextTempSerial;
  name = g_tempFolder + "/c" + std::to_string(clip->tempSerial) + "_" +
         (frameId < 0 ? "m" + std::to_string(-int64_t(frameId)) : std::to_string(frameId)) + ".frame";
  return name.c_str();
}

// The flag makes OpenClipZev fail with ZEV_ERR_DAMAGED when no module takes the file.
void ReportDamagedClipZev(ZevClip* clip, const char* why) {
  if (!clip) return;
  clip->flags |= ZEV_CLIP_DAMAGED;
  HdcMessageRun("%s: damaged: %s", clip->fileName ? clip->fileName : "(no name)", why ? why : "");
  NoteRefusalZev("%s is damaged: %s", clip->fileName ? clip->fileName : "the file", why ? why : "");
}

void RemovePaintedFramesZev(ZevClip* clip) {
  // Without a serial no name was ever made, so there is nothing to remove.
  if (!clip || !clip->tempSerial || !clip->frameMap) return;
  for (int32_t i = 0; i < clip->frameMapCount; ++i) {
    int32_t start = clip->frameMap[2 * i], length = clip->frameMap[2 * i + 1];
    if (start >= 0) continue;
    // Walks ids start, start - 1, ... and stops before going below INT32_MIN.
    for (int32_t k = 0; k < length && int64_t(start) - k >= INT32_MIN; ++k)
      if (const char* name = Make_TempName(clip, start - k, 0)) unlink(name);
  }
}

void RemoveTempFolderZev() {
  if (g_tempFolder.empty()) return;
  // Entries whose names start with '.' are skipped, which covers . and ..; the stored folder name
  // is cleared even if rmdir fails.
  if (DIR* dir = opendir(g_tempFolder.c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') unlink((g_tempFolder + "/" + e->d_name).c_str());
    closedir(dir);
  }
  rmdir(g_tempFolder.c_str());
  g_tempFolder.clear();
}

// Only the last path component counts, so a dot in a folder name gives 0; e.g. x.JP gives
// 0x6A700000.
uint32_t ExtensionCodeOfNameZev(const char* name) {
  if (!name) return 0;
  const char* base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  const char* dot = std::strrchr(base, '.');
  if (!dot) return 0;
  size_t len = std::strlen(dot + 1);
  if (len < 1 || len > 3) return 0;
  uint32_t code = 0;
  for (size_t i = 0; i < 3; ++i) {
    unsigned char c = i < len ? static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(dot[1 + i]))) : 0;
    code |= uint32_t(c) << (24 - 8 * i);
  }
  return code;
}

// MEMF_CLEAR zeroes every other field.
ZevClip* NewClipZev() {
  auto* clip = static_cast<ZevClip*>(AllocMemoryZev(sizeof(ZevClip), MEMF_CLEAR));
  if (clip) clip->pixelAspect = 1.0;
  return clip;
}

ZevClip* OpenClipZev(const ZevFileSpec* spec, uint32_t flags) {
  ZevEnvironment* env = GetEnvironmentZev();
  if (!env) return nullptr;
  // Clears earlier refusal notes, so only this open's reasons remain.
  ClearRefusalZev();
  if (!spec || !IsFile(spec->path)) {
    if (spec && spec->path) NoteNotAFileZev(spec->path);
    SetError(ZEV_ERR_NOT_FOUND);
    return nullptr;
  }
  ZevClip* clip = NewClipZev();
  if (clip) {
    clip->fileName = CopyString(spec->path);
    clip->spec = CopyFileSpecZev(spec);
  }
  if (!clip || !clip->fileName || !clip->spec) {
    FreeClipZev(clip);
    SetError(ZEV_ERR_MEMORY);
    return nullptr;
  }
  // Runs before the module search, so sequenceFirst is known before any Open.
  if (flags & ZEV_OPEN_SEQUENCE) SetupSequence(clip);

  uint32_t ext = ExtensionCodeOfNameZev(spec->path);
  bool matched = false, opened = false;
  // The list ends at the node whose succ is null; this pass asks only extension matches and stops
  // at the first that opens.
  for (Node* n = env->formatModules.head; n->succ && !opened; n = n->succ) {
    auto* desc = reinterpret_cast<FormatModuleDesc*>(n);
    if (!desc->MatchFile(desc, 0, 0, 0, ext)) continue;
    matched = true;
    opened = TryModule(clip, desc);
  }
  // Runs only when no module matched the extension; a matching module that refused blocks this
  // pass.
  for (Node* n = env->formatModules.head; !matched && n->succ && !opened; n = n->succ)
    opened = TryModule(clip, reinterpret_cast<FormatModuleDesc*>(n));
  if (!opened) {
    // A file the process may not read is refused by every module alike.
    int fd = open(spec->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // The descriptor serves only to obtain errno for the note and is closed at once.
    if (fd < 0)
      NoteRefusalZev("%s: %s", spec->path, std::strerror(errno));
    else
      close(fd);
    // Damage takes precedence, then a refusing match, then an unknown format.
    int32_t error = (clip->flags & ZEV_CLIP_DAMAGED) ? ZEV_ERR_DAMAGED
                    : matched                        ? ZEV_ERR_REFUSED
                                                     : ZEV_ERR_UNKNOWN_FORMAT;
    FreeClipZev(clip);
    SetError(error);
    return nullptr;
  }
  // A damage report from a module that refused earlier no longer applies.
  clip->flags &= ~uint32_t(ZEV_CLIP_DAMAGED);  // another module took it
  FinishOpen(clip);
  SetError(ZEV_ERR_NONE);
  return clip;
}

int ClipFrameFileZev(const ZevClip* clip, int32_t frame, char* out, int outSize) {
  if (!clip || !out || outSize < 1) return 0;
  std::string name = (clip->flags & ZEV_CLIP_SEQUENCE) ? NumberedName(clip, frame)
                     : clip->spec && clip->spec->path ? clip->spec->path
                     : clip->fileName               ? clip->fileName
                                                    : "";
  // Also 0 when the name and its terminating zero do not fit.
  if (name.empty() || name.size() >= size_t(outSize)) return 0;
  std::memcpy(out, name.c_str(), name.size() + 1);
  return 1;
}

// The file need not exist; no Open is run, so moduleState stays 0.
ZevClip* CreateClipZev(const char* path, FormatModuleDesc* module) {
  if (!path || !module) return nullptr;
  ZevClip* clip = NewClipZev();
  if (!clip) return nullptr;
  clip->module = module;
  clip->depth = 32;
  clip->fileName = CopyString(path);
  clip->spec = MakeFileSpecZev(path);
  if (!clip->fileName || !clip->spec) {
    FreeClipZev(clip);
    return nullptr;
  }
  return clip;
}

ZevClip* CloneClipZev(const ZevClip* clip) {
  if (!clip) return nullptr;
  ZevClip* copy = NewClipZev();
  if (!copy) return nullptr;
  *copy = *clip;
  copy->moduleState = 0;
  copy->openMode = 0;
  copy->flags &= ~ZEV_CLIP_INPUT_OPEN;
  copy->options = nullptr;
  copy->fileName = nullptr;
  copy->spec = nullptr;
  copy->sequenceTable = nullptr;
  copy->sequenceName = nullptr;
  copy->frameMap = nullptr;
  copy->frameMapCount = copy->frameMapCount2 = 0;
  // A serial of 0 gives the copy its own painted-file names when it needs them.
  copy->highestPainted = 0;
  copy->tempSerial = 0;
  bool ok = true;
  if (clip->fileName) ok &= (copy->fileName = CopyString(clip->fileName)) != nullptr;
  if (clip->spec) ok &= (copy->spec = CopyFileSpecZev(clip->spec)) != nullptr;
  if (clip->options) ok &= SetClipOptionBytesZev(copy, clip->options->data, clip->options->size) != 0;
  if (clip->sequenceTable && clip->sequenceTableCount > 0) {
    size_t bytes = size_t(clip->sequenceTableCount) * sizeof(int32_t);
    copy->sequenceTable = static_cast<int32_t*>(AllocMemoryZev(bytes, 0));
    if (copy->sequenceTable) std::memcpy(copy->sequenceTable, clip->sequenceTable, bytes);
    ok &= copy->sequenceTable != nullptr;
  }
  if (!ok) {
    // Clearing module keeps FreeClipZev from calling into the module for the half-built copy.
    copy->module = nullptr;
    FreeClipZev(copy);
    return nullptr;
  }
  return copy;
}

void FreeClipZev(ZevClip* clip) {
  if (!clip) return;
  // Close runs only for a clip the module opened or is writing.
  if (clip->module && clip->module->Close && (clip->moduleState || (clip->openMode & ZEV_CLIP_WRITING)))
    clip->module->Close(clip);
  FreeMemoryZev(clip->options);
  FreeMemoryZev(clip->fileName);
  FreeFileSpecZev(clip->spec);
  FreeMemoryZev(clip->sequenceTable);
  FreeMemoryZev(clip->sequenceName);
  // Needs the frame map and serial, so it runs before frameMap is freed.
  RemovePaintedFramesZev(clip);
  FreeMemoryZev(clip->frameMap);
  FreeMemoryZev(clip);
}

// Only the output width and height tags are read; the answer is 1 even when none are given.
int SetClipOptionsZev(ZevClip* clip, ...) {
  if (!clip) return 0;
  va_list args;
  va_start(args, clip);
  ReadSizeTags(args, &clip->outputWidth, &clip->outputHeight);
  va_end(args);
  return 1;
}

int SetClipOptionBytesZev(ZevClip* clip, const void* data, int32_t size) {
  if (!clip || size < 0) return 0;
  // At least four payload bytes are allocated; data points into the same block, so one free
  // releases everything.
  size_t total = offsetof(FormatModuleOptions, bytes) + size_t(size < 4 ? 4 : size);
  auto* block = static_cast<FormatModuleOptions*>(AllocMemoryZev(total, MEMF_CLEAR));
  if (!block) return 0;
  block->data = block->bytes;
  block->size = size;
  if (data && size) std::memcpy(block->bytes, data, size_t(size));
  FreeMemoryZev(clip->options);
  clip->options = block;
  return 1;
}

int BeginClipIOZev(ZevClip* clip) {
  if (!clip || !EnsureOpen(clip)) return 0;
  // Set only after the module opened.
  clip->flags |= ZEV_CLIP_INPUT_OPEN;
  return 1;
}

int EndClipIOZev(ZevClip* clip) {
  if (!clip) return 0;
  // The module stays open; only the flag changes.
  clip->flags &= ~ZEV_CLIP_INPUT_OPEN;
  return 1;
}

int32_t ClipFrameOfTimeZev(const ZevClip* clip, ZevClipTime time) { return clip ? FrameOfTime(clip, time) : -1; }

// The duration is unused. The range check uses the clip's frame count; a mapped footage frame is
// not checked again.
int GetFrameZev(ZevClip* clip, ZevBitmap* bitmap, ZevClipTime time, ZevClipTime) {
  if (!clip || !bitmap) return 0;
  int32_t frame = FrameOfTime(clip, time);
  if (frame < 0 || frame >= (clip->frameCount > 0 ? clip->frameCount : 1)) return 0;
  if (clip->frameMapCount > 0 && clip->frameMap) {
    bool painted = false;
    if (!MapFrame(clip, frame, &frame, &painted)) return 0;
    if (painted) return ReadPaintedFrame(clip, frame, bitmap);
  }
  // The module's Open must have set a size of at least 1 by 1.
  if (!EnsureOpen(clip) || clip->width < 1 || clip->height < 1) return 0;
  return WithFrameFile(clip, frame, [&](int32_t moduleFrame) {
    if (bitmap->width == clip->width && bitmap->height == clip->height)
      return clip->module->ReadFrame(clip, bitmap, moduleFrame, nullptr);
    // ScaleBitmapZev fails when the caller's bitmap is not four bytes a pixel.
    ZevBitmap* temp = AllocBitmapZev(clip->width, clip->height, 32);
    if (!temp) return 0;
    int ok = clip->module->ReadFrame(clip, temp, moduleFrame, nullptr);
    if (ok) ok = ScaleBitmapZev(temp, bitmap);
    FreeBitmapZev(temp);
    return ok;
  });
}

int GetGBuffersZev(ZevClip* clip, uint32_t channels, ZevGBufferArray* array, ZevClipTime time, ZevClipTime duration,
                   ...) {
  int32_t width = 0, height = 0;
  va_list args;
  va_start(args, duration);
  ReadSizeTags(args, &width, &height);
  va_end(args);
  // Without ReadGBuffers in the module the call answers 0.
  if (!clip || !array || !EnsureOpen(clip) || !clip->module->ReadGBuffers) return 0;
  int32_t frame = FrameOfTime(clip, time);
  if (frame < 0 || frame >= (clip->frameCount > 0 ? clip->frameCount : 1)) return 0;
  int ok = WithFrameFile(clip, frame, [&](int32_t moduleFrame) {
    return clip->module->ReadGBuffers(clip, moduleFrame, channels, array);
  });
  // Scaling happens only when both a width and a height were given.
  if (!ok || width < 1 || height < 1) return ok;
  // Slots are taken by reference so each can be replaced or cleared.
  for (ZevGBuffer*& gb : array->channel) {
    if (!gb || (gb->width == width && gb->height == height)) continue;
    ZevGBuffer* scaled = AllocGBufferZev(width, height, gb->format);
    if (!scaled) {
      // A channel left at the file's size would be read at the caller's
      // size: drop it instead.
      FreeGBufferZev(gb);
      gb = nullptr;
      ok = 0;
      continue;
    }
    ScaleGBufferZev(gb, scaled);
    FreeGBufferZev(gb);
    gb = scaled;
  }
  return ok;
}

int BeginClipWriteZev(ZevClip* clip) {
  if (!clip || !clip->module) return 0;
  // Set before BeginWrite and cleared when it fails; a module without BeginWrite is accepted.
  clip->openMode |= ZEV_CLIP_WRITING;
  if (clip->module->BeginWrite && !clip->module->BeginWrite(clip)) {
    clip->openMode &= ~ZEV_CLIP_WRITING;
    return 0;
  }
  return 1;
}

int WriteClipFrameZev(ZevClip* clip, ZevBitmap* source, int32_t frame) {
  if (!clip || !source || !clip->module || !clip->module->WriteFrame || !(clip->openMode & ZEV_CLIP_WRITING)) return 0;
  // The clip's size follows each frame written.
  clip->width = source->width;
  clip->height = source->height;
  // The module receives the real frame number, and for a sequence also the frame's file name.
  return WithFrameFile(clip, frame, [&](int32_t) { return clip->module->WriteFrame(clip, source, frame, nullptr); });
}

int EndClipWriteZev(ZevClip* clip) {
  if (!clip || !(clip->openMode & ZEV_CLIP_WRITING)) return 0;
  if (clip->module && clip->module->Close) clip->module->Close(clip);
  clip->openMode &= ~ZEV_CLIP_WRITING;
  clip->moduleState = 0;
  // Close cannot answer: a module that writes its file then and fails
  // removes it, so a single-file clip without its file has failed.
  int error = errno;  // the module's reason, for the caller
  // Sequences always count as written.
  bool written = (clip->flags & ZEV_CLIP_SEQUENCE) || IsFile(clip->fileName);
  errno = error;
  return written ? 1 : 0;
}

int Interpret_Alpha(const ZevClip* clip, const ZevBitmap* source, ZevBitmap* dest, const ZevRect* area) {
  if (!clip || !source || !dest) return 0;
  ZevRect r = area ? *area : ZevRect{0, 0, source->width, source->height};
  // Source and destination use the same coordinates; CopyBitmapZev clips to both.
  if (!CopyBitmapZev(source, &r, dest, r.x, r.y)) return 0;
  // Mode 2 keeps the source alpha; a destination without four bytes a pixel has no alpha byte.
  if (clip->alphaMode == 2 || dest->pixelStep != 4) return 1;
  // r is limited to dest, matching the clipped copy; with no overlap nothing changes.
  if (!r.Intersect(ZevRect{0, 0, dest->width, dest->height})) return 1;
  for (int y = r.y; y < r.y + r.height; ++y) {
    uint8_t* p = ZevPixel(dest, r.x, y);
    // Byte 0 of each pixel is alpha in the A, R, G, B memory order.
    for (int x = 0; x < r.width; ++x, p += 4) p[0] = 255;
  }
  return 1;
}
