/*
 * Reads a GIF image into a header, a logical screen and a list of blocks, composes its frames onto
 * a canvas on demand, and writes the same structures back out. LoadFromMemory walks the bytes with
 * a ByteCursor, holding each graphic control block as pending until the next image or plain-text
 * block takes it, and numbers frames from 1. It then derives each frame's start time, the delay
 * GCD that maps time slots to frames, and the rectangle that all frames touch, which sizes the
 * canvas. GetFrameByID composes forward from the last composed frame: it disposes the previous
 * frame before each render and saves pixels for restore-to-previous. A still image asked for at
 * full size goes straight into the caller's bitmap with no canvas. Serialise sizes its buffer from
 * each part's Size and fills it through each Write, so each Size must cover what its Write emits.
 */
#include "gif_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "format_module.h"
#include "zev_clip.h"
#include "zev_cursor.h"
#include "zev_file.h"
#include "zev_strings.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// The composed frame of a large screen is touched page by page as it is
// first drawn; large pages make that far cheaper (a hint only).
void AdviseLargePages(void* data, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole 2 MiB-aligned spans inside the buffer are advised: begin rounds up and end rounds
  // down. A 3 MiB buffer starting 1 MiB past a boundary advises just the span from 2 to 4 MiB. A
  // buffer containing no whole span causes no call.
  const uintptr_t huge = uintptr_t(1) << 21;
  uintptr_t begin = (uintptr_t(data) + huge - 1) & ~(huge - 1);
  uintptr_t end = (uintptr_t(data) + size) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// Bytes of a colour table whose size field is n: 2^(n+1) triples.
size_t TableBytes(uint8_t flags) { return size_t(3) << ((flags & 7) + 1); }

// The size field for a table of count entries.
uint8_t TableSizeField(int count) {
  // Gives the smallest n with 2^(n+1) >= count, capped at 7. Counts 3-4 give 1, 5 gives 2 and 256
  // gives 7; counts of 2 or fewer give 0, and anything above 256 also gives 7.
  if (count <= 2) return 0;
  uint8_t n = 1;
  while (n < 7 && (1 << (n + 1)) < count) ++n;
  return n;
}

bool ReadTable(ByteCursor& cursor, uint8_t flags, ColorTableRGB* table) {
  // Size field 7 gives 256 entries and 768 bytes.
  int n = 1 << ((flags & 7) + 1);
  const uint8_t* at = cursor.Take(TableBytes(flags));
  // On short input the table is left as the caller set it; both callers reset it beforehand.
  if (!at) return false;
  *table = ColorTableRGB(at, n, ColorTableRGB::kTriples, 255);
  return true;
}

// Writes the table padded with black to the 2^(n+1) entries its size field
// promises.
uint8_t* WriteTable(uint8_t* out, const ColorTableRGB& table, uint8_t flags) {
  // Entries past Count read as 0, so padding comes out black, and entries past 2^(n+1) are
  // dropped.
  int n = 1 << ((flags & 7) + 1);
  for (int i = 0; i < n; ++i) {
    *out++ = table.Red(i);
    *out++ = table.Green(i);
    *out++ = table.Blue(i);
  }
  return out;
}

// Little-endian, low byte first, as GIF stores its 16-bit fields.
uint8_t* Put16(uint8_t* out, uint16_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
  return out + 2;
}

}  // namespace

// ---------------------------------------------------------------------------
// Header, screen, control block, descriptor

size_t Header::Parse(ByteCursor& cursor) {
  valid = false;
  if (!cursor.Read(bytes, 6)) return 0;
  // Only the two signatures are accepted; the return is the number of bytes consumed, with 0
  // meaning the header is rejected.
  if (std::memcmp(bytes, "GIF87a", 6) != 0 && std::memcmp(bytes, "GIF89a", 6) != 0) return 0;
  valid = true;
  return 6;
}

void Header::Build(const char* version) {
  std::memcpy(bytes, "GIF", 3);
  // version must point to at least three bytes; they are copied without any check.
  std::memcpy(bytes + 3, version, 3);
  valid = true;
}

size_t LogicalScreen::Parse(ByteCursor& cursor) {
  valid = false;
  width = cursor.LE16();
  height = cursor.LE16();
  flags = cursor.U8();
  background = cursor.U8();
  aspect = cursor.U8();
  // ok() is tested once, after all five fields have been read.
  if (!cursor.ok()) return 0;
  // Reset first so a table from an earlier parse never survives into a screen without the table
  // flag.
  table = ColorTableRGB();
  if ((flags & 0x80) && !ReadTable(cursor, flags, &table)) return 0;
  valid = true;
  return Size();
}

void LogicalScreen::Build(int w, int h, uint8_t f, uint8_t bg, uint8_t asp, const ColorTableRGB* t) {
  width = uint16_t(w);
  height = uint16_t(h);
  // The mask removes the table flag and size field, so those two come only from t and match its
  // Count.
  flags = f & 0x78;
  background = bg;
  aspect = asp;
  table = ColorTableRGB();
  if (t && t->Count() > 0) {
    table = *t;
    flags |= uint8_t(0x80 | TableSizeField(t->Count()));
  }
  valid = true;
}

