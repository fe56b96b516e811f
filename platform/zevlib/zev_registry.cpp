/*
 * Reads registry values by splitting a backslash path into key and value name, trying the current
 * user before the machine, and warns once when the registry file itself cannot be read.
 */
#include "zev_registry.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "printable_text.h"
#include "registry.h"
#include "zev_settings.h"

int GetRegistryValueZev(const char* path, char* out, int outSize) {
  if (!out || outSize < 1) return 0;
  out[0] = 0;
  if (!path) return 0;
  std::string full = path;
  // The last backslash splits: "Software\A\Name" gives key "Software\A" and name "Name"; a path
  // without one is a value name under the empty key.
  size_t slash = full.rfind('\\');
  std::string key = slash == std::string::npos ? std::string() : full.substr(0, slash);
  std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  std::string value;
  if (!Registry_GetValue(REG_CURRENT_USER, key, name, &value) &&
      !Registry_GetValue(REG_LOCAL_MACHINE, key, name, &value)) {
    WarnUnreadableRegistryZev();
    return 0;
  }
  // outSize 5 holds at most 4 characters plus NUL; a longer value answers 0 with out already
  // emptied above.
  if (value.size() + 1 > size_t(outSize)) return 0;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return 1;
}

void WarnUnreadableRegistryZev() {
  const std::string cause = Registry_ReadProblem(), file = Registry_FilePath();
  // An empty cause means the file was readable or absent, so a missing value alone raises no
  // warning.
  if (cause.empty()) return;
  const char* named = std::getenv("VELMORA_REGISTRY");
  if (named && *named) {
    WarnBadSettingZev("VELMORA_REGISTRY", named, ("cannot be read (" + cause + ")").c_str(),
                      "reading no registry values");
    return;
  }
  const std::string text =
      "the registry file " + PrintableText(file) + " cannot be read (" + cause + "); reading no registry values";
  WarnOnceZev("registry file", file.c_str(), text.c_str());
}
