/*
 * Turns 32-bit pixels into one palette index a pixel, reading red, green and blue from bytes 1 to
 * 3 and ignoring byte 0. GifReduce checks its arguments and, when the palette is not fixed, first
 * tries GifReduceExact. If that fails it sends the frame to one of three quantizers. The first
 * uses a fixed 3-3-2 palette with error diffusion. The second builds a hashed histogram, splits it
 * by a pixel-count median cut and maps each colour to its nearest entry. The third cuts a 5-6-5
 * cell histogram by box volume, then reuses those cells as a lazily filled inverse colour map for
 * serpentine dithering. The non-fixed paths store their palette in the table's first entries.
 */
#include "gif_reduce.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Address of pixel (x, y): rows are rowBytes apart and pixels are 4 bytes wide; the ptrdiff_t
// casts keep the products out of int arithmetic.
inline const uint8_t* PixelAt(const uint8_t* pixels, int rowBytes, int x, int y) {
  return pixels + ptrdiff_t(y) * rowBytes + ptrdiff_t(x) * 4;
}

inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

// ---------------------------------------------------------------------------
// Exact path: frames with no more colours than the table holds.

bool GifReduceExact(const uint8_t* pixels, int width, int height, int rowBytes, ColorTableRGB* table,
                    std::vector<uint8_t>* indices) {
  // At most 256 distinct colours fit both the colours array and a byte index; a table with fewer
  // entries lowers the limit further.
  size_t limit = size_t(std::min(table->Count(), 256));
  uint32_t colours[256];
  size_t k = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = PixelAt(pixels, rowBytes, 0, y);
    for (int x = 0; x < width; ++x, p += 4) {
      // Packs red, green and blue as 0xRRGGBB; byte 0 is left out, so pixels that differ only
      // there share an index.
      uint32_t c = uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      // colours[0..k) stays sorted and free of duplicates, so lower_bound both finds a colour
      // already seen and gives the insertion point for a new one.
      uint32_t* at = std::lower_bound(colours, colours + k, c);
      if (at != colours + k && *at == c) continue;
      // One colour too many means the frame needs quantizing. Nothing has been written to the
      // table or indices yet, so a false return leaves both as they were.
      if (k == limit) return false;
      std::memmove(at + 1, at, size_t(colours + k - at) * sizeof(uint32_t));
      *at = c;
      ++k;
    }
  }
  indices->resize(size_t(width) * size_t(height));
  uint8_t* out = indices->data();
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = PixelAt(pixels, rowBytes, 0, y);
    // Second pass: each pixel's index is its colour's rank in the sorted list, which is also its
    // table slot below; the first pass inserted every colour, so each one is found.
    for (int x = 0; x < width; ++x, p += 4) {
      uint32_t c = uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      *out++ = uint8_t(std::lower_bound(colours, colours + k, c) - colours);
    }
  }
  // Only the first k entries are replaced, and later entries keep their values. Example: a frame
  // of only 0x0000FF and 0xFF0000 gets 0x0000FF at index 0 and 0xFF0000 at index 1.
  for (size_t i = 0; i < k; ++i)
    table->SetRGB(int(i), uint8_t(colours[i] >> 16), uint8_t(colours[i] >> 8), uint8_t(colours[i]));
  return true;
}

// ---------------------------------------------------------------------------
// Fast: 3-3-2 palette with Floyd-Steinberg diffusion.