size_t LogicalScreen::Size() const { return 7 + (HasTable() ? TableBytes(flags) : 0); }

uint8_t* LogicalScreen::Write(uint8_t* out) const {
  out = Put16(out, width);
  out = Put16(out, height);
  *out++ = HasTable() ? flags : uint8_t(flags & 0x78);
  *out++ = background;
  *out++ = aspect;
  if (HasTable()) out = WriteTable(out, table, flags);
  return out;
}

void GraphicControlExtension::Build(uint8_t f, uint16_t d, uint8_t t) {
  flags = f;
  delay = d;
  transparent = t;
  valid = true;
}

// The caller has already consumed 0x21 0xF9, so the cursor sits on the block-size byte. With n
// below 4 the block is skipped and valid stays false, but parsing still succeeds and continues.
bool GraphicControlExtension::Parse(ByteCursor& cursor) {
  valid = false;
  uint8_t n = cursor.U8();
  if (!cursor.ok()) return false;
  if (n >= 4) {
    flags = cursor.U8();
    delay = cursor.LE16();
    transparent = cursor.U8();
    if (!cursor.Skip(n - 4u)) return false;
    valid = true;
  } else if (!cursor.Skip(n)) {
    return false;
  }
  // Writers are meant to end the block here; anything more is skipped.
  return DataSubBlockChain::Skip(cursor);
}

// Always written in the eight-byte form with size 4 and a zero terminator, whatever size the
// parsed block had.
uint8_t* GraphicControlExtension::Write(uint8_t* out) const {
  *out++ = 0x21;
  *out++ = 0xF9;
  *out++ = 4;
  *out++ = flags;
  out = Put16(out, delay);
  *out++ = transparent;
  *out++ = 0;
  return out;
}

// The 0x2C separator has already been consumed by the caller; only the nine fields and any local
// table are read here.
bool ImageDescriptor::Parse(ByteCursor& cursor) {
  valid = false;
  left = cursor.LE16();
  top = cursor.LE16();
  width = cursor.LE16();
  height = cursor.LE16();
  flags = cursor.U8();
  if (!cursor.ok()) return false;
  table = ColorTableRGB();
  if ((flags & 0x80) && !ReadTable(cursor, flags, &table)) return false;
  valid = true;
  return true;
}

void ImageDescriptor::Build(int l, int t, int w, int h, uint8_t f, const ColorTableRGB* tab) {
  left = uint16_t(l);
  top = uint16_t(t);
  width = uint16_t(w);
  height = uint16_t(h);
  // As in LogicalScreen::Build, the table bit and size field are derived only from tab.
  flags = f & 0x78;
  table = ColorTableRGB();
  if (tab && tab->Count() > 0) {
    table = *tab;
    flags |= uint8_t(0x80 | TableSizeField(tab->Count()));
  }
  valid = true;
}

size_t ImageDescriptor::Size() const { return 10 + (HasTable() ? TableBytes(flags) : 0); }

uint8_t* ImageDescriptor::Write(uint8_t* out) const {
  *out++ = 0x2C;
  out = Put16(out, left);
  out = Put16(out, top);
  out = Put16(out, width);
  out = Put16(out, height);
  *out++ = HasTable() ? flags : uint8_t(flags & 0x78);
  if (HasTable()) out = WriteTable(out, table, flags);
  return out;
}

// ---------------------------------------------------------------------------
// Blocks

uint32_t Extension::BackgroundColour(const LogicalScreen& screen) const {
  return screen.HasTable() ? screen.table.Rgb(screen.background) : 0;
}

// Base blocks paint the whole canvas 0xFF000000 and report its pixel count.
uint64_t Extension::Render(const GifRenderTarget& target) const {
  FillBitmapZev(target.canvas, 0xFF000000u);
  return uint64_t(target.canvas->width) * uint64_t(target.canvas->height);
}

ZevRect Extension::Area(const LogicalScreen& screen) const { return ZevRect{0, 0, screen.width, screen.height}; }

bool ApplicationExtension::Parse(ByteCursor& cursor, int number) {
  Reset();
  // Unlike the control and descriptor parsers, this parser reads its own introducer, label and
  // block-size byte.
  if (cursor.U8() != 0x21 || cursor.U8() != 0xFF || cursor.U8() != 0x0B) return false;
  if (!cursor.Read(identifier_, 11)) return false;
  if (!data_.Parse(cursor)) return false;
  number_ = number;
  valid_ = true;
  return true;
}

uint8_t* ApplicationExtension::Write(uint8_t* out) const {
  if (!valid_) return out;
  *out++ = 0x21;
  *out++ = 0xFF;
  *out++ = 0x0B;
  std::memcpy(out, identifier_, 11);
  // The chain's bytes are followed by the zero terminator, which Size counts as its final 1.
  out = data_.Write(out + 11);
  *out++ = 0;
  return out;
}

size_t ApplicationExtension::Size() const { return valid_ ? 3 + 11 + data_.Size() + 1 : 0; }

void ApplicationExtension::Reset() {
  Extension::Reset();
  valid_ = false;
  data_.Clear();
}

