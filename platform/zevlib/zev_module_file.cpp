/*
 * Checks that a module file's ELF headers, segments and sections fit inside the file before it is
 * loaded, and keeps a record of the module files loaded in this run. CheckModuleFileZev opens and
 * stats the file. CheckHeaders then reads the ELF header, the program header table and the section
 * header table with ReadAt, and tests each extent against the file size with Within. A failure
 * reason is either a fixed string or text formatted by Reason into a per-thread buffer.
 * NoteLoadedModuleZev adds to a list that lasts for the whole process, under g_loadedLock.
 * ForEachLoadedModuleZev walks a copy of that list.
 */
#include "zev_module_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

#if UINTPTR_MAX == 0xFFFFFFFFu
typedef Elf32_Ehdr Ehdr;
typedef Elf32_Phdr Phdr;
typedef Elf32_Shdr Shdr;
constexpr unsigned char kClass = ELFCLASS32;
#else
typedef Elf64_Ehdr Ehdr;
typedef Elf64_Phdr Phdr;
typedef Elf64_Shdr Shdr;
constexpr unsigned char kClass = ELFCLASS64;
#endif

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#else
constexpr int kMachine = -1;  // not checked
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned char kData = ELFDATA2MSB;
#else
constexpr unsigned char kData = ELFDATA2LSB;
#endif

// Reason writes here through vsnprintf, so a reason longer than 255 characters is cut short. Each
// formatted reason on a thread replaces the one before it.
thread_local char t_reason[256];