void GifReduceFast(const uint8_t* pixels, int width, int height, int rowBytes, ColorTableRGB* table,
                   std::vector<uint8_t>* indices) {
  // Entry i decodes index bits RRRGGGBB back to 0-255. Red (i & 0xE0) runs 0..224 in steps of 32,
  // scaled by 255/224 with +112 for rounding, so 0x20 gives 36 and 0xE0 gives 255. Green (i &
  // 0x1C) runs 0..28 and is scaled by 2040/224, so 0x1C gives 255. Blue's two bits times 85 give
  // 0, 85, 170 or 255.
  uint8_t pr[256], pg[256], pb[256];
  for (int i = 0; i < 256; ++i) {
    pr[i] = uint8_t(((i & 0xE0) * 255 + 112) / 224);
    pg[i] = uint8_t(((i & 0x1C) * 2040 + 112) / 224);
    pb[i] = uint8_t((i & 3) * 85);
    // All 256 table entries are written, so the table needs at least 256 of them.
    table->SetRGB(i, pr[i], pg[i], pb[i]);
  }
  indices->resize(size_t(width) * size_t(height));
  // cur holds the error carried into each pixel of this row and next the error for the row below,
  // three ints a pixel; at each row end the swap and refill move next into cur and clear the new
  // next.
  std::vector<int> cur(size_t(width) * 3, 0), next(size_t(width) * 3, 0);
  uint8_t* out = indices->data();
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = PixelAt(pixels, rowBytes, 0, y);
    bool below = y + 1 < height;
    for (int x = 0; x < width; ++x, p += 4) {
      int v[3];
      // Input plus diffused error is clamped so the bit extraction below stays within 0-255.
      for (int c = 0; c < 3; ++c) v[c] = Clamp255(p[1 + c] + cur[size_t(x) * 3 + size_t(c)]);
      // Top 3 bits of red, top 3 of green shifted to bits 2-4 and top 2 of blue; e.g. (200, 100,
      // 50) gives 0xC0 | 0x0C | 0 = 204.
      int index = (v[0] & 0xE0) | ((v[1] >> 5) << 2) | (v[2] >> 6);
      *out++ = uint8_t(index);
      // The error is measured against the palette colour actually used, so the rounding in pr, pg
      // and pb is diffused too.
      int err[3] = {v[0] - pr[index], v[1] - pg[index], v[2] - pb[index]};
      for (int c = 0; c < 3; ++c) {
        int e = err[c];
        // Floyd-Steinberg shares of 7, 5, 3 and 1 sixteenths, each truncated toward zero on its
        // own; an error of 2 passes on nothing (14/16, 10/16, 6/16 and 2/16 all truncate to 0).
        // The last row sends nothing downwards.
        if (x + 1 < width) cur[size_t(x + 1) * 3 + size_t(c)] += e * 7 / 16;
        if (below) {
          next[size_t(x) * 3 + size_t(c)] += e * 5 / 16;
          if (x > 0) next[size_t(x - 1) * 3 + size_t(c)] += e * 3 / 16;
          if (x + 1 < width) next[size_t(x + 1) * 3 + size_t(c)] += e / 16;
        }
      }
    }
    cur.swap(next);
    std::fill(next.begin(), next.end(), 0);
  }
}

// ---------------------------------------------------------------------------
// Slow: ppmquant's median cut.

