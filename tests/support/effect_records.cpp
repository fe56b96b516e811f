/*
 * Writes effect records through a ProjectWriter in the layout these helpers share.
 * WriteEffectRecord emits one record, and WriteEffectStack puts each entry's link id and flags in
 * front of it. The two object builders wrap either a single operator record or a frame fill's
 * stack inside an OBJT chunk. EffectStackPath builds the channel path under which a stack entry's
 * parameters are found.
 */
#include "effect_records.h"

#include "channel.h"
#include "operator.h"
#include "shape.h"

void WriteEffectRecord(ProjectWriter& w, const EffectRecordSpec& e) {
  w.String(e.category);
  w.String(e.name);
  w.Long(1);
  w.Long(0);
  w.Long(e.editChannel);
  w.Long(e.hasBlock ? 1 : 0);
  w.Long(0);
  w.Long(0);
  w.Long(0);
  // Without a block the record ends after its seven longs, and the hasBlock flag written above
  // tells a reader whether more follows.
  if (!e.hasBlock) return;
  // The stored length is the block size plus 12, which matches the three zero longs written before
  // the block: a 20-byte block stores 32.
  w.Long(int32_t(e.block.size()) + 12);
  w.Long(0);
  w.Long(0);
  w.Long(0);
  w.Bytes(e.block);
}

void WriteEffectStack(ProjectWriter& w, const std::vector<EffectRecordSpec>& effects) {
  w.Long(int32_t(effects.size()));
  for (const EffectRecordSpec& e : effects) {
    w.Long(e.linkId);
    w.Long(int32_t(e.nodeFlags));
    WriteEffectRecord(w, e);
  }
}

void FrameEffectObject(ProjectWriter& w, const std::string& name, int32_t id, const EffectRecordSpec& e) {
  int64_t object = w.BeginObject(name, 0x100, id);
  int64_t oper = w.BeginChunk("OPER");
  w.Long(OPERATOR_EFFECT);
  WriteEffectRecord(w, e);
  // The strings in the record can leave the position odd, so the OPER payload is padded to even
  // before the chunk closes.
  w.PadToEven();
  w.EndChunk(oper);
  w.EndObject(object);
}

void FillObjectWithEffects(ProjectWriter& w, const std::string& name, int32_t id,
                           const std::vector<EffectRecordSpec>& effects, int32_t objectFlags) {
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
  WriteEffectStack(w, effects);
  w.PadToEven();
  w.EndChunk(shap);
  w.EndObject(object);
}

std::string EffectStackPath(int32_t objectId, int32_t linkId) {
  // For example, object 3 and link 7 give ":\x013/\x01<CHID_EFFECTS>/\x017".
  return ObjectChannelPath(objectId) + "/" + ChannelPathId(CHID_EFFECTS) + "/" + ChannelPathId(uint32_t(linkId));
}
