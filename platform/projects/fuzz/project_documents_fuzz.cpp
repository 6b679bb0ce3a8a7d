// Any text either fails to parse or gives a plan or snapshot the rules can judge without a crash;
// an accepted snapshot writes and reads back to the same document.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/projects/plans.h"
#include "platform/projects/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvo::projects;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto plan = coordinator::parse_plan_reply(text)) {
    Project project;
    Bot bot;
    bot.id = "bot";
    bot.enabled = true;
    project.bots.push_back(bot);
    auto accepted = coordinator::accept_plan(project, *plan);
    if (accepted)
      for (std::size_t i = 0; i < accepted->size(); ++i)
        for (auto dependency : (*accepted)[i].depends_on)
          if (dependency >= i) std::abort();
  }
  auto snapshot = halvo::json::decode<Snapshot>(text);
  if (!snapshot || !validate_snapshot(*snapshot)) return 0;
  auto encoded = encode_snapshot(*snapshot);
  if (!encoded) std::abort();
  auto again = halvo::json::decode<Snapshot>(*encoded);
  if (!again || !(*again == *snapshot)) std::abort();
  return 0;
}
