/*
 * Reads and writes GIF image data: sub-block chains that hold bytes in counted runs of 1 to 255,
 * an LZW decoder that turns those bytes into colour indices, and an LZW encoder that turns indices
 * into a chain. Decoding goes through ReadIndices, which first drains any string parked in
 * pending_, then lets FastRun decode the common codes, and hands every other code to Step. Start
 * must be called before any read. Once decoding stops or fails, the rest of the output is
 * zero-filled. The encoder packs codes least significant bit first and cuts the bytes into
 * 254-byte runs.
 */
#include "gif_lzw.h"

#include <cstring>
#include <memory>
#include <new>

#include "zev_cursor.h"
#include "zev_strings.h"

namespace {
// 12-bit codes can name at most 4096 table entries; table_ holds that many, and pending_ holds one
// more.
constexpr uint32_t kMaxCodes = 4096;
constexpr int kMaxBits = 12;
}  // namespace

// ---------------------------------------------------------------------------
// Data sub-blocks

bool DataSubBlockChain::Append(const uint8_t* bytes, int count) {
  // A count byte of 0 would end the chain, so only 1 to 255 is accepted; a rejected run adds
  // nothing.
  if (count < 1 || count > 255) return false;
  data_.insert(data_.end(), bytes, bytes + count);
  counts_.push_back(uint8_t(count));
  return true;
}

// Reads runs up to the zero terminator: true when the terminator is found, false when the cursor
// runs out first.
bool DataSubBlockChain::Parse(ByteCursor& cursor) {
  for (;;) {
    uint8_t n = cursor.U8();
    if (!cursor.ok()) return false;
    if (n == 0) return true;
    size_t have = cursor.remaining();
    if (n > have) {
      // Keep what the file still holds of a cut-off run: a truncated image
      // then shows the rows it has.
      if (have > 0) Append(cursor.position(), int(have));
      // The partial run was appended with its real length, so counts_ still sums to data_.size().
      cursor.Skip(n);
      return false;
    }
    Append(cursor.Take(n), n);
  }
}

// Walks the runs the same way Parse does but stores nothing; false when the cursor ends before the
// terminator or inside a run.
bool DataSubBlockChain::Skip(ByteCursor& cursor) {
  for (;;) {
    uint8_t n = cursor.U8();
    if (!cursor.ok()) return false;
    if (n == 0) return true;
    if (!cursor.Skip(n)) return false;
  }
}

// A length outside 1 to 255 becomes 255. Example: 600 bytes at 254 give runs of 254, 254 and 92;
// no bytes give no runs.
void DataSubBlockChain::AssignRuns(std::vector<uint8_t> bytes, int runLength) {
  if (runLength < 1 || runLength > 255) runLength = 255;
  data_ = std::move(bytes);
  counts_.clear();
  for (size_t at = 0; at < data_.size(); at += size_t(runLength))
    counts_.push_back(uint8_t(data_.size() - at < size_t(runLength) ? data_.size() - at : size_t(runLength)));
}

// Writes each run as its count byte and then its bytes, with no terminator. The caller needs room
// for data_.size() + counts_.size() bytes.
uint8_t* DataSubBlockChain::Write(uint8_t* out) const {
  const uint8_t* src = data_.data();
  for (uint8_t n : counts_) {
    *out++ = n;
    std::memcpy(out, src, n);
    out += n;
    src += n;
  }
  return out;
}

void DataSubBlockChain::Clear() {
  data_.clear();
  counts_.clear();
}

// ---------------------------------------------------------------------------
// Bit reader

void BITstream::Start(const uint8_t* bytes, size_t size) {
  data = bytes;
  // A null pointer is read as an empty buffer.
  length = bytes ? size : 0;
  position = 0;
  bits = 0;
  count = 0;
  exhausted = false;
  Refill();
}

// ---------------------------------------------------------------------------
// Decoder

LZWstream::LZWstream() : table_(kMaxCodes), pending_(kMaxCodes + 1) {}

