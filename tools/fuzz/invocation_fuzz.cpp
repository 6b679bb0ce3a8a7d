// Any text either is refused or reads into an Invocation; the reader never crashes, and an
// "any JSON" body it kept writes back to JSON that reads to the same tree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/invocation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto invocation = halvo::json::decode<halvo::tools::Invocation>(text);
  if (!invocation) return 0;
  if (auto* api = std::get_if<halvo::tools::invocation::ApiRequest>(&*invocation)) {
    auto written = halvo::tools::write_compact(api->body);
    if (!written) std::abort();
    auto again = halvo::tools::parse_tree(*written);
    if (!again || !(*again == api->body)) std::abort();
  }
  return 0;
}