namespace {

constexpr int kSlowHash = 6553;
constexpr int kSlowMaxColours = 32768;

// Picks one of kSlowHash chains for a colour; the mask keeps the sum non-negative before the
// modulo.
inline int SlowHash(int r, int g, int b) { return int(((r * 33023 + g * 30013 + b * 27011) & 0x7FFFFFFF) % kSlowHash); }

// One colour with its pixel count; palette entries reuse it with a count of 0.
struct HistEntry {
  int r, g, b;
  long count;
};

// Distinct colours with their pixel counts, in chain order (chains in hash
// order, newest first within a chain); false when there are too many.
bool BuildSlowHistogram(const std::vector<int>& R, const std::vector<int>& G, const std::vector<int>& B,
                        std::vector<HistEntry>* list) {
  // Nodes are chained by index into nodes, and head holds the newest node of each bucket or -1.
  struct Node {
    HistEntry e;
    int next;
  };
  std::vector<int> head(kSlowHash, -1);
  std::vector<Node> nodes;
  for (size_t i = 0; i < R.size(); ++i) {
    int h = SlowHash(R[i], G[i], B[i]);
    int n = head[size_t(h)];
    while (n >= 0 && !(nodes[size_t(n)].e.r == R[i] && nodes[size_t(n)].e.g == G[i] && nodes[size_t(n)].e.b == B[i]))
      n = nodes[size_t(n)].next;
    if (n >= 0) {
      ++nodes[size_t(n)].e.count;
      continue;
    }
    // Once kSlowMaxColours distinct colours are stored, a further new colour aborts; list is only
    // touched on success, and the caller lowers precision and counts again.
    if (int(nodes.size()) == kSlowMaxColours) return false;
    nodes.push_back(Node{HistEntry{R[i], G[i], B[i], 1}, head[size_t(h)]});
    head[size_t(h)] = int(nodes.size()) - 1;
  }
  list->clear();
  list->reserve(nodes.size());
  for (int h = 0; h < kSlowHash; ++h)
    for (int n = head[size_t(h)]; n >= 0; n = nodes[size_t(n)].next) list->push_back(nodes[size_t(n)].e);
  return true;
}

// A contiguous run [first, first + colours) of the histogram with the number of pixels it covers.
struct SlowBox {
  size_t first;
  size_t colours;
  long pixels;
};

// Splits the histogram into at most wanted boxes and returns each box's pixel-weighted mean, in
// the 0..maxval scale of the histogram. hist is reordered in place, but each split sorts only its
// own run, so every box stays a contiguous range.
std::vector<HistEntry> SlowMedianCut(std::vector<HistEntry>& hist, int wanted, int maxval) {
  std::vector<SlowBox> boxes;
  long total = 0;
  for (const HistEntry& e : hist) total += e.count;
  boxes.push_back(SlowBox{0, hist.size(), total});
  // boxes is kept sorted by pixel count, largest first, so the scan takes the most populous box
  // that still has two colours; when no box has, fewer than wanted colours come back.
  auto byPixels = [](const SlowBox& a, const SlowBox& b) { return a.pixels > b.pixels; };
  while (int(boxes.size()) < wanted) {
    size_t bi = 0;
    while (bi < boxes.size() && boxes[bi].colours < 2) ++bi;
    if (bi == boxes.size()) break;
    SlowBox box = boxes[bi];
    auto begin = hist.begin() + ptrdiff_t(box.first);
    auto end = begin + ptrdiff_t(box.colours);
    int minr = 255, ming = 255, minb = 255, maxr = 0, maxg = 0, maxb = 0;
    for (auto it = begin; it != end; ++it) {
      minr = std::min(minr, it->r), maxr = std::max(maxr, it->r);
      ming = std::min(ming, it->g), maxg = std::max(maxg, it->g);
      minb = std::min(minb, it->b), maxb = std::max(maxb, it->b);
    }
    // Side lengths are weighted by 77, 150 and 29 before comparing; red wins any tie, and blue
    // must beat green strictly.
    long rl = 77L * (maxr - minr), gl = 150L * (maxg - ming), bl = 29L * (maxb - minb);
    if (rl >= gl && rl >= bl)
      std::stable_sort(begin, end, [](const HistEntry& a, const HistEntry& b) { return a.r < b.r; });
    else if (bl > gl)
      std::stable_sort(begin, end, [](const HistEntry& a, const HistEntry& b) { return a.b < b.b; });
    else
      std::stable_sort(begin, end, [](const HistEntry& a, const HistEntry& b) { return a.g < b.g; });
    // Adds counts along the sorted run until the lower part holds at least half the box's pixels,
    // with k kept in 1..colours-1 so both halves are non-empty. Example: counts 5, 1, 1, 3 (10
    // pixels, half 5) stop at k = 1, giving boxes of 1 colour and 3 colours with 5 pixels each.
    long half = box.pixels / 2;
    long lower = begin->count;
    size_t k = 1;
    for (; k < box.colours - 1; ++k) {
      if (lower >= half) break;
      lower += hist[box.first + k].count;
    }
    boxes[bi] = SlowBox{box.first, k, lower};
    boxes.push_back(SlowBox{box.first + k, box.colours - k, box.pixels - lower});
    // stable_sort keeps boxes of equal count in their existing order.
    std::stable_sort(boxes.begin(), boxes.end(), byPixels);
  }
  std::vector<HistEntry> map;
  for (const SlowBox& box : boxes) {
    long r = 0, g = 0, b = 0, n = 0;
    for (size_t i = box.first; i < box.first + box.colours; ++i) {
      const HistEntry& e = hist[i];
      r += e.r * e.count;
      g += e.g * e.count;
      b += e.b * e.count;
      n += e.count;
    }
    // Guards the division; each mean is also capped at maxval.
    if (n == 0) n = 1;
    map.push_back(HistEntry{int(std::min<long>(r / n, maxval)), int(std::min<long>(g / n, maxval)),
                            int(std::min<long>(b / n, maxval)), 0});
  }
  return map;
}

}  // namespace

