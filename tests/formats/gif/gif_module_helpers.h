// A fixture that loads GIF.tfm through ZevLib, sets its options through its
// panel, and writes and opens clips.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format_module.h"
#include "gif_file.h"
#include "test_files.h"
#include "zevlib.h"

inline const std::string kGifModule = std::string(VQ_PROGRAM_DIR) + "/formats/GIF.tfm";

class GifModuleFixture : public ::testing::Test {
 protected:
  struct Options {
    int scheme = 1;  // 0 Slow, 1 Medium, 2 Fast
    int paletteType = 1;
    int colourBits = 8;
    bool transparency = true;
    bool optimise = true;
    bool infinite = false;
    int loops = 1;
  };

  void SetUp() override {
    ASSERT_NE(nullptr, InitZev(nullptr, nullptr, nullptr, nullptr));
    desc_ = LoadFormatModuleZev(kGifModule.c_str());
    ASSERT_NE(nullptr, desc_);
  }
  void TearDown() override {
    CloseAllPalettesZev();
    CleanUpZev();
    SetAllocFailureZev(-1);
  }

  void SendGadget(int item, int value) {
    ZevPanelEvent e{ZEV_EVENT_GADGET, item, value, 0, 0, 0};
    SendPaletteEventZev(panel_, &e);
  }

  // Opens the options panel (left open as panel_) and sets every option.
  void SetOptions(const Options& o) {
    CloseAllPalettesZev();
    ZevClip dummy{};
    desc_->Options(&dummy);
    panel_ = FindPaletteZev("GIF Options");
    ASSERT_NE(nullptr, panel_);
    SendGadget(o.scheme == 2 ? 700 : o.scheme == 1 ? 701 : 702, 1);
    SendGadget(756, o.paletteType);
    SendGadget(757, o.colourBits);
    SendGadget(758, o.transparency);
    SendGadget(760, o.optimise);
    SendGadget(710, o.infinite);
    SendGadget(712, o.loops);
  }

  // A 32-bit bitmap filled with one 0xAARRGGBB value.
  static ZevBitmap* Frame(int w, int h, uint32_t argb) {
    ZevBitmap* bm = AllocBitmapZev(w, h, 32);
    FillBitmapZev(bm, argb);
    return bm;
  }

  // Writes the frames (and frees them) through the clip layer.
  bool WriteFrames(const std::string& path, std::vector<ZevBitmap*> frames, double rate, int* count = nullptr) {
    ZevClip* clip = CreateClipZev(path.c_str(), desc_);
    if (!clip) return false;
    clip->width = frames[0]->width;
    clip->height = frames[0]->height;
    clip->frameRate = rate;
    bool ok = BeginClipWriteZev(clip);
    for (size_t i = 0; ok && i < frames.size(); ++i) ok = WriteClipFrameZev(clip, frames[i], int32_t(i));
    if (count) *count = clip->ownFrameCount;
    EndClipWriteZev(clip);
    FreeClipZev(clip);
    for (ZevBitmap* f : frames) FreeBitmapZev(f);
    return ok;
  }

  // A clip opened on path through the module; null when Open refuses it.
  ZevClip* OpenClip(const std::string& path) {
    ZevClip* clip = NewClipZev();
    clip->module = desc_;
    clip->fileName = static_cast<char*>(AllocMemoryZev(path.size() + 1, 0));
    std::memcpy(clip->fileName, path.c_str(), path.size() + 1);
    if (!desc_->Open(clip)) {
      clip->module = nullptr;
      FreeClipZev(clip);
      return nullptr;
    }
    return clip;
  }

  struct ParsedGif {
    GIF gif;
    explicit ParsedGif(const std::string& path) {
      std::vector<uint8_t> bytes = ReadWholeFile(path);
      EXPECT_TRUE(gif.LoadFromMemory(bytes.data(), bytes.size())) << path;
    }
  };

  TempDir dir_;
  FormatModuleDesc* desc_ = nullptr;
  ZevPanel* panel_ = nullptr;
};
