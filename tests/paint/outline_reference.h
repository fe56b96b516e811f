// Independent references for filled outlines: FreeType's anti-aliased
// rasteriser (FT_Outline_Render, gray, even-odd) and the Python script
// path_fill_reference.py (exact even-odd areas, the plain crossing test,
// points on cubics, fontTools bounds).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct OutlinePoint {
  double x, y;
};
typedef std::vector<std::vector<OutlinePoint>> Contours;

// Coverage bytes (rows top first) of the closed contours in a w x h image,
// y pointing down as in frames. Coordinates go to FreeType on its 1/64 grid.
std::vector<uint8_t> FreeTypeCoverage(const Contours& contours, int w, int h);

// Python with numpy and fontTools; false when it is missing.
bool ReferenceAvailable();
// Runs the reference script on a JSON request; the JSON answer.
bool RunReference(const std::string& request, std::string* answer);
// The same for another Python script (a path).
bool RunScript(const std::string& script, const std::string& request, std::string* answer);
std::string ContoursJson(const Contours& contours);
// The even-odd area of the contours; NaN on failure.
double ReferenceArea(const Contours& contours);
// The plain fill reference: 1 where pixel (x, y) is inside, rows top first;
// empty on failure.
std::vector<uint8_t> ReferenceCrossing(const Contours& contours, int w, int h);
// Even-odd coverage bytes of the listed pixels, by 64 x 64 samples each.
std::vector<double> ReferenceSupersampled(const Contours& contours, const std::vector<std::pair<int, int>>& pixels);
// Numbers of a JSON answer, in order.
std::vector<double> JsonNumbers(const std::string& text);

// Comparison of our coverage with FreeType's: pixels an edge passes through,
// and pixels more than a pixel away from every edge.
struct CoverageComparison {
  int maxDifference = 0;
  double meanEdgeDifference = 0;
  int farDifferences = 0;  // pixels away from every edge that differ
  double total = 0;        // our coverage summed, in pixels
  // Pixels two edges of the outline pass through that do not meet at a
  // vertex: FreeType's even-odd rule folds the summed area of such a cell
  // and gives no true coverage there, so they are left out of the numbers
  // above and checked against ReferenceSupersampled instead.
  std::vector<std::pair<int, int>> contested;
};
CoverageComparison CompareCoverage(const Contours& contours, const std::vector<uint8_t>& ours,
                                   const std::vector<uint8_t>& reference, int w, int h);
