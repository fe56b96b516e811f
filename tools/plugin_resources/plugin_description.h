// A plug-in's resource description, as an author writes it, and the
// resource table the plug-in scan reads from its ".zevrsrc" section.
//
// The description is a small text file: sections "[PiPL id]" and
// "[PiMI id]" (id 1 when left out) hold "key = value" lines, and a
// "[psinfo]" section after a Photoshop filter holds its psinfo.ini
// interpretation. Blank lines and lines starting with '#' are skipped.
// The installed authoring guide describes every key.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PluginResource {
  std::string type;  // four characters: "PiPL", "PiMI", "8BFM"
  int32_t id = 1;
  std::string name;
  std::vector<uint8_t> data;
};

// One Photoshop filter's psinfo.ini section.
struct PsInfoSection {
  std::string category, name;
  std::vector<std::string> lines;  // "Key=value", in the order written
};

struct PluginDescription {
  std::vector<PluginResource> resources;
  std::vector<PsInfoSection> psinfo;
  // The category and menu item each plug-in described registers under
  // ("PS " or "AE " before its name), so that no two are alike.
  struct Entry {
    std::string category, menu;
  };
  std::vector<Entry> registered;
};

// Reads a description; false with "line N: why" in *error on the first
// fault. Resources of several files may be read into one description.
bool ParsePluginDescription(const std::string& text, PluginDescription* out, std::string* error);

// The resource table: "ZRSC", the count, one 24-byte entry a resource, then
// names and data (data four-byte aligned), all little-endian.
std::vector<uint8_t> ResourceTableBytes(const std::vector<PluginResource>& resources);

// A C or C++ source that puts the table into the ".zevrsrc" section.
std::string ResourceTableSource(const std::vector<uint8_t>& table, const std::string& from);

// A whole psinfo.ini holding the sections.
std::string PsInfoText(const std::vector<PsInfoSection>& sections);
