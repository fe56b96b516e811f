// The in-memory GIF: header, logical screen, block list and trailer. Reading
// parses a whole file into it and decodes frames on demand; writing builds
// it block by block and serialises it in one piece.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gif_color_table.h"
#include "gif_lzw.h"
#include "zev_bitmap.h"
#include "zev_rect.h"

class ByteCursor;
struct ZevClip;

// Block type codes.
enum GifBlockType : int {
  GIF_BLOCK_NULL = 0,
  GIF_BLOCK_APPLICATION = 100,
  GIF_BLOCK_COMMENT = 200,
  GIF_BLOCK_PLAIN_TEXT = 300,
  GIF_BLOCK_IMAGE = 400,
  GIF_BLOCK_RAW_FRAME = 666,
};

enum GifDisposal : int {
  GIF_DISPOSE_NONE = 0,        // unspecified: left in place
  GIF_DISPOSE_LEAVE = 1,
  GIF_DISPOSE_BACKGROUND = 2,  // the frame's rectangle becomes background
  GIF_DISPOSE_PREVIOUS = 3,    // the frame's rectangle returns to what it was
};

struct Header {
  bool valid = false;
  uint8_t bytes[6] = {};
  size_t Parse(ByteCursor& cursor);  // 0 unless "GIF87a" or "GIF89a"
  void Build(const char* version);   // "GIF" and a three-character version
  size_t Size() const { return 6; }
};

struct LogicalScreen {
  bool valid = false;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t flags = 0;
  uint8_t background = 0;
  uint8_t aspect = 0;
  ColorTableRGB table;  // the global table; empty when there is none

  size_t Parse(ByteCursor& cursor);
  // flags are masked with 0x78; a non-empty table sets bit 7 and the size.
  void Build(int width, int height, uint8_t flags, uint8_t background, uint8_t aspect, const ColorTableRGB* table);
  bool HasTable() const { return (flags & 0x80) && table.Count() > 0; }
  double PixelAspect() const { return aspect == 0 ? 1.0 : (aspect + 15) / 64.0; }
  size_t Size() const;
  uint8_t* Write(uint8_t* out) const;
};

struct GraphicControlExtension {
  bool valid = false;
  uint8_t flags = 0;  // bit 0 transparent colour; bits 2 to 4 disposal
  uint16_t delay = 0;
  uint8_t transparent = 0;

  void Build(uint8_t flags, uint16_t delay, uint8_t transparent);
  // Reads one whole control block after its 0x21 0xF9; false when cut off.
  bool Parse(ByteCursor& cursor);
  int Disposal() const { return (flags >> 2) & 7; }
  bool HasTransparency() const { return flags & 1; }
  static constexpr size_t kSize = 8;
  uint8_t* Write(uint8_t* out) const;
};

struct ImageDescriptor {
  bool valid = false;
  uint16_t left = 0, top = 0, width = 0, height = 0;
  uint8_t flags = 0;  // bit 7 local table, bit 6 interlaced, bits 0 to 2 table size
  ColorTableRGB table;

  bool Parse(ByteCursor& cursor);  // after the separator 0x2C
  void Build(int left, int top, int width, int height, uint8_t flags, const ColorTableRGB* table);
  bool HasTable() const { return (flags & 0x80) && table.Count() > 0; }
  bool Interlaced() const { return flags & 0x40; }
  size_t Size() const;
  uint8_t* Write(uint8_t* out) const;
};

// Where a frame draws: the canvas (32-bit) and the screen. The canvas
// covers the screen rectangle whose top-left pixel is (originX, originY);
// frames draw at their screen positions less that origin.
struct GifRenderTarget {
  ZevBitmap* canvas;
  const LogicalScreen* screen;
  int originX = 0;
  int originY = 0;
};

// A block of the list. Frame blocks (plain text, image, raw frame) carry a
// number from 1 in file order; every other block has 0.
class Extension {
 public:
  virtual ~Extension() = default;
  // Reads the block at the cursor (its introducer included); false when the
  // bytes are not a whole block of this kind.
  virtual bool Parse(ByteCursor& cursor, int number) = 0;
  virtual uint8_t* Write(uint8_t* out) const = 0;
  virtual size_t Size() const = 0;
  virtual bool IsValid() const = 0;
  virtual int Type() const = 0;
  virtual void SetNumber(int n) { number_ = n; }
  virtual int Number() const { return number_; }
  virtual void SetDelay(int) {}
  virtual int Delay() const { return 0; }
  // 0x00RRGGBB: the screen's global colour at its background index.
  virtual uint32_t BackgroundColour(const LogicalScreen& screen) const;
  // Draws the frame into the canvas; answers the pixels produced. The base
  // fills the whole canvas with opaque black.
  virtual uint64_t Render(const GifRenderTarget& target) const;
  // The screen rectangle the frame covers (for its disposal).
  virtual ZevRect Area(const LogicalScreen& screen) const;
  virtual int Disposal() const { return 0; }
  virtual void Reset() { number_ = 0; }

