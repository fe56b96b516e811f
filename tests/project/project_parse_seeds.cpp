// Starting inputs for the project-parse fuzzer: projects of several
// versions with objects of the test kinds (rectangles with shadows and
// effects, nested groups, operators), channel records, painted frames,
// output options and unknown chunks. Written with the engine's element
// writers into a memory file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "project_elements.h"
#include "seed_file.h"
#include "zev_file.h"
#include "zev_filespec.h"

namespace {

class Builder {
 public:
  // Opens a 1 MiB buffer as a read-write memory file and writes the file tag and a zero length
  // word at offset 4, which Bytes later patches.
  Builder() : buffer_(1 << 20), file_(OpenFileinMemoryZev(buffer_.data(), int64_t(buffer_.size()), ZEV_READWRITE)) {
    File_PutRawLong(file_, MakeTag("KROB"));
    File_PutLong(file_, 0);
  }
  ~Builder() { CloseFileZev(file_); }
  ZevFileInfo* f() { return file_; }
  // Writes the tag and a zero length word, and returns the offset of that word for End. Nested
  // chunks must be ended in the reverse order of Begin.
  int64_t Begin(const char (&tag)[5]) {
    File_PutRawLong(file_, MakeTag(tag));
    int64_t at = SeekFileZev(file_, 0, 1);
    File_PutLong(file_, 0);
    return at;
  }
  void End(int64_t at) { Chunk_End(file_, at); }
  void Long(int32_t v) { File_PutLong(file_, v); }
  // The length at offset 4 counts everything after the first 8 bytes: an end of 400 stores 392.
  // Only the first end bytes of the buffer are returned.
  std::vector<uint8_t> Bytes() {
    int64_t end = SeekFileZev(file_, 0, 1);
    SeekFileZev(file_, 4, 0);
    File_PutLong(file_, int32_t(end - 8));
    return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + end);
  }

  // The 392-byte record is built as 98 zeroed words indexed by byte offset / 4, so words[76 / 4]
  // is the field at byte 76.
  void Header(int major, int minor, int width, int height, int flags, int fieldMode) {
    int64_t at = Begin("DHDR");
    std::vector<int32_t> words(392 / 4, 0);
    words[0] = major, words[1] = minor, words[2] = 1;
    words[76 / 4] = width, words[80 / 4] = height, words[84 / 4] = 30;
    words[88 / 4] = 1001, words[96 / 4] = flags, words[104 / 4] = 29;
    words[128 / 4] = 29, words[132 / 4] = 30 << 16, words[136 / 4] = 30 << 16, words[140 / 4] = fieldMode;
    words[164 / 4] = 1 << 16, words[188 / 4] = 29, words[220 / 4] = 1 << 16, words[268 / 4] = 29;
    for (int32_t w : words) Long(w);
    End(at);
  }
  // Uses the same field order as WriteRectObject with a 5 by 4 size, followed by an OPER chunk of
  // kind 3 and value 7.
  void Rect(const std::string& name, int32_t id, int x, int y, int extras, int objectFlags = 0x500) {
    int64_t at = Object(name, id, objectFlags);
    int64_t shape = Begin("SHAP");
    for (int32_t v : {0, 0, x, y, 5, 4, int32_t(0xFF20A040)}) Long(v);
    File_PutDouble(file_, 0.25);
    Long(extras);
    End(shape);
    int64_t op = Begin("OPER");
    Long(3);
    Long(7);
    End(op);
    End(at);
  }
  int64_t Object(const std::string& name, int32_t id, int flags) {
    int64_t at = Begin("OBJT");
    File_PutString(file_, name.c_str());
    // A zero byte is added when name.size() + 1 is odd: "Top" gets none, "Leaf" gets one.
    if ((name.size() + 1) & 1) File_PutByte(file_, 0);
    Long(flags);
    Long(id);
    return at;
  }
  // A group's children are written inside its SHAP chunk. Group(3, 1010) gives groups 1010, 1011
  // and 1012, leaf 1013, then siblings 1112, 1111 and 1110 as the recursion unwinds.
  void Group(int depth, int32_t id) {
    if (depth == 0) return Rect("Leaf", id, 1, 1, 3);
    int64_t at = Object("Group", id, 0x100);
    int64_t shape = Begin("SHAP");
    Long(4);
    Long(0);
    Group(depth - 1, id + 1);
    Rect("Sibling", id + 100, 2, 3, 2);
    End(shape);
    End(at);
  }

