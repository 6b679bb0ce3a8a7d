// A parsed URL's serialisation parses again to the same serialisation.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = halvo::Url::parse(text);
  if (!url) return 0;
  std::string href = url->href();
  auto again = halvo::Url::parse(href);
  if (!again || again->href() != href) std::abort();
  return 0;
}