// Invalid arguments leave the stream inactive without a warning, and every read then yields zeros.
// A code size above 8 fails with a warning. Example: minCodeSize 8 gives clear 256, end 257, first
// free code 258, and 9-bit codes with capacity 512.
void LZWstream::Start(int colourCount, uint64_t pixelLimit, int minCodeSize, const uint8_t* data, size_t length) {
  active_ = false;
  failed_ = false;
  pos_ = end_ = 0;
  produced_ = 0;
  if (colourCount <= 0 || pixelLimit == 0 || minCodeSize <= 0 || !data || length == 0) return;
  if (minCodeSize > 8) {
    Fail();
    return;
  }
  limit_ = pixelLimit;
  clearCode_ = 1u << minCodeSize;
  endCode_ = clearCode_ + 1;
  nextFree_ = clearCode_ + 2;
  initialCodeSize_ = codeSize_ = minCodeSize + 1;
  capacity_ = 1u << codeSize_;
  oldCode_ = -1;
  // The codes below the clear code are the literals: one-index strings whose suffix is the index
  // itself.
  for (uint32_t c = 0; c < clearCode_; ++c) table_[c] = Entry{0, 1, uint8_t(c)};
  active_ = true;
  bits_.Start(data, length);
  // code_ always holds one code read ahead, so Step and FastRun both begin from it.
  code_ = ReadCode();
}

// Warns only on the first failure. Emptying pos_ and end_ drops any parked string, so later reads
// zero-fill.
void LZWstream::Fail() {
  if (!failed_) HdcMessageRun("Warning: Error in GIF LZW decoding");
  failed_ = true;
  active_ = false;
  pos_ = end_ = 0;
}

// Returns the string length when the string went straight into dst, 0 when it was parked in
// pending_, and -1 once decoding has stopped. Reaching the pixel limit or running out of bits ends
// decoding even without an end code.
long LZWstream::Step(uint8_t* dst, size_t room) {
  for (;;) {
    if (!active_) return -1;
    if (produced_ >= limit_ || bits_.exhausted) {
      active_ = false;
      return -1;
    }
    uint32_t c = code_;
    if (c == clearCode_) {
      codeSize_ = initialCodeSize_;
      capacity_ = 1u << codeSize_;
      nextFree_ = clearCode_ + 2;
      oldCode_ = -1;
      code_ = ReadCode();
      continue;
    }
    if (c == endCode_) {
      active_ = false;
      return -1;
    }
    uint32_t len, w;
    bool repeat = false;  // the code being defined: the old string and its first index
    if (oldCode_ < 0) {
      // The first code of a table must be a literal: it starts the string.
      if (c > clearCode_) {
        Fail();
        return -1;
      }
      len = 1;
      w = c;
    } else if (c < nextFree_) {
      len = table_[c].length;
      w = c;
    } else if (c == nextFree_ && nextFree_ < kMaxCodes) {
      len = uint32_t(table_[size_t(oldCode_)].length) + 1;
      w = uint32_t(oldCode_);
      repeat = true;
    } else {
      Fail();
      return -1;
    }
    // The walk below writes up to len bytes into pending_, whose size is kMaxCodes + 1.
    if (len > kMaxCodes) {
      Fail();
      return -1;
    }
    uint64_t remain = limit_ - produced_;
    // The string goes straight into dst only when all of it fits both the room given and the pixel
    // limit.
    bool direct = len <= room && len <= remain;
    uint8_t* buf = direct ? dst : pending_.data();
    // The string is written from its end, walking the prefix chain.
    uint32_t at = len;
    if (repeat) buf[--at] = firstIndex_;
    // The prefix chain must end on a literal with exactly one slot left. Any other outcome fails
    // rather than writing outside buf.
    while (w >= clearCode_) {
      if (at <= 1) {
        Fail();
        return -1;
      }
      buf[--at] = table_[w].suffix;
      w = table_[w].prefix;
    }
    if (at != 1) {
      Fail();
      return -1;
    }
    buf[0] = uint8_t(w);
    // Once the table is full, codes keep coming without entries (a
    // deferred clear).
    if (oldCode_ >= 0 && nextFree_ < kMaxCodes) {
      table_[nextFree_] = Entry{uint16_t(oldCode_), uint16_t(table_[size_t(oldCode_)].length + 1), uint8_t(w)};
      ++nextFree_;
      // Example: at 9 bits, adding entry 511 makes nextFree 512, so codes grow to 10 bits and
      // capacity to 1024. Growth stops at 12 bits.
      if (nextFree_ >= capacity_ && codeSize_ < kMaxBits) {
        ++codeSize_;
        capacity_ <<= 1;
      }
    }
    oldCode_ = int32_t(c);
    // A following code one past the table reuses this first index.
    firstIndex_ = uint8_t(w);
    code_ = ReadCode();
    if (direct) {
      produced_ += len;
      return long(len);
    }
    // Only the string's first pixels fit under the limit.
    pos_ = 0;
    // produced_ is left alone here; ReadIndices counts the parked bytes as it copies them out.
    end_ = uint32_t(len < remain ? len : remain);
    return 0;
  }
}

