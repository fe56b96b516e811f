// Writes one starting input of a fuzz target into its seed folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline void Write(const std::string& folder, const char* name, const std::vector<uint8_t>& bytes) {
  std::string path = folder + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}
