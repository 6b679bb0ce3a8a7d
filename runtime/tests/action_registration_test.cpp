// The shipped workspace module keeps the actions its components register at load time: the
// module is loaded as the runtime core loads it, and its own registration list is walked through
// the library's own accessor, found in its symbol table (the accessor is not exported).

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glaze/app/action.h"
#include "testing/run_program.h"

namespace halvo::runtime {
namespace {

constexpr const char* kHeadAccessor = "_ZN5glaze25action_registrations_headEv";

// The value of a defined symbol in the file's static symbol table, or 0.
Elf64_Addr symbol_value(const std::string& path, std::string_view name) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < sizeof(Elf64_Ehdr)) return 0;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return 0;
  if (header.e_shoff + std::size_t{header.e_shnum} * sizeof(Elf64_Shdr) > bytes.size()) return 0;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[section.sh_link];
    if (section.sh_offset + section.sh_size > bytes.size() || strings.sh_offset + strings.sh_size > bytes.size()) return 0;
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + section.sh_offset + at, sizeof symbol);
      if (symbol.st_name >= strings.sh_size || symbol.st_shndx == SHN_UNDEF) continue;
      const char* text = bytes.data() + strings.sh_offset + symbol.st_name;
      if (std::string_view(text, strnlen(text, strings.sh_size - symbol.st_name)) == name) return symbol.st_value;
    }
  }
  return 0;
}

TEST(WorkspaceModule, ActionsRegisteredByItsComponentsSurviveLinking) {
  const std::string path = halvo::testing::build_dir() + "/lib/libhalvo_workspace.so";
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  link_map* map = nullptr;
  ASSERT_EQ(::dlinfo(library, RTLD_DI_LINKMAP, &map), 0) << ::dlerror();
  // The shipped file keeps no static symbol table; the debug file beside it does.
  const Elf64_Addr accessor = symbol_value(path + ".debug", kHeadAccessor);
  ASSERT_NE(accessor, 0u) << "the library holds no registration list: no component's registration was linked in";
  auto head = reinterpret_cast<glaze::ActionRegistrationNode* (*)()>(map->l_addr + accessor);

  // The framework's own action, registered by the application component at load time.
  std::vector<std::string> names;
  std::optional<std::string> documentation;
  for (const glaze::ActionRegistrationNode* node = head(); node != nullptr; node = node->next) {
    const glaze::ActionRegistration registration = node->produce();
    names.emplace_back(registration.name);
    if (registration.name == "kiv::NoAction" && registration.documentation)
      documentation = std::string(*registration.documentation);
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "kiv::NoAction");  // pushed first, so last in the list
  // The program's 117 actions follow it in their fixed order, so a walk meets the last first.
  EXPECT_EQ(names.size(), 118u);
  EXPECT_EQ(names.front(), "text_input::Left");
  EXPECT_EQ(names[116], "text_input::SelectAll");
  EXPECT_EQ(documentation, std::string(kiv::kNoActionDocumentation));
  ::dlclose(library);
}

// The core that every start loads registers nothing: a registry split between the two would
// have its entries in one and its readers in the other.
TEST(WorkspaceModule, TheRuntimeCoreHoldsNoRegistrationList) {
  const std::string core = halvo::testing::build_dir() + "/lib/libhalvo_runtime.so.debug";
  ASSERT_NE(symbol_value(core, "halvo_shared_entry"), 0u) << "no symbol table in " << core;
  EXPECT_EQ(symbol_value(core, kHeadAccessor), 0u);
}

}  // namespace
}  // namespace halvo::runtime
