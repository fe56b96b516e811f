// The RLA format module: single-image RLA files with their G-buffer
// planes for ZevLib's clip layer. It keeps no per-clip state and has no
// options.
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "format_module.h"
#include "rla_codec.h"
#include "zev_clip.h"
#include "zev_file.h"
#include "zev_filespec.h"
#include "zev_memory.h"
#include "zev_strings.h"

namespace {

// A file to read: the whole of it in memory when there is room, so that
// the many small record reads do not each go to the disk.
class ReadSource {
 public:
  // The in-memory file is closed before the bytes it reads from are freed.
  ~ReadSource() {
    CloseFileZev(file_);
    FreeMemoryZev(bytes_);
  }

  bool Open(const char* path) {
    ZevFileInfo* disk = OpenFileZev(path, ZEV_READ);
    if (!disk) return false;
    int64_t length = GetFileLengthZev(disk);
    if (length < 0) {
      CloseFileZev(disk);
      return false;
    }
    // The whole file is loaded only when the memory reported exceeds its length; otherwise, or
    // when allocation fails, reads go to the disk file. An empty file still gets a 1-byte
    // allocation.
    if (AvailableMemoryZev(80) > uint64_t(length)) {
      bytes_ = static_cast<uint8_t*>(AllocMemoryZev(size_t(length ? length : 1), 0));
      if (bytes_) {
        bool read = ReadFileZev(disk, bytes_, length) != 0;
        CloseFileZev(disk);
        // The loaded bytes stay in bytes_ and are freed by the destructor.
        if (!read) return false;
        file_ = OpenFileinMemoryZev(bytes_, length, ZEV_READ);
        return file_ != nullptr;
      }
    }
    file_ = disk;
    return true;
  }

  ZevFileInfo* file() const { return file_; }

 private:
  ZevFileInfo* file_ = nullptr;
  uint8_t* bytes_ = nullptr;
};

int RLA_Open(ZevClip* clip) {
  // A clip already opened answers 1 without reading the file again.
  if (clip->moduleState) return 1;
  ZevFileInfo* file = OpenFileZev(clip->fileName, ZEV_READ);
  if (!file) return 0;
  RlaHeader h;
  RlaImageInfo info;
  // The header is read through its own handle, closed at once; each frame read opens the file
  // anew.
  int ok = RLA_ReadHeader(file, &h, &info);
  CloseFileZev(file);
  if (!ok) {
    HdcMessageRun("RLA: %s is not an RLA image this module reads", clip->fileName);
    return 0;
  }
  clip->width = info.width;
  clip->height = info.height;
  // 32 bits when the file has matte channels, else 24.
  clip->depth = info.matteChannels > 0 ? 32 : 24;
  clip->ownFrameCount = 1;
  clip->pixelAspect = info.pixelAspect;
  clip->gbufferChannels = info.gbufferChannels;
  clip->moduleState = 1;
  return 1;
}

void RLA_Close(ZevClip*) {}

int RLA_Ready(ZevClip*) { return 1; }

int RLA_BeginWrite(ZevClip*) { return 1; }

int RLA_ReadFrame(ZevClip* clip, ZevBitmap* dest, int32_t, ZevRect*) {
  ReadSource source;
  // Frame number and rectangle are not used: the file holds a single image, loaded whole for each
  // call.
  if (!source.Open(clip->fileName)) return 0;
  return RLA_ReadImage(source.file(), dest);
}

int RLA_ReadGBuffersCallback(ZevClip* clip, int32_t, uint32_t requested, ZevGBufferArray* array) {
  ReadSource source;
  if (!source.Open(clip->fileName)) return 0;
  // The channels found at Open limit which planes are read.
  return RLA_ReadGBuffers(source.file(), clip->gbufferChannels, requested, array);
}

int RLA_WriteFrame(ZevClip* clip, ZevBitmap* source, int32_t, ZevRect* area) {
  FormatModuleDesc* desc = clip->module;
  if (!desc || !source) return 0;
  ZevFileInfo* file =
      CreateFileZev(clip->fileName, ZEV_WRITE, desc->FileType, clip->creator ? clip->creator : desc->FileCreator);
  if (!file) return 0;
  // The writer gets a copy filled by Interpret_Alpha from the source and area, not the source
  // itself.
  ZevBitmap* copy = AllocBitmapZev(source->width, source->height, source->depth);
  int ok = copy && Interpret_Alpha(clip, source, copy, area);
  if (ok) {
    RlaWriteParams params = {};
    // A matte channel is stored only when alphaMode is 2.
    params.matte = clip->alphaMode == 2;
    params.pixelAspect = clip->pixelAspect;
    params.name = GetFileNameZev(clip->fileName);
    time_t now = time(nullptr);
    // The local time of writing goes into the header's date text.
    localtime_r(&now, &params.when);
    ok = RLA_WriteImage(file, copy, params);
  }
  // A failed flush counts as a failed write, so the file is removed below.
  if (ok) ok = FlushFileZev(file);
  FreeBitmapZev(copy);
  CloseFileZev(file);
  // A frame cut short (a full disk) leaves no partial file behind.
  if (!ok) {
    int error = errno;  // the write's reason stays for the caller
    unlink(clip->fileName);
    errno = error;
  }
  // Each successful write adds one frame to the clip.
  if (ok) clip->ownFrameCount += 1;
  return ok;
}

uint32_t RLA_Capabilities(FormatModuleDesc*) { return 13; }

}  // namespace

FORMAT_MODULE_EXPORT int ENTRYPOINT1(FormatModuleDesc* desc) {
  const FormatTypePair pairs[] = {{FourCC('R', 'L', 'A', ' '), kAnyCode}};
  const uint32_t extensions[] = {ExtensionCode('r', 'l', 'a')};
  // A refused description leaves the callbacks unset and answers 0.
  if (!FormatModule_Describe(desc, "RLA", FourCC('R', 'L', 'A', ' '), pairs, 1, extensions, 1)) return 0;
  desc->Open = RLA_Open;
  desc->Close = RLA_Close;
  desc->BeginWrite = RLA_BeginWrite;
  desc->Ready = RLA_Ready;
  // Both Ready slots share one function, as do both Capabilities slots below.
  desc->Ready2 = RLA_Ready;
  desc->ReadFrame = RLA_ReadFrame;
  desc->WriteFrame = RLA_WriteFrame;
  desc->ReadGBuffers = RLA_ReadGBuffersCallback;
  desc->Options = nullptr;
  desc->MatchFile = FormatModule_MatchFile;
  desc->Capabilities = RLA_Capabilities;
  desc->Capabilities2 = RLA_Capabilities;
  return 1;
}
