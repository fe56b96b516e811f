// GIF's variant of LZW compression, both ways: a pull decoder that hands out
// colour indices as an image is drawn, and an encoder that turns a frame's
// indices into data sub-blocks. Codes are packed least significant bit
// first and are at most 12 bits wide.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class ByteCursor;

// A chain of data sub-blocks: runs of 1 to 255 bytes, each stored after its
// count. Kept as the concatenated bytes plus the run lengths, so a decoder
// reads the data in one piece and a writer can repeat the runs exactly.
class DataSubBlockChain {
 public:
  // Appends one run of count bytes (1 to 255); other counts are refused.
  bool Append(const uint8_t* bytes, int count);
  // Takes bytes as runs of runLength bytes (1 to 255), the last one shorter.
  void AssignRuns(std::vector<uint8_t> bytes, int runLength);
  // Reads runs up to and including the terminating count of 0. False when
  // the input ends first; the runs read so far are kept.
  bool Parse(ByteCursor& cursor);
  // Skips a chain without keeping it; false when the input ends first.
  static bool Skip(ByteCursor& cursor);

  // Bytes the runs take in a file: each count and its bytes (no terminator).
  size_t Size() const { return data_.size() + counts_.size(); }
  size_t RunCount() const { return counts_.size(); }
  int RunLength(size_t i) const { return counts_[i]; }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  // Writes each run as count and bytes; answers the end of what was written.
  uint8_t* Write(uint8_t* out) const;
  void Clear();

 private:
  std::vector<uint8_t> data_;
  std::vector<uint8_t> counts_;
};

// Reads codes least significant bit first. Past the end of the data the
// missing bits read as zeros; exhausted tells when a read needed them.
struct BITstream {
  const uint8_t* data = nullptr;
  size_t length = 0;
  size_t position = 0;
  uint64_t bits = 0;
  int count = 0;
  bool exhausted = false;

  void Start(const uint8_t* bytes, size_t size);
  uint32_t Read(int n) {
    if (count < n) Refill();
    if (count < n) {
      // The code is not all there: the data was cut short. The missing
      // bits read as zeros, and the reader is marked exhausted.
      exhausted = true;
      count = n;
    }
    uint32_t v = uint32_t(bits) & ((1u << n) - 1);
    bits >>= n;
    count -= n;
    return v;
  }

  void Refill() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (count <= 56 && length - position >= 8) {
      // Eight bytes at once; the bits above count are either zero or the
      // same bytes again, so or-ing them in twice does no harm.
      uint64_t v;
      std::memcpy(&v, data + position, 8);
      bits |= v << count;
      position += size_t(63 - count) >> 3;
      count |= 56;
      return;
    }
#endif
    while (count <= 56 && position < length) {
      bits |= uint64_t(data[position++]) << count;
      count += 8;
    }
  }
};

// The pull decoder. One image: Start, then indices until the pixel limit.
class LZWstream {
 public:
  LZWstream();

  // Stays inactive when colourCount, pixelLimit, minCodeSize or length is 0,
  // data is null, or the minimum code size exceeds 8.
  void Start(int colourCount, uint64_t pixelLimit, int minCodeSize, const uint8_t* data, size_t length);

  bool Active() const { return active_ || pos_ < end_; }
  // True once the stream was found corrupt (reported once to the log).
  bool Failed() const { return failed_; }
  uint64_t Produced() const { return produced_; }

  // The next index; 0 once the stream has ended or failed.
  uint8_t NextIndex() {
    if (pos_ >= end_) {
      uint8_t direct = 0;
      long n = Step(&direct, 1);
      if (n > 0) return direct;
      if (n < 0) return 0;
    }
    ++produced_;
    return pending_[pos_++];
  }
  // Fills out with n indices (zeros once the stream has ended); answers how
  // many came from the stream.
  size_t ReadIndices(uint8_t* out, size_t n);

 private:
  // Takes the code just read: writes its string to dst when it fits in room
  // and under the limit (answers its length), else keeps it as pending
  // indices (answers 0). Answers -1 once the stream has ended or failed.
  long Step(uint8_t* dst, size_t room);
  // Decodes whole strings straight into out while nothing unusual comes;
  // answers the indices written.
  size_t FastRun(uint8_t* out, size_t n);
  void Fail();
  uint32_t ReadCode() { return bits_.Read(codeSize_); }

  // One table entry: the code's string is its prefix's string and then
  // suffix; length counts its indices.
  struct Entry {
    uint16_t prefix;
    uint16_t length;
    uint8_t suffix;
  };

  BITstream bits_;
  std::vector<Entry> table_;
  std::vector<uint8_t> pending_;   // a string that did not fit where it was asked for
  uint32_t pos_ = 0;
  uint32_t end_ = 0;
  bool active_ = false;
  bool failed_ = false;
  uint64_t limit_ = 0;
  uint64_t produced_ = 0;
  int codeSize_ = 0;
  int initialCodeSize_ = 0;
  uint32_t code_ = 0;       // the code just read
  int32_t oldCode_ = -1;    // -1: none since the last clear
  uint32_t clearCode_ = 0;
  uint32_t endCode_ = 0;
  uint32_t nextFree_ = 0;
  uint32_t capacity_ = 0;
  uint8_t firstIndex_ = 0;  // first index of the last string
};

// Encodes count indices, each passed through map, with b initial code bits
// (the minimum code size + 1, 3 to 9). False for a bad b; the chain then
// holds nothing.
bool LZW_Encode(int b, const uint8_t* map, const uint8_t* indices, size_t count, DataSubBlockChain* out);
