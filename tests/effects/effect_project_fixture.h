// Test projects with effects: a noisy footage plate, frame fills with
// effect stacks, whole-frame effect objects and channel keys, written with
// the test project writer.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"
#include "operator.h"
#include "project_writer.h"
#include "registry.h"
#include "shape.h"
#include "test_files.h"
#include "zevlib.h"

namespace effect_fixture {

constexpr int kW = 64, kH = 48;

inline std::vector<uint8_t> NoisyTarga() {
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE16(t, kW);
  PutLE16(t, kH);
  t.push_back(24);
  t.push_back(0);
  uint32_t s = 17;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      s = s * 1664525u + 1013904223u;
      t.insert(t.end(), {uint8_t(s >> 24), uint8_t(x * 4), uint8_t((x + y) * 3)});
    }
  return t;
}

inline int64_t Where(ProjectWriter& w) { return SeekFileZev(w.file(), 0, 1); }

struct EffectSpec {
  std::string category, name;
  int32_t linkId = 0;
  uint32_t nodeFlags = 1;
  int32_t editChannel = 1;
};

inline void EffectRecordBytes(ProjectWriter& w, const EffectSpec& e) {
  w.String(e.category);
  w.String(e.name);
  w.Long(1);
  w.Long(0);
  w.Long(e.editChannel);
  w.Long(0);  // no data
  w.Long(0);
  w.Long(0);
  w.Long(0);
}

// A frame fill with an effect stack (object flag 4: a selection object).
inline void FillObject(ProjectWriter& w, const std::string& name, int32_t id, const std::vector<EffectSpec>& effects,
                int32_t objectFlags = 0x100) {
  int64_t object = w.BeginObject(name, objectFlags, id);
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
  for (const EffectSpec& e : effects) {
    w.Long(e.linkId);
    w.Long(int32_t(e.nodeFlags));
    EffectRecordBytes(w, e);
  }
  if (Where(w) & 1) w.Byte(0);
  w.EndChunk(shap);
  w.EndObject(object);
}

// An object whose operator is the effect: it applies to the whole frame.
inline void FrameEffectObject(ProjectWriter& w, const std::string& name, int32_t id, const EffectSpec& e) {
  int64_t object = w.BeginObject(name, 0x100, id);
  int64_t oper = w.BeginChunk("OPER");
  w.Long(OPERATOR_EFFECT);
  EffectRecordBytes(w, e);
  w.EndChunk(oper);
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
inline std::string StackPath(int32_t id, int32_t link) {
  return ObjectPath(id) + "/" + ChannelPathId(CHID_EFFECTS) + "/" + ChannelPathId(uint32_t(link));
}

// A project of kW x kH whose footage clip is the plate file.
inline void StartProject(ProjectWriter& w, const std::string& plate, int32_t major = 2, int32_t minor = 11) {
  ProjectHeaderSpec h;
  h.width = kW;
  h.height = kH;
  h.major = major;
  h.minor = minor;
  w.Header(h);
  int64_t clip = w.BeginChunk("CLIP");
  ZevFileSpec* spec = MakeFileSpecZev(plate.c_str());
  WriteFileSpecZev(w.file(), spec, 0);
  FreeFileSpecZev(spec);
  w.EndChunk(clip);
}

// A registry file and a plug-in folder in dir holding links to the module
// files, made the engine's plug-in folder.
inline void UsePluginFolder(const TempDir& dir, const std::vector<std::string>& modules) {
  setenv("VELMORA_REGISTRY", dir.File("registry").c_str(), 1);
  const std::string folder = dir.File("plugins");
  mkdir(folder.c_str(), 0700);
  for (const std::string& m : modules) {
    const std::string name = m.substr(m.find_last_of('/') + 1);
    symlink(m.c_str(), (folder + "/" + name).c_str());
  }
  Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", folder);
}

}  // namespace effect_fixture
