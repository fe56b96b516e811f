// The row paths of pixel_spans.h as one body that each instruction-set file
// compiles for its own target. Included inside an anonymous namespace, after
// pixel_spans.h, so each file's copies stay its own.
//
// Lanes hold four pixels. Every lane does the slot form's operations on the
// same operands in the same order (the build keeps multiplies and adds
// apart), so it rounds exactly as the scalar code does.

typedef double SpanV4 __attribute__((vector_size(32)));
typedef int32_t SpanI4 __attribute__((vector_size(16)));
typedef uint32_t SpanU4 __attribute__((vector_size(16)));

enum { SPANOP_PAINT = 0, SPANOP_MULTIPLY = 1, SPANOP_SCREEN = 2 };

inline SpanV4 SpanSplat(double v) { return SpanV4{v, v, v, v}; }

// ScaledToByte on four lanes: trunc(s + 0.5), NaN and values up to 0 giving
// 0, values from 255 up giving 255.
inline SpanI4 SpanScaledBytes(const SpanV4& s) {
  const SpanV4 zero = SpanSplat(0.0), top = SpanSplat(255.0);
  SpanV4 t = s + SpanSplat(0.5);
  t = t > zero ? t : zero;
  t = t >= top ? top : t;
  return __builtin_convertvector(t, SpanI4);
}

