// Starting inputs for the psinfo.ini fuzzer.
#include <cstdio>
#include <string>

// Writes each seed into the directory argv[1] as seed0, seed1 and so on; returns 2 without a
// directory and 1 when a file cannot be created.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // The second seed adds spaces around '=', an extra comment line, a negative Size and
  // Enabled=Hidden.
  const char* seeds[] = {
      "// Photoshop Filter Interpretation File\nCategory=Stylize\nName=Emboss\nSize=12\nEnabled=Yes\n"
      "BGColor=True\nShortInt=\"Light Angle\" Angle 4 45 -180 180\nShortInt=Mode Cycle \"Soft,Hard\" 2 1 1 2\n",
      "// Photoshop Filter Interpretation File\n// comment\nCategory = Distort\nName=PS Twirl\nSize=-1\n"
      "Enabled=Hidden\nShortInt=Amount Slider a 3 0 100\n",
  };
  for (size_t i = 0; i < sizeof seeds / sizeof *seeds; ++i) {
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fputs(seeds[i], f);
    std::fclose(f);
  }
  return 0;
}
