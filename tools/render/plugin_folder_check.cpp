/*
 * Collects warnings about the plug-in folder and the registry file, returned as plain strings for
 * the caller to print. It first checks that the folder named by the PluginDir value exists, is a
 * folder and can be opened. It then walks the registry file's lines by kind: lines no reader
 * takes, key lines under an unknown root or near a Velmora key, and values that are not PluginDir
 * under the plug-in keys or PluginDir under other keys. A near-miss is a key within three
 * case-insensitive edits of one of the three known keys.
 */
#include "plugin_folder_check.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "registry.h"
#include "zev_registry.h"

namespace {

// The keys Velmora reads: the plug-in folder (PluginDir, the current user's
// first), and the engine's folder that the texture plug-in reads.
const char* const kPluginDirKeys[] = {"HKEY_CURRENT_USER\\Software\\Orvani\\Velmora",
                                      "HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora"};
// Only a target for misspelling matches; no value under it is checked.
const char kLocationKey[] = "HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora\\Location";
const char* const kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
constexpr char kPluginDirValue[] = "Software\\Orvani\\Velmora\\PluginDir";
// Keys this many edits or fewer from one Velmora reads are taken for
// misspellings of it.
constexpr size_t kCloseEdits = 3;

bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Edits (insertions, removals, changes) between a and b, letter case aside.
size_t Edits(const std::string& a, const std::string& b) {
  // One-row edit distance: before row i is done, row[j] holds the distance from a's first i-1
  // letters to b's first j, and diagonal keeps the old row[j-1]. For "Velmora" against "Velmra"
  // the result is 1, a single removal.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool equal = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                         std::tolower(static_cast<unsigned char>(b[j - 1]));
      // The smallest of removing a letter, inserting one, or keeping or changing one.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (equal ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool IsPluginDirKey(const std::string& key) {
  for (const char* k : kPluginDirKeys)
    if (Same(key, k)) return true;
  return false;
}

bool HasKnownRoot(const std::string& key) {
  // With no backslash, find gives npos and substr takes the whole key, so a bare root such as
  // "HKEY_CURRENT_USER" counts as known.
  const std::string root = key.substr(0, key.find('\\'));
  for (const char* r : kRoots)
    if (Same(root, r)) return true;
  return false;
}

// The Velmora key that key misspells, or null.
const char* ClosestKey(const std::string& key) {
  const char* known[] = {kPluginDirKeys[0], kPluginDirKeys[1], kLocationKey};
  for (const char* k : known)
    if (Same(key, k)) return nullptr;
  for (const char* k : known)
    if (Edits(key, k) <= kCloseEdits) return k;
  return nullptr;
}

// Why the folder cannot be scanned; "" when it can.
std::string FolderProblem(const std::string& folder) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder passes.
  if (stat(folder.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  // Opening and closing at once tests read permission, which stat alone does not show.
  DIR* d = opendir(folder.c_str());
  if (!d) return std::strerror(errno);
  closedir(d);
  return "";
}

}  // namespace

std::vector<std::string> PluginFolderWarnings() {
  std::vector<std::string> warnings;
  const std::string file = Registry_FilePath();
  char folder[4096];
  // An empty value is treated like a missing one and gives no warning.
  if (GetRegistryValueZev(kPluginDirValue, folder, sizeof folder) && folder[0]) {
    std::string why = FolderProblem(folder);
    if (!why.empty())
      warnings.push_back("the registry value PluginDir (in " + file + ") names the plug-in folder \"" + folder +
                         "\", which cannot be read: " + why + "; no plug-ins were loaded");
  }
  for (const RegistryFileLine& l : Registry_FileLines()) {
    const std::string where = "line " + std::to_string(l.number) + " of the registry file " + file;
    switch (l.kind) {
      case RegistryFileLine::UNREAD:
        // A name=value line seen before any section has an empty section, which picks the first
        // text.
        warnings.push_back(where + " is read by no one: " +
                           (l.section.empty() && l.text.find('=') != std::string::npos
                                ? "a value before the first [key] line"
                                : "neither a [key] line nor a name=value line") +
                           ": \"" + l.text + "\"");
        break;
      case RegistryFileLine::SECTION:
        if (!HasKnownRoot(l.section))
          warnings.push_back("the key [" + l.section + "] on " + where +
                             " lies under no root the registry has (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, "
                             "HKEY_LOCAL_MACHINE)");
        else if (const char* meant = ClosestKey(l.section))
          warnings.push_back("the key [" + l.section + "] on " + where + " is not one Velmora reads; [" + meant +
                             "] is");
        break;
      case RegistryFileLine::VALUE:
        if (IsPluginDirKey(l.section)) {
          if (!Same(l.name, "PluginDir"))
            warnings.push_back("the value \"" + l.name + "\" under [" + l.section + "] on " + where +
                               " is not one Velmora reads: the plug-in folder is the value PluginDir");
        } else if (Same(l.name, "PluginDir") && HasKnownRoot(l.section) && !ClosestKey(l.section)) {
          warnings.push_back("the value PluginDir under [" + l.section + "] on " + where +
                             " is not read: Velmora reads it under [" + kPluginDirKeys[0] + "] or [" +
                             kPluginDirKeys[1] + "]");
        }
        break;
    }
  }
  return warnings;
}
