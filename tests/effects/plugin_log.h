// The logs the plug-in host tests read: the test plug-ins (Photoshop
// filters, After Effects plug-ins) append one line an event of "key=value"
// tokens to a file.
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace plugin_log {

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// "key=value" tokens of a log line.
inline std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> m;
  std::istringstream in(line);
  for (std::string tok; in >> tok;) {
    size_t eq = tok.find('=');
    if (eq != std::string::npos) m[tok.substr(0, eq)] = tok.substr(eq + 1);
  }
  return m;
}

}  // namespace plugin_log
