/*
 * Converts the 740-byte big-endian RLA header to and from RlaHeader, checks a parsed header and
 * derives the reader's image information, and builds the header the writer stores. RLA_ParseHeader
 * and RLA_FormatHeader walk the fields in one shared order, so a layout change must be made in
 * both. RLA_CheckHeader gets the pixel aspect from the aspect-ratio text and the G-buffer channels
 * from a letter list in the program text. Text fields are written NUL-padded through PutText and
 * read with TextLength, since a stored field may fill its bytes without a NUL.
 */
#include "rla_header.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "zev_cursor.h"
#include "zev_gbuffer.h"
#include "zev_strings.h"

// A character missing from this table gets null from RLA_FindLetter, so RLA_CheckHeader adds no
// channel bit for it.
const RlaGBufferLetter kRlaLetters[8] = {
    {'Z', GB_Z, GBF_FLOAT, 4},      {'E', GB_MATERIAL, GBF_BYTE, 1}, {'O', GB_OBJECT, GBF_SHORT, 2},
    {'U', GB_UV, GBF_UV, 8},        {'N', GB_NORMAL, GBF_LONG, 4},   {'R', GB_COLOR, GBF_LONG, 4},
    {'C', GB_COVERAGE, GBF_BYTE, 1}, {'B', GB_BACKGROUND, GBF_RGB, 3},
};

// Linear search with a case-sensitive compare: 'U' finds the GB_UV entry with 8 planes, while 'u'
// finds nothing.
const RlaGBufferLetter* RLA_FindLetter(char c) {
  for (const RlaGBufferLetter& l : kRlaLetters)
    if (l.letter == c) return &l;
  return nullptr;
}

namespace {

// Writes big-endian integers and raw bytes at a moving pointer with no bound check; the caller
// supplies the whole output buffer.
class HeaderWriter {
 public:
  explicit HeaderWriter(uint8_t* out) : o_(out) {}
  // The cast to uint16_t before the shift keeps the high byte of a negative value: -2 is written
  // as FF FE.
  void I16(int16_t v) {
    *o_++ = uint8_t(uint16_t(v) >> 8);
    *o_++ = uint8_t(v);
  }
  void I32(int32_t v) {
    uint32_t u = uint32_t(v);
    *o_++ = uint8_t(u >> 24);
    *o_++ = uint8_t(u >> 16);
    *o_++ = uint8_t(u >> 8);
    *o_++ = uint8_t(u);
  }
  void Bytes(const void* p, size_t n) {
    std::memcpy(o_, p, n);
    o_ += n;
  }
  uint8_t* at() const { return o_; }

 private:
  uint8_t* o_;
};

// Copies text into a NUL-padded field, cut to leave room for the NUL.
template <size_t N>
void PutText(char (&field)[N], const char* text) {
  // Zeroing first leaves every byte after the text NUL, and a null text leaves the field all NUL.
  std::memset(field, 0, N);
  if (!text) return;
  // Stopping at N - 1 keeps at least one NUL: a 200-character name put into the 128-byte name
  // field keeps 127 characters.
  size_t len = strnlen(text, N - 1);
  std::memcpy(field, text, len);
}

// The text of a field that need not end in a NUL.
template <size_t N>
size_t TextLength(const char (&field)[N]) {
  // At most N, for a field whose text runs to its last byte.
  return strnlen(field, N);
}

void PutPair(char (&field)[24], double a, double b) {
  char text[64];
  // 0.67 and 0.08 give " 0.6700  0.0800", 15 characters; a wider result is cut by PutText to 23.
  std::snprintf(text, sizeof text, "%7.4f %7.4f", a, b);
  PutText(field, text);
}

}  // namespace

int RLA_ParseHeader(const uint8_t* bytes, size_t size, RlaHeader* h) {
  // Every field is read in the header's order; the cursor's ok state after the last read gives the
  // answer.
  ByteCursor c(bytes, size);
  auto i16 = [&] { return int16_t(c.BE16()); };
  h->windowLeft = i16();
  h->windowRight = i16();
  h->windowBottom = i16();
  h->windowTop = i16();
  h->activeLeft = i16();
  h->activeRight = i16();
  h->activeBottom = i16();
  h->activeTop = i16();
  h->frame = i16();
  h->storageType = i16();
  h->colorChannels = i16();
  h->matteChannels = i16();
  h->auxChannels = i16();
  h->revision = i16();
  // Text and byte fields are copied as they lie, unterminated.
  c.Read(h->gamma, sizeof h->gamma);
  c.Read(h->redPrimary, sizeof h->redPrimary);
  c.Read(h->greenPrimary, sizeof h->greenPrimary);
  c.Read(h->bluePrimary, sizeof h->bluePrimary);
  c.Read(h->whitePoint, sizeof h->whitePoint);
  h->jobNumber = int32_t(c.BE32());
  c.Read(h->name, sizeof h->name);
  c.Read(h->description, sizeof h->description);
  c.Read(h->program, sizeof h->program);
  c.Read(h->machine, sizeof h->machine);
  c.Read(h->user, sizeof h->user);
  c.Read(h->date, sizeof h->date);
  c.Read(h->aspect, sizeof h->aspect);
  c.Read(h->aspectRatio, sizeof h->aspectRatio);
  c.Read(h->channel, sizeof h->channel);
  h->field = i16();
  c.Read(h->time, sizeof h->time);
  c.Read(h->filter, sizeof h->filter);
  h->channelBits = i16();
  h->matteType = i16();
  h->matteBits = i16();
  h->auxType = i16();
  h->auxBits = i16();
  c.Read(h->aux, sizeof h->aux);
  c.Read(h->space, sizeof h->space);
  h->next = int32_t(c.BE32());
  return c.ok() ? 1 : 0;
}

