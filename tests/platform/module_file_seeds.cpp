// Starting inputs for the module-file fuzzer: a small shared object of this
// machine's class whose one segment covers the file and whose resource
// section holds a PiPL, and that file cut short and with headers moved past
// its end.
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "seed_file.h"

namespace {

// Copies the bytes of value in host byte order at offset at, first growing the buffer if it is too
// short.
template <typename T>
void Put(std::vector<uint8_t>& out, size_t at, const T& value) {
  if (out.size() < at + sizeof value) out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

// Appends v as four little-endian bytes.
void Le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> SmallModule() {
  // The resource table: "ZRSC", one entry {type, id, name, data}, the name
  // and a PiPL of one property.
  std::vector<uint8_t> table = {'Z', 'R', 'S', 'C'};
  Le32(table, 1);
  // Offsets count from the table's start: 8 bytes of tag and count, then one 24-byte entry. So the
  // name sits at 32, the 28 bytes of PiPL data at 36, and the whole table is 64 bytes.
  const uint32_t nameAt = 8 + 24, dataAt = nameAt + 4;
  table.insert(table.end(), {'P', 'i', 'P', 'L'});
  Le32(table, 16000);
  for (uint32_t v : {nameAt, 4u, dataAt, 28u}) Le32(table, v);
  table.insert(table.end(), {'f', 'x', '1', 0});
  Le32(table, 0);
  Le32(table, 1);  // one property
  table.insert(table.end(), {'8', 'B', 'I', 'M', 'e', 'm', 'a', 'n'});
  Le32(table, 0);
  Le32(table, 4);
  // The property's 4 bytes: a length byte of 3, then the name.
  table.insert(table.end(), {3, 'f', 'x', '1'});
  // sizeof counts the final null, giving 20 bytes. ".shstrtab" is at index 1 and ".zevrsrc" at
  // index 11, matching sh_name below.
  const char names[] = "\0.shstrtab\0.zevrsrc";
  const size_t shstrAt = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
  const size_t tableAt = shstrAt + sizeof names;
  // These come to 120 and 140, and the section headers start at 208, the first multiple of 8 after
  // the table ends at 204.
  const size_t shAt = (tableAt + table.size() + 7) & ~size_t(7);

  // The buffer is 400 bytes, and the single PT_LOAD segment below covers all of it from offset 0.
  std::vector<uint8_t> out(shAt + 3 * sizeof(Elf64_Shdr));
  Elf64_Ehdr e{};
  std::memcpy(e.e_ident, ELFMAG, SELFMAG);
  e.e_ident[EI_CLASS] = ELFCLASS64;
  e.e_ident[EI_DATA] = ELFDATA2LSB;
  e.e_ident[EI_VERSION] = EV_CURRENT;
  e.e_type = ET_DYN;
  e.e_machine = EM_X86_64;
  e.e_version = EV_CURRENT;
  e.e_phoff = sizeof e;
  e.e_shoff = shAt;
  e.e_ehsize = sizeof e;
  e.e_phentsize = sizeof(Elf64_Phdr);
  e.e_phnum = 1;
  e.e_shentsize = sizeof(Elf64_Shdr);
  e.e_shnum = 3;
  e.e_shstrndx = 1;
  Put(out, 0, e);
  Elf64_Phdr p{};
  p.p_type = PT_LOAD;
  p.p_flags = PF_R;
  p.p_filesz = p.p_memsz = out.size();
  p.p_align = 4096;
  Put(out, sizeof e, p);
  std::memcpy(out.data() + shstrAt, names, sizeof names);
  std::memcpy(out.data() + tableAt, table.data(), table.size());
  Elf64_Shdr s{};
  // Section 0 stays all zero, as the ELF null section must be.
  Put(out, shAt, s);
  s.sh_name = 1;
  s.sh_type = SHT_STRTAB;
  s.sh_offset = shstrAt;
  s.sh_size = sizeof names;
  Put(out, shAt + sizeof s, s);
  s.sh_name = 11;
  s.sh_type = SHT_PROGBITS;
  s.sh_offset = tableAt;
  s.sh_size = table.size();
  Put(out, shAt + 2 * sizeof s, s);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: module_file_seeds <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<uint8_t> whole = SmallModule();
  Write(folder, "whole.tfx", whole);
  // half.tfx (200 bytes) ends before the section headers, and header.tfx keeps only the 64-byte
  // ELF header.
  Write(folder, "half.tfx", std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)));
  Write(folder, "header.tfx", std::vector<uint8_t>(whole.begin(), whole.begin() + long(sizeof(Elf64_Ehdr))));
  std::vector<uint8_t> moved = whole;
  Elf64_Ehdr e;
  std::memcpy(&e, moved.data(), sizeof e);
  // Moving the headers to 392 leaves only 8 of their 192 bytes inside the file.
  e.e_shoff = moved.size() - 8;
  Put(moved, 0, e);
  Write(folder, "sections-past-the-end.tfx", moved);
  return 0;
}
