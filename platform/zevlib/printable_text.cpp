#include "printable_text.h"

#include <cstdint>

namespace {

void AppendHex(std::string* out, unsigned byte) {
  static const char kDigits[] = "0123456789abcdef";
  *out += "\\x";
  *out += kDigits[(byte >> 4) & 15];
  *out += kDigits[byte & 15];
}

// The length of the valid UTF-8 sequence at s[i], or 0 when there is none:
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
size_t Utf8Length(std::string_view s, size_t i, uint32_t* code) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned lead = at(i);
  size_t n;
  uint32_t c, least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (at(i + k) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code = c;
  return n;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += char(byte);
      ++i;
      continue;
    }
    switch (byte) {
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case 0x1B: out += "\\e"; ++i; continue;
      default: break;
    }
    uint32_t code = 0;
    const size_t n = byte >= 0x80 ? Utf8Length(text, i, &code) : 0;
    if (n == 0 || (code >= 0x80 && code <= 0x9F)) {
      // A control, or a byte that is not UTF-8: a C1 control is escaped
      // whole, a stray byte alone.
      for (size_t k = 0; k < (n ? n : 1); ++k) AppendHex(&out, static_cast<unsigned char>(text[i + k]));
      i += n ? n : 1;
      continue;
    }
    out.append(text.data() + i, n);
    i += n;
  }
  return out;
}

std::string PrintableText(const char* text) { return text ? PrintableText(std::string_view(text)) : "(null)"; }
