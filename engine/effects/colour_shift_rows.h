// The Color Shift row path as one body that colour_correction.cpp compiles
// once for the baseline and once for AVX2, each time inside its own
// namespace that first defines Lanes (the steps built differently for each
// instruction set). Not a header for use elsewhere.
//
// Lanes hold four pixels. Each lane does ShiftPixel's IEEE double
// operations on the same operands in the same order (the build keeps
// multiplies and adds apart), so every byte equals the per-pixel form's.
// The hue's case is picked per lane with masks instead of branches.

// Four pixels, A R G B in the bytes of each word.
inline __attribute__((always_inline)) FourWord ShiftFour(const ShiftFrame& f, FourWord w) {
  const ColorCorrectionBlock* b = f.b;
  const FourInt ri = FourInt(w >> 8 & 255), gi = FourInt(w >> 16 & 255), bi = FourInt(w >> 24);
  FourInt vi = ri > gi ? ri : gi, mi = ri < gi ? ri : gi;
  vi = vi > bi ? vi : bi;
  mi = mi < bi ? mi : bi;
  const FourInt redMax = vi == ri, greenMax = vi == gi;
  const FourInt num = redMax ? gi - bi : greenMax ? bi - ri : ri - gi;
  const FourInt offset = redMax ? 0 : greenMax ? 2 : 4;
  const FourInt den = vi > mi ? vi - mi : 1;
  Four v, diff, vOrOne, numD, denD, offsetD;
  Lanes::Doubles(vi, &v);
  Lanes::Doubles(vi - mi, &diff);
  // vi = 0 leaves vi - mi = 0, and 0 / 1 is the 0 the formula takes there.
  Lanes::Doubles(vi > 0 ? vi : 1, &vOrOne);
  Lanes::Doubles(num, &numD);
  Lanes::Doubles(den, &denD);
  Lanes::Doubles(offset, &offsetD);
  const Four s = diff / vOrOne;
  Four h = (numD / denD + offsetD) * 60.0;
  h = h < 0.0 ? h + 360.0 : h;
  FourInt j = __builtin_convertvector(h, FourInt);
  j = j > 359 ? 359 : j;
  Four dark, light, satShift, c;
  Lanes::Lookup(b->darkening, j, &dark);
  Lanes::Lookup(b->lightening, j, &light);
  Lanes::Lookup(b->saturationShift, j, &satShift);
  Four d = s * dark;
  Four l = v * light / 255.0;
  if (f.masterL >= 0) l += f.masterL;
  else d += -f.masterL;
  const Four grey = v * (1.0 - s / 2.0);
  FourWord out = w & 255;
  for (int k = 0; k < 3; ++k) {
    Lanes::Lookup(f.pick[k], j, &c);
    Four x = v * (1.0 - s * c);
    x += satShift * (grey - x);
    x += f.masterSat * (grey - x);
    x -= x * d;
    x += (255.0 - x) * l;
    Lanes::Clamp(&x);
    out |= FourWord(__builtin_convertvector(x, FourInt)) << (8 * (k + 1));
  }
  return out;
}

void ShiftRows(const ShiftFrame& f, const ZevBitmap* source, ZevBitmap* destination, const ZevRect& band) {
  const int32_t inStep = source->pixelStep, outStep = destination->pixelStep, width = band.width;
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    const uint8_t* in = ZevPixel(source, band.x, y);
    uint8_t* out = ZevPixel(destination, band.x, y);
    for (int32_t i = 0; i < width; i += 4) {
      const int32_t n = width - i < 4 ? width - i : 4;
      uint32_t px[4] = {0, 0, 0, 0};
      if (n == 4 && inStep == 4) std::memcpy(px, in + size_t(i) * 4, 16);
      else
        for (int32_t k = 0; k < n; ++k) std::memcpy(&px[k], in + size_t(i + k) * size_t(inStep), 4);
      FourWord w;
      std::memcpy(&w, px, 16);
      w = ShiftFour(f, w);
      std::memcpy(px, &w, 16);
      if (n == 4 && outStep == 4) std::memcpy(out + size_t(i) * 4, px, 16);
      else
        for (int32_t k = 0; k < n; ++k) std::memcpy(out + size_t(i + k) * size_t(outStep), &px[k], 4);
    }
  }
}