 protected:
  int number_ = 0;
};

class NullExtension : public Extension {
 public:
  bool Parse(ByteCursor&, int) override { return false; }
  uint8_t* Write(uint8_t* out) const override { return out; }
  size_t Size() const override { return 0; }
  bool IsValid() const override { return false; }
  int Type() const override { return GIF_BLOCK_NULL; }
};

class ApplicationExtension : public Extension {
 public:
  bool Parse(ByteCursor& cursor, int number) override;
  uint8_t* Write(uint8_t* out) const override;
  size_t Size() const override;
  bool IsValid() const override { return valid_; }
  int Type() const override { return GIF_BLOCK_APPLICATION; }
  const uint8_t* Identifier() const { return identifier_; }  // 8 bytes name, 3 bytes code
  const DataSubBlockChain& Data() const { return data_; }
  void Reset() override;

 private:
  bool valid_ = false;
  uint8_t identifier_[11] = {};
  DataSubBlockChain data_;
};

class CommentExtension : public Extension {
 public:
  bool Parse(ByteCursor& cursor, int number) override;
  uint8_t* Write(uint8_t* out) const override;
  size_t Size() const override { return valid_ ? 2 + data_.Size() + 1 : 0; }
  bool IsValid() const override { return valid_; }
  int Type() const override { return GIF_BLOCK_COMMENT; }
  const DataSubBlockChain& Data() const { return data_; }
  void Reset() override;

 private:
  bool valid_ = false;
  DataSubBlockChain data_;
};

class PlainTextExtension : public Extension {
 public:
  bool Parse(ByteCursor& cursor, int number) override;
  uint8_t* Write(uint8_t* out) const override;
  size_t Size() const override;
  bool IsValid() const override { return valid_; }
  int Type() const override { return GIF_BLOCK_PLAIN_TEXT; }
  void SetDelay(int d) override;
  int Delay() const override { return control_.valid ? control_.delay : 0; }
  int Disposal() const override { return control_.valid ? control_.Disposal() : 0; }
  void SetControl(const GraphicControlExtension& c) { control_ = c; }
  void Reset() override;

 private:
  bool valid_ = false;
  GraphicControlExtension control_;
  uint8_t grid_[12] = {};
  DataSubBlockChain data_;
};

class ImageExtension : public Extension {
 public:
  ImageExtension() = default;
  // A frame to write: control block, descriptor, minimum code size and the
  // encoded data.
  ImageExtension(const GraphicControlExtension& control, ImageDescriptor descriptor, int codeSize,
                 DataSubBlockChain data, int number);

  bool Parse(ByteCursor& cursor, int number) override;
  uint8_t* Write(uint8_t* out) const override;
  size_t Size() const override;
  bool IsValid() const override { return valid_; }
  int Type() const override { return GIF_BLOCK_IMAGE; }
  void SetDelay(int d) override;
  int Delay() const override { return control_.valid ? control_.delay : 0; }
  uint32_t BackgroundColour(const LogicalScreen& screen) const override;
  uint64_t Render(const GifRenderTarget& target) const override;
  ZevRect Area(const LogicalScreen& screen) const override;
  int Disposal() const override { return control_.valid ? control_.Disposal() : 0; }
  void Reset() override;

  void SetControl(const GraphicControlExtension& c) { control_ = c; }
  const GraphicControlExtension& Control() const { return control_; }
  const ImageDescriptor& Descriptor() const { return descriptor_; }
  int CodeSize() const { return codeSize_; }
  const DataSubBlockChain& Data() const { return data_; }
  // True when the file ended inside the image data.
  bool Truncated() const { return truncated_; }
  // True when drawing the image sets every pixel of the screen: it covers
  // it, has no transparent index, and every index its codes can name is
  // in its table.
  bool PaintsWholeScreen(const LogicalScreen& screen) const;

 private:
  bool valid_ = false;
  bool truncated_ = false;
  GraphicControlExtension control_;
  ImageDescriptor descriptor_;
  int codeSize_ = 0;
  DataSubBlockChain data_;
};

class RawFrameExtension : public Extension {
 public:
  bool Parse(ByteCursor& cursor, int number) override;
  uint8_t* Write(uint8_t* out) const override;
  size_t Size() const override { return valid_ ? 5 + pixels_.size() : 0; }
  bool IsValid() const override { return valid_; }
  int Type() const override { return GIF_BLOCK_RAW_FRAME; }
  uint64_t Render(const GifRenderTarget& target) const override;
  void Reset() override;

