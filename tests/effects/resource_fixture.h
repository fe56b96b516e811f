// Plug-in files with resources, built byte by byte for the registry tests
// and fuzz seeds: a minimal ELF image whose ".zevrsrc" section holds the
// resource table, and PiPL resources built from their properties.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FixtureResource {
  std::string type;  // four characters, e.g. "PiPL"
  int32_t id = 1;
  std::string name;
  std::vector<uint8_t> data;
};

// The resource table alone (what the section holds).
std::vector<uint8_t> ResourceTable(const std::vector<FixtureResource>& resources);
// A 64-bit little-endian ELF image with the table in its ".zevrsrc" section.
std::vector<uint8_t> ResourceElf(const std::vector<FixtureResource>& resources);
// The same around table bytes made elsewhere.
std::vector<uint8_t> SectionElf(const std::vector<uint8_t>& table);

// PiPL: count and properties {vendor "8BIM", key, id 0, length, data padded}.
struct PiplProperty {
  std::string key;  // four characters as written ("kind", "catg", ...)
  std::vector<uint8_t> data;
};
std::vector<uint8_t> Pipl(const std::vector<PiplProperty>& properties);
std::vector<uint8_t> PString(const std::string& text);  // length byte, text
std::vector<uint8_t> KindData(const std::string& kind);  // high byte first
std::vector<uint8_t> Le32Bytes(uint32_t v);
std::vector<uint8_t> Le16Pair(uint16_t a, uint16_t b);
