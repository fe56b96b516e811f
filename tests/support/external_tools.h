// Independent tools that check our results: ImageMagick, netpbm and other
// programs the test command installs. Images cross as PAM/PPM/PGM files or
// raw RGBA bytes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Runs a shell command; true when it exits 0. Its output is discarded
// unless captured.
bool RunCommand(const std::string& command, std::string* output = nullptr);
// Quotes a path for the shell.
std::string ShellQuote(const std::string& s);

// In a child about to run a tool: SIGINT, SIGTERM, SIGHUP and SIGPIPE at
// their default actions and no signal blocked, whatever the test runner
// set, and standard output and error discarded.
void ResetChildForTool();
// In that child: runs program with args, or ends the child with 127.
[[noreturn]] void ExecTool(const std::string& program, const std::vector<std::string>& args);
// Sends signal to the child pid and waits up to a minute for it to end:
// its wait status; -1 when it had to be killed (the test then fails).
int SignalAndWait(pid_t pid, int signal);
// The real ImageMagick convert (never a stand-in of the same name); empty
// when it is not installed.
std::string ImageMagickConvert();

// An 8-bit RGBA image in row-major order, top row first.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // 4 bytes a pixel: red, green, blue, alpha
};

// Reads PGM/PPM (binary) or PAM (GRAYSCALE, RGB, RGB_ALPHA, GRAYSCALE_ALPHA)
// with maxval 255, or with any maxval up to 255 when maxval is given (the
// samples are then left unscaled and maxval receives it). Images without
// alpha get alpha 255.
bool ReadNetpbm(const std::string& path, RgbaImage* image, int* maxval = nullptr);
// Writes a PAM file (RGB_ALPHA when withAlpha, else RGB).
bool WritePam(const std::string& path, const RgbaImage& image, bool withAlpha);
// ImageMagick's decoding of any image file as RGBA, top row first.
bool DecodeWithImageMagick(const std::string& path, RgbaImage* image);
