#include "runtime/workspace_module.h"

#include <dlfcn.h>

#include <cstdint>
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

// The window's role (halvo-glaze) draws through Vulkan. The driver loader's first question loads
// and links every installed driver (tens of milliseconds for a processor-compiled one); asked once
// while the module's bytes are hashed, the drivers stay loaded and the window's own device start
// finds them ready. Only the count is asked for, and no device is made.
constexpr std::uint32_t kWindowRole = 0;
constexpr const char* kVulkanLoaderLibrary = "libvulkan.so.1";

void load_window_drivers() {
  void* loader = ::dlopen(kVulkanLoaderLibrary, RTLD_NOW | RTLD_LOCAL);
  if (loader == nullptr) return;  // the window reports a missing driver loader itself
  using EnumerateExtensions = std::int32_t (*)(const char*, std::uint32_t*, void*);
  if (auto enumerate = reinterpret_cast<EnumerateExtensions>(::dlsym(loader, "vkEnumerateInstanceExtensionProperties"))) {
    std::uint32_t count = 0;
    (void)enumerate(nullptr, &count, nullptr);
  }
  // The handle stays: closing it would unload the drivers again before the window opens them.
}

const OpenedModule& opened_module(bool window_role) {
  static std::once_flag once;
  static OpenedModule opened;
  std::call_once(once, [window_role] {
    auto path = module_path();
    if (!path) {
      opened.handle = fail(path.error());
      return;
    }
    opened.path = *path;
    // The system libraries the module needs are loaded while its bytes are hashed: they are most
    // of its load, and loading them runs none of the module's code. One that fails is left to
    // the module's own load, which reports it.
    std::thread ahead([window_role] {
      halvo::set_current_thread_name("halvo-preload");
      for (const char* const* name = halvo_workspace_module_libraries; *name != nullptr; ++name)
        (void)::dlopen(*name, RTLD_NOW | RTLD_LOCAL);
      if (window_role) load_window_drivers();
    });
    auto handle = open_verified_library(opened.path, halvo_workspace_module_digest, kMaxWorkspaceModuleBytes);
    ahead.join();
    opened.handle =
        handle ? Result<void*>(*handle)
               : fail(fmt::format("{}{} ({})", kModuleUnavailable, handle.error().message, opened.path));
  });
  return opened;
}

Result<void*> module_symbol(const char* name, bool window_role) {
  const OpenedModule& module = opened_module(window_role);
  if (!module.handle) return fail(module.handle.error());
  void* symbol = ::dlsym(*module.handle, name);
  if (symbol == nullptr) return fail(fmt::format("{}it lacks {} ({})", kModuleUnavailable, name, module.path));
  return symbol;
}

}  // namespace

Result<void*> workspace_module_symbol(const char* name) { return module_symbol(name, false); }

std::int32_t run_in_workspace_module(std::uint32_t role) {
  auto entry = module_symbol(kWorkspaceModuleEntry, role == kWindowRole);
  if (!entry) {
    std::fprintf(stderr, "%s\n", entry.error().message.c_str());
    std::fflush(stderr);
    return kModuleFailureStatus;
  }
  return reinterpret_cast<std::int32_t (*)(std::uint32_t)>(*entry)(role);
}

}  // namespace halvo::runtime
