// The one reader of the tools' command-line arguments. Every number, size
// and time is read whole and strictly, so that "abc", "10x", " 10", "+10",
// "0x10", "1e999" or "" are refused instead of read as something else, and
// every refusal names the option and the value it refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// A whole decimal number from least to most: digits only, with a leading
// '-' only where least is negative, never a '+'; no spaces, no other base,
// no overflow. False, leaving *out alone, otherwise. The same reader as
// ZevLib's for the settings.
bool ParseWholeNumber(const char* text, int64_t least, int64_t most, int64_t* out);
// The same into an int.
bool ParseWholeNumber(const char* text, int least, int most, int* out);
// A size "WxH" (or "WXH"), each side a whole number from 1 to most.
bool ParseSizeArgument(const char* text, int most, int* width, int* height);
// Whether a decimal number may be negative: a leading '-' is taken only
// where a negative value means something; a '+' never is.
enum class DecimalSign { kNone, kMinusAllowed };
// A finite decimal number such as a time in seconds: a '-' where sign
// allows it, digits with an optional fraction, an optional decimal exponent
// (its own sign allowed); no spaces, no hexadecimal, no infinity or NaN,
// nothing beyond a double. False, leaving *out alone, otherwise.
bool ParseDecimalNumber(const char* text, DecimalSign sign, double* out);
// Whether a word stands for an option ("-x", "--name"), not a file name:
// it starts with '-' and is more than "-".
bool IsOptionLike(const char* word);

// The tools' own words for a bad command line, on standard error:
//   "<tool>: bad value for <option>: \"<value>\" (<expected>)"
//   "<tool>: <option> needs a value (<expected>)"
//   "<tool>: unknown option <word>"
//   "<tool>: the <what> is an empty name"            (a name in its place)
//   "<tool>: <option> names no file (an empty name)"  (an option's file)
// with the words from the command line escaped.
void PrintBadValue(const char* tool, const char* option, const char* value, const char* expected);
void PrintMissingValue(const char* tool, const char* option, const char* expected);
void PrintUnknownOption(const char* tool, const char* word);
void PrintEmptyName(const char* tool, const char* what);
void PrintEmptyFileOption(const char* tool, const char* option);

// The command line of a tool that takes only words in their places (names,
// then numbers) and --help: the words in *words and 0; 1 when the usage was
// shown on standard output for --help (or -h) anywhere; 2 when an option or
// a wrong count of words was refused, said on standard error with the
// usage. From place `numbersFrom` on, a word such as "-1" is a value for
// the tool to judge, not an option. `needed` says what is missing when
// fewer than `least` words are given.
int ReadPlacedArguments(const char* tool, int argc, char** argv, void (*usage)(FILE*), size_t least, size_t most,
                        size_t numbersFrom, const char* needed, std::vector<const char*>* words);
