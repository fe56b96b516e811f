/*
 * Softens the active selection mask with a separable Gaussian blur. Feather_Kernel builds
 * unnormalised taps from Pixels times the document scale. Apply forks FeatherWorker over bands of
 * rows of the widened mask bounds, then over bands of columns of that rect widened again
 * vertically. Each worker copies a line to scratch before Feather_Line rewrites it, so outputs use
 * the bytes as they stood. At the ends of a line only the taps that fall on it are used and
 * divided by their own sum, so edges do not fade toward 0.
 */
#include "feather_selection_operator.h"

#include <cmath>
#include <new>

#include "document.h"
#include "engine.h"
#include "selection_mask.h"
#include "zev_mp.h"

namespace {

ChannelRange g_pixelsRange = {0, {}, 0.0, 100.0, 1, 0, {}, 1.0, 0.0, 1.0, 1.0, 1.0, 10.0, nullptr};
double g_lastPixels = 5.0;

// The largest radius a kernel may have: beyond every document side.
constexpr double kMaxRadius = 1 << 20;

struct FeatherJob {
  SelectionMask* mask;
  ZevRectT<long> rect;
  const double* taps;
  int r;
  bool rows;
};

// Same banding as the other selection workers: worker a of b takes lines from base + (a-1)·lines/b
// up to base + a·lines/b. Returns 0 if its line buffer cannot be allocated.
int FeatherWorker(int a, int b, void* context) {
  const auto* job = static_cast<const FeatherJob*>(context);
  const ZevBitmap* bm = job->mask->bitmap;
  const long lines = job->rows ? job->rect.height : job->rect.width;
  const long first = (job->rows ? job->rect.y : job->rect.x) + (long(a) - 1) * lines / b;
  const long end = (job->rows ? job->rect.y : job->rect.x) + long(a) * lines / b;
  const long n = job->rows ? job->rect.width : job->rect.height;
  uint8_t* line = new (std::nothrow) uint8_t[size_t(n)];
  if (!line) return 0;
  for (long i = first; i < end; ++i) {
    if (job->rows)
      Feather_Line(ZevPixel(bm, int(job->rect.x), int(i)), 1, n, job->taps, job->r, line);
    else
      Feather_Line(ZevPixel(bm, int(i), int(job->rect.y)), bm->rowBytes, n, job->taps, job->r, line);
  }
  delete[] line;
  return 1;
}

}  // namespace

std::vector<double> Feather_Kernel(double sigma) {
  std::vector<double> taps;
  if (!(sigma > 0)) return taps;
  // The radius is where the Gaussian falls to 0.001 of its peak: sqrt(-2 ln 0.001) ≈ 3.717, so
  // sigma 2 gives ceil(7.43) = 8 and 17 taps.
  double radius = std::ceil(sigma * std::sqrt(-2.0 * std::log(0.001)));
  // NaN fails this comparison too, so huge or invalid sigmas also yield an empty kernel.
  if (!(radius <= kMaxRadius)) return taps;
  int r = int(radius);
  try {
    taps.resize(size_t(2 * r + 1));
  } catch (const std::bad_alloc&) {
    return {};
  }
  taps[size_t(r)] = 1.0;
  // Taps are exp(-i²/(2σ²)), mirrored about the centre; with sigma 2, tap 1 is exp(-0.125) ≈
  // 0.8825.
  for (int i = 1; i <= r; ++i) taps[size_t(r + i)] = taps[size_t(r - i)] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
  return taps;
}

