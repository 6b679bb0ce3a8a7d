// Any text either fails to parse or parses to a value whose written form reads back to the
// same value and writes identically.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = halvo::json::parse(text);
  if (!value) return 0;
  auto written = halvo::json::write(*value);
  if (!written) std::abort();
  auto again = halvo::json::parse(*written);
  if (!again || !(*again == *value)) std::abort();
  if (halvo::json::write(*again).value() != *written) std::abort();
  return 0;
}
