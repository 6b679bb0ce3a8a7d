// The runtime's side of the engine module: found beside the object that holds this code, proven
// to be the module this build made, and loaded through the descriptor that was hashed.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "domain/calculator/calculator.h"
#include "domain/calculator/engine_module.h"
#include "foundation/file_digest.h"
#include "foundation/unique_fd.h"

// Generated after the module links: the digest of its bytes as shipped.
extern "C" const char halvo_calculator_engine_digest[];

namespace halvo::calculator {
namespace {

constexpr std::string_view kEngineUnavailable = "The calculator engine could not be loaded: ";

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The runtime library sits in lib/, test and benchmark programs in their own folders beside it.
Result<std::string> shipped_module_path() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&evaluate_expression), &info) == 0 || info.dli_fname == nullptr)
    return fail(std::string(kEngineUnavailable) + "the runtime's own location is unknown.");
  std::filesystem::path self(info.dli_fname);
  return (self.parent_path() / ".." / "lib" / kEngineModuleFile).lexically_normal().string();
}

Result<EngineEvaluate> shipped_engine() {
  static std::once_flag once;
  static Result<EngineEvaluate> opened = fail("not opened");
  std::call_once(once, [] {
    auto path = shipped_module_path();
    opened = path ? open_engine_module(*path, halvo_calculator_engine_digest) : fail(path.error());
  });
  return opened;
}

}  // namespace

Result<EngineEvaluate> open_engine_module(const std::string& path, std::string_view expected_digest) {
  auto refuse = [&](std::string_view why) { return fail(fmt::format("{}{} ({})", kEngineUnavailable, why, path)); };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return refuse(std::strerror(errno));
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) return refuse("not a regular file");
  auto digest = sha256_hex_of_descriptor(fd.get(), kMaxEngineModuleBytes);
  if (!digest) return refuse(digest.error().message);
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0 || !same_file(before, after)) return refuse("the file changed while it was read");
  if (*digest != expected_digest) return refuse("its digest does not match this build");
  // The path of the descriptor, so the loader maps the bytes that were hashed.
  std::string descriptor_path = fmt::format("/proc/self/fd/{}", fd.get());
  void* module = ::dlopen(descriptor_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return refuse(why != nullptr ? why : "the loader refused it");
  }
  // Kept loaded for the rest of the process: the engine's thread and global state live in it.
  auto evaluate = reinterpret_cast<EngineEvaluate>(::dlsym(module, kEngineModuleEntry));
  if (evaluate == nullptr) return refuse(fmt::format("it lacks {}", kEngineModuleEntry));
  return evaluate;
}

Result<std::string> evaluate_expression(std::string_view expression, const ExchangeRateTable& rates) {
  if (expression.size() > kMaxExpressionBytes) return fail(std::string(kExpressionTooLong));
  auto evaluate = HALVO_TRY(shipped_engine());
  return evaluate(expression, rates);
}

}  // namespace halvo::calculator
