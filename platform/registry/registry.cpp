#include "registry.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

struct Entry {
  std::string name;
  std::string value;
};
struct Section {
  std::string key;  // full key with root
  std::vector<Entry> entries;
};

const char* RootName(RegistryRoot root) {
  switch (root) {
    case REG_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case REG_CURRENT_USER: return "HKEY_CURRENT_USER";
    default: return "HKEY_LOCAL_MACHINE";
  }
}

std::string FullKey(RegistryRoot root, const std::string& key) {
  std::string k = key;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  while (!k.empty() && k.front() == '\\') k.erase(0, 1);
  return std::string(RootName(root)) + "\\" + k;
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string ValueName(const std::string& name) { return name.empty() ? "@" : name; }

// The file's lines as the readers take them (blank and comment lines left
// out), in order.
std::vector<RegistryFileLine> ReadLines() {
  std::vector<RegistryFileLine> lines;
  std::ifstream in(Registry_FilePath());
  std::string line, section;
  bool inSection = false;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    RegistryFileLine l;
    l.number = number;
    l.text = line;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      inSection = true;
      l.kind = RegistryFileLine::SECTION;
    } else if (size_t eq = line.find('='); eq != std::string::npos && inSection) {
      l.kind = RegistryFileLine::VALUE;
      l.name = line.substr(0, eq);
      l.value = line.substr(eq + 1);
    }
    l.section = inSection ? section : std::string();
    lines.push_back(std::move(l));
  }
  return lines;
}

std::vector<Section> Load() {
  std::vector<Section> sections;
  for (RegistryFileLine& l : ReadLines()) {
    if (l.kind == RegistryFileLine::SECTION)
      sections.push_back(Section{std::move(l.section), {}});
    else if (l.kind == RegistryFileLine::VALUE)
      sections.back().entries.push_back(Entry{std::move(l.name), std::move(l.value)});
  }
  return sections;
}

void MakeFolders(const std::string& file) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1))
    mkdir(file.substr(0, slash).c_str(), 0700);
}

bool Save(const std::vector<Section>& sections) {
  std::string path = Registry_FilePath();
  MakeFolders(path);
  std::string temp = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    for (const Section& s : sections) {
      out << '[' << s.key << "]\n";
      for (const Entry& e : s.entries) out << e.name << '=' << e.value << '\n';
    }
    if (!out.flush()) return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string Registry_FilePath() {
  if (const char* env = std::getenv("VELMORA_REGISTRY"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/velmora/registry";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/velmora/registry";
}

bool Registry_GetValue(RegistryRoot root, const std::string& key, const std::string& valueName, std::string* value) {
  std::string full = FullKey(root, key), name = ValueName(valueName);
  for (const Section& s : Load()) {
    if (!SameName(s.key, full)) continue;
    for (const Entry& e : s.entries)
      if (SameName(e.name, name)) {
        if (value) *value = e.value;
        return true;
      }
  }
  return false;
}

bool Registry_SetValue(RegistryRoot root, const std::string& key, const std::string& valueName,
                       const std::string& value) {
  std::string name = ValueName(valueName);
  if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("=\r\n") != std::string::npos)
    return false;
  std::vector<Section> sections = Load();
  std::string full = FullKey(root, key);
  Section* section = nullptr;
  for (Section& s : sections)
    if (SameName(s.key, full)) section = &s;
  if (!section) {
    sections.push_back(Section{full, {}});
    section = &sections.back();
  }
  for (Entry& e : section->entries)
    if (SameName(e.name, name)) {
      e.value = value;
      return Save(sections);
    }
  section->entries.push_back(Entry{name, value});
  return Save(sections);
}

bool Registry_DeleteKey(RegistryRoot root, const std::string& key) {
  std::vector<Section> sections = Load();
  std::string full = FullKey(root, key);
  std::vector<Section> kept;
  for (Section& s : sections) {
    bool under = SameName(s.key, full) ||
                 (s.key.size() > full.size() && s.key[full.size()] == '\\' && SameName(s.key.substr(0, full.size()), full));
    if (!under) kept.push_back(std::move(s));
  }
  if (kept.size() == sections.size()) return true;
  return Save(kept);
}

std::vector<RegistryFileLine> Registry_FileLines() { return ReadLines(); }
