#include "packed_decimal.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// The text with the end marks, as the packing step sees it: the value nudged
// 1e-8 away from 0, nine decimals, the last two and then every trailing zero
// (and a bare point) of the seven left replaced by ':'. Returns the length
// of the text before the first ':', or -1 when the value does not fit.
int MarkedText(char* out, size_t outSize, double value) {
  if (!std::isfinite(value)) value = 0.0;
  double nudged = value >= 0 ? value + 1e-8 : value - 1e-8;
  // to_chars formats like "%.9f" in the C locale, whatever the process locale.
  std::to_chars_result r = std::to_chars(out, out + outSize - 1, nudged, std::chars_format::fixed, 9);
  if (r.ec != std::errc()) return -1;
  *r.ptr = 0;
  int len = static_cast<int>(r.ptr - out);
  out[len - 1] = out[len - 2] = ':';
  int i = len - 3;  // the 7th decimal
  while (out[i] == '0') out[i--] = ':';
  if (out[i] == '.') out[i--] = ':';
  return i + 1;
}

uint8_t CodeOf(char c) { return static_cast<uint8_t>(c) & 0x0F; }

}  // namespace

size_t PackedDecimal_Format(char* out, double value) {
  char text[400];
  int len = MarkedText(text, sizeof text, value);
  if (len < 0 || static_cast<size_t>(len) + 1 > 2 * PACKED_DECIMAL_MAX_BYTES) {
    out[0] = 0;
    return 0;
  }
  std::memcpy(out, text, static_cast<size_t>(len));
  out[len] = 0;
  return static_cast<size_t>(len);
}

size_t PackedDecimal_Encode(uint8_t* out, double value) {
  char text[400];
  int len = MarkedText(text, sizeof text, value);
  // The text and its end code must fit what a reader accepts.
  if (len < 0 || static_cast<size_t>(len) + 1 > 2 * PACKED_DECIMAL_MAX_BYTES) return 0;
  size_t n = 0;
  for (int i = 0;; i += 2) {
    out[n++] = static_cast<uint8_t>(CodeOf(text[i]) << 4 | CodeOf(text[i + 1]));
    if (text[i + 1] == ':') break;
  }
  return n;
}

namespace {

constexpr size_t kMaxText = 2 * PACKED_DECIMAL_MAX_BYTES;  // characters before the end code

// The text of the codes up to the end code, read like "%lf": the longest
// number at the start of the text; none gives 0.
double DecodeText(const uint8_t* bytes, size_t size) {
  char text[kMaxText + 1];
  size_t len = 0;
  bool ended = false;
  for (size_t i = 0; i < size && !ended; ++i) {
    for (int half = 0; half < 2; ++half) {
      uint8_t code = half == 0 ? bytes[i] >> 4 : bytes[i] & 0x0F;
      if (code == 0x0A) {
        ended = true;
        break;
      }
      if (len == kMaxText) return 0.0;  // longer than any value written
      text[len++] = code == 0x0D ? '-' : code == 0x0E ? '.' : static_cast<char>('0' + code);
    }
  }
  double value = 0.0;
  std::from_chars_result r = std::from_chars(text, text + len, value, std::chars_format::fixed);
  if (r.ec == std::errc::result_out_of_range) return 0.0;
  if (r.ec != std::errc()) return 0.0;
  return value;
}

}  // namespace

double PackedDecimal_Decode(const uint8_t* bytes, size_t size) {
  static const double kPowers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // A plain number of at most 15 digits ("-12.5", "3", ".25") with nothing
  // after it: its digits make an exact integer and its decimals an exact
  // power of ten, so one correctly rounded division gives what from_chars
  // gives. It is read straight from the codes; anything else is read as
  // text.
  uint64_t digits = 0;
  int count = 0, decimals = 0;
  bool point = false, plain = true, negative = false;
  size_t len = 0;
  for (size_t i = 0; i < size; ++i) {
    for (int half = 0; half < 2; ++half) {
      const uint8_t code = half == 0 ? bytes[i] >> 4 : bytes[i] & 0x0F;
      if (code == 0x0A) goto ended;
      if (len == kMaxText) return 0.0;  // longer than any value written
      if (code <= 9) {
        if (++count > 15) plain = false;
        digits = digits * 10 + code;
        decimals += point;
      } else if (code == 0x0E && !point) {
        point = true;
      } else if (code == 0x0D && len == 0) {
        negative = true;
      } else {
        plain = false;
      }
      ++len;
    }
  }
ended:
  if (plain && count > 0) {
    // Most values are whole: no division, whose result would be the same.
    const double v = decimals == 0 ? double(digits) : double(digits) / kPowers[decimals];
    return negative ? -v : v;
  }
  return DecodeText(bytes, size);
}
