// The runtime's side of the engine module: found beside the object that holds this code, proven
// to be the module this build made, and loaded through the descriptor that was hashed.

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

#include "domain/calculator/calculator.h"
#include "domain/calculator/engine_module.h"
#include "foundation/verified_library.h"

// Generated after the module links: the digest of its bytes as shipped.
extern "C" const char halvo_calculator_engine_digest[];

namespace halvo::calculator {
namespace {

constexpr std::string_view kEngineUnavailable = "The calculator engine could not be loaded: ";

// The library that holds this code sits in lib/, test and benchmark programs in their own folders beside it.
Result<std::string> shipped_module_path() {
  auto directory = loaded_object_directory(reinterpret_cast<const void*>(&evaluate_expression));
  // One literal: GCC 12 misjudges the bounds of a joined text moved through here.
  if (!directory) return fail("The calculator engine could not be loaded: the runtime's own location is unknown.");
  return (*directory / ".." / "lib" / kEngineModuleFile).lexically_normal().string();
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
  auto module = open_verified_library(path, expected_digest, kMaxEngineModuleBytes);
  if (!module) return refuse(module.error().message);
  // Kept loaded for the rest of the process: the engine's thread and global state live in it.
  auto evaluate = reinterpret_cast<EngineEvaluate>(::dlsym(*module, kEngineModuleEntry));
  if (evaluate == nullptr) return refuse(fmt::format("it lacks {}", kEngineModuleEntry));
  return evaluate;
}

Result<std::string> evaluate_expression(std::string_view expression, const ExchangeRateTable& rates) {
  if (expression.size() > kMaxExpressionBytes) return fail(std::string(kExpressionTooLong));
  auto evaluate = HALVO_TRY(shipped_engine());
  return evaluate(expression, rates);
}

}  // namespace halvo::calculator
