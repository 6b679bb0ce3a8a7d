#pragma once
// The calculator engine (libqalculate with its number, XML and network libraries: some forty
// shared objects) lives in a module of its own, opened at the first evaluation, so a process
// that never calculates never loads it. Both sides are built from this tree by one compiler,
// so C++ types cross the boundary.

#include <string>
#include <string_view>

#include "domain/calculator/exchange_rates.h"
#include "foundation/result.h"

namespace halvo::calculator {

// Beside the runtime library, in the build tree as in the install tree.
inline constexpr const char* kEngineModuleFile = "libhalvo_calculator.so";
inline constexpr const char* kEngineModuleEntry = "halvo_calculator_evaluate";
inline constexpr std::uint64_t kMaxEngineModuleBytes = 64ull * 1024 * 1024;

using EngineEvaluate = Result<std::string> (*)(std::string_view expression, const ExchangeRateTable& rates);

// Opens the module at `path` only if its bytes have the SHA-256 digest `expected_digest`, loading
// it through the descriptor that was hashed; its evaluate function, or why it cannot be used.
Result<EngineEvaluate> open_engine_module(const std::string& path, std::string_view expected_digest);

}  // namespace halvo::calculator
