// The registry stand-in: a small text file of keys and values.
//
// Where: the file named by the environment variable VELMORA_REGISTRY, else
// $XDG_CONFIG_HOME/velmora/registry, else $HOME/.config/velmora/registry.
// Format, one key a section, names compared without regard to case:
//
//   [HKEY_LOCAL_MACHINE\Software\Orvani\Velmora\Location]
//   @=/opt/velmora
//   PluginDir=/opt/velmora/plugins
//
// "@" names the key's default value. Values are single lines. Keys keep
// their Windows spelling with backslashes. Writes replace the file
// atomically (a temporary file renamed over it) and make its folder 0700.
#pragma once
#include <string>
#include <vector>

enum RegistryRoot {
  REG_CLASSES_ROOT,
  REG_CURRENT_USER,
  REG_LOCAL_MACHINE,
};

std::string Registry_FilePath();
// Null or empty valueName is the default value. True when the value exists.
bool Registry_GetValue(RegistryRoot root, const std::string& key, const std::string& valueName, std::string* value);
// False when the value holds a line break or the file cannot be written.
bool Registry_SetValue(RegistryRoot root, const std::string& key, const std::string& valueName,
                       const std::string& value);
bool Registry_DeleteKey(RegistryRoot root, const std::string& key);

// One line of the registry file as the readers take it, for a host that
// checks the file: a section line opens the key it names; a value line lies
// under the last section before it; any other line (no '=', or a value
// before the first section) is read by no one. Blank and comment lines are
// left out.
struct RegistryFileLine {
  int number = 0;       // from 1
  std::string text;     // the line, without its line break
  std::string section;  // the key of the section the line opens or lies in
  std::string name, value;
  enum Kind { SECTION, VALUE, UNREAD } kind = UNREAD;
};
// The lines of the file named by Registry_FilePath(); empty when it cannot
// be read.
std::vector<RegistryFileLine> Registry_FileLines();