bool CommentExtension::Parse(ByteCursor& cursor, int number) {
  Reset();
  if (cursor.U8() != 0x21 || cursor.U8() != 0xFE) return false;
  if (!data_.Parse(cursor)) return false;
  number_ = number;
  valid_ = true;
  return true;
}

uint8_t* CommentExtension::Write(uint8_t* out) const {
  if (!valid_) return out;
  *out++ = 0x21;
  *out++ = 0xFE;
  out = data_.Write(out);
  *out++ = 0;
  return out;
}

void CommentExtension::Reset() {
  Extension::Reset();
  valid_ = false;
  data_.Clear();
}

// Unlike the other blocks, Parse does not call Reset, so a control block attached by SetControl
// before parsing (as LoadFromMemory does) survives.
bool PlainTextExtension::Parse(ByteCursor& cursor, int number) {
  valid_ = false;
  data_.Clear();
  if (cursor.U8() != 0x21 || cursor.U8() != 0x01 || cursor.U8() != 0x0C) return false;
  if (!cursor.Read(grid_, 12)) return false;
  if (!data_.Parse(cursor)) return false;
  number_ = number;
  valid_ = true;
  return true;
}

uint8_t* PlainTextExtension::Write(uint8_t* out) const {
  if (!valid_) return out;
  if (control_.valid) out = control_.Write(out);
  *out++ = 0x21;
  *out++ = 0x01;
  *out++ = 0x0C;
  std::memcpy(out, grid_, 12);
  out = data_.Write(out + 12);
  *out++ = 0;
  return out;
}

size_t PlainTextExtension::Size() const {
  if (!valid_) return 0;
  return (control_.valid ? GraphicControlExtension::kSize : 0) + 3 + 12 + data_.Size() + 1;
}

void PlainTextExtension::SetDelay(int d) {
  // Without a control block the delay cannot be stored and the call does nothing; values are
  // clamped to 0..65535.
  if (control_.valid) control_.delay = uint16_t(std::min(std::max(d, 0), 65535));
}

void PlainTextExtension::Reset() {
  Extension::Reset();
  valid_ = false;
  control_ = GraphicControlExtension();
  data_.Clear();
}

ImageExtension::ImageExtension(const GraphicControlExtension& control, ImageDescriptor descriptor, int codeSize,
                               DataSubBlockChain data, int number)
    : control_(control), descriptor_(std::move(descriptor)), codeSize_(codeSize), data_(std::move(data)) {
  number_ = number;
  valid_ = descriptor_.valid;
}

bool ImageExtension::Parse(ByteCursor& cursor, int number) {
  valid_ = truncated_ = false;
  data_.Clear();
  if (cursor.U8() != 0x2C) return false;
  if (!descriptor_.Parse(cursor)) return false;
  codeSize_ = cursor.U8();
  if (!cursor.ok()) return false;
  number_ = number;
  valid_ = true;
  // A file cut off inside the data keeps the image with what it holds.
  truncated_ = !data_.Parse(cursor);
  return true;
}

uint8_t* ImageExtension::Write(uint8_t* out) const {
  if (!valid_) return out;
  if (control_.valid) out = control_.Write(out);
  out = descriptor_.Write(out);
  *out++ = uint8_t(codeSize_);
  out = data_.Write(out);
  *out++ = 0;
  return out;
}

size_t ImageExtension::Size() const {
  if (!valid_) return 0;
  return (control_.valid ? GraphicControlExtension::kSize : 0) + descriptor_.Size() + 1 + data_.Size() + 1;
}

void ImageExtension::SetDelay(int d) {
  // Unlike the plain-text version, this creates a control block with zero flags and no
  // transparency so the delay has somewhere to live.
  if (!control_.valid) control_.Build(0, 0, 0);
  control_.delay = uint16_t(std::min(std::max(d, 0), 65535));
}

uint32_t ImageExtension::BackgroundColour(const LogicalScreen& screen) const {
  // The screen table is tried first here, while Render and PaintsWholeScreen try the descriptor's
  // table first. In both orders the background index comes from the screen.
  const ColorTableRGB& t = screen.HasTable()       ? screen.table
                           : descriptor_.HasTable() ? descriptor_.table
                                                    : GifDefaultPalette();
  return t.Rgb(screen.background);
}

ZevRect ImageExtension::Area(const LogicalScreen& screen) const {
  ZevRect r{descriptor_.left, descriptor_.top, descriptor_.width, descriptor_.height};
  r.Intersect(ZevRect{0, 0, screen.width, screen.height});
  return r;
}

