// A request line either fails with a text or parses to a request that encodes to a frame
// which parses back to the same request.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/display/display_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = halvo::display::parse_request(line);
  if (!request) {
    if (request.error().message.empty()) std::abort();
    return 0;
  }
  auto frame = halvo::display::encode_request(*request);
  if (!frame || frame->empty() || frame->back() != '\n') std::abort();
  auto again = halvo::display::parse_request(std::string_view(*frame).substr(0, frame->size() - 1));
  if (!again || !(*again == *request)) std::abort();
  return 0;
}