template <int Op, int Set, int Source, bool Masked>
void SpanRow(const SpanArgs& a) {
  const PixelTarget& t = *a.target;
  const double* unit = kByteUnits.v;
  const int bStep = t.before->pixelStep, wStep = t.work->pixelStep;
  const uint8_t* beforeRow = PixelAt(t.before, a.x, a.y);
  uint8_t* workRow = ZevPixel(t.work, a.x, a.y);
  const SpanV4 one = SpanSplat(1.0), zero = SpanSplat(0.0);
  const SpanV4 opacity = SpanSplat(t.opacity);

  // At full weight "over" gives the same pixel whatever lies below: the
  // before alpha is multiplied by 1 - w = 0 and its colour by that 0. Paint
  // fills such stretches with that one pixel.
  bool fullIsConstant = false;
  uint32_t fullPixel = 0;
  if (Source != SPAN_LAYER && Op == SPANOP_PAINT && Set == 0 && !Masked) {
    double w = (Source == SPAN_SOLID ? a.coverage : unit[255]) * t.opacity;
    if (w > 1.0) w = 1.0;
    if (w == 1.0) {
      const double alpha = w + 0.0 * (1.0 - w);
      uint8_t px[4];
      px[PX_R] = ScaledToByte(255.0 / alpha * (w * a.red + 0.0 * unit[0]));
      px[PX_G] = ScaledToByte(255.0 / alpha * (w * a.green + 0.0 * unit[0]));
      px[PX_B] = ScaledToByte(255.0 / alpha * (w * a.blue + 0.0 * unit[0]));
      px[PX_A] = UnitToByte(alpha);
      std::memcpy(&fullPixel, px, 4);
      fullIsConstant = true;
    }
  }
  if (Source == SPAN_SOLID && fullIsConstant && wStep == 4) {
    uint32_t* d = reinterpret_cast<uint32_t*>(workRow);
    if ((reinterpret_cast<uintptr_t>(d) & 3) == 0) {
      for (int i = 0; i < a.count; ++i) d[i] = fullPixel;
    } else {
      for (int i = 0; i < a.count; ++i) std::memcpy(workRow + 4 * size_t(i), &fullPixel, 4);
    }
    return;
  }

  const SpanV4 solidCov = SpanSplat(a.coverage);
  const SpanV4 solidC[3] = {SpanSplat(a.red), SpanSplat(a.green), SpanSplat(a.blue)};
  for (int i = 0; i < a.count; i += 4) {
    const int n = a.count - i < 4 ? a.count - i : 4;
    if (Source != SPAN_SOLID) {
      // Pixels of no coverage are never plotted: skip groups of them whole.
      const int at = Source == SPAN_LAYER ? PX_A : 0;
      bool any = false;
      for (int j = 0; j < n; ++j) any |= a.src[ptrdiff_t(i + j) * a.srcStep + at] != 0;
      if (!any) continue;
    }
    if (Source == SPAN_COVERAGE && fullIsConstant && n == 4 && a.src[ptrdiff_t(i) * a.srcStep] == 255 &&
        a.src[ptrdiff_t(i + 1) * a.srcStep] == 255 && a.src[ptrdiff_t(i + 2) * a.srcStep] == 255 &&
        a.src[ptrdiff_t(i + 3) * a.srcStep] == 255) {
      for (int j = 0; j < 4; ++j) std::memcpy(workRow + ptrdiff_t(i + j) * wStep, &fullPixel, 4);
      continue;
    }
    // Pixels as 32-bit values: byte A lowest, then R, G, B (memory order).
    uint32_t bpx[4], spx[4] = {0, 0, 0, 0}, old[4];
    uint8_t covByte[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4; ++j) {
      const int k = j < n ? i + j : i;  // spare lanes repeat a real pixel and are never changed
      std::memcpy(&bpx[j], beforeRow + ptrdiff_t(k) * bStep, 4);
      std::memcpy(&old[j], workRow + ptrdiff_t(k) * wStep, 4);
      if (Source == SPAN_LAYER) std::memcpy(&spx[j], a.src + ptrdiff_t(k) * a.srcStep, 4);
      if (Source == SPAN_COVERAGE) covByte[j] = a.src[ptrdiff_t(k) * a.srcStep];
    }
#define SPAN_UNITS(v, shift) \
  SpanV4 { unit[(v[0] >> (shift)) & 255], unit[(v[1] >> (shift)) & 255], unit[(v[2] >> (shift)) & 255], unit[(v[3] >> (shift)) & 255] }
    const SpanV4 ab = SPAN_UNITS(bpx, 0);
    const SpanV4 ub[3] = {SPAN_UNITS(bpx, 8), SPAN_UNITS(bpx, 16), SPAN_UNITS(bpx, 24)};
    SpanV4 cov = solidCov, col[3] = {solidC[0], solidC[1], solidC[2]}, mask = one;
    if (Source == SPAN_LAYER) {
      cov = SPAN_UNITS(spx, 0);
      col[0] = SPAN_UNITS(spx, 8);
      col[1] = SPAN_UNITS(spx, 16);
      col[2] = SPAN_UNITS(spx, 24);
    } else if (Source == SPAN_COVERAGE) {
      cov = SPAN_UNITS(covByte, 0);
    }
#undef SPAN_UNITS
    if (Masked)
      for (int j = 0; j < 4; ++j) mask[j] = unit[Mask_ValueOf(t.mask, a.x + (j < n ? i + j : i), a.y)];
    // PixelWeight: coverage x opacity (x mask), nothing written unless above
    // 0, at most 1.
    SpanV4 w = cov * opacity;
    if (Masked) w = w * mask;
    w = w > zero ? w : zero;
    w = w > one ? one : w;

    SpanI4 bytes[3], alphaBytes = SpanI4{0, 0, 0, 0};
    if (Set == 1) {
      // RGB mix: byte(w x C + (1 - w) x C_before); Multiply and Screen read
      // alpha as 1 in this set.
      for (int c = 0; c < 3; ++c) {
        SpanV4 out = col[c];
        if (Op == SPANOP_MULTIPLY) out = col[c] * ub[c];
        if (Op == SPANOP_SCREEN) out = col[c] + (one - col[c]) * ub[c];
        bytes[c] = SpanScaledBytes((w * out + (one - w) * ub[c]) * SpanSplat(255.0));
      }
    } else {
      const SpanV4 a1 = ab * (one - w);
      const SpanV4 alpha = w + a1;
      const SpanV4 k = SpanSplat(255.0) / alpha;
      for (int c = 0; c < 3; ++c) {
        SpanV4 out = col[c];
        if (Op == SPANOP_MULTIPLY) out = ab > zero ? col[c] * ub[c] : col[c];
        if (Op == SPANOP_SCREEN) out = col[c] + (one - col[c]) * ub[c];
        bytes[c] = SpanScaledBytes(k * (w * out + a1 * ub[c]));
      }
      if (Op == SPANOP_PAINT) alphaBytes = SpanScaledBytes(alpha * SpanSplat(255.0));
    }
    // Whole pixels put together, then kept only where something is written.
    const SpanU4 oldV = SpanU4{old[0], old[1], old[2], old[3]};
    const SpanU4 beforeV = SpanU4{bpx[0], bpx[1], bpx[2], bpx[3]};
    SpanU4 low;
    if (Set == 1)
      low = oldV & 255u;  // RGB mix keeps the work alpha
    else if (Op == SPANOP_PAINT)
      low = __builtin_convertvector(alphaBytes, SpanU4);
    else
      low = beforeV & 255u;  // the colour writer keeps the before alpha
    const SpanU4 made = low | __builtin_convertvector(bytes[0], SpanU4) << 8 |
                        __builtin_convertvector(bytes[1], SpanU4) << 16 | __builtin_convertvector(bytes[2], SpanU4) << 24;
    SpanU4 keep = __builtin_convertvector(__builtin_convertvector(w > zero, SpanI4), SpanU4);
    if (Set == 0 && Op != SPANOP_PAINT) keep &= (SpanU4)((beforeV & 255u) != 0u);  // transparent pixels stay
    const SpanU4 result = (made & keep) | (oldV & ~keep);
    for (int j = 0; j < n; ++j) {
      const uint32_t v = result[j];
      std::memcpy(workRow + ptrdiff_t(i + j) * wStep, &v, 4);
    }
  }
}

#define SPAN_SETS(Source, Op) \
  { {SpanRow<Op, 0, Source, false>, SpanRow<Op, 0, Source, true>}, {SpanRow<Op, 1, Source, false>, SpanRow<Op, 1, Source, true>} }
#define SPAN_OPS(Source) \
  { SPAN_SETS(Source, SPANOP_PAINT), SPAN_SETS(Source, SPANOP_MULTIPLY), SPAN_SETS(Source, SPANOP_SCREEN) }
#define SPAN_TABLE_BODY { SPAN_OPS(SPAN_LAYER), SPAN_OPS(SPAN_SOLID), SPAN_OPS(SPAN_COVERAGE) }
