// What a user hears about the plug-in folder the engine was given: the
// engine takes the registry value PluginDir as it stands and scans nothing
// when it names no readable folder, and the registry file's readers pass
// over lines and keys they do not know. Both leave effects out without a
// word; the render tool says why.
#pragma once
#include <string>
#include <vector>

// One warning a line (without "warning:" or a line break), for the
// registry file that Registry_FilePath() names and the PluginDir value it
// gives: a PluginDir that names no readable folder; a line no reader takes;
// a key that is close to one Velmora reads but is not it, or a root the
// registry does not have; a value under Velmora's key that is not PluginDir;
// a PluginDir under a key Velmora does not read it from. Text from the file
// is quoted as it stands: the caller makes it printable.
std::vector<std::string> PluginFolderWarnings();
