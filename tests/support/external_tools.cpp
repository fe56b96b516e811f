/*
 * Wraps the outside programs that tests check against. Shell commands run through popen, with
 * standard error sent to a temporary file. Images are decoded to raw RGBA through ImageMagick,
 * netpbm files are read and PAM files written. Fork/exec helpers run a tool in a child and stop it
 * with a signal. Images pass between these as RgbaImage, 4 bytes a pixel. A freshly forked child
 * calls ResetChildForTool and then ExecTool, and the parent uses SignalAndWait.
 */
#include "external_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "test_files.h"

bool RunCommand(const std::string& command, std::string* output) {
  // Standard error goes to a file that is shown when the command fails.
  char errPath[] = "/tmp/vqcmd.XXXXXX";
  // mkstemp only reserves a unique name; the descriptor is closed at once, and the shell reopens
  // the path through its 2> redirection.
  int errFd = mkstemp(errPath);
  if (errFd >= 0) close(errFd);
  // The braces group the command so that one redirection covers all of it: in "a | b" both stderr
  // streams go to the file. When output is null, stdout goes to /dev/null.
  std::string cmd = "{ " + command + " ; }" + (output ? "" : " >/dev/null") + " 2>" + errPath;
  FILE* pipe = popen(cmd.c_str(), "r");
  bool ok = false;
  if (pipe) {
    char buf[4096];
    size_t n;
    // The pipe is read to EOF before pclose waits for the shell.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
      if (output) output->append(buf, n);
    int status = pclose(pipe);
    // An exit through a signal counts as failure, and so does a nonzero exit code.
    ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!ok) {
    std::vector<uint8_t> err = ReadWholeFile(errPath);
    // At most 2000 bytes of the error file are printed.
    fprintf(stderr, "command failed: %s\n%.*s\n", command.c_str(), int(err.size() < 2000 ? err.size() : 2000),
            reinterpret_cast<const char*>(err.data()));
  }
  unlink(errPath);
  return ok;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  // Each single quote becomes '\'' (close the quote, add an escaped quote, reopen): it's becomes
  // 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ImageMagickConvert() {
  // The candidates are checked in order and the first executable one wins; a bare "convert" found
  // on PATH is never tried.
  for (const char* candidate : {"/usr/bin/convert-im6.q16", "/usr/bin/convert-im6", "/usr/bin/magick"})
    if (access(candidate, X_OK) == 0) return candidate;
  return std::string();
}

namespace {
// Reads the next header token of a netpbm file, skipping comments.
bool Token(std::istream& in, std::string* token) {
  token->clear();
  int c;
  while ((c = in.get()) != EOF) {
    // A comment runs to the end of the line and ends no token, so "WID#x\nTH" reads as "WIDTH".
    if (c == '#') {
      while ((c = in.get()) != EOF && c != '\n') {
      }
      continue;
    }
    if (isspace(c)) {
      if (!token->empty()) return true;
      continue;
    }
    token->push_back(char(c));
  }
  // At EOF a pending token still counts; an empty one means the header ran out.
  return !token->empty();
}
}  // namespace

