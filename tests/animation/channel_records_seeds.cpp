// Writes starting inputs for the channel-record fuzzer: runs of "CHHD" and
// "CHNL" records with tangent and kind chunks, made with the element writers.
#include <cstdio>
#include <string>
#include <vector>

#include "project_elements.h"

namespace {

// Each seed is built in a fixed 4096-byte buffer opened as an in-memory read-write Zev file, which
// is closed when the Out goes away.
struct Out {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096);
  ZevFileInfo* f = OpenFileinMemoryZev(bytes.data(), int64_t(bytes.size()), ZEV_READWRITE);
  ~Out() { CloseFileZev(f); }
  // Writes the tag and a zero length, then returns the offset of that length field for Chunk_End.
  int64_t Begin(const char (&tag)[5]) {
    File_PutRawLong(f, MakeTag(tag));
    int64_t at = SeekFileZev(f, 0, 1);
    File_PutLong(f, 0);
    return at;
  }
  // Saves only the bytes up to the current write position, not the whole buffer.
  bool Save(const std::string& path) {
    int64_t n = SeekFileZev(f, 0, 1);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(bytes.data(), 1, size_t(n), out) == size_t(n);
    return std::fclose(out) == 0 && ok;
  }
};

// Flag 0x1 omits the packed 0.5, 0x80 writes times packed (i * 2.5) instead of as longs (i * 3),
// and 0x20 and 0x40 append per-key tangent and kind chunks.
void Record(Out& o, const char* path, uint32_t flags, int keys) {
  int64_t at = o.Begin("CHNL");
  File_PutString(o.f, path);
  File_PutLong(o.f, int32_t(flags));
  if (!(flags & 1)) File_PutPacked(o.f, 0.5);
  auto time = [&](int i) {
    if (flags & 0x80)
      File_PutPacked(o.f, i * 2.5);
    else
      File_PutLong(o.f, i * 3);
  };
  for (int i = 0; i < keys; ++i) {
    time(i);
    File_PutPacked(o.f, i * 1.25 - 2);
  }
  Chunk_End(o.f, at);
  if (flags & 0x20) {
    int64_t t = o.Begin("CHTN");
    for (int i = 0; i < keys; ++i) {
      time(i);
      for (double v : {0.1, -0.2, 1.5, 0.75}) File_PutPacked(o.f, v);
    }
    Chunk_End(o.f, t);
  }
  if (flags & 0x40) {
    int64_t t = o.Begin("CHKN");
    for (int i = 0; i < keys; ++i) {
      time(i);
      // Kinds cycle 2, 4, 6; for example, key 4 gives (4 % 3) * 2 + 2 = 4.
      File_PutLong(o.f, (i % 3) * 2 + 2);
    }
    Chunk_End(o.f, t);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  Out a;
  int64_t at = a.Begin("CHHD");
  File_PutString(a.f, ":Star");
  File_PutLong(a.f, 6);
  for (int i = 0; i < 4; ++i) File_PutLong(a.f, i * 10);
  Chunk_End(a.f, at);
  Record(a, "Transform/X Position", 0x1 | 0x10 | 0x20 | 0x40 | 0x100, 5);
  Record(a, "/Y Position", 0x1 | 0x8 | 0x80, 6);
  Out b;
  Record(b, ":Star/Transform/\x01" "13", 0x4, 0);
  Record(b, "\x01" "70", 0x1 | 0x2 | 0x40 | 0x80, 4);
  // An unknown chunk between records, which a reader must skip.
  at = b.Begin("FDAT");
  File_PutByte(b.f, 7);
  Chunk_End(b.f, at);
  Record(b, ":Nowhere", 0x1 | 0x20, 3);
  // With &&, the second seed is saved only if the first save succeeded.
  return a.Save(dir + "/records_a") && b.Save(dir + "/records_b") ? 0 : 1;
}
