// The shipped workspace module keeps the actions its components register at load time: the
// module is loaded as the runtime core loads it, and its own registration list is walked through
// the library's own accessor, found in its symbol table (the accessor is not exported).

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glaze/app/action.h"
#include "testing/elf_file.h"
#include "testing/run_program.h"

namespace halvo::runtime {
namespace {

constexpr const char* kHeadAccessor = "_ZN5glaze25action_registrations_headEv";

TEST(WorkspaceModule, ActionsRegisteredByItsComponentsSurviveLinking) {
  const std::string path = halvo::testing::build_dir() + "/lib/libhalvo_workspace.so";
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  link_map* map = nullptr;
  ASSERT_EQ(::dlinfo(library, RTLD_DI_LINKMAP, &map), 0) << ::dlerror();
  // The shipped file keeps no static symbol table; the debug file beside it does.
  const std::uint64_t accessor = halvo::testing::elf_symbol_value(path + ".debug", kHeadAccessor);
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
  ASSERT_NE(halvo::testing::elf_symbol_value(core, "halvo_shared_entry"), 0u) << "no symbol table in " << core;
  EXPECT_EQ(halvo::testing::elf_symbol_value(core, kHeadAccessor), 0u);
}

}  // namespace
}  // namespace halvo::runtime
