/*
 * Reads selected parts of a 64-bit ELF file with positioned reads instead of loading it whole.
 * Each public call opens the file anew and loads its header and section headers, then fetches just
 * the sections it needs through one bounds-checked helper. Failures are not told apart: they come
 * back as an empty map, an empty string or 0.
 */
#include "testing/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "foundation/unique_fd.h"

namespace halvo::testing {
namespace {

// The file's header and section headers, with its size for the bounds of what they point at.
struct Tables {
  UniqueFd fd;
  std::uint64_t size = 0;
  Elf64_Ehdr header{};
  std::vector<Elf64_Shdr> sections;
};

// Loops because pread may return fewer bytes than asked for. End of file before `count` bytes is a
// failure, just like a read error.
bool read_at(int fd, std::uint64_t offset, void* out, std::size_t count) {
  auto* to = static_cast<char*>(out);
  while (count > 0) {
    const ssize_t got = ::pread(fd, to, count, static_cast<off_t>(offset));
    if (got <= 0) return false;
    to += got;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<Tables> read_tables(const std::string& path) {
  Tables t;
  t.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!t.fd || ::fstat(t.fd.get(), &st) != 0) return std::nullopt;
  t.size = static_cast<std::uint64_t>(st.st_size);
  if (t.size < sizeof t.header || !read_at(t.fd.get(), 0, &t.header, sizeof t.header)) return std::nullopt;
  if (std::memcmp(t.header.e_ident, ELFMAG, SELFMAG) != 0 || t.header.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
  if (t.header.e_shoff + std::uint64_t{t.header.e_shnum} * sizeof(Elf64_Shdr) > t.size) return std::nullopt;
  t.sections.resize(t.header.e_shnum);
  if (!read_at(t.fd.get(), t.header.e_shoff, t.sections.data(), t.sections.size() * sizeof(Elf64_Shdr)))
    return std::nullopt;
  return t;
}

std::optional<std::string> bytes_of(const Tables& t, const Elf64_Shdr& section) {
  // A section such as .bss has a size but no bytes in the file, so its size must not be checked
  // against the file or read.
  if (section.sh_type == SHT_NOBITS) return std::string();
  // Subtracting instead of adding keeps huge values from wrapping around. In a file of 1000 bytes,
  // a section at 900 with size 200 fails because 200 > 100.
  if (section.sh_offset > t.size || section.sh_size > t.size - section.sh_offset) return std::nullopt;
  std::string bytes(section.sh_size, '\0');
  if (!read_at(t.fd.get(), section.sh_offset, bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

}  // namespace

std::map<std::string, ElfSection> elf_sections(const std::string& path) {
  std::map<std::string, ElfSection> out;
  auto t = read_tables(path);
  // The header names the section that holds the section names; its index comes from the file, so
  // it is checked before use.
  if (!t || t->header.e_shstrndx >= t->sections.size()) return out;
  auto names = bytes_of(*t, t->sections[t->header.e_shstrndx]);
  if (!names) return out;
  for (const Elf64_Shdr& s : t->sections) {
    if (s.sh_name >= names->size()) continue;
    // Names are offsets into the name table, each running to its NUL. When two sections share a
    // name, the later one replaces the earlier.
    out[std::string(names->c_str() + s.sh_name)] = {s.sh_type, s.sh_offset, s.sh_size, s.sh_link};
  }
  return out;
}

std::string elf_section_contents(const std::string& path, const ElfSection& section) {
  auto t = read_tables(path);
  if (!t) return {};
  // Only the three fields that bytes_of reads are filled in.
  Elf64_Shdr header{};
  header.sh_type = section.type;
  header.sh_offset = section.offset;
  header.sh_size = section.size;
  return bytes_of(*t, header).value_or(std::string());
}

std::uint64_t elf_symbol_value(const std::string& path, std::string_view name) {
  auto t = read_tables(path);
  if (!t) return 0;
  for (const Elf64_Shdr& section : t->sections) {
    // For a symbol table, sh_link is the index of the string table that holds its symbols' names.
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= t->sections.size()) continue;
    auto symbols = bytes_of(*t, section);
    auto strings = bytes_of(*t, t->sections[section.sh_link]);
    if (!symbols || !strings) return 0;
    // A partial entry at the end is ignored: with 24-byte entries, 50 bytes give the symbols at 0
    // and 24.
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols->size(); at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, symbols->data() + at, sizeof symbol);
      if (symbol.st_name >= strings->size() || symbol.st_shndx == SHN_UNDEF) continue;
      const char* text = strings->data() + symbol.st_name;
      // The length is bounded by what is left of the string table, in case the last name has no
      // NUL. A symbol whose value is 0 looks the same as one not found.
      if (std::string_view(text, ::strnlen(text, strings->size() - symbol.st_name)) == name) return symbol.st_value;
    }
  }
  return 0;
}

}  // namespace halvo::testing
