#include "runtime/workspace_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/verified_library.h"

// Generated after the module links and is split: the digest of its bytes as shipped, and the
// libraries it needs (a null-ended list).
extern "C" const char halvo_workspace_module_digest[];
extern "C" const char* const halvo_workspace_module_libraries[];

namespace halvo::runtime {
namespace {

constexpr std::string_view kModuleUnavailable = "Halvo workspace module could not be loaded: ";

struct OpenedModule {
  std::string path;
  Result<void*> handle = fail("not opened");
};

// The core sits in lib/; test programs that link this code sit in folders beside it.
Result<std::string> module_path() {
  auto directory = loaded_object_directory(reinterpret_cast<const void*>(&run_in_workspace_module));
  if (!directory) return fail(std::string(kModuleUnavailable) + "the runtime's own location is unknown.");
  return (*directory / ".." / "lib" / kWorkspaceModuleFile).lexically_normal().string();
}

const OpenedModule& opened_module() {
  static std::once_flag once;
  static OpenedModule opened;
  std::call_once(once, [] {
    auto path = module_path();
    if (!path) {
      opened.handle = fail(path.error());
      return;
    }
    opened.path = *path;
    // The system libraries the module needs are loaded while its bytes are hashed: they are most
    // of its load, and loading them runs none of the module's code. One that fails is left to
    // the module's own load, which reports it.
    std::thread ahead([] {
      halvo::set_current_thread_name("halvo-preload");
      for (const char* const* name = halvo_workspace_module_libraries; *name != nullptr; ++name)
        (void)::dlopen(*name, RTLD_NOW | RTLD_LOCAL);
    });
    auto handle = open_verified_library(opened.path, halvo_workspace_module_digest, kMaxWorkspaceModuleBytes);
    ahead.join();
    opened.handle =
        handle ? Result<void*>(*handle)
               : fail(fmt::format("{}{} ({})", kModuleUnavailable, handle.error().message, opened.path));
  });
  return opened;
}

}  // namespace

Result<void*> workspace_module_symbol(const char* name) {
  const OpenedModule& module = opened_module();
  if (!module.handle) return fail(module.handle.error());
  void* symbol = ::dlsym(*module.handle, name);
  if (symbol == nullptr) return fail(fmt::format("{}it lacks {} ({})", kModuleUnavailable, name, module.path));
  return symbol;
}

std::int32_t run_in_workspace_module(std::uint32_t role) {
  auto entry = workspace_module_symbol(kWorkspaceModuleEntry);
  if (!entry) {
    std::fprintf(stderr, "%s\n", entry.error().message.c_str());
    std::fflush(stderr);
    return kModuleFailureStatus;
  }
  return reinterpret_cast<std::int32_t (*)(std::uint32_t)>(*entry)(role);
}

}  // namespace halvo::runtime