void RLA_FormatHeader(const RlaHeader& h, uint8_t* out) {
  HeaderWriter w(out);
  // The order must match RLA_ParseHeader field for field.
  for (int16_t v : {h.windowLeft, h.windowRight, h.windowBottom, h.windowTop, h.activeLeft, h.activeRight,
                    h.activeBottom, h.activeTop, h.frame, h.storageType, h.colorChannels, h.matteChannels,
                    h.auxChannels, h.revision})
    w.I16(v);
  w.Bytes(h.gamma, sizeof h.gamma);
  w.Bytes(h.redPrimary, sizeof h.redPrimary);
  w.Bytes(h.greenPrimary, sizeof h.greenPrimary);
  w.Bytes(h.bluePrimary, sizeof h.bluePrimary);
  w.Bytes(h.whitePoint, sizeof h.whitePoint);
  w.I32(h.jobNumber);
  w.Bytes(h.name, sizeof h.name);
  w.Bytes(h.description, sizeof h.description);
  w.Bytes(h.program, sizeof h.program);
  w.Bytes(h.machine, sizeof h.machine);
  w.Bytes(h.user, sizeof h.user);
  w.Bytes(h.date, sizeof h.date);
  w.Bytes(h.aspect, sizeof h.aspect);
  w.Bytes(h.aspectRatio, sizeof h.aspectRatio);
  w.Bytes(h.channel, sizeof h.channel);
  w.I16(h.field);
  w.Bytes(h.time, sizeof h.time);
  w.Bytes(h.filter, sizeof h.filter);
  for (int16_t v : {h.channelBits, h.matteType, h.matteBits, h.auxType, h.auxBits}) w.I16(v);
  w.Bytes(h.aux, sizeof h.aux);
  w.Bytes(h.space, sizeof h.space);
  w.I32(h.next);
}

double RLA_ParseAspectRatio(const char field[8]) {
  char text[9];
  // The copy into a 9-byte buffer gives strtod a terminator even when all 8 bytes hold text.
  std::memcpy(text, field, 8);
  text[8] = 0;
  char* end = nullptr;
  double r = std::strtod(text, &end);
  // Refuses text without a number, infinities, NaN (which fails r > 0), zero and negatives.
  if (end == text || !std::isfinite(r) || !(r > 0)) return 0;
  return r;
}

void RLA_FormatAspectRatio(double ratio, char out[8]) {
  if (!std::isfinite(ratio) || !(ratio > 0)) ratio = 1.0;
  // Room for the widest number that %f can print for a finite double.
  char text[400];
  // Fewer decimals for a large ratio, so that the text keeps its whole part.
  for (int decimals = 5; decimals >= 0; --decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, ratio);
    // 1.5 fits at "1.50000"; 12.5 gives "12.50000", eight characters, then "12.5000". A ratio
    // whose whole part has eight or more digits is still cut to 7 characters below.
    if (std::strlen(text) < 8) break;
  }
  std::memset(out, 0, 8);
  std::memcpy(out, text, strnlen(text, 7));
}