void Feather_Line(uint8_t* first, long step, long n, const double* taps, int r, uint8_t* line) {
  for (long i = 0; i < n; ++i) line[i] = first[i * step];
  const long taps2 = 2L * r + 1;
  // Running sum of the window's bytes, for the all-0 and all-255 cases.
  long sum = 0;
  // The running sum starts over bytes 0..r, the part of the first window that lies on the line.
  for (long i = 0; i <= r && i < n; ++i) sum += line[i];
  for (long x = 0; x < n; ++x) {
    uint8_t out;
    // All-0 windows skip the convolution. The 255 test compares against a full window of 2r + 1
    // bytes, so near the ends, where fewer bytes are summed, it cannot match and the weighted path
    // runs instead.
    if (sum == 0) {
      out = 0;
    } else if (sum == taps2 * 255) {
      out = 255;
    } else {
      const long lo = x - r < 0 ? 0 : x - r, hi = x + r >= n ? n - 1 : x + r;
      double weighted = 0.0, weights = 0.0;
      for (long j = lo; j <= hi; ++j) {
        const double t = taps[j - x + r];
        weighted += t * line[j];
        weights += t;
      }
      double v = weighted > 0 ? weighted / weights : 0.0;
      // Rounded half up and clamped to 255.
      out = uint8_t(v + 0.5 >= 255.0 ? 255 : long(v + 0.5));
    }
    first[x * step] = out;
    // Slide the window: add the byte entering on the right and drop the one leaving on the left,
    // so sum covers x+1-r..x+1+r within the line for the next step.
    if (x + r + 1 < n) sum += line[x + r + 1];
    if (x - r >= 0) sum -= line[x - r];
  }
}

FeatherSelectionOperator::FeatherSelectionOperator(ObjectNode* node, int fromFile)
    : ValueOperator(OPERATOR_FEATHER_SELECTION, node, "Pixels", CHID_FEATHER_PIXELS, &g_pixelsRange, g_lastPixels) {
  // Only a new operator shows the dialog; accepting sets the value, the remembered last value and
  // the first key, while cancelling sets cancelled.
  if (!fromFile) {
    double v = value;
    if (Operator_NumberDialog("Feather Selection", "Pixels", 100, &v)) {
      value = g_lastPixels = v;
      if (Key* k = Key_First(&channel)) k->value = v;
    } else {
      cancelled = 1;
    }
  }
}

int FeatherSelectionOperator::Edit() {
  double v = value;
  if (!Operator_NumberDialog("Feather Selection", "Pixels", 100, &v)) return 0;
  value = g_lastPixels = v;
  Channel_SetKeyTags(&channel, int32_t(std::trunc(time)), SETKEY_VALUE, &v, 0);
  return 1;
}

int FeatherSelectionOperator::Apply(int32_t) {
  Document* doc = Operator_ActiveDocument(this);
  int w, h;
  SelectionMask* mask = Operator_ActiveMask(doc, &w, &h);
  if (!mask || !mask->bitmap) return 1;
  // E.g. Pixels 5 at scale 1 gives sigma 5, r 19 and 39 taps.
  const double sigma = Operator_DocumentScale(doc) * value;
  if (!(sigma > 0)) return 1;
  std::vector<double> taps = Feather_Kernel(sigma);
  if (taps.empty()) return 1;
  const int r = int(taps.size() / 2);
  const long n = long(taps.size());
  const ZevRectT<long> bounds = {0, 0, w, h};

  ZevRectT<long> rect;
  // Row pass first, then a column pass over a rect grown further vertically; the column pass blurs
  // the row pass's output, and only the final rect is marked dirty.
  Mask_Bounds(&rect);
  rect.x -= r;
  rect.width += n;
  rect.Intersect(bounds);
  if (!rect.Empty()) {
    FeatherJob job = {mask, rect, taps.data(), r, true};
    MPForkZev(FeatherWorker, &job, int(rect.height / 10 + 1));
  }
  rect.y -= r;
  rect.height += n;
  rect.Intersect(bounds);
  if (!rect.Empty()) {
    FeatherJob job = {mask, rect, taps.data(), r, false};
    MPForkZev(FeatherWorker, &job, int(rect.width / 10 + 1));
    ZevRect dirty = {int32_t(rect.x), int32_t(rect.y), int32_t(rect.width), int32_t(rect.height)};
    Document_AddMaskDirtyRect(&dirty);
  }
  return 1;
}

Operator* FeatherSelectionOperator_Create(ObjectNode* node, int32_t fromFile) {
  return new FeatherSelectionOperator(node, fromFile);
}