// Always fills all n bytes and returns how many were decoded; the shortfall is zeros.
size_t LZWstream::ReadIndices(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (pos_ < end_) {
      size_t take = end_ - pos_ < n - done ? end_ - pos_ : n - done;
      std::memcpy(out + done, pending_.data() + pos_, take);
      pos_ += uint32_t(take);
      produced_ += take;
      done += take;
      continue;
    }
    // If FastRun stops short, Step takes the code it refused.
    done += FastRun(out + done, n - done);
    if (done >= n) break;
    long got = Step(out + done, n - done);
    if (got < 0) break;
    done += size_t(got);
  }
  if (done < n) std::memset(out + done, 0, n - done);
  return done;
}

size_t LZWstream::FastRun(uint8_t* out, size_t n) {
  // The common codes (strings already in the table that fit where they go)
  // with the state in locals; anything else is left to Step.
  if (!active_ || oldCode_ < 0 || bits_.exhausted) return 0;
  uint64_t left = limit_ - produced_;
  size_t room = left < n ? size_t(left) : n;
  Entry* table = table_.data();
  const uint32_t clear = clearCode_;
  uint32_t next = nextFree_, capacity = capacity_, code = code_;
  uint32_t old = uint32_t(oldCode_);
  int size = codeSize_;
  uint8_t first = firstIndex_;
  size_t done = 0;
  BITstream bits = bits_;
  for (;;) {
    uint32_t c = code, len, w;
    bool repeat;
    if (c < next) {
      // Clear and end are both below next, so they must be caught here and left to Step.
      if (c == clear || c == clear + 1) break;
      len = table[c].length;
      w = c;
      repeat = false;
    } else if (c == next && next < kMaxCodes) {
      len = uint32_t(table[old].length) + 1;
      w = old;
      repeat = true;
    } else {
      break;
    }
    // A string longer than the space left, capped by the pixel limit, goes to Step, which parks it
    // in pending_.
    if (len > room - done) break;
    uint8_t* dst = out + done;
    uint32_t k = len - 1;
    if (repeat) dst[k--] = first;
    for (; k > 0; --k) {
      dst[k] = table[w].suffix;
      w = table[w].prefix;
    }
    dst[0] = uint8_t(w);
    if (next < kMaxCodes) {
      table[next] = Entry{uint16_t(old), uint16_t(table[old].length + 1), uint8_t(w)};
      ++next;
      if (next >= capacity && size < kMaxBits) {
        ++size;
        capacity <<= 1;
      }
    }
    old = c;
    first = uint8_t(w);
    done += len;
    code = bits.Read(size);
    // Once the bits run out, Step sees exhausted and ends the stream.
    if (bits.exhausted) break;
  }
  bits_ = bits;
  nextFree_ = next;
  capacity_ = capacity;
  code_ = code;
  oldCode_ = int32_t(old);
  codeSize_ = size;
  firstIndex_ = first;
  produced_ += done;
  return done;
}

// ---------------------------------------------------------------------------
// Encoder

namespace {

constexpr int kHashSize = 5003;

// Packs codes into bytes; the bytes are cut into 254-byte sub-blocks at the
// end, which gives the same runs as flushing a 254-byte packet as it fills.
struct CodePacker {
  // Only bytes[0, used) hold output; the vector grows ahead of used and Finish trims it.
  std::vector<uint8_t> bytes;
  size_t used = 0;
  uint64_t accumulator = 0;
  int accumulated = 0;

  // With at most 31 bits left over plus a 12-bit code, the accumulator never passes 64 bits.
  void Put(uint32_t code, int bits) {
    accumulator |= uint64_t(code) << accumulated;
    accumulated += bits;
    if (accumulated >= 32) {
      // Four whole bytes at once.
      if (bytes.size() - used < 4) bytes.resize(bytes.size() * 2 + 64);
      uint8_t* p = bytes.data() + used;
      p[0] = uint8_t(accumulator);
      p[1] = uint8_t(accumulator >> 8);
      p[2] = uint8_t(accumulator >> 16);
      p[3] = uint8_t(accumulator >> 24);
      used += 4;
      accumulator >>= 32;
      accumulated -= 32;
    }
  }
  // The leftover bits, at most 31, flush as whole bytes with the last byte zero-padded, within the
  // 8 bytes reserved.
  void Finish() {
    if (bytes.size() - used < 8) bytes.resize(bytes.size() + 8);
    while (accumulated > 0) {
      bytes[used++] = uint8_t(accumulator);
      accumulator >>= 8;
      accumulated -= 8;
    }
    accumulated = 0;
    bytes.resize(used);
  }
};

}  // namespace

