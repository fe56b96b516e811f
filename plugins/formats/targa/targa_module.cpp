// The Targa format module: single-image TGA files for ZevLib's clip layer.
//
// The options block holds one i32: 0 writes uncompressed files, any other
// value run-length encoded ones. The "Targa Options" panel writes into the
// clip's block while it is shown, so the clip must outlive its panel.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format_module.h"
#include "targa_codec.h"
#include "zev_file.h"
#include "zev_memory.h"
#include "zev_panel.h"

namespace {

enum : int32_t {
  kItemNone = 1,
  kItemRle = 2,
  kItemClose = 3,
  kPanelId = 500,
};

// A block whose bytes can hold the compression value.
bool UsableOptions(const FormatModuleOptions* o) { return o && o->data && o->size >= 4; }

FormatModuleOptions* NewOptions() {
  auto* o = static_cast<FormatModuleOptions*>(AllocMemoryZev(offsetof(FormatModuleOptions, bytes) + 4, MEMF_CLEAR));
  if (o) {
    o->data = o->bytes;
    o->size = 4;
  }
  return o;
}

int32_t GetCompression(const FormatModuleOptions* o) {
  int32_t v = 0;
  if (UsableOptions(o)) std::memcpy(&v, o->data, 4);
  return v;
}

void SetCompression(FormatModuleOptions* o, int32_t v) { std::memcpy(o->data, &v, 4); }

// Gives the clip a usable options block; false when memory runs out.
bool EnsureOptions(ZevClip* clip) {
  if (UsableOptions(clip->options)) return true;
  FormatModuleOptions* o = NewOptions();
  if (!o) return false;
  FreeMemoryZev(clip->options);
  clip->options = o;
  return true;
}

int Targa_Open(ZevClip* clip) {
  if (clip->moduleState) return 1;
  FormatModuleOptions* made = UsableOptions(clip->options) ? nullptr : NewOptions();
  if (!made && !UsableOptions(clip->options)) return 0;
  FormatModuleOptions* options = made ? made : clip->options;
  SetCompression(options, 0);

  TargaHeader h;
  TargaColorMap map;
  ZevFileInfo* file = OpenFileZev(clip->fileName, ZEV_READ);
  if (!file || !Targa_ReadHeader(file, &h, &map)) {
    CloseFileZev(file);
    FreeMemoryZev(made);
    return 0;
  }
  // A file cut short is damaged, not an image of the size its header
  // claims: the clip would cost a frame of that size for nothing. So is a
  // header that gives the image no pixels: no document has that size.
  const int64_t left = GetFileLengthZev(file) - SeekFileZev(file, 0, 1);
  CloseFileZev(file);
  Targa_FreeColorMap(&map);
  if (h.width == 0 || h.height == 0) {
    char why[96];
    std::snprintf(why, sizeof why, "its header gives the image no pixels (%d x %d)", int(h.width), int(h.height));
    ReportDamagedClipZev(clip, why);
    FreeMemoryZev(made);
    return 0;
  }
  if (left < Targa_LeastPixelBytes(h)) {
    char why[160];
    std::snprintf(why, sizeof why, "a %d x %d Targa needs at least %lld bytes of pixel data, the file holds %lld",
                  int(h.width), int(h.height), static_cast<long long>(Targa_LeastPixelBytes(h)),
                  static_cast<long long>(left < 0 ? 0 : left));
    ReportDamagedClipZev(clip, why);
    FreeMemoryZev(made);
    return 0;
  }
  clip->width = h.width;
  clip->height = h.height;
  clip->depth = h.pixelDepth == 32 ? 32 : 24;
  clip->ownFrameCount = 1;
  clip->pixelAspect = 1.0;
  SetCompression(options, h.imageType & TGA_RLE);
  clip->moduleState = 1;
  if (made) {
    FreeMemoryZev(clip->options);
    clip->options = made;
  }
  return 1;
}

void Targa_Close(ZevClip*) {}

int Targa_Ready(ZevClip*) { return 1; }

int Targa_ReadFrame(ZevClip* clip, ZevBitmap* dest, int32_t, ZevRect*) {
  TargaHeader h;
  TargaColorMap map;
  ZevFileInfo* file = OpenFileZev(clip->fileName, ZEV_READ);
  if (!file) return 0;
  int ok = Targa_ReadHeader(file, &h, &map);
  if (ok) ok = Targa_DecodePixels(file, h, map, dest);
  Targa_FreeColorMap(&map);
  CloseFileZev(file);
  return ok;
}

int Targa_WriteFrame(ZevClip* clip, ZevBitmap* source, int32_t, ZevRect* area) {
  FormatModuleDesc* desc = clip->module;
  if (!desc || !source || source->pixelStep != 4) return 0;
  // The header holds 16-bit sizes: a larger image cannot be stored.
  if (source->width > 65535 || source->height > 65535) return 0;
  int32_t compress = GetCompression(clip->options);
  ZevFileInfo* file =
      CreateFileZev(clip->fileName, ZEV_WRITE, desc->FileType, clip->creator ? clip->creator : desc->FileCreator);
  if (!file) return 0;
  ZevBitmap* copy = AllocBitmapZev(source->width, source->height, source->depth);
  int ok = copy && Interpret_Alpha(clip, source, copy, area);
  if (ok) ok = Targa_WriteImage(file, copy, clip->alphaMode == 2 ? 4 : 3, compress != 0);
  if (ok) ok = FlushFileZev(file);
  FreeBitmapZev(copy);
  CloseFileZev(file);
  // A frame cut short (a full disk) leaves no partial file behind.
  if (!ok) {
    int error = errno;  // the write's reason stays for the caller
    unlink(clip->fileName);
    errno = error;
  }
  if (ok) clip->ownFrameCount += 1;
  return ok;
}

int PanelHandler(ZevPanel* panel, ZevPanelEvent* event, void* user) {
  auto* clip = static_cast<ZevClip*>(user);
  if (event->kind == ZEV_EVENT_GADGET) {
    switch (event->item) {
      case kItemNone:
        if (UsableOptions(clip->options)) SetCompression(clip->options, 0);
        break;
      case kItemRle:
        if (UsableOptions(clip->options)) SetCompression(clip->options, 1);
        break;
      case kItemClose:
        ClosePaletteZev(panel);
        break;
    }
  } else if (event->kind == ZEV_EVENT_KEY) {
    int key = event->key;
    bool closing = key == 99 || key == 111 || key == 310 || key == 316 || key == 317;
    if (closing && !(event->qualifiers & (ZEV_QUALIFIER_CONTROL | ZEV_QUALIFIER_ALT))) {
      ClosePaletteZev(panel);
      event->done = 1;
    }
  }
  return 1;
}

int Targa_Options(ZevClip* clip) {
  if (!EnsureOptions(clip)) return 0;
  ZevPanel* panel = InitPaletteZev(kPanelId, "Targa Options", PanelHandler, clip);
  if (!panel) return 0;
  InitGroupZev(panel, "Compression");
  AddGadgetZev(panel, GADGET_CHOICE, kItemNone, "None", nullptr, 0, 0);
  AddGadgetZev(panel, GADGET_CHOICE, kItemRle, "RLE", nullptr, 0, 0);
  const int32_t exclusive[] = {kItemNone, kItemRle};
  SetItemExclusionZev(panel, exclusive, 2);
  EndGroupZev(panel);
  InitGroupZev(panel, nullptr);
  AddGadgetZev(panel, GADGET_BUTTON, kItemClose, "Close", nullptr, 0, 0);
  EndGroupZev(panel);
  EndPaletteZev(panel);
  int32_t compress = GetCompression(clip->options);
  SetGadgetStateZev(panel, kItemNone, compress == 0);
  SetGadgetStateZev(panel, kItemRle, compress != 0);
  DisplayPaletteZev(panel);
  return 1;
}

int Targa_BeginWrite(ZevClip* clip) {
  if (clip->options) return 1;
  return Targa_Options(clip);
}

uint32_t Targa_Capabilities(FormatModuleDesc*) { return 13; }

}  // namespace

FORMAT_MODULE_EXPORT int ENTRYPOINT1(FormatModuleDesc* desc) {
  const FormatTypePair pairs[] = {{FourCC('T', 'P', 'I', 'C'), kAnyCode}};
  const uint32_t extensions[] = {ExtensionCode('t', 'g', 'a')};
  if (!FormatModule_Describe(desc, "Targa", FourCC('T', 'P', 'I', 'C'), pairs, 1, extensions, 1)) return 0;
  desc->Open = Targa_Open;
  desc->Close = Targa_Close;
  desc->BeginWrite = Targa_BeginWrite;
  desc->Ready = Targa_Ready;
  desc->Ready2 = Targa_Ready;
  desc->ReadFrame = Targa_ReadFrame;
  desc->WriteFrame = Targa_WriteFrame;
  desc->ReadGBuffers = nullptr;
  desc->Options = Targa_Options;
  desc->MatchFile = FormatModule_MatchFile;
  desc->Capabilities = Targa_Capabilities;
  desc->Capabilities2 = Targa_Capabilities;
  return 1;
}
