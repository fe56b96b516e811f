// Numbers given on a tools' command lines: the whole text must be the
// number, so that "abc", "10x" or "" are refused instead of read as 0 or 10.
#pragma once
#include <cstdint>

// A decimal integer (an optional sign, then digits, nothing else) from
// least to most; false, leaving *out alone, otherwise.
bool ParseIntegerArgument(const char* text, int64_t least, int64_t most, int64_t* out);
// The same into an int.
bool ParseIntegerArgument(const char* text, int least, int most, int* out);
// A finite decimal number (as strtod reads it, the whole text); false
// otherwise.
bool ParseNumberArgument(const char* text, double* out);
