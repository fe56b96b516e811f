/*
 * Reads a tool's command line strictly: numbers and WxH sizes are checked whole before conversion,
 * so a value is taken only when all of it fits. The Print functions write refusals on standard
 * error, escaping command-line words through PrintableText. ReadPlacedArguments checks for help
 * first, then options, then the word count.
 */
#include "arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "printable_text.h"
#include "zev_settings.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseWholeNumber(const char* text, int64_t least, int64_t most, int64_t* out) {
  return ReadWholeNumberZev(text, least, most, out);
}

bool ParseWholeNumber(const char* text, int least, int most, int* out) {
  int64_t v = 0;
  // The int range is widened into int64_t and read there; since v then lies within least..most,
  // the cast back to int loses nothing.
  if (!ParseWholeNumber(text, int64_t(least), int64_t(most), &v)) return false;
  *out = int(v);
  return true;
}

bool ParseSizeArgument(const char* text, int most, int* width, int* height) {
  if (!text) return false;
  const char* x = std::strpbrk(text, "xX");
  // The first 'x' or 'X' splits the text: "640x480" gives "640" and "480"; "x480" has no width and
  // is refused, and in "1x2x3" the height text "2x3" goes to the strict reader.
  if (!x || x == text) return false;
  std::string w(text, size_t(x - text));
  int a = 0, b = 0;
  if (!ParseWholeNumber(w.c_str(), 1, most, &a) || !ParseWholeNumber(x + 1, 1, most, &b)) return false;
  *width = a;
  *height = b;
  return true;
}

bool ParseDecimalNumber(const char* text, DecimalSign sign, double* out) {
  if (!text) return false;
  const char* c = text;
  if (*c == '-') {
    if (sign != DecimalSign::kMinusAllowed) return false;
    ++c;
  }
  bool digits = false;
  while (IsDigit(*c)) ++c, digits = true;
  if (*c == '.') {
    ++c;
    while (IsDigit(*c)) ++c, digits = true;
  }
  if (!digits) return false;
  if (*c == 'e' || *c == 'E') {
    ++c;
    if (*c == '-' || *c == '+') ++c;
    if (!IsDigit(*c)) return false;
    while (IsDigit(*c)) ++c;
  }
  if (*c) return false;
  // The grammar was checked by hand above, so strtod never sees what it alone would accept, such
  // as leading spaces, "inf" or hexadecimal.
  errno = 0;
  const double v = std::strtod(text, nullptr);
  // "1e999" overflows to infinity and fails isfinite; an underflow flagged ERANGE is refused
  // unless it came out as zero.
  if (!std::isfinite(v) || (errno == ERANGE && v != 0)) return false;
  *out = v;
  return true;
}

bool IsOptionLike(const char* word) { return word && word[0] == '-' && word[1]; }

void PrintBadValue(const char* tool, const char* option, const char* value, const char* expected) {
  std::fprintf(stderr, "%s: bad value for %s: \"%s\" (%s)\n", tool, PrintableText(option).c_str(),
               PrintableText(value ? value : "").c_str(), expected);
}

void PrintMissingValue(const char* tool, const char* option, const char* expected) {
  std::fprintf(stderr, "%s: %s needs a value (%s)\n", tool, PrintableText(option).c_str(), expected);
}

void PrintUnknownOption(const char* tool, const char* word) {
  std::fprintf(stderr, "%s: unknown option %s\n", tool, PrintableText(word).c_str());
}

void PrintEmptyName(const char* tool, const char* what) {
  std::fprintf(stderr, "%s: the %s is an empty name\n", tool, what);
}

void PrintEmptyFileOption(const char* tool, const char* option) {
  std::fprintf(stderr, "%s: %s names no file (an empty name)\n", tool, PrintableText(option).c_str());
}

int ReadPlacedArguments(const char* tool, int argc, char** argv, void (*usage)(FILE*), size_t least, size_t most,
                        size_t numbersFrom, const char* needed, std::vector<const char*>* words) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 1;
    }
  words->clear();
  for (int i = 1; i < argc; ++i) {
    // With numbersFrom 1, in "a -1" the "-1" is kept as a value, while "-x" anywhere, or "-1" in
    // the first place, is refused as an option.
    const bool number = words->size() >= numbersFrom && argv[i][0] == '-' && IsDigit(argv[i][1]);
    if (IsOptionLike(argv[i]) && !number) {
      PrintUnknownOption(tool, argv[i]);
      usage(stderr);
      return 2;
    }
    words->push_back(argv[i]);
  }
  if (words->size() < least || words->size() > most) {
    std::fprintf(stderr, "%s: %s\n", tool, words->size() < least ? needed : "too many arguments");
    usage(stderr);
    return 2;
  }
  return 0;
}
