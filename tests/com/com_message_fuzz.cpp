// The RPC's messages as a peer may send them: any bytes must parse cleanly
// or be refused, and what parses must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "com.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t length = 0;
  if (size >= kComHeaderSize) ComMessage_PayloadLength(data, &length);
  ComMessage m;
  if (!ComMessage_Parse(data, size, &m)) return 0;
  std::vector<uint8_t> again = ComMessage_Encode(m);
  ComMessage m2;
  if (!ComMessage_Parse(again.data(), again.size(), &m2) || m2.values.size() != m.values.size()) std::abort();
  // The reserved header bytes and a reply's slot field are not kept.
  if (again.size() != size || std::memcmp(again.data() + kComHeaderSize, data + kComHeaderSize, size - kComHeaderSize))
    std::abort();
  return 0;
}
