// giflib's reading of a GIF file, frame by frame as stored (no composition).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct GiflibFrame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> indices;  // width x height, display order
  std::vector<uint32_t> colours; // 0x00RRGGBB of the table the frame uses
  int disposal = 0;
  int delay = 0;
  int transparent = -1;
};

struct GiflibFile {
  int width = 0, height = 0;
  int loops = -1;  // from a NETSCAPE2.0 block; -1 when there is none
  std::vector<GiflibFrame> frames;
};

// False (with giflib's reason in error) when giflib refuses the file.
bool GiflibRead(const std::string& path, GiflibFile* out, std::string* error);