uint64_t ImageExtension::Render(const GifRenderTarget& target) const {
  const LogicalScreen& screen = *target.screen;
  // The local table wins over the screen's; with neither, the 16-entry default palette is used.
  const ColorTableRGB& table = descriptor_.HasTable() ? descriptor_.table
                               : screen.HasTable()    ? screen.table
                                                      : GifDefaultPalette();
  int w = descriptor_.width, h = descriptor_.height;
  if (w == 0 || h == 0) return 0;
  // The table as whole pixels (alpha, red, green, blue in memory order);
  // transparent entries and entries beyond the table leave the canvas alone.
  uint8_t colours[256][4];
  bool opaque[256];
  for (int i = 0; i < 256; ++i) {
    uint8_t alpha = table.Alpha(i);
    // The transparent index gets alpha 0, so its pixels keep whatever is already on the canvas.
    if (control_.valid && control_.HasTransparency() && i == control_.transparent) alpha = 0;
    opaque[i] = alpha != 0;
    colours[i][0] = 255;
    colours[i][1] = table.Red(i);
    colours[i][2] = table.Green(i);
    colours[i][3] = table.Blue(i);
  }
  ZevBitmap* canvas = target.canvas;
  // The frame's rectangle in canvas coordinates.
  const int left = descriptor_.left - target.originX, top = descriptor_.top - target.originY;
  ZevRect rect{left, top, w, h};
  rect.Intersect(ZevRect{0, 0, canvas->width, canvas->height});

  LZWstream lzw;
  const std::vector<uint8_t>& bytes = data_.Bytes();
  // The decoder is given the table size, the expected pixel count (w*h), the code size and the raw
  // chain bytes.
  lzw.Start(table.Count(), uint64_t(w) * uint64_t(h), codeSize_, bytes.data(), bytes.size());
  std::vector<uint8_t> row(size_t(w), 0);

  // Four interlace passes: rows 0,8,16..., then 4,12..., then 2,6,..., then the odd rows. For h=5
  // the order is 0, 4, 2, 1, 3.
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  int passes = descriptor_.Interlaced() ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    int start = passes == 1 ? 0 : kStart[pass];
    int step = passes == 1 ? 1 : kStep[pass];
    for (int r = start; r < h; r += step) {
      int y = top + r;
      bool onCanvas = !rect.Empty() && y >= rect.y && y < rect.y + rect.height;
      if (lzw.Active()) {
        // Rows off the canvas are still decoded so the stream stays aligned with the rows that
        // follow.
        lzw.ReadIndices(row.data(), size_t(w));
      } else {
        // The data has ended: what is left reads as index 0, and rows that
        // are not shown need no work at all.
        if (!onCanvas) continue;
        std::fill(row.begin(), row.end(), 0);
      }
      if (!onCanvas) continue;
      uint8_t* out = ZevPixel(canvas, rect.x, y);
      // rect.x - left counts the frame columns clipped off at the canvas's left edge.
      const uint8_t* in = row.data() + (rect.x - left);
      for (int x = 0; x < rect.width; ++x, out += 4) {
        uint8_t index = in[x];
        if (opaque[index]) std::memcpy(out, colours[index], 4);
      }
    }
  }
  // The decoder's count of pixels produced is returned, and it may fall short of w*h for truncated
  // data.
  return lzw.Produced();
}

bool ImageExtension::PaintsWholeScreen(const LogicalScreen& screen) const {
  const ColorTableRGB& table = descriptor_.HasTable() ? descriptor_.table
                               : screen.HasTable()    ? screen.table
                                                      : GifDefaultPalette();
  // Every pixel is set opaque only if the frame starts at the origin, covers the screen and has no
  // transparency. Its table must also hold every index the code size allows: code size 4 needs at
  // least 16 entries.
  return valid_ && descriptor_.left == 0 && descriptor_.top == 0 && descriptor_.width >= screen.width &&
         descriptor_.height >= screen.height && !(control_.valid && control_.HasTransparency()) &&
         codeSize_ >= 1 && codeSize_ <= 8 && table.Count() >= (1 << codeSize_);
}

void ImageExtension::Reset() {
  Extension::Reset();
  valid_ = truncated_ = false;
  control_ = GraphicControlExtension();
  data_.Clear();
}

bool RawFrameExtension::Parse(ByteCursor& cursor, int number) {
  Reset();
  if (cursor.U8() != 0x66) return false;
  // The length is read as a big-endian 32-bit value, and that many pixel bytes follow.
  uint32_t length = cursor.BE32();
  const uint8_t* at = cursor.Take(length);
  if (!at) return false;
  pixels_.assign(at, at + length);
  number_ = number;
  valid_ = true;
  return true;
}

uint8_t* RawFrameExtension::Write(uint8_t* out) const {
  if (!valid_) return out;
  uint32_t n = uint32_t(pixels_.size());
  *out++ = 0x66;
  *out++ = uint8_t(n >> 24);
  *out++ = uint8_t(n >> 16);
  *out++ = uint8_t(n >> 8);
  *out++ = uint8_t(n);
  if (n) std::memcpy(out, pixels_.data(), n);
  return out + n;
}

uint64_t RawFrameExtension::Render(const GifRenderTarget& target) const {
  // The bytes fill the canvas's pixels in row order, as far as they go.
  ZevBitmap* canvas = target.canvas;
  size_t rowBytes = size_t(canvas->width) * 4;
  size_t done = 0;
  for (int y = 0; y < canvas->height && done < pixels_.size(); ++y) {
    size_t n = std::min(rowBytes, pixels_.size() - done);
    std::memcpy(ZevPixel(canvas, 0, y), pixels_.data() + done, n);
    done += n;
  }
  // Reports size/4 pixels even when the bytes run past the canvas and are not all copied.
  return pixels_.size() / 4;
}

void RawFrameExtension::Reset() {
  Extension::Reset();
  valid_ = false;
  pixels_.clear();
}

// ---------------------------------------------------------------------------
// Block list

