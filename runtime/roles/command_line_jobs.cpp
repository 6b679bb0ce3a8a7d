// The command line's jobs that reach past this process: headless control of a running interface.

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "platform/launcher_control/client.h"
#include "runtime/roles/command_line.h"

namespace halvo::runtime {
namespace {

// One line: {"requestId":"...","directoryBytes":[47,116,...]}
std::string control_success_line(const launcher_control::BrowseSuccess& success) {
  // Doubled braces are fmt's escape for literal ones; the closing pair further down is appended
  // without fmt and stays single.
  std::string line = fmt::format("{{\"requestId\":\"{}\",\"directoryBytes\":[", success.request_id);
  for (std::size_t i = 0; i < success.directory.size(); ++i) {
    if (i) line += ',';
    // Without the cast a byte above 127 could print as negative where char is signed: 0xC3 must
    // appear as 195, not -61.
    line += std::to_string(static_cast<unsigned char>(success.directory[i]));
  }
  line += "]}\n";
  return line;
}

}  // namespace

std::variant<LaunchOptions, int> parse_command_line(const std::vector<std::string>& args, EntryPoint entry_point) {
  auto parsed = parse_arguments(args);
  if (auto* options = std::get_if<LaunchOptions>(&parsed)) return std::move(*options);
  if (auto status = answer_at_once(parsed, entry_point)) return *status;
  // Options have been returned and help, identity and refusals answered, so ControlBrowse is the
  // only alternative left and std::get cannot throw.
  const auto& control = std::get<ControlBrowse>(parsed);
  auto result = launcher_control::browse_retained_gui(control.pid, control.directory);
  if (!result) {
    write_stderr_line(launcher_control::failure_text(result.error()));
    // Status 3 tells the caller that the directory change may have taken effect despite the
    // failure; 1 is returned when the error does not say so.
    return result.error().mutation_may_have_applied ? 3 : 1;
  }
  write_stdout(control_success_line(*result));
  return 0;
}

}  // namespace halvo::runtime