// Channels are copied to int arrays so they can be requantized in place, after which R, G, B and
// map share one scale. Pixels map to their nearest palette colour with no dithering.
void GifReduceSlow(const uint8_t* pixels, int width, int height, int rowBytes, ColorTableRGB* table, bool fixed,
                   std::vector<uint8_t>* indices) {
  size_t count = size_t(width) * size_t(height);
  std::vector<int> R(count), G(count), B(count);
  for (int y = 0, i = 0; y < height; ++y) {
    const uint8_t* p = PixelAt(pixels, rowBytes, 0, y);
    for (int x = 0; x < width; ++x, p += 4, ++i) {
      R[size_t(i)] = p[1];
      G[size_t(i)] = p[2];
      B[size_t(i)] = p[3];
    }
  }
  // maxval is the largest value in R, G, B and map; it starts at 255, and only the histogram retry
  // lowers it.
  int maxval = 255;
  std::vector<HistEntry> map;
  // With a fixed table its colours are the palette at full precision, and the table is never
  // written.
  if (fixed) {
    for (int i = 0; i < table->Count(); ++i) map.push_back(HistEntry{table->Red(i), table->Green(i), table->Blue(i), 0});
  } else {
    std::vector<HistEntry> hist;
    while (!BuildSlowHistogram(R, G, B, &hist)) {
      // Too many colours: halve the precision and count again.
      int newmax = maxval / 2;
      for (size_t i = 0; i < count; ++i) {
        // Example: maxval 255 becoming 127 maps 200 to 200*127/255 = 99, and the next retry goes
        // to 63. Each retry rebuilds the histogram from scratch.
        R[i] = R[i] * newmax / maxval;
        G[i] = G[i] * newmax / maxval;
        B[i] = B[i] * newmax / maxval;
      }
      maxval = newmax;
    }
    // The table size is the number of boxes wanted; the palette stays in the 0..maxval scale until
    // it is written back below.
    map = SlowMedianCut(hist, table->Count(), maxval);
  }
  // Nearest colour of each distinct pixel colour, remembered in a second hash.
  struct Memo {
    int r, g, b, index, next;
  };
  std::vector<int> head(kSlowHash, -1);
  std::vector<Memo> memo;
  indices->resize(count);
  for (size_t i = 0; i < count; ++i) {
    int h = SlowHash(R[i], G[i], B[i]);
    int n = head[size_t(h)];
    while (n >= 0 && !(memo[size_t(n)].r == R[i] && memo[size_t(n)].g == G[i] && memo[size_t(n)].b == B[i]))
      n = memo[size_t(n)].next;
    if (n < 0) {
      // Squared distance in the current scale; only a strictly smaller d replaces the best, so the
      // lowest index wins a tie.
      long best = -1;
      int bestIndex = 0;
      for (size_t j = 0; j < map.size(); ++j) {
        long dr = R[i] - map[j].r, dg = G[i] - map[j].g, db = B[i] - map[j].b;
        long d = dr * dr + dg * dg + db * db;
        if (best < 0 || d < best) {
          best = d;
          bestIndex = int(j);
        }
      }
      // The new entry becomes the head of its chain, and n points at it so this pixel takes the
      // index too.
      memo.push_back(Memo{R[i], G[i], B[i], bestIndex, head[size_t(h)]});
      n = head[size_t(h)] = int(memo.size()) - 1;
    }
    (*indices)[i] = uint8_t(memo[size_t(n)].index);
  }
  // Scales the palette back to 0-255; e.g. with maxval 127 a red of 100 becomes 100*255/127 = 200.
  if (!fixed)
    for (size_t j = 0; j < map.size(); ++j)
      table->SetRGB(int(j), uint8_t(map[j].r * 255 / maxval), uint8_t(map[j].g * 255 / maxval),
                    uint8_t(map[j].b * 255 / maxval));
}

// ---------------------------------------------------------------------------
// Medium: the IJG two-pass quantizer.

