/*
 * Builds byte images for resource tests. ResourceTable lays out a "ZRSC" header with a count, one
 * 24-byte directory entry per resource, then every name and data blob after the directory.
 * SectionElf wraps such a table in a minimal 64-bit little-endian ELF whose ".zevrsrc" section
 * holds it, and ResourceElf chains the two. Pipl and the small helpers build payloads for entries,
 * writing every multi-byte value little-endian.
 */
#include "resource_fixture.h"

#include <algorithm>
#include <cstring>

namespace {

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}
void Put64(std::vector<uint8_t>* out, uint64_t v) {
  Put32(out, uint32_t(v));
  Put32(out, uint32_t(v >> 32));
}
// A key's text as the little-endian value of its multi-character constant.
uint32_t KeyValue(const std::string& k) {
  // The first character lands in the high byte; k must have at least four characters.
  return uint32_t(uint8_t(k[0])) << 24 | uint32_t(uint8_t(k[1])) << 16 | uint32_t(uint8_t(k[2])) << 8 | uint8_t(k[3]);
}

}  // namespace

std::vector<uint8_t> ResourceTable(const std::vector<FixtureResource>& resources) {
  std::vector<uint8_t> t = {'Z', 'R', 'S', 'C'};
  Put32(&t, uint32_t(resources.size()));
  // Offsets count from the table start: 8 header bytes plus 24 per entry; e.g. two resources with
  // 4-byte names and 10-byte data put the first name at 56, its data at 60 and the second name at
  // 70.
  uint32_t payload = 8 + 24 * uint32_t(resources.size());
  std::vector<uint8_t> blobs;
  for (const FixtureResource& r : resources) {
    // Only the first four characters of the type are copied, so it must have at least four.
    t.insert(t.end(), r.type.begin(), r.type.begin() + 4);
    Put32(&t, uint32_t(r.id));
    Put32(&t, payload + uint32_t(blobs.size()));
    Put32(&t, uint32_t(r.name.size()));
    blobs.insert(blobs.end(), r.name.begin(), r.name.end());
    Put32(&t, payload + uint32_t(blobs.size()));
    Put32(&t, uint32_t(r.data.size()));
    blobs.insert(blobs.end(), r.data.begin(), r.data.end());
  }
  t.insert(t.end(), blobs.begin(), blobs.end());
  return t;
}

std::vector<uint8_t> ResourceElf(const std::vector<FixtureResource>& resources) {
  return SectionElf(ResourceTable(resources));
}

std::vector<uint8_t> SectionElf(const std::vector<uint8_t>& table) {
  // Names sit at offsets 1 and 11, which the section headers below use; the length 20 keeps the
  // embedded terminators.
  const std::string strtab = std::string("\0.shstrtab\0.zevrsrc\0", 20);
  std::vector<uint8_t> f(64, 0);
  std::memcpy(f.data(), "\x7f" "ELF", 4);
  f[4] = 2;  // 64-bit
  f[5] = 1;  // little-endian
  f[6] = 1;
  const uint64_t strOff = 64, tableOff = strOff + strtab.size();
  uint64_t shoff = tableOff + table.size();
  // Rounded up to 8; e.g. 64 + 20 + 45 = 129 becomes 136.
  shoff = (shoff + 7) & ~uint64_t(7);
  f.resize(f.size() + strtab.size());
  std::copy(strtab.begin(), strtab.end(), f.end() - std::ptrdiff_t(strtab.size()));
  f.insert(f.end(), table.begin(), table.end());
  f.resize(shoff, 0);
  // Each 64-byte header holds name, type, flags, address, offset, size, link, info, alignment 1
  // and entry size 0.
  auto header = [&](uint32_t name, uint32_t type, uint64_t off, uint64_t size) {
    std::vector<uint8_t> h;
    Put32(&h, name);
    Put32(&h, type);
    Put64(&h, 0);  // flags
    Put64(&h, 0);  // address
    Put64(&h, off);
    Put64(&h, size);
    Put32(&h, 0);
    Put32(&h, 0);
    Put64(&h, 1);
    Put64(&h, 0);
    f.insert(f.end(), h.begin(), h.end());
  };
  // The null section first, then the string table (type 3) and the table itself as type 1.
  header(0, 0, 0, 0);
  header(1, 3, strOff, strtab.size());
  header(11, 1, tableOff, table.size());
  // e_shoff, e_shentsize, e_shnum, e_shstrndx
  for (int i = 0; i < 8; ++i) f[0x28 + i] = uint8_t(shoff >> (8 * i));
  f[0x3A] = 64;
  f[0x3C] = 3;
  f[0x3E] = 1;
  return f;
}

// Version 0 and a count, then each property as vendor "MIB8", key, id 0 and its unpadded length,
// with data padded to 4 bytes.
std::vector<uint8_t> Pipl(const std::vector<PiplProperty>& properties) {
  std::vector<uint8_t> p;
  Put32(&p, 0);  // version
  Put32(&p, uint32_t(properties.size()));
  for (const PiplProperty& prop : properties) {
    p.insert(p.end(), {'M', 'I', 'B', '8'});
    Put32(&p, KeyValue(prop.key));
    Put32(&p, 0);
    Put32(&p, uint32_t(prop.data.size()));
    p.insert(p.end(), prop.data.begin(), prop.data.end());
    while (p.size() % 4) p.push_back(0);
  }
  return p;
}

std::vector<uint8_t> PString(const std::string& text) {
  // A length byte, truncated to uint8_t, then the text.
  std::vector<uint8_t> v(1 + text.size(), uint8_t(text.size()));
  std::copy(text.begin(), text.end(), v.begin() + 1);
  return v;
}

// The raw characters, with no terminator or length byte.
std::vector<uint8_t> KindData(const std::string& kind) { return std::vector<uint8_t>(kind.begin(), kind.end()); }

std::vector<uint8_t> Le32Bytes(uint32_t v) {
  std::vector<uint8_t> out;
  Put32(&out, v);
  return out;
}

std::vector<uint8_t> Le16Pair(uint16_t a, uint16_t b) {
  std::vector<uint8_t> out;
  Put16(&out, a);
  Put16(&out, b);
  return out;
}
