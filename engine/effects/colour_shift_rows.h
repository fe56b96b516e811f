// The Color Shift row path as one body that colour_correction.cpp compiles
// once for the baseline and once for AVX2, each time inside its own
// namespace that first defines Lanes (the steps built differently for each
// instruction set). Not a header for use elsewhere.
//
// Lanes hold four pixels. Each lane does ShiftPixel's IEEE double
// operations on the same operands in the same order (the build keeps
// multiplies and adds apart), so every byte equals the per-pixel form's.
// The hue's case is picked per lane with masks instead of branches.

// The first half of four pixels (A R G B in the bytes of each word): value,
// saturation and the whole degree of the hue.
inline __attribute__((always_inline)) void ShiftHue(const FourWord& w, Four* v, Four* s, FourInt* degree) {
  const FourInt ri = FourInt(w >> 8 & 255), gi = FourInt(w >> 16 & 255), bi = FourInt(w >> 24);
  FourInt vi = ri > gi ? ri : gi, mi = ri < gi ? ri : gi;
  vi = vi > bi ? vi : bi;
  mi = mi < bi ? mi : bi;
  const FourInt redMax = vi == ri, greenMax = vi == gi;
  const FourInt num = redMax ? gi - bi : greenMax ? bi - ri : ri - gi;
  const FourInt offset = redMax ? 0 : greenMax ? 2 : 4;
  const FourInt den = vi > mi ? vi - mi : 1;
  Four diff, vOrOne, numD, denD, offsetD;
  Lanes::Doubles(vi, v);
  Lanes::Doubles(vi - mi, &diff);
  // vi = 0 leaves vi - mi = 0, and 0 / 1 is the 0 the formula takes there.
  Lanes::Doubles(vi > 0 ? vi : 1, &vOrOne);
  Lanes::Doubles(num, &numD);
  Lanes::Doubles(den, &denD);
  Lanes::Doubles(offset, &offsetD);
  *s = diff / vOrOne;
  Four h = (numD / denD + offsetD) * 60.0;
  h = h < 0.0 ? h + 360.0 : h;
  FourInt j = __builtin_convertvector(h, FourInt);
  *degree = j > 359 ? 359 : j;
}

// The second half: the colour rebuilt from the moved hue and its four
// channel steps; alpha kept from w.
inline __attribute__((always_inline)) FourWord ShiftChannels(const ShiftFrame& f, const FourWord& w, const Four& v,
                                                             const Four& s, const int32_t* j) {
  Four t[6];
  Lanes::Fetch(f.degree, j, t);
  Four d = s * t[DEGREE_DARK];
  Four l = v * t[DEGREE_LIGHT] / 255.0;
  if (f.masterL >= 0) l += f.masterL;
  else d += -f.masterL;
  const Four grey = v * (1.0 - s / 2.0);
  FourWord out = w & 255;
  for (int k = 0; k < 3; ++k) {
    Four x = v * (1.0 - s * t[DEGREE_PICK + k]);
    x += t[DEGREE_SATURATION] * (grey - x);
    x += f.masterSat * (grey - x);
    x -= x * d;
    x += (255.0 - x) * l;
    Lanes::Clamp(&x);
    out |= FourWord(__builtin_convertvector(x, FourInt)) << (8 * (k + 1));
  }
  return out;
}

// Rows go in runs of up to 64 pixels: each half runs over the whole run
// before the other, so each loop is short enough for the processor to
// overlap many groups.
void ShiftRows(const ShiftFrame& f, const ZevBitmap* source, ZevBitmap* destination, const ZevRect& band) {
  constexpr int32_t kRun = 64, kGroups = kRun / 4;
  const int32_t inStep = source->pixelStep, outStep = destination->pixelStep, width = band.width;
  FourWord w[kGroups];
  Four v[kGroups], s[kGroups];
  alignas(16) int32_t j[kGroups][4];
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    const uint8_t* inRow = ZevPixel(source, band.x, y);
    uint8_t* outRow = ZevPixel(destination, band.x, y);
    for (int32_t run = 0; run < width; run += kRun) {
      const int32_t count = width - run < kRun ? width - run : kRun, groups = (count + 3) / 4;
      const uint8_t* in = inRow + size_t(run) * size_t(inStep);
      uint8_t* out = outRow + size_t(run) * size_t(outStep);
      if (inStep == 4 && count == kRun) {
        std::memcpy(w, in, sizeof w);
      } else {
        uint32_t px[kRun] = {};
        for (int32_t k = 0; k < count; ++k) std::memcpy(&px[k], in + size_t(k) * size_t(inStep), 4);
        std::memcpy(w, px, sizeof px);
      }
      for (int32_t g = 0; g < groups; ++g) {
        FourInt degree;
        ShiftHue(w[g], &v[g], &s[g], &degree);
        std::memcpy(j[g], &degree, sizeof degree);
      }
      for (int32_t g = 0; g < groups; ++g) w[g] = ShiftChannels(f, w[g], v[g], s[g], j[g]);
      if (outStep == 4 && count == kRun) {
        std::memcpy(out, w, sizeof w);
      } else {
        uint32_t px[kRun];
        std::memcpy(px, w, sizeof px);
        for (int32_t k = 0; k < count; ++k) std::memcpy(out + size_t(k) * size_t(outStep), &px[k], 4);
      }
    }
  }
}
