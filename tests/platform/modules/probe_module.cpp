// A small format module for testing the clip layer: "PRB1", width, height,
// frame count and a G-buffer flag (one byte each), nothing else. Frame f
// reads as the colour 0xFF0000ff | f; the Z channel holds x + y * width.
// Every callback appends its name to a log the test reads through ProbeLog.
#include <cstring>
#include <string>

#include "format_module.h"
#include "zev_file.h"
#include "zev_memory.h"

namespace {
// Every callback appends to this log. ProbeLog hands out its buffer, which is valid until the next
// append or ProbeClearLog.
std::string g_log;

// Reads the 8 header bytes into h and accepts only the PRB1 tag. A file that fails to open or read
// gives false.
bool ReadHeader(const char* name, uint8_t h[8]) {
  ZevFileInfo* f = OpenFileZev(name, ZEV_READ);
  bool ok = f && ReadFileZev(f, h, 8) && std::memcmp(h, "PRB1", 4) == 0;
  CloseFileZev(f);
  return ok;
}

int Open(ZevClip* clip) {
  g_log += "Open;";
  uint8_t h[8];
  if (!ReadHeader(clip->fileName, h)) return 0;
  // Bytes 4 to 7 are the width, height, frame count and G-buffer flag, so each of them is at most
  // 255.
  clip->width = h[4];
  clip->height = h[5];
  clip->ownFrameCount = h[6];
  clip->depth = 32;
  clip->ownRate = 12.5;
  clip->gbufferChannels = h[7] ? uint32_t(GB_Z) : 0u;
  clip->moduleState = 1;
  return 1;
}
void Close(ZevClip*) { g_log += "Close;"; }
int BeginWrite(ZevClip*) {
  g_log += "BeginWrite;";
  return 1;
}
int Ready(ZevClip*) { return 1; }
int ReadFrame(ZevClip* clip, ZevBitmap* bm, int32_t frame, ZevRect*) {
  // Only the part of the path after its last slash is logged, so tests match names without
  // folders.
  g_log += "ReadFrame " + std::to_string(frame) + " " + (std::strrchr(clip->fileName, '/') + 1) + ";";
  FillBitmapZev(bm, 0xFF000000u | uint32_t(frame));
  return 1;
}
int WriteFrame(ZevClip* clip, ZevBitmap* bm, int32_t frame, ZevRect*) {
  g_log += "WriteFrame " + std::to_string(frame) + " " + (std::strrchr(clip->fileName, '/') + 1) + ";";
  ZevFileInfo* f = CreateFileZev(clip->fileName, ZEV_WRITE, 0, 0);
  // The file is rewritten with a header whose frame-count byte is always 1, and with the width and
  // height cut to a byte. The growing count lives only in the clip.
  const uint8_t h[8] = {'P', 'R', 'B', '1', uint8_t(bm->width), uint8_t(bm->height), 1, 0};
  int ok = f && WriteFileZev(f, h, 8);
  CloseFileZev(f);
  if (ok) clip->ownFrameCount += 1;
  return ok;
}
int ReadGBuffers(ZevClip* clip, int32_t, uint32_t channels, ZevGBufferArray* array) {
  g_log += "ReadGBuffers;";
  // Returns success without touching the array when Z is not asked for or the file's G-buffer flag
  // is clear.
  if (!(channels & GB_Z) || !(clip->gbufferChannels & GB_Z)) return 1;
  // Any buffer already in channel 0 is replaced. If the allocation fails, the slot stays null and
  // 0 is returned.
  FreeGBufferZev(array->channel[0]);
  array->channel[0] = AllocGBufferZev(clip->width, clip->height, GBF_FLOAT);
  if (!array->channel[0]) return 0;
  // Each value is x + y * width; with width 4, pixel (1, 2) holds 9.
  for (int y = 0; y < clip->height; ++y)
    for (int x = 0; x < clip->width; ++x)
      reinterpret_cast<float*>(array->channel[0]->data + y * array->channel[0]->rowBytes)[x] = float(x + y * clip->width);
  return 1;
}
int MatchFile(FormatModuleDesc* d, int32_t, uint32_t creator, uint32_t type, uint32_t ext) {
  return FormatModule_MatchRule(d, creator, type, ext);
}
uint32_t Caps(FormatModuleDesc*) { return 13; }
}  // namespace

FORMAT_MODULE_EXPORT const char* ProbeLog() { return g_log.c_str(); }
FORMAT_MODULE_EXPORT void ProbeClearLog() { g_log.clear(); }

FORMAT_MODULE_EXPORT int ENTRYPOINT1(FormatModuleDesc* desc) {
  if (!AddName(&desc->node, "Probe")) {
    FreeMemoryZev(desc);
    return 0;
  }
  desc->FileType = FourCC('P', 'R', 'B', '1');
  desc->FileCreator = kAnyCode;
  desc->ExtensionCount = 1;
  // Makes room for the one 4-byte extension code.
  desc->Extensions = static_cast<uint32_t*>(AllocMemoryZev(4, 0));
  if (!desc->Extensions) {
    // On this failure, the name and then the descriptor are freed before returning 0, as on the
    // earlier one.
    FreeName(&desc->node);
    FreeMemoryZev(desc);
    return 0;
  }
  desc->Extensions[0] = ExtensionCode('p', 'r', 'b');
  desc->Open = Open;
  desc->Close = Close;
  desc->BeginWrite = BeginWrite;
  // The two versions of Ready share one function, as do the two of Capabilities below.
  desc->Ready = desc->Ready2 = Ready;
  desc->ReadFrame = ReadFrame;
  desc->WriteFrame = WriteFrame;
  desc->ReadGBuffers = ReadGBuffers;
  desc->MatchFile = MatchFile;
  desc->Capabilities = desc->Capabilities2 = Caps;
  return 1;
}
