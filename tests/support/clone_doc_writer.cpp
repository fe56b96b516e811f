/*
 * Writes a "CDOC" chunk for a test project from a CloneDocSpec: a big-endian record padded to 120
 * bytes, then an optional length-prefixed table of longs, then the file spec of the document. The
 * chunk is closed even when the file spec fails, so the caller's writer stays in step and only the
 * returned flag reports the failure.
 */
#include "clone_doc_writer.h"

#include "test_files.h"
#include "zevlib.h"

bool WriteCloneDoc(ProjectWriter& w, const CloneDocSpec& c) {
  int64_t at = w.BeginChunk("CDOC");
  std::vector<uint8_t> r;
  PutBE32(r, c.serial);
  PutBE32(r, uint32_t(c.frameCount));
  PutBE32(r, 0);  // document flags
  for (uint16_t v : c.background) PutBE16(r, v);
  PutBE16(r, 0);
  for (int32_t v : {c.footageStart, c.footageEnd, c.footageOffset, c.footageLast}) PutBE32(r, uint32_t(v));
  PutBE32(r, 0x10000);                                 // clip time value
  // The frame rate is stored as 16.16 fixed point, so 12.0 becomes 12 * 65536 = 786432.
  PutBE32(r, uint32_t(int32_t(c.frameRate * 65536)));  // frame rate
  PutBE32(r, 0);                                       // fields mode
  PutBE32(r, 0);
  PutBE32(r, c.alphaMode);
  PutBE32(r, 0);
  for (int i = 0; i < 3; ++i) PutBE16(r, 0x1000);
  PutBE16(r, 0);
  PutBE32(r, uint32_t(c.pixelAspect));
  PutBE32(r, 0);
  // A sequence counts its table entries, or 3 when it has no table; a still document writes 0.
  PutBE32(r, c.sequence ? uint32_t(c.table.empty() ? 3 : c.table.size()) : 0);  // sequence count
  PutBE32(r, 0);
  PutBE32(r, c.table.empty() ? 0 : 1);
  r.resize(120, 0);
  w.Bytes(r);
  if (!c.table.empty()) {
    // The table is preceded by its size in bytes: five entries write 20.
    w.Long(int32_t(c.table.size() * 4));
    for (int32_t v : c.table) w.Long(v);
  }
  ZevFileSpec* spec = MakeFileSpecZev(c.path.c_str());
  const bool ok = spec && WriteFileSpecZev(w.file(), spec, c.sequence ? 1 : 0) == 1;
  FreeFileSpecZev(spec);
  w.EndChunk(at);
  return ok;
}
