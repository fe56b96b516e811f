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
// their Windows spelling with backslashes. Lines starting with ';' or '#'
// are comments; a line may end in CR LF.
//
// The file is the user's too: a write changes only the lines of the values
// it sets or removes and keeps every other line, in its order (comments,
// blank lines, keys and values it does not know, their line breaks). A new
// value ends its key's section, a new key ends the file. A write that
// changes no value leaves the file untouched. Writes replace the file only
// once the new one is whole (a temporary file beside it renamed over it),
// keep its permissions, replace the file a symbolic link names rather than
// the link, and make its folder 0700 when it is missing.
#pragma once
#include <string>
#include <vector>

enum RegistryRoot {
  REG_CLASSES_ROOT,
  REG_CURRENT_USER,
  REG_LOCAL_MACHINE,
};

std::string Registry_FilePath();
// Why the file cannot be read, in words ("Is a directory", "not a regular
// file", "Permission denied", "File too large" beyond 64 MiB); "" when it
// can be, or is not there (a registry without values). The readers below
// take a file that cannot be read as one without values.
std::string Registry_ReadProblem();
// Null or empty valueName is the default value. True when the value exists.
bool Registry_GetValue(RegistryRoot root, const std::string& key, const std::string& valueName, std::string* value);
// False when the value holds a line break, or the file cannot be read or
// written: the file is then as it was.
bool Registry_SetValue(RegistryRoot root, const std::string& key, const std::string& valueName,
                       const std::string& value);
// The last write of the file that failed since the last call, which
// empties it: the file as Registry_FilePath() names it and the cause in
// words ("No space left on device", "it cannot be read: ..."); false when
// none failed. A value that holds a line break is no failure of the file.
// A program that registers itself so tells its user that the registration
// is not stored.
bool Registry_TakeWriteFailure(std::string* file, std::string* cause);
// Removes the key and the keys under it: their section lines, their values
// and the lines in them no one reads; comments and blank lines stay. True
// when nothing is left of the key (also when there was none).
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