namespace {

constexpr int kR = 32, kG = 64, kB = 32;  // histogram cells: 5, 6 and 5 bits

// Inclusive cell ranges on each axis; ShrinkBox refreshes volume and population.
struct MediumBox {
  int r0, r1, g0, g1, b0, b1;
  long volume;
  long population;
};

// Holds the cell histogram, the palette and the error limit table. hist first holds counts for
// MedianCut; once the caller zeroes it, it becomes the inverse map that FillBlock fills and Dither
// reads.
struct Medium {
  std::vector<uint16_t> hist;  // counts, then the inverse colour map (index + 1)
  int colours = 0;
  uint8_t pr[256], pg[256], pb[256];
  int limitTable[511];

  // Cells are laid out red-major, then green, then blue, with r < 32, g < 64 and b < 32.
  uint16_t& Cell(int r, int g, int b) { return hist[size_t((r * kG + g) * kB + b)]; }

  // Pulls each bound inwards to the first or last slice holding a non-zero cell, one side at a
  // time. An axis already one cell thick is skipped, and a box with no filled cell keeps its
  // bounds.
  void ShrinkBox(MediumBox& x) {
    if (x.r1 > x.r0)
      for (int r = x.r0; r <= x.r1; ++r)
        for (int g = x.g0; g <= x.g1; ++g)
          for (int b = x.b0; b <= x.b1; ++b)
            if (Cell(r, g, b)) {
              x.r0 = r;
              goto haveR0;
            }
  haveR0:
    if (x.r1 > x.r0)
      for (int r = x.r1; r >= x.r0; --r)
        for (int g = x.g0; g <= x.g1; ++g)
          for (int b = x.b0; b <= x.b1; ++b)
            if (Cell(r, g, b)) {
              x.r1 = r;
              goto haveR1;
            }
  haveR1:
    if (x.g1 > x.g0)
      for (int g = x.g0; g <= x.g1; ++g)
        for (int r = x.r0; r <= x.r1; ++r)
          for (int b = x.b0; b <= x.b1; ++b)
            if (Cell(r, g, b)) {
              x.g0 = g;
              goto haveG0;
            }
  haveG0:
    if (x.g1 > x.g0)
      for (int g = x.g1; g >= x.g0; --g)
        for (int r = x.r0; r <= x.r1; ++r)
          for (int b = x.b0; b <= x.b1; ++b)
            if (Cell(r, g, b)) {
              x.g1 = g;
              goto haveG1;
            }
  haveG1:
    if (x.b1 > x.b0)
      for (int b = x.b0; b <= x.b1; ++b)
        for (int r = x.r0; r <= x.r1; ++r)
          for (int g = x.g0; g <= x.g1; ++g)
            if (Cell(r, g, b)) {
              x.b0 = b;
              goto haveB0;
            }
  haveB0:
    if (x.b1 > x.b0)
      for (int b = x.b1; b >= x.b0; --b)
        for (int r = x.r0; r <= x.r1; ++r)
          for (int g = x.g0; g <= x.g1; ++g)
            if (Cell(r, g, b)) {
              x.b1 = b;
              goto haveB1;
            }
  haveB1:
    // Cell sides become 0-255 units (8, 4 and 8 per cell) weighted 2, 3 and 1, so volume is a
    // squared weighted diagonal; e.g. a box spanning all 32 red cells gives dr = 31*16 = 496.
    long dr = long(x.r1 - x.r0) * 8 * 2, dg = long(x.g1 - x.g0) * 4 * 3, db = long(x.b1 - x.b0) * 8;
    x.volume = dr * dr + dg * dg + db * db;
    // population counts occupied cells, not pixels.
    long n = 0;
    for (int r = x.r0; r <= x.r1; ++r)
      for (int g = x.g0; g <= x.g1; ++g)
        for (int b = x.b0; b <= x.b1; ++b)
          if (Cell(r, g, b)) ++n;
    x.population = n;
  }

