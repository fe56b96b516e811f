/*
 * Checks CheckModuleFileZev against a module this build made, read whole and then damaged one
 * field or one length at a time. Each damaged copy is written to the same temporary path. It must
 * be refused with a message containing the given fragment, while the intact copy must give null.
 * Headers are read and written through memcpy into Elf64 structures, so the byte vector needs no
 * particular alignment. A second test feeds a cut file to the format loader and to the plug-in
 * loader; both must return null and log why.
 */
#include "zev_module_file.h"

#include <gtest/gtest.h>
#include <elf.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_files.h"
#include "zevlib.h"

namespace {

// A module this build made, whose headers are then damaged in turn.
std::vector<uint8_t> BuiltModule() { return ReadWholeFile(std::string(VQ_PROGRAM_DIR) + "/formats/Targa.tfm"); }

// Needs at least sizeof(Elf64_Ehdr), 64 bytes; the test asserts this before the first call.
Elf64_Ehdr HeaderOf(const std::vector<uint8_t>& bytes) {
  Elf64_Ehdr e;
  std::memcpy(&e, bytes.data(), sizeof e);
  return e;
}

void SetHeader(std::vector<uint8_t>* bytes, const Elf64_Ehdr& e) { std::memcpy(bytes->data(), &e, sizeof e); }

// The first program header of a type, or -1.
int Segment(const std::vector<uint8_t>& bytes, uint32_t type) {
  // Entries are stepped by sizeof(Elf64_Phdr), 56 bytes, starting at e_phoff; e_phentsize is not
  // read.
  Elf64_Ehdr e = HeaderOf(bytes);
  for (int i = 0; i < e.e_phnum; ++i) {
    Elf64_Phdr p;
    std::memcpy(&p, bytes.data() + e.e_phoff + size_t(i) * sizeof p, sizeof p);
    if (p.p_type == type) return i;
  }
  return -1;
}

}  // namespace

