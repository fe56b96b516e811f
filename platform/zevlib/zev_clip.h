// Footage clips: images, numbered image sequences and animations opened
// through the format modules.
//
// Opening: the module whose extension matches the file name is asked first
// (Open); when none matches by extension, every module is asked in list
// order. A clip opened as a sequence (ZEV_OPEN_SEQUENCE) reads the last run
// of digits in its file name as a frame number; the sequence is the run of
// consecutively numbered files that exist around it, from the lowest (frame
// 0) up; a file name without digits is a single frame. Frame f of such a
// clip is the file numbered first + f (or its sequence table's entry f) with
// the same number of digits (at least as many as the name had).
//
// Errors left in the environment: 3 file not found, 14 no module knows the
// file, 16 a module that matched refused it, 2 out of memory.
#pragma once
#include "zev_bitmap.h"
#include "zev_filespec.h"
#include "zev_gbuffer.h"
#include "zev_layout.h"
#include "zev_tags.h"

struct FormatModuleDesc;
struct FormatModuleOptions;

enum : uint32_t {
  ZEV_OPEN_SEQUENCE = 0x2000,  // the file is one frame of a numbered sequence
  ZEV_OPEN_QUIET = 0x0001,     // while a project loads: report nothing
};

enum ZevClipError : int32_t {
  ZEV_ERR_NONE = 0,
  ZEV_ERR_MEMORY = 2,
  ZEV_ERR_NOT_FOUND = 3,
  ZEV_ERR_UNKNOWN_FORMAT = 14,
  ZEV_ERR_REFUSED = 16,
  ZEV_ERR_DAMAGED = 17,  // the module found the file damaged (ReportDamagedClipZev)
};

enum : uint32_t {
  ZEV_CLIP_SEQUENCE = 1,   // frames are separate numbered files
  ZEV_CLIP_INPUT_OPEN = 2, // between BeginClipIOZev and EndClipIOZev
  ZEV_CLIP_DAMAGED = 4,    // a module reported the file damaged
};

enum : int32_t {
  ZEV_CLIP_WRITING = 1,  // openMode bit 0: the clip is open for writing
};

// Tags of SetClipOptionsZev and GetGBuffersZev.
enum : Tag {
  ZEV_CLIP_OUTPUT_WIDTH = 0x1008,
  ZEV_CLIP_OUTPUT_HEIGHT = 0x1009,
  ZEV_GBUFFER_WIDTH = 0x3001,
  ZEV_GBUFFER_HEIGHT = 0x3002,
};

struct ZevClip {
  FormatModuleDesc* module;
  FormatModuleOptions* options;  // owned by the clip
  uintptr_t moduleState;         // 0 until the module's Open succeeded
  char* fileName;                // owned; the file to read or create
  ZevFileSpec* spec;             // owned; the clip's file (frame 0 of a sequence)
  int32_t width;
  int32_t height;
  int32_t depth;
  int32_t frameCount;            // the clip's count, as the engine uses it
  int32_t ownFrameCount;         // the count the module reported
  double frameRate;              // the clip's rate, as the engine uses it
  double ownRate;                // the rate the module reported
  double thirdRate;
  int32_t fieldMode;
  int32_t carried[3];            // project settings kept for the clip, not interpreted
  int32_t openMode;              // ZEV_CLIP_WRITING
  uint32_t creator;              // 0: the module's FileCreator
  int32_t outputWidth;
  int32_t outputHeight;
  int32_t carried2[2];
  int32_t alphaMode;             // 2: frames carry alpha
  int32_t secondAlpha;
  double background[4];          // red, green, blue, alpha 0..1
  int32_t sequenceFirst;         // number of frame 0 of a sequence
  uint32_t flags;                // ZEV_CLIP_*
  int32_t carried3[2];
  double pixelAspect;            // width of a pixel over its height
  uint32_t packedBackground;     // 0x00RRGGBB
  uint32_t gbufferChannels;      // GBufferChannels present in the file
  // ZevLib's own fields.
  int32_t* sequenceTable;        // owned: explicit frame numbers, or null
  int32_t sequenceTableCount;
  char* sequenceName;            // owned: file name of the frame being read or written
  // Painted frames: {start, length} pairs mapping the clip's frames in
  // order. A pair with start >= 0 maps footage frames start, start + 1, ...;
  // a negative start names painted frames start, start - 1, ... kept in
  // temporary files (Make_TempName) that go when the clip is freed.
  int32_t frameMapCount;
  int32_t frameMapCount2;
  int32_t* frameMap;             // owned: frameMapCount pairs
  int32_t highestPainted;
  int32_t tempSerial;            // names this clip's painted-frame files (0: none yet)
};
ZEV_LAYOUT(ZevClip, options, 0x04, 0x08);
ZEV_LAYOUT(ZevClip, moduleState, 0x08, 0x10);
ZEV_LAYOUT(ZevClip, fileName, 0x0C, 0x18);
ZEV_LAYOUT(ZevClip, width, 0x14, 0x28);
ZEV_LAYOUT(ZevClip, depth, 0x1C, 0x30);
ZEV_LAYOUT(ZevClip, frameCount, 0x20, 0x34);
ZEV_LAYOUT(ZevClip, ownFrameCount, 0x24, 0x38);
ZEV_LAYOUT(ZevClip, frameRate, 0x28, 0x40);
ZEV_LAYOUT(ZevClip, ownRate, 0x30, 0x48);
ZEV_LAYOUT(ZevClip, openMode, 0x50, 0x68);
ZEV_LAYOUT(ZevClip, creator, 0x54, 0x6C);
ZEV_LAYOUT(ZevClip, alphaMode, 0x68, 0x80);
ZEV_LAYOUT(ZevClip, pixelAspect, 0xA0, 0xB8);
ZEV_LAYOUT(ZevClip, packedBackground, 0xA8, 0xC0);
ZEV_LAYOUT(ZevClip, gbufferChannels, 0xAC, 0xC4);