  // Splits the box around all filled cells until wanted boxes exist or none can be split, then
  // sets colours and the palette.
  void MedianCut(int wanted) {
    std::vector<MediumBox> boxes;
    boxes.reserve(size_t(wanted));
    boxes.push_back(MediumBox{0, kR - 1, 0, kG - 1, 0, kB - 1, 0, 0});
    ShrinkBox(boxes[0]);
    while (int(boxes.size()) < wanted) {
      MediumBox* pick = nullptr;
      // Until half the wanted boxes exist, the most populous box is cut; after that, the one with
      // the largest volume. A volume of 0 means a single cell, which neither rule picks.
      if (int(boxes.size()) * 2 <= wanted) {
        long most = 0;
        for (MediumBox& x : boxes)
          if (x.population > most && x.volume > 0) {
            pick = &x;
            most = x.population;
          }
      } else {
        long most = 0;
        for (MediumBox& x : boxes)
          if (x.volume > most) {
            pick = &x;
            most = x.volume;
          }
      }
      // No box can be split, so colours ends below wanted and the remaining table entries keep
      // their values.
      if (!pick) break;
      MediumBox other = *pick;
      // Side lengths use ShrinkBox's weighting of 16, 12 and 8 per cell.
      long sr = long(pick->r1 - pick->r0) * 16, sg = long(pick->g1 - pick->g0) * 12,
           sb = long(pick->b1 - pick->b0) * 8;
      // Green wins a tie with red; blue only when strictly longest.
      int axis = 1;
      long longest = sg;
      if (sr > longest) {
        longest = sr;
        axis = 0;
      }
      if (sb > longest) axis = 2;
      // The box is halved at its cell midpoint; e.g. g0 = 10 and g1 = 21 give 10..15 and 16..21.
      // Both halves are shrunk again, since either may now have empty edges.
      if (axis == 0) {
        int mid = (pick->r1 + pick->r0) / 2;
        pick->r1 = mid;
        other.r0 = mid + 1;
      } else if (axis == 1) {
        int mid = (pick->g1 + pick->g0) / 2;
        pick->g1 = mid;
        other.g0 = mid + 1;
      } else {
        int mid = (pick->b1 + pick->b0) / 2;
        pick->b1 = mid;
        other.b0 = mid + 1;
      }
      ShrinkBox(*pick);
      ShrinkBox(other);
      boxes.push_back(other);
    }
    colours = int(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      const MediumBox& x = boxes[i];
      // Each colour is the count-weighted mean of cell centres (r*8+4, g*4+2, b*8+4), rounded to
      // nearest by adding total/2.
      long total = 0, rt = 0, gt = 0, bt = 0;
      for (int r = x.r0; r <= x.r1; ++r)
        for (int g = x.g0; g <= x.g1; ++g)
          for (int b = x.b0; b <= x.b1; ++b) {
            long n = Cell(r, g, b);
            if (!n) continue;
            total += n;
            rt += (r * 8 + 4) * n;
            gt += (g * 4 + 2) * n;
            bt += (b * 8 + 4) * n;
          }
      // Guards the division for a box without counts.
      if (total == 0) total = 1;
      pr[i] = uint8_t((rt + total / 2) / total);
      pg[i] = uint8_t((gt + total / 2) / total);
      pb[i] = uint8_t((bt + total / 2) / total);
    }
  }

  // Errors under 16 pass unchanged, 16..47 grow at half slope and larger ones are capped at 32;
  // e.g. 10 stays 10, 40 gives 16 + 12 = 28 and -100 gives -32.
  void BuildLimit() {
    for (int e = -255; e <= 255; ++e) {
      int a = e < 0 ? -e : e;
      int v = a < 16 ? a : a < 48 ? 16 + (a - 16) / 2 : 32;
      limitTable[e + 255] = e < 0 ? -v : v;
    }
  }
  // Clamps e into -255..255 before the lookup.
  int Limit(int e) const { return limitTable[(e < -255 ? -255 : e > 255 ? 255 : e) + 255]; }