namespace {
bool IsFrame(const Extension* b) {
  int t = b->Type();
  return t == GIF_BLOCK_PLAIN_TEXT || t == GIF_BLOCK_IMAGE || t == GIF_BLOCK_RAW_FRAME;
}
}  // namespace

int GifGcd(int a, int b) {
  // A zero or negative argument gives 0. For example, (6, 4) goes to (4, 2), then to (2, 0), and
  // returns 2.
  if (a <= 0 || b <= 0) return 0;
  while (b) {
    int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

void Data::Append(Data& other) {
  // Ownership moves over and other is left empty.
  for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
  other.blocks_.clear();
}

int Data::CountFrames() const {
  int n = 0;
  for (const auto& b : blocks_)
    if (IsFrame(b.get())) ++n;
  return n;
}

uint64_t Data::TotalDelay() const {
  uint64_t t = 0;
  // Every block's delay is summed, not only those of frames.
  for (const auto& b : blocks_) t += uint64_t(b->Delay());
  return t;
}

int Data::DelayGcd() const {
  bool first = true;
  int g = 0;
  for (const auto& b : blocks_) {
    if (!IsFrame(b.get())) continue;
    // Only frames count; a zero delay makes the result 0 at once. Delays of 10, 20 and 30 give 10.
    g = first ? b->Delay() : GifGcd(g, b->Delay());
    first = false;
    if (g == 0) return 0;
  }
  return g;
}

Extension* Data::FindByNumber(int number) const {
  if (number <= 0) return nullptr;
  for (const auto& b : blocks_)
    if (b->Number() == number && IsFrame(b.get())) return b.get();
  return nullptr;
}

Extension* Data::FindByTime(uint64_t t) const {
  uint64_t start = 0;
  for (const auto& b : blocks_) {
    uint64_t d = uint64_t(b->Delay());
    // Intervals are half-open, [start, start+d), so a block with zero delay never matches.
    if (t >= start && t < start + d) return b.get();
    start += d;
  }
  return nullptr;
}

void Data::AddDelayToLast(int value) {
  if (Extension* b = Last()) b->SetDelay(b->Delay() + value);
}

size_t Data::Size() const {
  size_t n = 0;
  for (const auto& b : blocks_) n += b->Size();
  return n;
}

uint8_t* Data::Write(uint8_t* out) const {
  for (const auto& b : blocks_) out = b->Write(out);
  return out;
}

// ---------------------------------------------------------------------------
// GIF

uint64_t GifMaxScreenPixels(size_t fileSize) {
  // Files under 1024 bytes count as 1024, and each byte allows 4096 pixels up to 2^27. A 1 KiB
  // file allows 4,194,304 pixels, and 32 KiB already reaches the cap.
  uint64_t byFile = uint64_t(std::max<size_t>(fileSize, 1024)) * 4096;
  return std::min<uint64_t>(byFile, uint64_t(1) << 27);
}

GIF::GIF(const Header& header, const LogicalScreen& screen, Data blocks)
    : header_(header), screen_(screen), blocks_(std::move(blocks)) {
  valid_ = header_.valid && screen_.valid;
}

GIF::~GIF() { FreeBitmapZev(canvas_); }

bool GIF::Load(const ZevClip* clip) {
  valid_ = false;
  if (!clip || !clip->fileName) return false;
  ZevFileInfo* file = OpenFileZev(clip->fileName, ZEV_READ);
  if (!file) return false;
  int64_t length = GetFileLengthZev(file);
  std::vector<uint8_t> bytes;
  // Empty files and those of 4 GiB or more are refused before any allocation.
  bool ok = length > 0 && uint64_t(length) < (uint64_t(1) << 32);
  if (ok) {
    try {
      // Catching bad_alloc turns an allocation failure into an ordinary load failure.
      bytes.resize(size_t(length));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  ok = ok && ReadFileZev(file, bytes.data(), length);
  CloseFileZev(file);
  return ok && LoadFromMemory(bytes.data(), bytes.size());
}

bool GIF::LoadFromMemory(const uint8_t* bytes, size_t size) {
  valid_ = false;
  ByteCursor cursor(bytes, size);
  if (!header_.Parse(cursor)) return false;
  if (!screen_.Parse(cursor)) return false;
  uint64_t pixels = uint64_t(screen_.width) * screen_.height;
  // A frame of the screen's size must fit the engine's 32-bit byte counts.
  if (pixels * 4 > uint64_t(INT32_MAX)) {
    HdcMessageRun("GIF: screen of %u x %u is beyond the frame size limit", unsigned(screen_.width),
                  unsigned(screen_.height));
    NoteRefusalZev("its %ux%u screen needs %llu bytes a frame, beyond the limit of %d bytes",
                   unsigned(screen_.width), unsigned(screen_.height), static_cast<unsigned long long>(pixels * 4),
                   INT32_MAX);
    return false;
  }
  if (pixels == 0 || pixels > GifMaxScreenPixels(size)) {
    HdcMessageRun("GIF: screen of %u x %u refused", unsigned(screen_.width), unsigned(screen_.height));
    if (pixels == 0)
      NoteRefusalZev("its screen is %ux%u, with no pixels", unsigned(screen_.width), unsigned(screen_.height));
    else
      NoteRefusalZev("its %ux%u screen is more than a file of %zu bytes may hold (at most %llu pixels)",
                     unsigned(screen_.width), unsigned(screen_.height), size,
                     static_cast<unsigned long long>(GifMaxScreenPixels(size)));
    return false;
  }

  // A control block applies to the next image or plain-text block, even
  // when comments or application blocks come between.
  GraphicControlExtension pending;
  int number = 1;
  // The loop ends at the first byte that starts no known block, so anything after the trailer is
  // ignored.
  while (cursor.ok() && cursor.remaining() > 0) {
    const uint8_t* at = cursor.position();
    size_t left = cursor.remaining();
    std::unique_ptr<Extension> block;
    // left >= 2 is checked before at[1] is read; the three-byte checks below guard at[2] the same
    // way.
    if (at[0] == 0x21 && left >= 2) {
      uint8_t label = at[1];
      if (label == 0xF9) {
        // The GCE parser starts at the size byte. A second control block before any frame replaces
        // the pending one.
        cursor.Skip(2);
        if (!pending.Parse(cursor)) break;
        continue;
      }
      // Application and plain-text blocks are recognised only with their fixed size byte (11 and
      // 12). Any other size falls through and is skipped as unknown.
      if (label == 0xFF && left >= 3 && at[2] == 0x0B) {
        block.reset(new ApplicationExtension);
      } else if (label == 0xFE) {
        block.reset(new CommentExtension);
      } else if (label == 0x01 && left >= 3 && at[2] == 0x0C) {
        auto* text = new PlainTextExtension;
        block.reset(text);
        if (pending.valid) text->SetControl(pending);
      } else {
        // An extension we do not know: skipped by its sub-blocks.
        cursor.Skip(2);
        if (!DataSubBlockChain::Skip(cursor)) break;
        continue;
      }
    } else if (at[0] == 0x2C) {
      auto* image = new ImageExtension;
      block.reset(image);
    } else if (at[0] == 0x66) {
      block.reset(new RawFrameExtension);
    } else {
      break;  // the trailer, or bytes that start no block
    }
    // Only frames get a number; other blocks get 0, which keeps them out of the frame list and out
    // of FindByNumber.
    bool frame = block->Type() == GIF_BLOCK_IMAGE || block->Type() == GIF_BLOCK_PLAIN_TEXT ||
                 block->Type() == GIF_BLOCK_RAW_FRAME;
    // A block that fails to parse is dropped and reading stops. Earlier blocks stay, so a damaged
    // file still loads what came before the damage.
    if (!block->Parse(cursor, frame ? number : 0)) break;
    if (block->Type() == GIF_BLOCK_IMAGE && pending.valid)
      static_cast<ImageExtension*>(block.get())->SetControl(pending);
    if (frame) {
      // Each control block is used by at most one frame.
      pending = GraphicControlExtension();
      ++number;
    }
    blocks_.Append(std::move(block));
  }

  frames_.clear();
  frameStarts_.clear();
  uint64_t start = 0;
  for (size_t i = 0; i < blocks_.BlockCount(); ++i) {
    Extension* b = blocks_.Block(i);
    // frames_ and frameStarts_ stay parallel. Starts accumulate the delays of every block, frames
    // or not.
    if (b->Number() > 0) {
      frames_.push_back(b);
      frameStarts_.push_back(start);
    }
    start += uint64_t(b->Delay());
  }
  frameCount_ = int(frames_.size());
  totalDelay_ = blocks_.TotalDelay();
  delayGcd_ = blocks_.DelayGcd();
  // With delays of 10, 20 and 30, the GCD is 10 and there are 60/10 = 6 slots. Otherwise each
  // frame gets one slot, and the total delay is set to the frame count.
  if (delayGcd_ > 0 && totalDelay_ > 0) {
    timeSlots_ = int(std::min<uint64_t>(totalDelay_ / uint64_t(delayGcd_), INT_MAX));
  } else {
    totalDelay_ = uint64_t(frameCount_);
    timeSlots_ = frameCount_;
  }
  // The canvas covers what the frames draw on: a small frame on a huge
  // screen costs its own size, not the screen's.
  canvasArea_ = ZevRect{0, 0, 0, 0};
  // The canvas is the bounding box of all on-screen frame areas. A 10x10 frame at (5,5) and
  // another at (50,50) give (5,5) with size 55x55.
  for (const Extension* frame : frames_) {
    ZevRect r = frame->Area(screen_);
    r.Intersect(ZevRect{0, 0, screen_.width, screen_.height});
    if (r.Empty()) continue;
    if (canvasArea_.Empty()) {
      canvasArea_ = r;
    } else {
      int right = std::max(canvasArea_.x + canvasArea_.width, r.x + r.width);
      int bottom = std::max(canvasArea_.y + canvasArea_.height, r.y + r.height);
      canvasArea_.x = std::min(canvasArea_.x, r.x);
      canvasArea_.y = std::min(canvasArea_.y, r.y);
      canvasArea_.width = right - canvasArea_.x;
      canvasArea_.height = bottom - canvasArea_.y;
    }
  }
  // A 1x1 canvas keeps the allocation non-empty when no frame draws anything on screen.
  if (canvasArea_.Empty()) canvasArea_ = ZevRect{0, 0, 1, 1};
  // A still image is drawn straight into the bitmap asked for: it needs no
  // canvas of its size beside that bitmap until a read asks for a part.
  if (!Still() && !MakeCanvas()) return false;
  lastComposed_ = 0;
  valid_ = true;
  return true;
}

bool GIF::Still() const { return frameCount_ == 1 && frames_[0]->Type() == GIF_BLOCK_IMAGE; }

// canvasZero_ records that the new bitmap has not yet been drawn on, so the first composition can
// skip a fill with 0.
bool GIF::MakeCanvas() {
  canvas_ = AllocBitmapZev(canvasArea_.width, canvasArea_.height, 32);
  if (!canvas_) return false;
  AdviseLargePages(canvas_->data, size_t(canvas_->byteSize));
  canvasZero_ = true;
  return true;
}

bool GIF::DrawStill(const ZevRect* area, ZevBitmap* bitmap) const {
  const int w = screen_.width, h = screen_.height;
  // The direct path needs 4-byte pixels, a bitmap exactly the screen's size, and no area or one
  // covering the whole screen.
  if (!Still() || bitmap->pixelStep != 4 || bitmap->width != w || bitmap->height != h) return false;
  if (area && !(area->x == 0 && area->y == 0 && area->width == w && area->height == h)) return false;
  // As composing onto a new canvas and copying it would leave the bitmap.
  const auto* image = static_cast<const ImageExtension*>(frames_[0]);
  // The top byte is cleared, as on the composed path, before the frame is rendered over the
  // background.
  if (!image->PaintsWholeScreen(screen_)) FillBitmapZev(bitmap, image->BackgroundColour(screen_) & 0x00FFFFFFu);
  image->Render(GifRenderTarget{bitmap, &screen_, 0, 0});
  return true;
}

uint32_t GIF::BackgroundColour() const {
  return screen_.HasTable() ? screen_.table.Rgb(screen_.background) : 0;
}

uint64_t GIF::GetFrame(int slot, const ZevRect* area, ZevBitmap* bitmap) {
  if (!valid_ || slot < 0) return 0;
  int number;
  if (delayGcd_ > 0) {
    uint64_t t = uint64_t(slot) * uint64_t(delayGcd_);
    if (t >= totalDelay_) return 0;
    // The last frame whose interval starts at or before t.
    auto it = std::upper_bound(frameStarts_.begin(), frameStarts_.end(), t);
    if (it == frameStarts_.begin()) return 0;
    number = int(it - frameStarts_.begin());
  } else {
    // Without a GCD, slot k maps to frame k+1.
    number = slot + 1;
  }
  return GetFrameByID(number, area, bitmap);
}

ZevRect GIF::CanvasRect(const Extension* frame) const {
  ZevRect r = frame->Area(screen_);
  r.x -= canvasArea_.x;
  r.y -= canvasArea_.y;
  // The frame's screen area is shifted into canvas coordinates and clipped to the canvas.
  r.Intersect(ZevRect{0, 0, canvas_->width, canvas_->height});
  return r;
}

void GIF::Dispose(const Extension* frame) {
  int disposal = frame->Disposal();
  ZevRect r = CanvasRect(frame);
  if (disposal == GIF_DISPOSE_BACKGROUND) {
    uint32_t c = frame->BackgroundColour(screen_);
    // Background disposal writes 0 in the first byte, while rendered pixels carry 255 there.
    uint8_t px[4] = {0, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    for (int y = r.y; y < r.y + r.height; ++y) {
      uint8_t* p = ZevPixel(canvas_, r.x, y);
      for (int x = 0; x < r.width; ++x, p += 4) std::memcpy(p, px, 4);
    }
  } else if (disposal == GIF_DISPOSE_PREVIOUS) {
    // The restore happens only when the saved buffer matches its recorded area; values 0 and 1
    // leave the canvas as it is.
    if (savedArea_.Empty() || saved_.size() != size_t(savedArea_.width) * size_t(savedArea_.height) * 4) return;
    for (int y = 0; y < savedArea_.height; ++y)
      std::memcpy(ZevPixel(canvas_, savedArea_.x, savedArea_.y + y), saved_.data() + size_t(y) * savedArea_.width * 4,
                  size_t(savedArea_.width) * 4);
  } else if (disposal > GIF_DISPOSE_PREVIOUS) {
    HdcMessageRun("GIF::getFrameByID: Undefined Disposal Method");
  }
}

uint64_t GIF::GetFrameByID(int n, const ZevRect* area, ZevBitmap* bitmap) {
  if (!valid_ || n <= 0 || n > frameCount_ || !bitmap) return 0;
  if (!canvas_) {
    if (DrawStill(area, bitmap)) return uint64_t(screen_.width) * uint64_t(screen_.height);
    if (!MakeCanvas()) return 0;
  }
  if (n != lastComposed_) {
    // Moving forward continues from the next frame, and any earlier or repeated request restarts
    // at frame 1. Last 3 and asked 5 renders frames 4 and 5; asked 2 renders frames 1 and 2.
    int from = lastComposed_ > 0 && lastComposed_ < n ? lastComposed_ + 1 : 1;
    if (from == 1) {
      // A new canvas is already all zeros, and a first frame that paints
      // every pixel hides the background anyway.
      uint32_t background = frames_[0]->BackgroundColour(screen_) & 0x00FFFFFFu;
      const Extension* first = frames_[0];
      bool covered = first->Type() == GIF_BLOCK_IMAGE &&
                     static_cast<const ImageExtension*>(first)->PaintsWholeScreen(screen_);
      if (!covered && !(canvasZero_ && background == 0)) FillBitmapZev(canvas_, background);
      // outside_ remembers the background used for screen parts the canvas does not cover.
      outside_ = background;
      lastComposed_ = 0;
    }
    canvasZero_ = false;
    GifRenderTarget target{canvas_, &screen_, canvasArea_.x, canvasArea_.y};
    for (int j = from; j <= n; ++j) {
      // Frame j-1 is disposed just before frame j is drawn, so the last composed frame stays
      // intact for the copy below.
      if (j > 1) Dispose(frames_[size_t(j - 2)]);
      const Extension* frame = frames_[size_t(j - 1)];
      // The area is saved before rendering so that the next frame's Dispose can restore what lay
      // underneath.
      if (frame->Disposal() == GIF_DISPOSE_PREVIOUS) {
        ZevRect r = CanvasRect(frame);
        if (r.Empty()) r = ZevRect{0, 0, 0, 0};
        savedArea_ = r;
        saved_.resize(size_t(r.width) * size_t(r.height) * 4);
        for (int y = 0; y < r.height; ++y)
          std::memcpy(saved_.data() + size_t(y) * r.width * 4, ZevPixel(canvas_, r.x, r.y + y), size_t(r.width) * 4);
      }
      frame->Render(target);
      lastComposed_ = j;
    }
  }
  // The asked-for part of the screen lands at the bitmap's top left: the
  // screen's colour beyond the canvas, then the canvas over it.
  ZevRect wanted = area ? *area : ZevRect{0, 0, screen_.width, screen_.height};
  ZevRect onScreen = wanted;
  onScreen.Intersect(ZevRect{0, 0, screen_.width, screen_.height});
  // The fill is needed only when the canvas is smaller than the screen; otherwise the canvas copy
  // covers everything on screen.
  if (!(canvasArea_.x == 0 && canvasArea_.y == 0 && canvasArea_.width == screen_.width &&
        canvasArea_.height == screen_.height)) {
    // The on-screen part of the request is translated into bitmap coordinates. A request starting
    // at x=-5 fills from bitmap column 5.
    ZevRect fill{onScreen.x - wanted.x, onScreen.y - wanted.y, onScreen.width, onScreen.height};
    if (fill.Intersect(ZevRect{0, 0, bitmap->width, bitmap->height}) && bitmap->pixelStep == 4) {
      const uint8_t px[4] = {uint8_t(outside_ >> 24), uint8_t(outside_ >> 16), uint8_t(outside_ >> 8),
                             uint8_t(outside_)};
      for (int y = fill.y; y < fill.y + fill.height; ++y) {
        uint8_t* p = ZevPixel(bitmap, fill.x, y);
        for (int x = 0; x < fill.width; ++x, p += 4) std::memcpy(p, px, 4);
      }
    }
  }
  // The request is shifted into canvas coordinates and the rest is left to CopyBitmapZev.
  ZevRect source{wanted.x - canvasArea_.x, wanted.y - canvasArea_.y, wanted.width, wanted.height};
  if (!CopyBitmapZev(canvas_, &source, bitmap, 0, 0)) return 0;
  return uint64_t(screen_.width) * uint64_t(screen_.height);
}

std::vector<uint8_t> GIF::Serialise() const {
  std::vector<uint8_t> out;
  if (!valid_) return out;
  // The buffer is sized from every part's Size and then shrunk to what the writes actually
  // emitted.
  out.resize(header_.Size() + screen_.Size() + blocks_.Size() + 1);
  uint8_t* p = out.data();
  std::memcpy(p, header_.bytes, 6);
  p = screen_.Write(p + 6);
  p = blocks_.Write(p);
  *p++ = 0x3B;
  out.resize(size_t(p - out.data()));
  return out;
}

size_t GIF::WriteToClip(const ZevClip* clip, uint32_t creator) const {
  if (!valid_ || !clip || !clip->fileName) return 0;
  std::vector<uint8_t> bytes = Serialise();
  ZevFileInfo* file = CreateFileZev(clip->fileName, ZEV_WRITE, FourCC('G', 'I', 'F', 'f'), creator);
  if (!file) return 0;
  // The flush is part of success, so buffered data that fails to reach the file counts as a failed
  // write.
  int ok = WriteFileZev(file, bytes.data(), int64_t(bytes.size())) && FlushFileZev(file);
  CloseFileZev(file);
  // Close cannot report a failure: a file cut short is removed instead.
  if (!ok) {
    // Saving errno around unlink keeps the error from unlink from replacing the write's error.
    int error = errno;  // the write's reason stays for the caller
    unlink(clip->fileName);
    errno = error;
  }
  return ok ? bytes.size() : 0;
}
