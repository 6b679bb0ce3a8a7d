#pragma once
// The sections and static symbols of a 64-bit ELF file, read through its headers: a shipped
// library's debug file is hundreds of megabytes, and a test that asks for a section or a symbol
// reads only the tables that hold it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace halvo::testing {

struct ElfSection {
  std::uint32_t type = 0;  // SHT_*
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
};

// Section name -> its header; empty when the file is no 64-bit ELF file or its tables do not fit in it.
std::map<std::string, ElfSection> elf_sections(const std::string& path);
// What the section holds in the file (nothing for one that takes no room there).
std::string elf_section_contents(const std::string& path, const ElfSection& section);
// The value of a defined symbol in the file's static symbol table, or 0.
std::uint64_t elf_symbol_value(const std::string& path, std::string_view name);

}  // namespace halvo::testing