  // Fills the 4 x 8 x 4 block of cells holding cell (r, g, b).
  void FillBlock(int r, int g, int b) {
    // Cell coordinates become block coordinates, eight blocks per axis.
    r >>= 2, g >>= 3, b >>= 2;
    // The bounds are the centres of the block's first and last cells in 0-255 units; e.g. red
    // block 1 covers cells 4..7, whose centres are 36 and 60.
    int minr = (r << 5) + 4, ming = (g << 5) + 2, minb = (b << 5) + 4;
    int maxr = minr + 24, maxg = ming + 28, maxb = minb + 24;
    int cr = (minr + maxr) >> 1, cg = (ming + maxg) >> 1, cb = (minb + maxb) >> 1;
    long mindist[256];
    long minmax = 0x7FFFFFFFL;
    // Adds one axis to both bounds: outside the range, the near edge to the minimum and the far
    // edge to the maximum; inside it, nothing to the minimum and the farther edge to the maximum.
    auto axis = [](int x, int lo, int hi, int centre, int scale, long* mn, long* mx) {
      long t;
      if (x < lo) {
        t = long(x - lo) * scale;
        *mn += t * t;
        t = long(x - hi) * scale;
        *mx += t * t;
      } else if (x > hi) {
        t = long(x - hi) * scale;
        *mn += t * t;
        t = long(x - lo) * scale;
        *mx += t * t;
      } else {
        t = x <= centre ? long(x - hi) * scale : long(x - lo) * scale;
        *mx += t * t;
      }
    };
    // For each colour, mn is the least and mx the greatest weighted squared distance to any point
    // of the block's centre box, and minmax is the smallest mx.
    for (int i = 0; i < colours; ++i) {
      long mn = 0, mx = 0;
      axis(pr[i], minr, maxr, cr, 2, &mn, &mx);
      axis(pg[i], ming, maxg, cg, 3, &mn, &mx);
      axis(pb[i], minb, maxb, cb, 1, &mn, &mx);
      mindist[i] = mn;
      if (mx < minmax) minmax = mx;
    }
    int kept[256];
    int nkept = 0;
    // A colour whose least distance exceeds another colour's greatest can never be nearest in this
    // block, so only the others are compared per cell.
    for (int i = 0; i < colours; ++i)
      if (mindist[i] <= minmax) kept[nkept++] = i;
    // Cell centres step 8, 4 and 8 units; distances use the same 2, 3 and 1 weights, and the
    // lowest index wins a tie.
    for (int ir = 0; ir < 4; ++ir)
      for (int ig = 0; ig < 8; ++ig)
        for (int ib = 0; ib < 4; ++ib) {
          int x = minr + ir * 8, y = ming + ig * 4, z = minb + ib * 8;
          long best = 0x7FFFFFFFL;
          int bestIndex = 0;
          for (int k = 0; k < nkept; ++k) {
            int i = kept[k];
            long d0 = long(x - pr[i]) * 2, d1 = long(y - pg[i]) * 3, d2 = long(z - pb[i]);
            long d = d0 * d0 + d1 * d1 + d2 * d2;
            if (d < best) {
              best = d;
              bestIndex = i;
            }
          }
          // Stores index + 1 so that 0 still marks a cell not yet filled.
          Cell((r << 2) + ir, (g << 3) + ig, (b << 2) + ib) = uint16_t(bestIndex + 1);
        }
  }

  // Serpentine error diffusion with the error limit: even rows run left to right and odd rows
  // right to left. errors has width + 2 slots of three channels, slot j being column j - 1, so
  // either direction can touch one slot past the edge. Errors are kept in sixteenths.
  void Dither(const uint8_t* pixels, int width, int height, int rowBytes, uint8_t* out) {
    std::vector<int16_t> errors(size_t(width + 2) * 3, 0);
    bool oddRow = false;
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = PixelAt(pixels, rowBytes, 0, y) + 1;
      uint8_t* o = out + size_t(y) * size_t(width);
      int dir, dir3;
      int16_t* e;
      if (oddRow) {
        in += (width - 1) * 4;
        o += width - 1;
        dir = -1;
        dir3 = -3;
        e = errors.data() + size_t(width + 1) * 3;
      } else {
        dir = 1;
        dir3 = 3;
        e = errors.data();
      }
      oddRow = !oddRow;
      int cur[3] = {0, 0, 0}, below[3] = {0, 0, 0}, prev[3] = {0, 0, 0};
      for (int n = width; n > 0; --n) {
        for (int c = 0; c < 3; ++c) {
          // e[dir3 + c] holds what the row above sent to this column, and cur holds 7 times the
          // previous pixel's error; +8 and >> 4 round the sixteenths. Each slot is read one step
          // before this row overwrites it, so rows need no clearing.
          int v = (cur[c] + e[dir3 + c] + 8) >> 4;
          cur[c] = Clamp255(Limit(v) + in[c]);
        }
        // The cell of the dithered colour; if it is still 0, its whole block is filled first.
        uint16_t& cell = Cell(cur[0] >> 3, cur[1] >> 2, cur[2] >> 3);
        if (cell == 0) FillBlock(cur[0] >> 3, cur[1] >> 2, cur[2] >> 3);
        int index = cell - 1;
        *o = uint8_t(index);
        cur[0] -= pr[index];
        cur[1] -= pg[index];
        cur[2] -= pb[index];
        // Writes 3/16 of this error plus the 5/16 and 1/16 shares held in below to the previous
        // column of the next row, keeps 5/16 in below and 1/16 in prev for the next step, and
        // carries 7/16 forward in cur.
        for (int c = 0; c < 3; ++c) {
          int err = cur[c];
          e[c] = int16_t(below[c] + err * 3);
          below[c] = prev[c] + err * 5;
          prev[c] = err;
          cur[c] = err * 7;
        }
        in += dir * 4;
        o += dir;
        e += dir3;
      }
      // The last column's 1/16 and 5/16 shares go to its slot for the next row.
      for (int c = 0; c < 3; ++c) e[c] = int16_t(below[c]);
    }
  }
};

}  // namespace