TEST(ModuleFileTest, FilesWhoseHeadersDoNotFitAreRefusedWithAReason) {
  const std::vector<uint8_t> good = BuiltModule();
  ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
  const Elf64_Ehdr e = HeaderOf(good);
  // withSegment below edits this first PT_LOAD entry, so one must exist.
  ASSERT_GE(Segment(good, PT_LOAD), 0);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // Matched with strstr, so a fragment of the message is enough.
    const char* reason;  // a part of the answer; null: usable
  };
  std::vector<Case> cases;
  cases.push_back({"intact", good, nullptr});
  cases.push_back({"cut to half", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)),
                   "past the end of the file"});
  // 20 bytes is shorter than the 64-byte header, as is the empty file.
  cases.push_back({"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 20),
                   "shorter than an ELF header"});
  cases.push_back({"empty", {}, "shorter than an ELF header"});
  // 200 bytes can hold a whole header, but the magic bytes are wrong.
  cases.push_back({"text", std::vector<uint8_t>(200, 'x'), "not an ELF file"});
  {
    std::vector<uint8_t> b = good;
    b[EI_CLASS] = ELFCLASS32;
    cases.push_back({"32-bit class", b, "not a 64-bit ELF file"});
  }
  {
    std::vector<uint8_t> b = good;
    b[EI_DATA] = ELFDATA2MSB;
    cases.push_back({"big-endian", b, "other byte order"});
  }
  {
    std::vector<uint8_t> b = good;
    Elf64_Ehdr h = e;
    h.e_machine = EM_AARCH64;
    SetHeader(&b, h);
    cases.push_back({"another machine", b, "another machine"});
  }
  {
    std::vector<uint8_t> b = good;
    Elf64_Ehdr h = e;
    h.e_type = ET_EXEC;
    SetHeader(&b, h);
    cases.push_back({"a program", b, "not a shared object"});
  }
  {
    std::vector<uint8_t> b = good;
    Elf64_Ehdr h = e;
    // The table would start 8 bytes before the end, too short for even one 56-byte entry.
    h.e_phoff = good.size() - 8;
    SetHeader(&b, h);
    cases.push_back({"program headers past the end", b, "program headers reach past"});
  }
  {
    std::vector<uint8_t> b = good;
    Elf64_Ehdr h = e;
    h.e_phnum = 0;
    SetHeader(&b, h);
    cases.push_back({"no program headers", b, "no usable program header table"});
  }
  // The first loadable segment changed, the file left whole.
  auto withSegment = [&](void (*change)(Elf64_Phdr*, size_t fileSize)) {
    std::vector<uint8_t> b = good;
    uint8_t* at = b.data() + e.e_phoff + size_t(Segment(good, PT_LOAD)) * sizeof(Elf64_Phdr);
    Elf64_Phdr p;
    std::memcpy(&p, at, sizeof p);
    change(&p, good.size());
    std::memcpy(at, &p, sizeof p);
    return b;
  };
  cases.push_back({"a segment past the end", withSegment([](Elf64_Phdr* p, size_t size) {
                     // Example: a 10000-byte file with offset 0 gets p_filesz 10001, ending one
                     // byte past the file.
                     p->p_filesz = size - p->p_offset + 1;
                     p->p_memsz += size;
                   }),
                   "reaches past the end of the file"});
  cases.push_back({"a segment offset that wraps",
                   withSegment([](Elf64_Phdr* p, size_t) { p->p_offset = UINT64_MAX - 4; }),
                   "reaches past the end of the file"});
  {
    // Only the section headers cut away: every segment still fits.
    ASSERT_GT(e.e_shoff, 0u);
    // Ten bytes of the section header table remain, less than one 64-byte entry.
    cases.push_back({"section headers cut", std::vector<uint8_t>(good.begin(), good.begin() + long(e.e_shoff) + 10),
                     "section headers reach past"});
  }
  TempDir dir;
  for (const Case& c : cases) {
    // Every case overwrites the same file.
    const std::string path = dir.File("module.tfm");
    ASSERT_TRUE(WriteWholeFile(path, c.bytes));
    const char* why = CheckModuleFileZev(path.c_str());
    if (!c.reason) {
      EXPECT_EQ(nullptr, why) << c.what << ": " << why;
    } else {
      ASSERT_NE(nullptr, why) << c.what;
      EXPECT_NE(nullptr, std::strstr(why, c.reason)) << c.what << ": " << why;
    }
  }
  // A missing file is refused too, with a message rather than null.
  EXPECT_NE(nullptr, std::strstr(CheckModuleFileZev(dir.File("none.tfm").c_str()), "cannot be opened"));
  ASSERT_EQ(0, mkdir(dir.File("folder.tfm").c_str(), 0700));
  // A directory is refused with exactly this message.
  EXPECT_STREQ("not a regular file", CheckModuleFileZev(dir.File("folder.tfm").c_str()));
  EXPECT_NE(nullptr, CheckModuleFileZev(nullptr));
}

// Both loaders ask before they load: a damaged module is skipped, the log
// says why, and the process lives on.
TEST(ModuleFileTest, LoadersSkipADamagedModuleAndLogWhy) {
  // The loaders need the library set up, and the log is read back through it.
  ASSERT_NE(nullptr, InitZev(nullptr, nullptr, nullptr, nullptr));
  const std::vector<uint8_t> good = BuiltModule();
  TempDir dir;
  const std::string path = dir.File("Cut.tfm");
  ASSERT_TRUE(WriteWholeFile(path, std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2))));
  // The format loader refuses the cut file, and the last log line names the file and says it was
  // skipped.
  EXPECT_EQ(nullptr, LoadFormatModuleZev(path.c_str()));
  char line[1024];
  LastLogLineZev(line, sizeof line);
  EXPECT_NE(nullptr, std::strstr(line, "skipped")) << line;
  EXPECT_NE(nullptr, std::strstr(line, "Cut.tfm")) << line;

  // Zero-initialised, so handle starts null and must stay null after the refused load.
  ZevPlugin plugin{};
  plugin.spec = MakeFileSpecZev(path.c_str());
  ASSERT_NE(nullptr, plugin.spec);
  EXPECT_EQ(nullptr, LoadPluginZev(&plugin, 0));
  EXPECT_EQ(nullptr, plugin.handle);
  LastLogLineZev(line, sizeof line);
  EXPECT_NE(nullptr, std::strstr(line, "plug-in")) << line;
  // The plug-in's log line carries the checker's own reason, the same fragment as in the
  // cut-to-half case.
  EXPECT_NE(nullptr, std::strstr(line, "past the end of the file")) << line;
  FreeFileSpecZev(plugin.spec);
  CleanUpZev();
}