// A time on a clip: value / rate seconds.
struct ZevClipTime {
  double value;
  double rate;
};

// A blank clip: no module, frame rate 0, pixel aspect 1.0.
ZevClip* NewClipZev();
// Opens a file (or the first frame of a sequence) through a format module.
// Null on failure, with the reason in the environment's error field.
ZevClip* OpenClipZev(const ZevFileSpec* spec, uint32_t flags);
// A clip for writing to path through the module (the module's options block
// is not made: BeginClipWriteZev asks the module for it).
ZevClip* CreateClipZev(const char* path, FormatModuleDesc* module);
// A copy with its own file name, spec, options block and sequence table;
// the copy has not been opened (module state 0) and carries no painted
// frames (they stay the original's).
ZevClip* CloneClipZev(const ZevClip* clip);
// Closes the clip through its module (Close) and frees it.
void FreeClipZev(ZevClip* clip);
// The file frame `frame` of the clip is read from, into out: the frame's own
// numbered file for a sequence, else the clip's file. 0 when the clip has
// no file (a blank clip) or the name does not fit.
int ClipFrameFileZev(const ZevClip* clip, int32_t frame, char* out, int outSize);
// Pointer-sized pairs (tag, value) ended by TAG_DONE:
// ZEV_CLIP_OUTPUT_WIDTH, ZEV_CLIP_OUTPUT_HEIGHT.
int SetClipOptionsZev(ZevClip* clip, ...);
// Replaces the options block with a copy of size bytes (data may be null for
// zeros); 0 when memory runs out.
int SetClipOptionBytesZev(ZevClip* clip, const void* data, int32_t size);

int BeginClipIOZev(ZevClip* clip);
int EndClipIOZev(ZevClip* clip);
// Frame index of a time: floor(value / rate x the clip's frame rate), with a
// millionth of a frame of tolerance; a clip without rate counts in its own
// units.
int32_t ClipFrameOfTimeZev(const ZevClip* clip, ZevClipTime time);
// Reads the frame at time into the bitmap; a bitmap of another size than the
// clip receives the frame scaled. 0 when the frame lies outside the clip or
// the module fails.
int GetFrameZev(ZevClip* clip, ZevBitmap* bitmap, ZevClipTime time, ZevClipTime duration);
// Reads the requested G-buffer channels the file holds into the array,
// scaled to the size given by the tags ZEV_GBUFFER_WIDTH and
// ZEV_GBUFFER_HEIGHT (pointer-sized pairs ended by TAG_DONE) when present.
// A channel that cannot be scaled is freed and its slot cleared (answer 0),
// so that every channel handed back has the size asked for.
int GetGBuffersZev(ZevClip* clip, uint32_t channels, ZevGBufferArray* array, ZevClipTime time, ZevClipTime duration,
                   ...);

// Writing: BeginClipWriteZev, WriteClipFrameZev for each frame, EndClipWriteZev.
// EndClipWriteZev answers 0 when a clip that is not a sequence has no file
// after the module's Close (a module whose write at close fails removes the
// partial file, since Close cannot answer).
int BeginClipWriteZev(ZevClip* clip);
int WriteClipFrameZev(ZevClip* clip, ZevBitmap* source, int32_t frame);
int EndClipWriteZev(ZevClip* clip);

// The file that holds painted frame `frameId` (a negative number) of the
// clip: in a folder made for this process alone (mode 0700, removed by
// CleanUpZev), named only from the clip's serial and the frame number. The
// text lives until the next call. Null when the folder cannot be made.
const char* Make_TempName(ZevClip* clip, int32_t frameId, int32_t flags);
// For a format module that finds its file damaged (it holds less than its
// header promises): logs why and marks the clip, so that an open that no
// module takes fails with ZEV_ERR_DAMAGED rather than ZEV_ERR_REFUSED.
void ReportDamagedClipZev(ZevClip* clip, const char* why);

// Removes the painted-frame files the clip's frame map names (the map stays).
void RemovePaintedFramesZev(ZevClip* clip);
// Removes the temporary folder and what is left in it.
void RemoveTempFolderZev();

// Produces the pixels a writer stores: the area of source (all of it when
// null) copied into dest at the same place. When the clip's alpha mode is
// not 2 the alpha bytes become 255. 0 for null or mismatched bitmaps.
int Interpret_Alpha(const ZevClip* clip, const ZevBitmap* source, ZevBitmap* dest, const ZevRect* area);

// The lower-cased extension code of a file name ('tga' is 0x74676100); 0
// when it has no extension of one to three characters.
uint32_t ExtensionCodeOfNameZev(const char* name);