int RLA_CheckHeader(const RlaHeader& h, RlaImageInfo* info) {
  if (h.storageType != 0 && h.storageType != 1) {
    HdcMessageRun("RLA: storage type %d is not read", h.storageType);
    return 0;
  }
  if (h.matteType != 0 && h.matteType != 1) {
    HdcMessageRun("RLA: matte type %d is not read", h.matteType);
    return 0;
  }
  if (h.matteChannels > kRlaMaxMatteChannels) {
    HdcMessageRun("RLA: %d matte channels are more than %d", h.matteChannels, kRlaMaxMatteChannels);
    NoteRefusalZev("its %d matte channels are more than %d", h.matteChannels, kRlaMaxMatteChannels);
    return 0;
  }
  bool rgb = TextLength(h.channel) >= 3;
  // Case-insensitive compare of the first three characters: "RGBA" passes, and a text shorter than
  // three characters fails.
  for (int i = 0; rgb && i < 3; ++i) rgb = std::tolower(static_cast<unsigned char>(h.channel[i])) == "rgb"[i];
  if (!rgb) {
    HdcMessageRun("RLA: channel text does not begin with rgb");
    return 0;
  }
  // Computed in 32 bits so that extreme 16-bit values do not overflow; active right below left
  // gives a width under 1, which is refused.
  int32_t width = int32_t(h.activeRight) - h.activeLeft + 1;
  // The absolute value accepts either vertical order: top 0 and bottom 479 give 480. The result is
  // at least 1, so only the upper bound is checked.
  int32_t height = std::abs(int32_t(h.activeTop) - h.activeBottom) + 1;
  if (width < 1 || width > kRlaMaxDimension || height > kRlaMaxDimension) {
    HdcMessageRun("RLA: image of %d x %d is outside 1 to %d", width, height, kRlaMaxDimension);
    NoteRefusalZev("its %dx%d image is outside 1 to %d pixels a side", width, height, kRlaMaxDimension);
    return 0;
  }

  info->width = width;
  info->height = height;
  info->matteChannels = h.matteChannels > 0 ? h.matteChannels : 0;
  double r = RLA_ParseAspectRatio(h.aspectRatio);
  // The stored ratio is width over height of the whole image: 640 x 480 with 1.33333 gives about
  // 1.0. A missing ratio gives square pixels.
  info->pixelAspect = r > 0 ? r * height / width : 1.0;

  size_t programLength = TextLength(h.program);
  const char* open = static_cast<const char*>(std::memchr(h.program, '(', programLength));
  info->hasLetterList = open != nullptr;
  info->gbufferChannels = 0;
  size_t n = 0;
  if (open) {
    // The list runs from after '(' to ')' or the field's end; at most 63 characters fit, so
    // letters keeps room for its NUL. Characters that name no channel are kept in letters but add
    // no bit.
    for (const char* p = open + 1; p < h.program + programLength && *p != ')'; ++p) {
      info->letters[n++] = *p;
      if (const RlaGBufferLetter* l = RLA_FindLetter(*p)) info->gbufferChannels |= l->channel;
    }
  }
  info->letters[n] = 0;
  return 1;
}

void RLA_MakeHeader(RlaHeader* h, int32_t width, int32_t height, bool matte, double pixelAspect, const char* name,
                    const struct tm& when) {
  // Zeroing leaves every text field not set below empty, and the left and bottom edges at 0.
  std::memset(h, 0, sizeof *h);
  // The largest allowed size, 32768, gives 32767, which still fits int16_t.
  h->windowRight = int16_t(width - 1);
  h->windowTop = int16_t(height - 1);
  h->activeRight = int16_t(width - 1);
  h->activeTop = int16_t(height - 1);
  h->frame = 1;
  h->storageType = 0;
  h->colorChannels = 3;
  h->matteChannels = matte ? 1 : 0;
  h->auxChannels = 0;
  h->revision = int16_t(0xFFFE);
  char text[400];
  // 1.0 prints as 15 characters, which with its NUL fills the 16-byte gamma field.
  std::snprintf(text, sizeof text, "%15f", 1.0);
  PutText(h->gamma, text);
  PutPair(h->redPrimary, 0.67, 0.08);
  PutPair(h->greenPrimary, 0.21, 0.71);
  PutPair(h->bluePrimary, 0.14, 0.33);
  PutPair(h->whitePoint, 0.31, 0.316);
  PutText(h->name, name);
  PutText(h->program, "Tessaly");
  static const char kMonths[12][4] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  // An out-of-range month falls back to JAN instead of indexing past the table.
  int month = when.tm_mon >= 0 && when.tm_mon < 12 ? when.tm_mon : 0;
  // The text is 17 characters for a four-digit year, within the 20-byte field.
  std::snprintf(text, sizeof text, "%s %2d %2d:%02d %4d", kMonths[month], when.tm_mday, when.tm_hour, when.tm_min,
                when.tm_year + 1900);
  PutText(h->date, text);
  // A clip without a usable pixel aspect has square pixels.
  if (!std::isfinite(pixelAspect) || !(pixelAspect > 0)) pixelAspect = 1.0;
  // The reverse of the reader's derivation: 720 x 486 with pixel aspect 0.9 gives 648 / 486,
  // stored as "1.33333".
  double ratio = height > 0 ? double(width) * pixelAspect / height : 1.0;
  RLA_FormatAspectRatio(ratio, h->aspectRatio);
  PutText(h->channel, "rgb");
  PutText(h->time, "0");
  h->channelBits = 8;
  h->matteBits = 8;
  h->auxBits = 8;
}
