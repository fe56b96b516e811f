// PackedDecimal: how project files store floating-point values. The value is
// written as decimal text with at most seven decimals (no trailing zeros, no
// bare point), each character a 4-bit code packed two to a byte, high half
// first: '0'..'9' are 0..9, '-' is 0xD, '.' is 0xE, and the code 0xA ends the
// text in the low half of the last byte. 1.5 is 1E 5A, -0.5 is D0 E5 AA.
//
// Formatting and parsing never depend on the process locale.
#pragma once
#include <cstddef>
#include <cstdint>

enum : size_t {
  // The longest value a reader accepts, so also the longest one written.
  PACKED_DECIMAL_MAX_BYTES = 52,
};

// Writes the value into out (room for PACKED_DECIMAL_MAX_BYTES) and returns
// the byte count. NaN and infinities are written as 0. A value too large for
// PACKED_DECIMAL_MAX_BYTES writes nothing and returns 0.
size_t PackedDecimal_Encode(uint8_t* out, double value);
// Reads codes up to the end code or the end of the bytes (whichever comes
// first). Codes that make no number give 0.0.
double PackedDecimal_Decode(const uint8_t* bytes, size_t size);
// The decimal text Encode packs (without the end code), for messages and
// tests; returns its length. out must hold 2 x PACKED_DECIMAL_MAX_BYTES.
size_t PackedDecimal_Format(char* out, double value);