 private:
  bool valid_ = false;
  std::vector<uint8_t> pixels_;
};

// The block list.
class Data {
 public:
  void Append(std::unique_ptr<Extension> block) { blocks_.push_back(std::move(block)); }
  // Moves every block of other to the end of this list.
  void Append(Data& other);
  size_t BlockCount() const { return blocks_.size(); }
  Extension* Block(size_t i) const { return blocks_[i].get(); }
  Extension* Last() const { return blocks_.empty() ? nullptr : blocks_.back().get(); }

  int CountFrames() const;
  uint64_t TotalDelay() const;
  int DelayGcd() const;
  Extension* FindByNumber(int number) const;
  // The frame whose delay interval [start, start + delay) holds t.
  Extension* FindByTime(uint64_t t) const;
  void AddDelayToLast(int value);
  size_t Size() const;
  uint8_t* Write(uint8_t* out) const;

 private:
  std::vector<std::unique_ptr<Extension>> blocks_;
};

// gcd(a, b) with gcd 0 when either is 0.
int GifGcd(int a, int b);

class GIF {
 public:
  GIF() = default;
  // For writing: valid when the header and screen are.
  GIF(const Header& header, const LogicalScreen& screen, Data blocks);
  ~GIF();
  GIF(const GIF&) = delete;
  GIF& operator=(const GIF&) = delete;

  // Parses a whole file held in memory; the answer is Valid().
  bool LoadFromMemory(const uint8_t* bytes, size_t size);
  // Reads the clip's file and parses it.
  bool Load(const ZevClip* clip);

  bool Valid() const { return valid_; }
  const Header& GetHeader() const { return header_; }
  LogicalScreen& Screen() { return screen_; }
  const LogicalScreen& Screen() const { return screen_; }
  Data& Blocks() { return blocks_; }
  int FrameCount() const { return frameCount_; }
  int TimeSlots() const { return timeSlots_; }
  uint64_t TotalDelay() const { return totalDelay_; }
  int DelayGcd() const { return delayGcd_; }
  uint32_t BackgroundColour() const;

  // The frame at a time slot (0-based) into bitmap; answers the pixels the
  // frame covers, 0 when there is no such frame.
  uint64_t GetFrame(int slot, const ZevRect* area, ZevBitmap* bitmap);
  // Frame number n (from 1), composed with the disposals before it.
  uint64_t GetFrameByID(int n, const ZevRect* area, ZevBitmap* bitmap);

  // The whole file; empty when not valid.
  std::vector<uint8_t> Serialise() const;
  // Writes the file named by the clip; answers the bytes written, 0 when
  // the file cannot be created or written.
  size_t WriteToClip(const ZevClip* clip, uint32_t creator) const;

 private:
  // One image frame: nothing to compose.
  bool Still() const;
  bool MakeCanvas();
  // A still image drawn straight into a bitmap of the screen's size (the
  // whole screen asked for); false when it cannot be, and nothing is drawn.
  bool DrawStill(const ZevRect* area, ZevBitmap* bitmap) const;
  void Dispose(const Extension* frame);
  // A frame's screen rectangle in canvas coordinates, within the canvas.
  ZevRect CanvasRect(const Extension* frame) const;

  bool valid_ = false;
  Header header_;
  LogicalScreen screen_;
  Data blocks_;
  std::vector<Extension*> frames_;      // frame blocks by number - 1
  std::vector<uint64_t> frameStarts_;   // start of each frame's delay interval
  int frameCount_ = 0;
  int timeSlots_ = 0;
  uint64_t totalDelay_ = 0;
  int delayGcd_ = 0;
  // Composition cache: the frame last composed and the canvas it left.
  int lastComposed_ = 0;
  // The canvas covers only the part of the screen that frames draw on (the
  // union of their rectangles); the rest of the screen keeps the colour the
  // canvas starts from. A still image has one only once a read asks for
  // part of the screen.
  ZevBitmap* canvas_ = nullptr;
  ZevRect canvasArea_ = {0, 0, 0, 0};
  uint32_t outside_ = 0;        // the colour of the screen beyond the canvas
  bool canvasZero_ = false;     // the canvas is as allocated: all zeros
  std::vector<uint8_t> saved_;  // the rectangle under a frame that restores it
  ZevRect savedArea_ = {0, 0, 0, 0};
};

// Largest screen the reader accepts, in pixels, for a file of a given size:
// a screen needs image data to fill it, and the canvas must stay allocatable.
uint64_t GifMaxScreenPixels(size_t fileSize);
