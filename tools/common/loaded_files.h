// The files a tool has loaded in this run, which it never writes over by
// any name (a symbolic link, a hard link, "..", /dev/fd/N, a bind mount):
// the registry file, the program itself, the libraries mapped into the
// process, and every format module and effect plug-in ZevLib has loaded,
// also one unloaded since (an effect plug-in is unloaded when idle). Files
// are compared by device and inode.
#pragma once
#include <string>

// What the file at path (links followed) is among the files loaded, for a
// message: "the registry file /path", "the program /path", "the format
// module /path", "the plug-in /path", "the library /path" or "the file
// /path" (another file mapped into the process); the paths escaped. Empty
// when it is none of them, or names no file.
std::string LoadedFileAt(const std::string& path);

// The cause of refusing to write path when it is a loaded file: "it is
// <what>, which <tool> has loaded"; empty when it is none.
std::string LoadedFileRefusal(const std::string& path, const char* tool);