bool ReadNetpbm(const std::string& path, RgbaImage* image, int* maxvalOut) {
  std::ifstream in(path, std::ios::binary);
  std::string magic, t;
  if (!Token(in, &magic)) return false;
  int channels = 0, maxval = 255;
  bool hasAlpha = false;
  if (magic == "P7") {
    int depth = 0;
    while (Token(in, &t) && t != "ENDHDR") {
      std::string v;
      if (t == "TUPLTYPE") {
        Token(in, &v);
        // Any tuple type containing ALPHA, such as RGB_ALPHA or GRAYSCALE_ALPHA, marks the last
        // channel as alpha.
        hasAlpha = v.find("ALPHA") != std::string::npos;
      } else if (t == "WIDTH" || t == "HEIGHT" || t == "DEPTH" || t == "MAXVAL") {
        Token(in, &v);
        int n = std::stoi(v);
        if (t == "WIDTH") image->width = n;
        if (t == "HEIGHT") image->height = n;
        if (t == "DEPTH") depth = n;
        if (t == "MAXVAL") maxval = n;
      }
    }
    channels = depth;
  } else if (magic == "P5" || magic == "P6") {
    channels = magic == "P5" ? 1 : 3;
    if (!Token(in, &t)) return false;
    image->width = std::stoi(t);
    if (!Token(in, &t)) return false;
    image->height = std::stoi(t);
    if (!Token(in, &t)) return false;
    maxval = std::stoi(t);
  } else {
    return false;
  }
  // Without maxvalOut only 255 passes. With it any value from 1 to 255 passes and samples stay
  // unscaled, so an image with maxval 15 keeps values 0..15.
  if (maxvalOut ? (maxval < 1 || maxval > 255) : maxval != 255) return false;
  if (maxvalOut) *maxvalOut = maxval;
  if (channels < 1 || channels > 4 || image->width < 0 || image->height < 0) return false;
  size_t count = size_t(image->width) * size_t(image->height);
  // One byte per sample, which the maxval limit of 255 allows.
  std::vector<uint8_t> raw(count * size_t(channels));
  in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
  // A short file fails instead of leaving pixels unset.
  if (size_t(in.gcount()) != raw.size()) return false;
  // Alpha starts at 255, so a source without alpha comes out opaque.
  image->rgba.assign(count * 4, 255);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* s = &raw[i * size_t(channels)];
    uint8_t* d = &image->rgba[i * 4];
    if (channels <= 2) {
      d[0] = d[1] = d[2] = s[0];
      // A two-channel image uses its second channel as alpha only when TUPLTYPE named alpha; P5
      // and P6 never carry alpha.
      if (channels == 2 && hasAlpha) d[3] = s[1];
    } else {
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
      if (channels == 4) d[3] = s[3];
    }
  }
  return true;
}

bool WritePam(const std::string& path, const RgbaImage& image, bool withAlpha) {
  std::ostringstream header;
  header << "P7\nWIDTH " << image.width << "\nHEIGHT " << image.height << "\nDEPTH " << (withAlpha ? 4 : 3)
         << "\nMAXVAL 255\nTUPLTYPE " << (withAlpha ? "RGB_ALPHA" : "RGB") << "\nENDHDR\n";
  std::string h = header.str();
  std::vector<uint8_t> bytes(h.begin(), h.end());
  for (size_t i = 0; i < image.rgba.size(); i += 4)
    bytes.insert(bytes.end(), &image.rgba[i], &image.rgba[i] + (withAlpha ? 4 : 3));
  return WriteWholeFile(path, bytes);
}

bool DecodeWithImageMagick(const std::string& path, RgbaImage* image) {
  std::string convert = ImageMagickConvert();
  if (convert.empty()) return false;
  std::string size;
  // [0] picks the first frame or layer, and the info: output is "W H".
  if (!RunCommand(convert + " " + ShellQuote(path) + "[0] -format '%w %h' info:", &size)) return false;
  std::istringstream dims(size);
  if (!(dims >> image->width >> image->height)) return false;
  std::string pixels;
  // Pixels in display order: Targa files may store their rows bottom-up.
  if (!RunCommand(convert + " " + ShellQuote(path) + "[0] -auto-orient -depth 8 rgba:-", &pixels)) return false;
  // Any mismatch between the byte count and width*height*4 fails the decode.
  if (pixels.size() != size_t(image->width) * size_t(image->height) * 4) return false;
  image->rgba.assign(pixels.begin(), pixels.end());
  return true;
}

void ResetChildForTool() {
  // Ignored signals and the signal mask survive exec, so both are reset before the tool starts.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  // The spare descriptor is closed only when it is none of 0, 1 and 2.
  if (null > STDERR_FILENO) close(null);
}

void ExecTool(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into the strings of all, which stay alive in this frame until execv
  // replaces the process.
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // execv takes program as a path, with no PATH search; returning at all means it failed.
  execv(argv[0], argv.data());
  // _exit skips the atexit handlers and the stdio flushing inherited from the parent.
  _exit(127);
}

int SignalAndWait(pid_t pid, int signal) {
  kill(pid, signal);
  int status = 0;
  // 60000 polls of 1 ms come to about one minute.
  for (int i = 0; i < 60000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(1000);
  }
  // On timeout the child is killed and reaped, so no zombie is left.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}
