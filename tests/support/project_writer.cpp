/*
 * Builds a project file in an anonymous memory file using the engine's File_Put and Chunk_End
 * writers. The constructor writes the KROB magic and a zero container length. Callers then add
 * chunks: each opens with BeginChunk, which writes the tag and a placeholder length, and closes
 * with EndChunk given the returned position, and chunks may nest. Finish patches the container
 * length and reads the whole file back. Any writer returning 0 clears ok_ for good, so one ok()
 * check at the end covers every call.
 */
#include "project_writer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "project_elements.h"
#include "zev_filespec.h"

namespace {
// 16.16 fixed point, rounded: 1.5 becomes 0x00018000, and negative values keep their two's
// complement through the int32 cast.
uint32_t Fixed(double v) { return uint32_t(int32_t(std::lround(v * 65536.0))); }
// The four characters are copied in memory order, not built up as a big-endian number.
uint32_t TagOf(const char* tag) {
  uint32_t v;
  std::memcpy(&v, tag, 4);
  return v;
}
void PutBE32At(std::vector<uint8_t>& b, int offset, uint32_t v) {
  b[offset] = uint8_t(v >> 24);
  b[offset + 1] = uint8_t(v >> 16);
  b[offset + 2] = uint8_t(v >> 8);
  b[offset + 3] = uint8_t(v);
}
void PutBE16At(std::vector<uint8_t>& b, int offset, uint16_t v) {
  b[offset] = uint8_t(v >> 8);
  b[offset + 1] = uint8_t(v);
}
}  // namespace

// For example, id 12 gives "\x0112".
std::string ChannelPathId(uint32_t id) { return "\x01" + std::to_string(id); }

std::string ObjectChannelPath(int32_t objectId) { return ":" + ChannelPathId(uint32_t(objectId)); }

ProjectWriter::ProjectWriter() {
  // A failed memfd_create leaves the handle negative and ok_ false from the start.
  file_.handle = memfd_create("project", 0);
  file_.permission = ZEV_READWRITE;
  ok_ = file_.handle >= 0;
  Tag("KROB");
  // A placeholder container length, which Finish overwrites at offset 4.
  Long(0);
}

ProjectWriter::~ProjectWriter() {
  if (file_.handle >= 0) close(file_.handle);
}

void ProjectWriter::Check(int result) {
  if (result == 0) ok_ = false;
}

int64_t ProjectWriter::BeginChunk(const char* tag) {
  Tag(tag);
  // The recorded position is just after the tag, where the length long goes; EndChunk patches the
  // length there.
  int64_t at = SeekFileZev(&file_, 0, 1);
  Long(0);
  return at;
}

void ProjectWriter::EndChunk(int64_t lengthPosition) { Check(Chunk_End(&file_, lengthPosition)); }

void ProjectWriter::Chunk(const char* tag, const std::vector<uint8_t>& data) {
  int64_t at = BeginChunk(tag);
  Bytes(data);
  EndChunk(at);
}

void ProjectWriter::Long(int32_t v) { Check(File_PutLong(&file_, v)); }
void ProjectWriter::Short(int16_t v) { Check(File_PutShort(&file_, v)); }
void ProjectWriter::Byte(uint8_t v) { Check(File_PutByte(&file_, v)); }
void ProjectWriter::Tag(const char* tag) { Check(File_PutRawLong(&file_, TagOf(tag))); }
void ProjectWriter::String(const std::string& s) { Check(File_PutString(&file_, s.c_str())); }
void ProjectWriter::Packed(double v) { Check(File_PutPacked(&file_, v)); }
void ProjectWriter::Bytes(const std::vector<uint8_t>& data) {
  // Empty data writes nothing, so WriteFileZev is never called with length 0.
  if (!data.empty()) Check(WriteFileZev(&file_, data.data(), int64_t(data.size())));
}

void ProjectWriter::Header(const ProjectHeaderSpec& h) {
  // The 392-byte header is filled by byte offset in big-endian order, and any field not set stays
  // zero.
  std::vector<uint8_t> b(392, 0);
  PutBE32At(b, 0, uint32_t(h.major));
  PutBE32At(b, 4, uint32_t(h.minor));
  PutBE32At(b, 8, uint32_t(h.optionsFlag));
  PutBE32At(b, 76, uint32_t(h.width));
  PutBE32At(b, 80, uint32_t(h.height));
  PutBE32At(b, 84, uint32_t(h.frameCount));
  PutBE32At(b, 88, uint32_t(h.currentObjectId));
  PutBE32At(b, 92, uint32_t(h.currentFrame));
  PutBE32At(b, 96, uint32_t(h.documentFlags));
  PutBE32At(b, 100, uint32_t(h.newObjectFirst));
  PutBE32At(b, 104, uint32_t(h.newObjectLast));
  for (int i = 0; i < 4; ++i) PutBE16At(b, 108 + 2 * i, h.background[i]);
  PutBE32At(b, 124, uint32_t(h.footageStart));
  PutBE32At(b, 128, uint32_t(h.footageEnd));
  PutBE32At(b, 132, Fixed(h.frameRate));
  PutBE32At(b, 136, Fixed(h.footageRate));
  PutBE32At(b, 140, uint32_t(h.fieldMode));
  PutBE32At(b, 148, uint32_t(h.alphaMode));
  PutBE32At(b, 164, Fixed(h.pixelAspect));
  PutBE32At(b, 168, uint32_t(h.secondAlpha));
  PutBE32At(b, 172, uint32_t(h.footageFrameCount));
  PutBE32At(b, 184, uint32_t(h.outputFirst));
  PutBE32At(b, 188, uint32_t(h.outputLast));
  // A fixed 1.0 at offset 220 that no spec field controls.
  PutBE32At(b, 220, Fixed(1.0));
  PutBE32At(b, 236, uint32_t(h.outputWidth));
  PutBE32At(b, 240, uint32_t(h.outputHeight));
  PutBE32At(b, 264, uint32_t(h.footageOffset));
  PutBE32At(b, 268, uint32_t(h.footageLast));
  for (const auto& [offset, word] : h.extraWords)
    if (offset >= 0 && offset + 4 <= 392) PutBE32At(b, offset, word);
  Chunk("DHDR", b);
}