// With fixed, the table's first colours become the palette and every cell starts unfilled.
// Otherwise pixels are counted into 5-6-5 cells, cut into at most min(Count, 256) colours, written
// to the table, and the cells are cleared for reuse as the inverse map.
void GifReduceMedium(const uint8_t* pixels, int width, int height, int rowBytes, ColorTableRGB* table, bool fixed,
                     std::vector<uint8_t>* indices) {
  std::unique_ptr<Medium> m(new Medium);
  m->hist.assign(size_t(kR) * kG * kB, 0);
  m->BuildLimit();
  if (fixed) {
    m->colours = std::min(table->Count(), 256);
    for (int i = 0; i < m->colours; ++i) {
      m->pr[i] = table->Red(i);
      m->pg[i] = table->Green(i);
      m->pb[i] = table->Blue(i);
    }
  } else {
    for (int y = 0; y < height; ++y) {
      const uint8_t* p = PixelAt(pixels, rowBytes, 0, y);
      for (int x = 0; x < width; ++x, p += 4) {
        uint16_t& cell = m->Cell(p[1] >> 3, p[2] >> 2, p[3] >> 3);
        // Counts stop at 65535 instead of wrapping to 0, which would read as an empty cell.
        if (cell < 65535) ++cell;
      }
    }
    m->MedianCut(std::min(table->Count(), 256));
    for (int i = 0; i < m->colours; ++i) table->SetRGB(i, m->pr[i], m->pg[i], m->pb[i]);
    // Dither treats any non-zero cell as index + 1, so the counts must go.
    std::fill(m->hist.begin(), m->hist.end(), 0);
  }
  indices->resize(size_t(width) * size_t(height));
  // The table is already written here, so a failed allocation in Dither makes GifReduce return
  // false with the new palette in place.
  m->Dither(pixels, width, height, rowBytes, indices->data());
}

// ---------------------------------------------------------------------------

bool GifReduce(int scheme, const uint8_t* pixels, int width, int height, int rowBytes, ColorTableRGB* table,
               bool fixed, std::vector<uint8_t>* indices) {
  // Missing pointers, empty frames and tables without entries are rejected before any output is
  // touched.
  if (!pixels || !table || !indices || width <= 0 || height <= 0) return false;
  if (table->Count() <= 0) return false;
  // Only std::bad_alloc is caught; indices is cleared and false returned.
  try {
    // A fixed table skips the exact path, which would replace its colours.
    if (!fixed && GifReduceExact(pixels, width, height, rowBytes, table, indices)) return true;
    // Fast writes its own 256-entry palette; with a given or a smaller
    // table its indices would name colours that are not there.
    if (scheme == GIF_REDUCE_FAST && (fixed || table->Count() < 256)) scheme = GIF_REDUCE_MEDIUM;
    // Any scheme other than slow or fast, including unknown values, takes the medium path.
    if (scheme == GIF_REDUCE_SLOW)
      GifReduceSlow(pixels, width, height, rowBytes, table, fixed, indices);
    else if (scheme == GIF_REDUCE_FAST)
      GifReduceFast(pixels, width, height, rowBytes, table, indices);
    else
      GifReduceMedium(pixels, width, height, rowBytes, table, fixed, indices);
    return true;
  } catch (const std::bad_alloc&) {
    indices->clear();
    return false;
  }
}
