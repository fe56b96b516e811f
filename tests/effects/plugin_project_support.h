// What the plug-in host tests (Photoshop filters, After Effects plug-ins)
// share: effect records naming a registered plug-in, written into projects
// as whole-frame effect objects or effect stacks of a frame fill, keyed
// parameter channels, and the "key=value" log lines their plug-ins write.
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"
#include "operator.h"
#include "project_writer.h"
#include "shape.h"
#include "zevlib.h"

namespace plugin_test {

struct Effect {
  std::string name;
  std::vector<uint8_t> block = {};  // stored parameter block
  bool hasBlock = false;
  std::string category = "Test Filters";
};

inline void RecordBytes(ProjectWriter& w, const Effect& e) {
  w.String(e.category);
  w.String(e.name);
  w.Long(1);
  w.Long(0);
  w.Long(1);
  w.Long(e.hasBlock ? 1 : 0);
  w.Long(0);
  w.Long(0);
  w.Long(0);
  if (!e.hasBlock) return;
  w.Long(int32_t(e.block.size()) + 12);
  w.Long(0);
  w.Long(0);
  w.Long(0);
  w.Bytes(e.block);
}

inline void FrameEffectObject(ProjectWriter& w, int32_t id, const Effect& e) {
  int64_t object = w.BeginObject(e.name, 0x100, id);
  int64_t oper = w.BeginChunk("OPER");
  w.Long(OPERATOR_EFFECT);
  RecordBytes(w, e);
  if (SeekFileZev(w.file(), 0, 1) & 1) w.Byte(0);
  w.EndChunk(oper);
  w.EndObject(object);
}

inline void FillObject(ProjectWriter& w, int32_t id, const std::vector<std::pair<int32_t, Effect>>& effects) {
  int64_t object = w.BeginObject("Wash", 0x100, id);
  int64_t shap = w.BeginChunk("SHAP");
  w.Long(SHAPE_FRAME_FILL);
  w.Long(0);
  w.Long(1);
  w.Long(1);
  for (double v : {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}) w.Packed(v);
  w.Long(-1);
  w.Long(-1);
  w.Short(-1);
  w.Long(0);
  w.Long(int32_t(effects.size()));
  for (auto& [link, e] : effects) {
    w.Long(link);
    w.Long(1);
    RecordBytes(w, e);
  }
  if (SeekFileZev(w.file(), 0, 1) & 1) w.Byte(0);
  w.EndChunk(shap);
  w.EndObject(object);
}

inline void Keys(ProjectWriter& w, const std::string& path, std::vector<std::pair<double, double>> keys) {
  ChannelRecordSpec r;
  r.path = path;
  r.flags = 1;
  for (auto& [f, v] : keys) r.keys.push_back({f, v});
  w.ChannelRecord(r);
}

inline std::string ObjectPath(int32_t id) { return ":" + ChannelPathId(uint32_t(id)); }

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// "key=value" tokens of a log line.
inline std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> m;
  std::istringstream in(line);
  for (std::string tok; in >> tok;) {
    size_t eq = tok.find('=');
    if (eq != std::string::npos) m[tok.substr(0, eq)] = tok.substr(eq + 1);
  }
  return m;
}

}  // namespace plugin_test
