/*
 * Builds two independent checks on outline filling. FreeTypeCoverage turns contours into a
 * FreeType outline and renders it as 8-bit anti-aliased even-odd coverage. The Python helpers
 * write a JSON request to a temporary file, feed it on stdin to path_fill_reference.py, and read
 * its stdout; JsonNumbers or a digit scan then turns the answer into values. CompareCoverage walks
 * every pixel and sorts the differences between two coverage images by how close the pixel is to
 * an outline edge. It sets aside cells where non-adjacent edges cross, for a separate supersampled
 * check.
 */
#include "outline_reference.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "external_tools.h"
#include "test_files.h"

namespace {
// Uses /usr/bin/python3 when it is executable; otherwise it relies on the shell's PATH lookup.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
std::string Script() { return std::string(VQ_SOURCE_DIR) + "/tests/paint/path_fill_reference.py"; }

// Whether the segment a-b meets the box [x0, x1] x [y0, y1] (Liang-Barsky).
bool SegmentMeetsBox(OutlinePoint a, OutlinePoint b, double x0, double y0, double x1, double y1) {
  // [t0, t1] is the part of the segment a + t·(b − a) still inside the box after each side clips
  // it.
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  // Side i keeps the point at parameter t when p[i]·t ≤ q[i]. The four sides are the left, right,
  // top and bottom edges.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - x0, x1 - a.x, a.y - y0, y1 - a.y};
  for (int i = 0; i < 4; ++i) {
    // A segment parallel to this side is either wholly outside it (q < 0) or places no limit on t.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    // For p < 0 the segment enters across this side, so t0 rises; otherwise it leaves, so t1
    // falls.
    if (p[i] < 0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    // Example: a = (0,0), b = (2,0) against the box [1,3] × [−1,1]. Side 0 gives r = −1/−2 = 0.5,
    // so t0 = 0.5. Side 1 gives r = 3/2, so t1 stays 1. The sides with dy = 0 have q ≥ 0, so the
    // result is a hit. Because t0 = t1 still counts, a segment touching the box boundary meets it.
    if (t0 > t1) return false;
  }
  return true;
}
}  // namespace

std::vector<uint8_t> FreeTypeCoverage(const Contours& contours, int w, int h) {
  // The zeroed buffer is returned unchanged if FreeType cannot start or the outline cannot be
  // allocated.
  std::vector<uint8_t> out(size_t(w) * h, 0);
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib)) return out;
  int points = 0;
  for (const auto& c : contours) points += int(c.size());
  FT_Outline outline;
  // The outline gets one point per contour point and one contour entry per contour.
  if (FT_Outline_New(lib, FT_UInt(points), FT_Int(contours.size()), &outline) == 0) {
    int k = 0;
    for (size_t i = 0; i < contours.size(); ++i) {
      for (const OutlinePoint& p : contours[i]) {
        // FreeType takes 26.6 fixed point, so coordinates are scaled by 64 and rounded.
        outline.points[k].x = FT_Pos(std::lround(p.x * 64));
        // FreeType's y axis points up. Frame y is therefore flipped to h − y: frame y = 0, the top
        // row, becomes 64·h.
        outline.points[k].y = FT_Pos(std::lround((h - p.y) * 64));
        // Every point is tagged on-curve, so each contour is a polygon of straight segments.
        outline.tags[k] = FT_CURVE_TAG_ON;
        ++k;
      }
      // Each entry holds the index of the contour's last point, and FreeType closes each contour
      // back to its first point.
      outline.contours[i] = short(k - 1);
    }
    outline.flags |= FT_OUTLINE_EVEN_ODD_FILL;
    FT_Bitmap bm = {};
    bm.rows = unsigned(h);
    bm.width = unsigned(w);
    // A positive pitch of w makes rows tightly packed and top-first, matching the row-major layout
    // of out.
    bm.pitch = w;
    bm.buffer = out.data();
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    bm.num_grays = 256;
    FT_Raster_Params params = {};
    params.target = &bm;
    // Gray anti-aliased rendering writes coverage bytes directly into out through bm.buffer.
    params.flags = FT_RASTER_FLAG_AA;
    FT_Outline_Render(lib, &outline, &params);
    // Only the outline is released; the pixels stay in out.
    FT_Outline_Done(lib, &outline);
  }
  FT_Done_FreeType(lib);
  return out;
}

bool ReferenceAvailable() {
  // This is true only when python3 can import both modules. Error output is discarded.
  return RunCommand(Python() + " -c 'import numpy, fontTools' 2>/dev/null");
}

bool RunReference(const std::string& request, std::string* answer) { return RunScript(Script(), request, answer); }

bool RunScript(const std::string& script, const std::string& request, std::string* answer) {
  TempDir dir;
  const std::string in = dir.File("request.json");
  {
    std::ofstream f(in);
    f << request;
  }
  // The request file goes to the script's stdin, and the script's stdout becomes the answer.
  return RunCommand(Python() + " " + ShellQuote(script) + " < " + ShellQuote(in), answer);
}

