// The runtime library's only process entry: a launcher calls it once with a role number. What
// needs nothing but the command line and the build (help, identity, refusals, retired roles) is
// answered here, so those starts never open the workspace module; every other start runs there.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/roles/command_line.h"
#include "runtime/roles/identity_probe.h"
#include "runtime/roles/invocation.h"
#include "runtime/roles/role_entry.h"
#include "runtime/workspace_module.h"

namespace halvo::runtime {
namespace {

// The main program's line: "models" and every launch go on to the module.
std::optional<int> answer_main_program(const std::vector<std::string>& args, bool music_player_role) {
  if (!music_player_role && !args.empty() && args[0] == "models") return std::nullopt;
  const bool music_player = music_player_role || executable_is_music_player();
  return answer_at_once(parse_arguments(args), music_player ? EntryPoint::music_player : EntryPoint::workspace);
}

// The exit status when the core answers by itself, or nothing when the role runs in the module.
std::optional<int> answer_here(std::uint32_t role) {
  switch (role) {
    case 0:
      return answer_main_program(process_arguments(), false);
    case 3:
      return answer_main_program(process_arguments(), true);
    case 1: {
      auto args = process_arguments();
      if (args.size() == 1 && args[0] == "--identity") return print_display_identity();
      return std::nullopt;
    }
    case 4:
    case 5:
      return std::nullopt;
    default:
      return kRetiredOrUnknownRoleStatus;  // 2 is retired; nothing is read or printed
  }
}

}  // namespace
}  // namespace halvo::runtime

extern "C" __attribute__((visibility("default"))) std::int32_t halvo_shared_entry(std::uint32_t role) {
  if (auto status = halvo::runtime::answer_here(role)) return *status;
  return halvo::runtime::run_in_workspace_module(role);
}
