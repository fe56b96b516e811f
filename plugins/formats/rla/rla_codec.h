// RLA scanlines: the run-length coding of one channel, the colour and
// matte reader, the G-buffer plane reader and the writer, as plain
// functions over ZevLib files (on disk or in memory) and bitmaps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "rla_header.h"
#include "zev_bitmap.h"
#include "zev_file.h"
#include "zev_gbuffer.h"

// Bytes RLA_EncodeChannel may produce for width values.
inline size_t RLA_EncodedBound(int width) { return width > 0 ? 2 * size_t(width) + 2 : 0; }

// Encodes width values, each step bytes after the last, into out (at least
// RLA_EncodedBound(width) bytes). Answers the number of bytes produced.
int RLA_EncodeChannel(const uint8_t* values, ptrdiff_t step, int width, uint8_t* out);

// Decodes one channel record of length bytes into width values at dest,
// each step bytes after the last. A packet running past width values is cut;
// a record that ends early leaves the remaining values 0. Never reads past
// the record. Answers the number of values the record produced (at most
// width).
int RLA_DecodeChannel(const uint8_t* record, size_t length, uint8_t* dest, ptrdiff_t step, int width);

// Reads the header from the start of file; 0 on a short read or refusal.
int RLA_ReadHeader(ZevFileInfo* file, RlaHeader* header, RlaImageInfo* info);

// Reads a whole RLA file (positioned at its start) into a 32-bit bitmap:
// red, green and blue, and alpha from the first matte channel (255 where
// the file has none). Parts beyond the bitmap's size are dropped.
int RLA_ReadImage(ZevFileInfo* file, ZevBitmap* dest);

// Reads the requested G-buffer channels of a file (positioned at its start)
// into the array, as the clip layer asks for them. Requested slots get a
// buffer of the image's size (a buffer already there of that size and
// format is reused); planes of channels outside clipChannels are not read.
// On failure the buffers this call allocated are freed and their slots
// cleared; the answer is then 0.
int RLA_ReadGBuffers(ZevFileInfo* file, uint32_t clipChannels, uint32_t requested, ZevGBufferArray* array);

// What the writer puts in the header beside the pixels.
struct RlaWriteParams {
  bool matte;          // store the bitmap's alpha as one matte channel
  double pixelAspect;  // width of a pixel over its height
  const char* name;    // the file-name part of the path
  struct tm when;      // local time of writing
};

// Writes the 32-bit bitmap as a complete RLA file: header, offset table and
// scanlines, then the filled offset table. 0 when the image is empty or
// larger than kRlaMaxDimension, the file would outgrow 32-bit offsets,
// memory runs out or a write fails.
int RLA_WriteImage(ZevFileInfo* file, const ZevBitmap* bitmap, const RlaWriteParams& params);