void ProjectWriter::ChannelState(const std::string& path, uint32_t flags, const int32_t* extra) {
  int64_t at = BeginChunk("CHHD");
  String(path);
  Long(int32_t(flags));
  // Flag bit 4 adds four longs, and a null extra writes zeros.
  if (flags & 4)
    for (int i = 0; i < 4; ++i) Long(extra ? extra[i] : 0);
  EndChunk(at);
}

void ProjectWriter::Frame(double frame, bool packed) {
  if (packed)
    Packed(frame);
  else
    Long(int32_t(frame));
}

void ProjectWriter::ChannelRecord(const ChannelRecordSpec& r) {
  // Flag 0x80 switches key frames from 32-bit longs to packed values, here and in the tangent and
  // kind chunks.
  const bool packed = r.flags & 0x80;
  int64_t at = BeginChunk("CHNL");
  String(r.path);
  Long(int32_t(r.flags));
  // With flag 1 clear, a static value is written ahead of any keys.
  if (!(r.flags & 1)) Packed(r.staticValue);
  for (const ChannelKeySpec& k : r.keys) {
    Frame(k.frame, packed);
    Packed(k.value);
  }
  EndChunk(at);
  // The chunks after the record carry tags the project reader skips.
  if (r.flags & 0x20) {
    int64_t t = BeginChunk("CHTN");
    for (const ChannelKeySpec& k : r.keys) {
      Frame(k.frame, packed);
      Packed(k.inSlopeOffset);
      Packed(k.outSlopeOffset);
      Packed(k.inWeight);
      Packed(k.outWeight);
    }
    EndChunk(t);
  }
  if (r.flags & 0x40) {
    int64_t t = BeginChunk("CHKN");
    for (const ChannelKeySpec& k : r.keys) {
      Frame(k.frame, packed);
      Long(k.kind);
    }
    EndChunk(t);
  }
}

void ProjectWriter::Keys(const std::string& path, const std::vector<std::pair<double, double>>& keys) {
  ChannelRecordSpec r;
  r.path = path;
  r.flags = 1;
  for (auto& [frame, value] : keys) r.keys.push_back({frame, value});
  ChannelRecord(r);
}

void ProjectWriter::Footage(const std::string& path, const std::vector<int32_t>& sequenceTable) {
  int64_t clip = BeginChunk("CLIP");
  ZevFileSpec* spec = MakeFileSpecZev(path.c_str());
  Check(spec ? WriteFileSpecZev(&file_, spec, sequenceTable.empty() ? 0 : 1) : 0);
  FreeFileSpecZev(spec);
  if (!sequenceTable.empty()) {
    Long(int32_t(4 * sequenceTable.size()));
    for (int32_t frame : sequenceTable) Long(frame);
  }
  EndChunk(clip);
}

int64_t ProjectWriter::Position() { return SeekFileZev(&file_, 0, 1); }

void ProjectWriter::PadToEven() {
  if (Position() & 1) Byte(0);
}

int64_t ProjectWriter::BeginObject(const std::string& name, int32_t flags, int32_t id) {
  int64_t at = BeginChunk("OBJT");
  String(name);
  // Pads when the name's length is even (length plus one is odd): "ab" gets a pad byte and "abc"
  // none.
  if ((name.size() + 1) & 1) Byte(0);
  Long(flags);
  Long(id);
  return at;
}

std::vector<uint8_t> ProjectWriter::Finish() {
  int64_t end = SeekFileZev(&file_, 0, 1);
  // Below 8 bytes the magic and length are not both present, so an empty vector is returned.
  if (end < 8) return {};
  if (SeekFileZev(&file_, 4, 0) != 4) ok_ = false;
  // The length leaves out the 8-byte magic and length themselves: a 100-byte file stores 92.
  Long(int32_t(end - 8));
  std::vector<uint8_t> bytes(size_t(end), 0);
  if (pread(file_.handle, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) ok_ = false;
  // The patch left the write position at 8; seeking back to the end lets writing continue after
  // Finish.
  SeekFileZev(&file_, end, 0);
  return bytes;
}