 private:
  std::vector<uint8_t> buffer_;
  ZevFileInfo* file_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: project_parse_seeds <folder>\n");
    return 2;
  }
  std::string folder = argv[1];
  {
    // Each seed uses a fresh Builder, so files share no buffer. This one holds only a header.
    Builder b;
    b.Header(2, 11, 12, 8, 0, 0);
    Write(folder, "empty.vqp", b.Bytes());
  }
  {
    Builder b;
    b.Header(2, 11, 16, 12, 0x4000, 1);
    b.Rect("Top", 1000, 0, 0, 1);
    b.Rect("Effect", 1001, 4, 4, 2);
    b.Rect("Fails", 1002, 2, 2, 4 | 1 | 2);
    b.Rect("Disabled", 1003, 6, 1, 8, 0x400);
    b.Group(3, 1010);
    Write(folder, "objects.vqp", b.Bytes());
  }
  {
    Builder b;
    b.Header(2, 1, 8, 4, 0, 0);
    int64_t at = b.Begin("FDAT");
    File_PutByte(b.f(), 1);
    b.End(at);
    b.Rect("Box", 1000, 0, 0, 0);
    at = b.Begin("CHHD");
    // The literal is split so that \x01 does not swallow the following hex digits "1000".
    File_PutString(b.f(), ":\x01" "1000");
    b.Long(4);
    for (int32_t v : {2, 9, 0, 0}) b.Long(v);
    b.End(at);
    at = b.Begin("CHNL");
    File_PutString(b.f(), ":\x01" "1000");
    b.Long(1);
    b.Long(0);
    File_PutDouble(b.f(), 1.0);
    b.End(at);
    at = b.Begin("FRMS");
    for (int32_t v : {2, 0, 3, -1, 1}) b.Long(v);
    // 8 * 4 * 4 = 128 bytes, the header's 8 by 4 size times four.
    for (int i = 0; i < 8 * 4 * 4; ++i) File_PutByte(b.f(), uint8_t(i));
    b.End(at);
    at = b.Begin("OPFT");
    b.Long(6);
    File_PutString(b.f(), "Targa");
    b.Long(4);
    b.Long(1);
    b.Long(0);
    b.End(at);
    Write(folder, "records.vqp", b.Bytes());
  }
  {
    // A clone-source document with a sequence table, named by a path that
    // does not exist (its search fails cleanly).
    Builder b;
    b.Header(2, 11, 8, 4, 0, 0);
    int64_t at = b.Begin("CDOC");
    b.Long(7);
    b.Long(3);
    for (int i = 0; i < 19; ++i) b.Long(i == 17 ? 3 : 0);  // sequence count at byte 76
    b.Long(1);  // has a sequence table
    for (int i = 0; i < 8; ++i) b.Long(0);
    b.Long(12);
    for (int32_t v : {1, 2, 3}) b.Long(v);
    ZevFileSpec* spec = MakeFileSpecZev("/no/such/folder/seq0001.tga");
    WriteFileSpecZev(b.f(), spec, 1);
    FreeFileSpecZev(spec);
    b.End(at);
    b.Rect("Box", 1000, 0, 0, 0);
    Write(folder, "clones.vqp", b.Bytes());
  }
  for (int minor : {10, 11}) {
    // A flood fill selection, then every operator kind with its record.
    Builder b;
    b.Header(2, minor, 16, 12, 0, 0);
    // Kinds run from 9 down to 0, each in its own object. Kind 5 carries three packed values, kind
    // 9 one long, and the rest an empty OPER body.
    for (int32_t kind = 9; kind >= 0; --kind) {
      int64_t at = b.Object("Op", 1000 + kind, 0x100);
      int64_t op = b.Begin("OPER");
      b.Long(kind);
      if (kind == 5)
        for (double v : {0.5, 0.25, 1.0}) File_PutPacked(b.f(), v);
      if (kind == 9) b.Long(1 | 4);
      b.End(op);
      b.End(at);
    }
    int64_t at = b.Object("Select", 1100, 0x104);
    int64_t shape = b.Begin("SHAP");
    for (int32_t v : {2, 0, 1, 1}) b.Long(v);
    for (double v : {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}) File_PutPacked(b.f(), v);
    b.Long(-1);
    b.Long(-1);
    File_PutShort(b.f(), -1);
    b.Long(0);
    b.Long(0);
    // Tests the current file position's parity and adds a zero byte when it is odd.
    if (SeekFileZev(b.f(), 0, 1) & 1) File_PutByte(b.f(), 0);
    b.Long(0);
    b.End(shape);
    b.End(at);
    Write(folder, minor == 10 ? "operators-2.10.vqp" : "operators.vqp", b.Bytes());
  }
  for (int minor : {2, 5, 10, 11}) {
    // A whole-frame effect object (the Gaussian blur module) with a keyed
    // radius, and one naming an effect no plug-in offers.
    Builder b;
    b.Header(2, minor, 12, 9, 0, 0);
    const char* const names[][2] = {{"Blur/Sharpen", "Gaussian Blur..."}, {"Nowhere", "Nothing"}};
    for (int i = 0; i < 2; ++i) {
      int64_t at = b.Object(i ? "Missing" : "Blur", 1000 + i, 0x100);
      int64_t op = b.Begin("OPER");
      b.Long(6);
      File_PutString(b.f(), names[i][0]);
      File_PutString(b.f(), names[i][1]);
      b.Long(1);
      b.Long(1);
      // The fields written depend on the version. Minor 2 writes none of these, minor 5 adds four
      // longs, and minor 10 also writes the long before them. At minor 11, "Missing" alone also
      // gets 16 followed by four more longs.
      if (minor >= 6) b.Long(i ? 3 : 1);
      if (minor >= 3) {
        b.Long(i);
        for (int k = 0; k < 3; ++k) b.Long(0);
        if (i && minor >= 11) {
          b.Long(16);
          for (int k = 0; k < 4; ++k) b.Long(k);
        }
      }
      b.End(op);
      b.End(at);
    }
    int64_t at = b.Begin("CHNL");
    // The channel names object 1000's Radius, with keys 1.5 at frame 0 and 4.0 at frame 20.
    File_PutString(b.f(), ":\x01" "1000/Radius");
    b.Long(1);
    for (int32_t frame : {0, 20}) {
      b.Long(frame);
      File_PutPacked(b.f(), frame ? 4.0 : 1.5);
    }
    b.End(at);
    // Gives effects2.vqp, effects5.vqp, effects10.vqp and effects11.vqp.
    Write(folder, ("effects" + std::to_string(minor) + ".vqp").c_str(), b.Bytes());
  }
  return 0;
}
