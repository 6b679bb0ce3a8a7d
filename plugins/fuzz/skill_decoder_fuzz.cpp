// Any text either fails to decode or decodes to a record that writes and reads back unchanged;
// the lifecycle entry always answers with one JSON object.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "plugins/local_plugins.h"
#include "plugins/skill_contract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvo::plugins;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto skill = parse_skill(text)) {
    auto again = parse_skill(canonical_skill(*skill));
    if (!again || !(*again == *skill)) std::abort();
    (void)validate_contract(*skill, true);
  }
  if (auto plugin = parse_plugin(text)) {
    auto written = encode_plugin(*plugin);
    if (!written) std::abort();
    auto again = parse_plugin(*written);
    if (!again || !(*again == *plugin)) std::abort();
    (void)normalize_plugin(*plugin, false);
  }
  std::string reply = skill_contract_reply(text.c_str());
  auto value = halvo::json::parse(reply);
  if (!value || !value->is_object()) std::abort();
  return 0;
}