std::string ContoursJson(const Contours& contours) {
  std::ostringstream s;
  // 17 significant digits let every coordinate reach Python as the same double.
  s.precision(17);
  s << "[";
  for (size_t i = 0; i < contours.size(); ++i) {
    // The output shape is a list of contours, each a list of [x, y] pairs.
    s << (i ? ",[" : "[");
    for (size_t k = 0; k < contours[i].size(); ++k)
      s << (k ? "," : "") << "[" << contours[i][k].x << "," << contours[i][k].y << "]";
    s << "]";
  }
  s << "]";
  return s.str();
}

std::vector<double> ReferenceSupersampled(const Contours& contours, const std::vector<std::pair<int, int>>& pixels) {
  // The pixel list is written as [[x, y], …], in the same order the answers come back.
  std::string list = "[";
  for (size_t i = 0; i < pixels.size(); ++i)
    list += (i ? ",[" : "[") + std::to_string(pixels[i].first) + "," + std::to_string(pixels[i].second) + "]";
  list += "]";
  std::string answer;
  if (!RunReference("{\"mode\":\"coverage\",\"pixels\":" + list + ",\"contours\":" + ContoursJson(contours) + "}",
                    &answer))
    return {};
  return JsonNumbers(answer);
}

std::vector<double> JsonNumbers(const std::string& text) {
  std::vector<double> out;
  const char* p = text.c_str();
  while (*p) {
    // A number may start with a digit, '-' or '.'. If strtod parses nothing there, such as a lone
    // '-', the scan moves on one character.
    if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
      char* end = nullptr;
      double v = std::strtod(p, &end);
      if (end != p) {
        out.push_back(v);
        p = end;
        continue;
      }
    }
    ++p;
  }
  return out;
}

double ReferenceArea(const Contours& contours) {
  std::string answer;
  // The result is NaN when the script fails or answers without a number; otherwise it is the first
  // number.
  if (!RunReference("{\"mode\":\"area\",\"contours\":" + ContoursJson(contours) + "}", &answer)) return NAN;
  std::vector<double> v = JsonNumbers(answer);
  return v.empty() ? NAN : v[0];
}

std::vector<uint8_t> ReferenceCrossing(const Contours& contours, int w, int h) {
  std::string answer;
  if (!RunReference("{\"mode\":\"crossing\",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
                        ",\"contours\":" + ContoursJson(contours) + "}",
                    &answer))
    return {};
  std::vector<uint8_t> out;
  // Only '0' and '1' characters count, so brackets, commas and spaces in the answer are ignored.
  for (char c : answer)
    if (c == '0' || c == '1') out.push_back(uint8_t(c - '0'));
  // Anything other than exactly w × h flags gives an empty result, as a failed run does.
  if (out.size() != size_t(w) * h) return {};
  return out;
}

CoverageComparison CompareCoverage(const Contours& contours, const std::vector<uint8_t>& ours,
                                   const std::vector<uint8_t>& reference, int w, int h) {
  CoverageComparison c;
  double edgeSum = 0;
  int edgeCount = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const int d = std::abs(int(ours[i]) - int(reference[i]));
      // The total counts our coverage in pixels: a byte of 255 adds 1. It is summed before the
      // contested check, so contested pixels still count toward it.
      c.total += ours[i] / 255.0;
      bool onEdge = false, nearEdge = false;
      // Holds a (contour, edge index) pair for every edge that meets this pixel.
      std::vector<std::pair<size_t, size_t>> through;  // contour, edge
      for (size_t ci = 0; ci < contours.size(); ++ci) {
        const auto& contour = contours[ci];
        for (size_t k = 0; k < contour.size(); ++k) {
          // Edge k runs to the next point, and the modulo makes the last edge close back to the
          // first point.
          const OutlinePoint a = contour[k], b = contour[(k + 1) % contour.size()];
          // The first test uses the pixel's own unit square. The test below uses the 3 × 3 block
          // of squares around the pixel.
          if (SegmentMeetsBox(a, b, x, y, x + 1, y + 1)) {
            onEdge = true;
            through.push_back({ci, k});
          }
          nearEdge = nearEdge || SegmentMeetsBox(a, b, x - 1, y - 1, x + 2, y + 2);
        }
      }
      bool contested = false;
      // Two edges in the cell count as neighbours only when they are consecutive on one contour,
      // and so share a vertex. For example, on a contour of n points, edges n−1 and 0 are
      // neighbours through the modulo. The first pair that is not neighbours marks the cell as
      // contested.
      for (size_t i = 0; i < through.size() && !contested; ++i)
        for (size_t j = i + 1; j < through.size() && !contested; ++j) {
          const size_t n = contours[through[i].first].size();
          const bool neighbours = through[i].first == through[j].first &&
                                  ((through[i].second + 1) % n == through[j].second ||
                                   (through[j].second + 1) % n == through[i].second);
          contested = !neighbours;
        }
      // Contested pixels are left out of the difference statistics and listed for a supersampled
      // check instead.
      if (contested) {
        c.contested.push_back({x, y});
        continue;
      }
      c.maxDifference = std::max(c.maxDifference, d);
      if (onEdge) {
        edgeSum += d;
        ++edgeCount;
      }
      // A far difference is any non-zero difference in a pixel whose whole 3 × 3 neighbourhood is
      // free of edges.
      if (!nearEdge && d != 0) ++c.farDifferences;
    }
  // The mean is 0 when no pixel lies on an edge.
  c.meanEdgeDifference = edgeCount ? edgeSum / edgeCount : 0;
  return c;
}
