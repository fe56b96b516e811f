// Writes through the tools' one write path, for the tests of it:
//   output_file_probe PATH TEXT           WriteWholeFile of TEXT
//   output_file_probe PATH --fill N       WriteWholeFile of N bytes 'x'
//   output_file_probe PATH -              an OutputFile written with standard
//                                         input as it comes, then put in place
//   output_file_probe PATH --check [several]
//                                         what the name is, on standard output
// Exit 0 when done; 1 with "output_file_probe: cannot write PATH: <why>".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output_file.h"

namespace {

int Fail(const char* path, const std::string& why) {
  std::fprintf(stderr, "output_file_probe: cannot write %s: %s\n", path, why.c_str());
  return 1;
}

int FromStandardInput(const char* path) {
  OutputFile out;
  std::string why;
  if (!out.Prepare(path, &why)) return Fail(path, why);
  int fd = open(out.WritePath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(path, std::strerror(errno));
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (write(fd, buffer.data(), size_t(n)) != n) return Fail(path, std::strerror(errno));
  }
  close(fd);
  return out.Commit(&why) ? 0 : Fail(path, why);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: output_file_probe PATH TEXT|--fill N|-|--check [several]\n");
    return 2;
  }
  const char* path = argv[1];
  const std::string what = argv[2];
  std::string why;
  if (what == "--check") {
    const bool several = argc > 3 && std::strcmp(argv[3], "several") == 0;
    std::printf("descriptor %d stream %d\n", OutputFile::IsDescriptorName(path), OutputFile::IsStream(path));
    return OutputFile::CheckDescriptor(path, several, &why) ? 0 : Fail(path, why);
  }
  if (what == "-") return FromStandardInput(path);
  std::string data = what;
  if (what == "--fill" && argc > 3) data.assign(size_t(std::atol(argv[3])), 'x');
  return WriteWholeFile(path, data.data(), data.size(), &why) ? 0 : Fail(path, why);
}
