/*
 * Reads command-line numbers, refusing any text that is not wholly the number, empty, out of range
 * or overflowing.
 */
#include "number_argument.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

bool ParseIntegerArgument(const char* text, int64_t least, int64_t most, int64_t* out) {
  if (!text) return false;
  const char* digits = text + (*text == '+' || *text == '-');
  // strtoll would skip leading spaces and read a lone sign as 0; this check refuses both.
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (*end || errno == ERANGE || v < least || v > most) return false;
  *out = v;
  return true;
}

bool ParseIntegerArgument(const char* text, int least, int most, int* out) {
  int64_t v = 0;
  // The int range passed in bounds v, so the conversion below cannot overflow.
  if (!ParseIntegerArgument(text, int64_t(least), int64_t(most), &v)) return false;
  *out = int(v);
  return true;
}

bool ParseNumberArgument(const char* text, double* out) {
  // Leading space is refused here because strtod would skip it; isfinite then refuses "inf" and
  // "nan".
  if (!text || !*text || std::isspace(static_cast<unsigned char>(*text))) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (*end || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}