const char* Reason(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* Reason(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(t_reason, sizeof t_reason, format, args);
  va_end(args);
  return t_reason;
}

// offset + size lies within a file of total bytes.
bool Within(uint64_t offset, uint64_t size, uint64_t total) { return offset <= total && size <= total - offset; }

// pread may return fewer bytes than asked, so the loop keeps reading. EINTR is retried. A return
// of 0 (end of file) or any other error gives false.
bool ReadAt(int fd, void* out, size_t size, uint64_t offset) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    ssize_t n = pread(fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

const char* CheckHeaders(int fd, uint64_t size, bool* notElf) {
  unsigned char magic[SELFMAG];
  *notElf = size < SELFMAG || !ReadAt(fd, magic, SELFMAG, 0) || std::memcmp(magic, ELFMAG, SELFMAG) != 0;
  Ehdr e;
  // A file shorter than an Ehdr fails here even if its magic is wrong, but *notElf has already
  // been set from the magic alone.
  if (size < sizeof e || !ReadAt(fd, &e, sizeof e, 0)) return "shorter than an ELF header";
  if (*notElf) return "not an ELF file";
  if (e.e_ident[EI_CLASS] != kClass) return kClass == ELFCLASS64 ? "not a 64-bit ELF file" : "not a 32-bit ELF file";
  if (e.e_ident[EI_DATA] != kData) return "ELF file of the other byte order";
  if (e.e_type != ET_DYN) return "not a shared object";
  if (kMachine >= 0 && e.e_machine != kMachine) return Reason("built for another machine (ELF machine %u)", unsigned(e.e_machine));

  // The entries are read straight into Phdr structs, so their size must match exactly. PN_XNUM,
  // which puts the real count in section 0, is rejected rather than followed.
  if (e.e_phentsize != sizeof(Phdr) || e.e_phnum == 0 || e.e_phnum == PN_XNUM)
    return "no usable program header table";
  const uint64_t phBytes = uint64_t(e.e_phnum) * sizeof(Phdr);
  if (!Within(e.e_phoff, phBytes, size))
    return Reason("program headers reach past the end of the file (%llu bytes)", static_cast<unsigned long long>(size));
  std::vector<Phdr> ph(e.e_phnum);
  if (!ReadAt(fd, ph.data(), size_t(phBytes), e.e_phoff)) return "program headers cannot be read";
  bool loads = false;
  for (size_t i = 0; i < ph.size(); ++i) {
    const Phdr& p = ph[i];
    // Every segment is checked, not only PT_LOAD ones. Within subtracts instead of adding, so it
    // cannot overflow: offset 100 and 50 bytes in a 120-byte file gives 50 > 20, which fails.
    if (!Within(p.p_offset, p.p_filesz, size))
      return Reason("segment %zu (offset %llu, %llu bytes) reaches past the end of the file (%llu bytes)", i,
                    static_cast<unsigned long long>(p.p_offset), static_cast<unsigned long long>(p.p_filesz),
                    static_cast<unsigned long long>(size));
    if (p.p_type == PT_LOAD) {
      if (p.p_filesz > p.p_memsz) return Reason("segment %zu holds more bytes in the file than in memory", i);
      loads = true;
    }
  }
  if (!loads) return "no loadable segment";

  // Sections are not loaded, but a file whose sections do not fit it is
  // damaged all the same (and its resources are read from them).
  if (e.e_shoff == 0 && e.e_shnum == 0) return nullptr;
  // If e_shnum is 0 but the offset is not, an empty table is read, and it passes as long as
  // e_shoff lies within the file.
  if (e.e_shentsize != sizeof(Shdr)) return "no usable section header table";
  const uint64_t shBytes = uint64_t(e.e_shnum) * sizeof(Shdr);
  if (!Within(e.e_shoff, shBytes, size))
    return Reason("section headers reach past the end of the file (%llu bytes)", static_cast<unsigned long long>(size));
  std::vector<Shdr> sh(e.e_shnum);
  if (!ReadAt(fd, sh.data(), size_t(shBytes), e.e_shoff)) return "section headers cannot be read";
  for (size_t i = 0; i < sh.size(); ++i) {
    const Shdr& s = sh[i];
    // SHT_NOBITS and SHT_NULL sections take no bytes in the file, so their offsets are not
    // checked.
    if (s.sh_type != SHT_NOBITS && s.sh_type != SHT_NULL && !Within(s.sh_offset, s.sh_size, size))
      return Reason("section %zu (offset %llu, %llu bytes) reaches past the end of the file (%llu bytes)", i,
                    static_cast<unsigned long long>(s.sh_offset), static_cast<unsigned long long>(s.sh_size),
                    static_cast<unsigned long long>(size));
  }
  return nullptr;
}

}  // namespace

const char* CheckModuleFileZev(const char* path, bool* notElf) {
  bool noElf = false;
  // Pointing at a local lets every later step write *notElf without checking for null.
  if (!notElf) notElf = &noElf;
  *notElf = false;
  if (!path || !*path) return "no file name";
  // O_NONBLOCK stops the open of a FIFO from waiting for a writer. S_ISREG then rejects such a
  // file.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Reason("cannot be opened: %s", std::strerror(errno));
  struct stat st;
  const char* why = nullptr;
  if (fstat(fd, &st) != 0)
    why = Reason("cannot be examined: %s", std::strerror(errno));
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else
    why = CheckHeaders(fd, uint64_t(st.st_size), notElf);
  // Every path that opened the descriptor reaches this close.
  close(fd);
  return why;
}

namespace {

// Device and inode identify the file whatever name it is reached by. path and kind are those of
// its first note.
struct LoadedModule {
  std::string path;
  int kind;
  uint64_t device, inode;
};

std::mutex g_loadedLock;

std::vector<LoadedModule>& LoadedModules() {
  static std::vector<LoadedModule>* list = new std::vector<LoadedModule>;  // lives until the process ends
  return *list;
}

}  // namespace

void NoteLoadedModuleZev(const char* path, int kind) {
  struct stat st;
  // stat follows symbolic links. A path that cannot be examined is not noted at all.
  if (!path || stat(path, &st) != 0) return;
  std::lock_guard<std::mutex> lock(g_loadedLock);
  for (const LoadedModule& m : LoadedModules())
    if (m.device == uint64_t(st.st_dev) && m.inode == uint64_t(st.st_ino)) return;
  LoadedModules().push_back({path, kind, uint64_t(st.st_dev), uint64_t(st.st_ino)});
}

void ForEachLoadedModuleZev(ZevLoadedModuleFn fn, void* user) {
  if (!fn) return;
  std::vector<LoadedModule> copy;
  {
    std::lock_guard<std::mutex> lock(g_loadedLock);
    // The callback runs on a copy without holding the lock, so it may call NoteLoadedModuleZev
    // without deadlocking.
    copy = LoadedModules();
  }
  for (const LoadedModule& m : copy) fn(m.path.c_str(), m.kind, m.device, m.inode, user);
}
