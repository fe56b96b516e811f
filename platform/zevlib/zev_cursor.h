// A bounded reader over a byte range. Every read checks what remains; the
// first short read marks the cursor failed, and from then on every read
// yields zero, so a parser can read a run of fields and test ok() once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class ByteCursor {
 public:
  ByteCursor(const void* data, size_t size)
      : p_(static_cast<const uint8_t*>(data)), end_(p_ + (data ? size : 0)) {}

  bool ok() const { return ok_; }
  size_t remaining() const { return size_t(end_ - p_); }
  const uint8_t* position() const { return p_; }

  // The next n bytes, or null (and failed) when fewer remain.
  const uint8_t* Take(size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* at = p_;
    p_ += n;
    return at;
  }
  bool Skip(size_t n) { return Take(n) != nullptr; }
  bool Read(void* out, size_t n) {
    const uint8_t* at = Take(n);
    if (at) std::memcpy(out, at, n);
    return at != nullptr;
  }
  uint8_t U8() {
    const uint8_t* at = Take(1);
    return at ? at[0] : 0;
  }
  uint16_t LE16() {
    const uint8_t* at = Take(2);
    return at ? uint16_t(at[0] | at[1] << 8) : 0;
  }
  uint32_t LE32() {
    const uint8_t* at = Take(4);
    return at ? uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24 : 0;
  }
  uint16_t BE16() {
    const uint8_t* at = Take(2);
    return at ? uint16_t(at[0] << 8 | at[1]) : 0;
  }
  uint32_t BE32() {
    const uint8_t* at = Take(4);
    return at ? uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]) : 0;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};
