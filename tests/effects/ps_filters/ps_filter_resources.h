// The resource table of a test filter, built at compile time into the
// ".zevrsrc" section of the filter's shared object: one PiPL, or a PiMI with
// its 8BFM name.
#pragma once
#include <cstddef>
#include <cstdint>

struct PsFilterDesc {
  const char* name;
  const char* category;
  uint8_t cases[7][4];    // 'fici' records: input, output, flags 1, flags 2
  const char* exportName; // 'wx86'
  int32_t pimiId;         // not 0: PiMI resource of this id, no PiPL
};

struct PsResourceTable {
  uint8_t bytes[1024] = {};
  uint32_t n = 0;
  constexpr void U8(uint8_t v) { bytes[n++] = v; }
  constexpr void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(uint8_t(v >> (8 * i)));
  }
  constexpr void At32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
  }
  constexpr void Text(const char* s) {
    for (; *s; ++s) U8(uint8_t(*s));
  }
  constexpr void Pad() {
    while (n % 4) U8(0);
  }
};

constexpr uint32_t PsLen(const char* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}
constexpr uint32_t PsKeyLe(const char* k) {
  return uint32_t(uint8_t(k[0])) << 24 | uint32_t(uint8_t(k[1])) << 16 | uint32_t(uint8_t(k[2])) << 8 |
         uint32_t(uint8_t(k[3]));
}

// One PiPL property: vendor, key, id 0, length, data padded.
struct PsPropertyWriter {
  PsResourceTable* t;
  uint32_t lengthAt = 0, start = 0;
  constexpr void Begin(const char* key) {
    t->Text("MIB8");
    t->U32(PsKeyLe(key));
    t->U32(0);
    lengthAt = t->n;
    t->U32(0);
    start = t->n;
  }
  constexpr void End() {
    t->At32(lengthAt, t->n - start);
    t->Pad();
  }
};

// Entry i of the table's directory (24 bytes each, starting at entries).
constexpr void PsResourceEntry(PsResourceTable& t, uint32_t entries, uint32_t i, const char* type, int32_t id,
                               uint32_t nameAt, uint32_t nameLen, uint32_t dataAt, uint32_t dataLen) {
  const uint32_t e = entries + 24 * i;
  for (int k = 0; k < 4; ++k) t.bytes[e + k] = uint8_t(type[k]);
  t.At32(e + 4, uint32_t(id));
  t.At32(e + 8, nameAt);
  t.At32(e + 12, nameLen);
  t.At32(e + 16, dataAt);
  t.At32(e + 20, dataLen);
}

constexpr PsResourceTable PsBuildResources(const PsFilterDesc& d) {
  PsResourceTable t;
  const bool pimi = d.pimiId != 0;
  const uint32_t count = pimi ? 2 * uint32_t(d.pimiId) : 1;
  t.Text("ZRSC");
  t.U32(count);
  const uint32_t entries = t.n;
  for (uint32_t i = 0; i < count * 24; ++i) t.U8(0);
  auto entry = [&](uint32_t i, const char* type, int32_t id, uint32_t nameAt, uint32_t nameLen, uint32_t dataAt,
                   uint32_t dataLen) { PsResourceEntry(t, entries, i, type, id, nameAt, nameLen, dataAt, dataLen); };
  if (pimi) {
    // PiMI ids 1..pimiId, each with its 8BFM name: the last is the filter,
    // the others name entries this file does not export.
    const uint32_t catAt = t.n;
    t.Text(d.category);
    const uint32_t nameAt = t.n;
    t.Text(d.name);
    const uint32_t otherAt = t.n;
    t.Text("PiMI Missing");
    t.Pad();
    const uint32_t dataAt = t.n;
    t.U32(0);
    for (int32_t id = 1; id <= d.pimiId; ++id) {
      const bool last = id == d.pimiId;
      entry(uint32_t(2 * (id - 1)), "PiMI", id, catAt, PsLen(d.category), dataAt, 4);
      entry(uint32_t(2 * (id - 1) + 1), "8BFM", id, last ? nameAt : otherAt, last ? PsLen(d.name) : 12, dataAt, 4);
    }
    return t;
  }
  const uint32_t dataAt = t.n;
  t.U32(0);
  const uint32_t countAt = t.n;
  t.U32(0);
  PsPropertyWriter w{&t};
  uint32_t properties = 0;
  w.Begin("kind");
  t.Text("8BFM");
  w.End();
  ++properties;
  w.Begin("name");
  t.U8(uint8_t(PsLen(d.name)));
  t.Text(d.name);
  w.End();
  ++properties;
  w.Begin("catg");
  t.U8(uint8_t(PsLen(d.category)));
  t.Text(d.category);
  w.End();
  ++properties;
  w.Begin("fici");
  for (const auto& c : d.cases)
    for (uint8_t b : c) t.U8(b);
  w.End();
  ++properties;
  if (d.exportName) {
    w.Begin("wx86");
    t.Text(d.exportName);
    t.U8(0);
    w.End();
    ++properties;
  }
  t.At32(countAt, properties);
  entry(0, "PiPL", 1, dataAt, 0, dataAt, t.n - dataAt);
  return t;
}
