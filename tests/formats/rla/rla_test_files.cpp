/*
 * Builds RLA test files byte by byte. MakeRlaTestImage sizes each row to three colour planes, the
 * matte planes and each G-buffer letter's planes, filling every byte with RlaTestValue. BuildRla
 * writes a zero-filled 740-byte header at fixed offsets, then one big-endian 32-bit offset per
 * row, then the rows bottom first, each plane as a 16-bit coded length and its CodePlane bytes.
 */
#include "rla_test_files.h"

#include <cstring>

namespace {

// Copies at most field bytes. Shorter text leaves the header's zeros after it, and longer text is
// cut with no terminator.
void PutText(std::vector<uint8_t>& header, size_t offset, const std::string& text, size_t field) {
  for (size_t i = 0; i < text.size() && i < field; ++i) header[offset + i] = uint8_t(text[i]);
}

void AddBE16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

void AddBE32(std::vector<uint8_t>& b, uint32_t v) {
  AddBE16(b, v >> 16);
  AddBE16(b, v & 0xFFFF);
}

// The int is cut to its low 16 bits, so -1 stores 0xFF 0xFF.
void SetBE16(std::vector<uint8_t>& b, size_t offset, int v) {
  b[offset] = uint8_t(unsigned(v) >> 8);
  b[offset + 1] = uint8_t(v);
}

// Literal packets of up to 128 values, or with useRuns run packets for
// every repeat of two or more.
std::vector<uint8_t> CodePlane(const std::vector<uint8_t>& v, bool useRuns) {
  std::vector<uint8_t> out;
  size_t i = 0;
  // A run packet holds the count less one, then the value. A literal packet holds minus the count
  // as a byte, then the values. With useRuns, {5,5,5,1,2} codes as 2,5 then 0xFE,1,2. Without it,
  // 300 values code as literals of 128, 128 and 44 (count byte 0xD4).
  while (i < v.size()) {
    size_t run = 1;
    while (useRuns && i + run < v.size() && run < 128 && v[i + run] == v[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(run - 1));
      out.push_back(v[i]);
      i += run;
      continue;
    }
    size_t n = 0;
    while (i + n < v.size() && n < 128 && !(useRuns && i + n + 1 < v.size() && v[i + n + 1] == v[i + n])) ++n;
    if (n == 0) n = 1;
    out.push_back(uint8_t(-int(n)));
    out.insert(out.end(), v.begin() + long(i), v.begin() + long(i + n));
    i += n;
  }
  return out;
}

}  // namespace

// Letters outside the switch add no planes, so MakeRlaTestImage leaves them out of the plane
// count.
int RlaTestPlanes(char letter) {
  switch (letter) {
    case 'Z': return 4;
    case 'E': return 1;
    case 'O': return 2;
    case 'U': return 8;
    case 'N': return 4;
    case 'R': return 4;
    case 'C': return 1;
    case 'B': return 3;
    default: return 0;
  }
}

std::vector<uint8_t> BuildRla(const RlaTestImage& im) {
  std::vector<uint8_t> b(740, 0);
  SetBE16(b, 2, im.width - 1);
  SetBE16(b, 6, im.height - 1);
  SetBE16(b, 10, im.width - 1);
  if (im.activeTopBelow) {
    SetBE16(b, 12, im.height - 1);
  } else {
    SetBE16(b, 14, im.height - 1);
  }
  SetBE16(b, 16, 1);
  SetBE16(b, 18, im.storageType);
  SetBE16(b, 20, 3);
  SetBE16(b, 22, im.matteCount);
  SetBE16(b, 26, 0xFFFE);
  PutText(b, 400, im.program, 64);
  PutText(b, 572, im.aspectRatio, 8);
  PutText(b, 580, im.channel, 32);
  SetBE16(b, 658, 8);
  SetBE16(b, 660, im.matteType);

  std::vector<uint8_t> lines;
  std::vector<uint32_t> offsets(size_t(im.height), 0);
  // Rows start after the header and the 4-byte offset table. For height 2 the bottom row is at 748
  // and the top row follows it.
  const size_t start = 740 + 4 * size_t(im.height);
  for (int y = im.height - 1; y >= 0; --y) {
    offsets[size_t(im.height - 1 - y)] = uint32_t(start + lines.size());
    for (const std::vector<uint8_t>& plane : im.planes[size_t(y)]) {
      std::vector<uint8_t> coded = CodePlane(plane, im.useRuns);
      AddBE16(lines, uint32_t(coded.size()));
      lines.insert(lines.end(), coded.begin(), coded.end());
    }
  }
  for (uint32_t o : offsets) AddBE32(b, o);
  b.insert(b.end(), lines.begin(), lines.end());
  return b;
}

RlaTestImage MakeRlaTestImage(int width, int height, int matteCount, const std::string& letters) {
  RlaTestImage im;
  im.width = width;
  im.height = height;
  im.matteCount = matteCount;
  im.program = "Tessaly (" + letters + ")";
  // For letters "ZEO" and one matte: 3 + 1 + 4 + 1 + 2 = 11 planes a row.
  int planes = 3 + matteCount;
  for (char c : letters) planes += RlaTestPlanes(c);
  im.planes.assign(size_t(height), std::vector<std::vector<uint8_t>>(size_t(planes), std::vector<uint8_t>(size_t(width))));
  for (int y = 0; y < height; ++y)
    for (int p = 0; p < planes; ++p)
      for (int x = 0; x < width; ++x) im.planes[size_t(y)][size_t(p)][size_t(x)] = RlaTestValue(x, y, p);
  return im;
}