// b is the starting code width, one more than the minimum code size: b of 9 gives clear 256.
// Indices go through map before encoding. A count of 0 still writes clear and end. On false, out
// is left empty.
bool LZW_Encode(int b, const uint8_t* map, const uint8_t* indices, size_t count, DataSubBlockChain* out) {
  out->Clear();
  if (b < 3 || b > 9 || !map || (count && !indices)) return false;
  // Key and code side by side: one look costs one cache line.
  struct Slot {
    int32_t key;  // -1: empty
    uint32_t code;
  };
  // Open addressing over 5003 slots, keyed by (index << 12) + prefix code.
  std::unique_ptr<Slot[]> table(new (std::nothrow) Slot[kHashSize]);
  if (!table) return false;
  const int initBits = b;
  const uint32_t clearCode = 1u << (b - 1), endCode = clearCode + 1;
  int bits = b;
  uint32_t nextFree = clearCode + 2;
  uint32_t maxCode = (1u << b) - 1;
  bool clearFlag = false;
  CodePacker packer;
  packer.bytes.resize(count / 2 + 64);
  // The hash mixes the index in above the code: shift by 8 minus the
  // doublings that take the table size to 65536.
  int shift = 0;
  // 5003 doubles four times before it reaches 65536, so the shift is 4. Because map yields bytes
  // and codes stay below 4096, (k << 4) ^ ent stays below 4096, inside the table.
  for (int size = kHashSize; size < 65536; size *= 2) ++shift;
  shift = 8 - shift;

  // Sends a code at the current width, then widens the codes once the
  // table has outgrown them (or narrows them again after a clear).
  auto output = [&](uint32_t code) {
    packer.Put(code, bits);
    // The clear code still goes out at the old width; the width resets only after it is sent. At
    // 12 bits, maxCode becomes 4096, so the width stays at 12.
    if (nextFree > maxCode || clearFlag) {
      if (clearFlag) {
        bits = initBits;
        maxCode = (1u << bits) - 1;
        clearFlag = false;
      } else {
        ++bits;
        maxCode = bits == kMaxBits ? kMaxCodes : (1u << bits) - 1;
      }
    }
  };
  auto clearHash = [&] {
    for (int i = 0; i < kHashSize; ++i) table[i].key = -1;
  };

  clearHash();
  output(clearCode);
  if (count > 0) {
    uint32_t ent = map[indices[0]];
    for (size_t n = 1; n < count; ++n) {
      uint32_t k = map[indices[n]];
      int32_t key = int32_t((k << kMaxBits) + ent);
      int i = int((k << shift) ^ ent);
      int32_t h = table[i].key;
      if (h == key) {
        ent = table[i].code;
        continue;
      }
      if (h >= 0) {
        // Secondary probe: steps back by kHashSize - i, or by 1 from slot 0, and wraps until it
        // finds a match or an empty slot.
        int d = i == 0 ? 1 : kHashSize - i;
        bool found = false;
        do {
          i -= d;
          if (i < 0) i += kHashSize;
          if (table[i].key == key) {
            found = true;
            break;
          }
        } while (table[i].key >= 0);
        if (found) {
          ent = table[i].code;
          continue;
        }
      }
      // On a miss, sends the current prefix code, starts a new string at k, and records prefix
      // plus k in the empty slot the probe stopped on.
      output(ent);
      ent = k;
      if (nextFree < kMaxCodes) {
        table[i].code = nextFree++;
        table[i].key = key;
      } else {
        // When the table is full, the hash is emptied and a clear code is sent so the decoder
        // resets its table too.
        clearHash();
        nextFree = clearCode + 2;
        clearFlag = true;
        output(clearCode);
      }
    }
    output(ent);
  }
  output(endCode);
  packer.Finish();
  out->AssignRuns(std::move(packer.bytes), 254);
  return true;
}
