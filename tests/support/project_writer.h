// Builds project files for tests with the engine's own element writers:
// the container, the header chunk, channel records, objects and any other
// chunk a test needs. Every later reader's fixtures come from here, so the
// bytes follow the writers exactly.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zev_file.h"

struct ProjectHeaderSpec {
  int32_t major = 2, minor = 11;
  int32_t optionsFlag = 0;
  int32_t width = 320, height = 240, frameCount = 30;
  int32_t currentObjectId = 0, currentFrame = 0;
  int32_t documentFlags = 0;
  int32_t newObjectFirst = 0, newObjectLast = 29;
  uint16_t background[4] = {0, 0, 0, 0xFFFF};  // red, green, blue, alpha / 65535
  int32_t footageStart = 0, footageEnd = 29;
  double frameRate = 30.0, footageRate = 30.0;  // stored 16.16
  int32_t fieldMode = 0, alphaMode = 0, secondAlpha = 0;
  double pixelAspect = 1.0;  // stored 16.16
  int32_t footageFrameCount = 0;
  int32_t outputFirst = 0, outputLast = 29;
  int32_t outputWidth = 0, outputHeight = 0;
  int32_t footageOffset = 0, footageLast = 29;
  // Further big-endian 32-bit words at byte offsets of the 392-byte header.
  std::vector<std::pair<int, uint32_t>> extraWords;
};

struct ChannelKeySpec {
  double frame = 0;  // written as a 32-bit frame unless the record's times are packed
  double value = 0;
  // Written in the tangent and kind chunks when the record's flags ask.
  double inSlopeOffset = 0, outSlopeOffset = 0, inWeight = 1, outWeight = 1;
  int32_t kind = 0;
};

struct ChannelRecordSpec {
  std::string path;
  uint32_t flags = 1;       // CHNL_* bits
  double staticValue = 0;   // written when flag 1 is clear
  std::vector<ChannelKeySpec> keys;
};

// "\x01<id>": a channel path component naming a channel by id.
std::string ChannelPathId(uint32_t id);
// ":\x01<id>": the channel path of an object's root.
std::string ObjectChannelPath(int32_t objectId);

class ProjectWriter {
 public:
  // Starts with the magic and a container length patched by Finish.
  ProjectWriter();
  ~ProjectWriter();
  ProjectWriter(const ProjectWriter&) = delete;
  ProjectWriter& operator=(const ProjectWriter&) = delete;

  // The file the elements go to (File_Put... may be used on it directly).
  ZevFileInfo* file() { return &file_; }
  // False once any write failed.
  bool ok() const { return ok_; }

  // A chunk: BeginChunk writes the tag and a placeholder length and returns
  // the length's position for EndChunk, which pads and patches it.
  int64_t BeginChunk(const char* tag);
  void EndChunk(int64_t lengthPosition);
  void Chunk(const char* tag, const std::vector<uint8_t>& data);

  void Long(int32_t v);
  void Short(int16_t v);
  void Byte(uint8_t v);
  void Tag(const char* tag);
  void String(const std::string& s);
  void Packed(double v);
  void Bytes(const std::vector<uint8_t>& data);
  // The write position: the bytes written so far.
  int64_t Position();
  // A zero byte when the position is odd.
  void PadToEven();

  void Header(const ProjectHeaderSpec& header);
  // A "CHHD" record; extra (four words) is written when flags has bit 4.
  void ChannelState(const std::string& path, uint32_t flags, const int32_t* extra = nullptr);
  // A "CHNL" record with its tangent and kind chunks when its flags ask.
  void ChannelRecord(const ChannelRecordSpec& record);
  // A keyed channel record (flags 1) with (frame, value) keys.
  void Keys(const std::string& path, const std::vector<std::pair<double, double>>& keys);
  // A "CLIP" chunk naming one footage file; with a frame table the footage
  // is the numbered sequence that file starts, its frames the table's.
  void Footage(const std::string& path, const std::vector<int32_t>& sequenceTable = {});
  // An "OBJT" chunk up to its sub-chunks: name (padded to even), flags, id.
  int64_t BeginObject(const std::string& name, int32_t flags, int32_t id);
  void EndObject(int64_t lengthPosition) { EndChunk(lengthPosition); }

  // The whole file, the container length patched.
  std::vector<uint8_t> Finish();

 private:
  void Check(int result);
  void Frame(double frame, bool packed);

  ZevFileInfo file_{};
  bool ok_ = true;
};
