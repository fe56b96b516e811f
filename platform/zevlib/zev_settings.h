// The settings a program reads from its environment, read as strictly as the
// tools read their options: a number is digits whole, with no spaces, no '+',
// no other base and nothing past its range. A setting that is set but bad is
// named, with its value escaped, in one warning on standard error:
//
//   "<program>: warning: NAME=\"value\" <what is wrong>; <what is done instead>"
//
// and the default is used in its place. A setting that is empty is taken as
// not set.
#pragma once
#include <cstdint>

// A whole decimal number from least to most: digits only, with a leading '-'
// only where least is negative, never a '+'; no spaces, no other base, no
// overflow. False, leaving *out alone, otherwise.
bool ReadWholeNumberZev(const char* text, int64_t least, int64_t most, int64_t* out);

// Prints the warning above for the setting name holding value, once for as
// long as the setting keeps that value: a program that asks again (each
// parallel loop asks for ZEV_PROCESSORS) says it once.
void WarnBadSettingZev(const char* name, const char* value, const char* wrong, const char* instead);
// "<program>: warning: <text>" on standard error, once for as long as the
// subject keeps the same value (a file's name): for what is not a setting
// of its own, such as a file found by default.
void WarnOnceZev(const char* subject, const char* value, const char* text);
