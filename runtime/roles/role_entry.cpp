/*
 * Maps a role number to the program it runs and returns that program's exit status. The main
 * application and the music player go through parse_command_line, which may finish the work itself
 * and return a status; otherwise the options lead to the music window or the workspace. Only the
 * workspace path takes the state directory lock. Failures that come back as an Error are printed
 * as one line and become status 1.
 */
#include "runtime/roles/role_entry.h"

#include <unistd.h>

#include <cstdio>

#include "domain/state/workspace_mode.h"
#include "platform/projects/install.h"
#include "runtime/managed_worker/managed_worker.h"
#include "runtime/roles/command_line.h"
#include "runtime/roles/identity_probe.h"
#include "runtime/roles/invocation.h"
#include "runtime/roles/role_programs.h"
#include "runtime/roles/state_directory_lock.h"

namespace halvo::runtime {
namespace {

int report_failure(const Error& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  std::fflush(stderr);
  return 1;
}

MusicWindowOptions music_window_options(const LaunchOptions& options) {
  // Either flag selects the wide layout here, so "--workspace" given to the player acts like
  // "--wide".
  return MusicWindowOptions{options.state_directory, options.startup_receipt, build_provenance(),
                            options.wide || options.workspace};
}

int run_music_window_or_report(const LaunchOptions& options) {
  auto ran = run_music_window(music_window_options(options));
  return ran ? 0 : report_failure(ran.error());
}

}  // namespace

std::int32_t run_main_application(const std::vector<std::string>& args) {
  // Tested before the option parser, which would refuse the bare word "models". It counts only as
  // the first argument, and the command receives just what follows it.
  if (!args.empty() && args[0] == "models") {
    auto ran = run_models_command(std::vector<std::string>(args.begin() + 1, args.end()));
    return ran ? 0 : report_failure(ran.error());
  }
  // The executable's name decides before parsing, so an identity request is answered with the
  // music player's entry point.
  if (executable_is_music_player()) return run_music_player(args);

  auto parsed = parse_command_line(args, EntryPoint::workspace);
  // A number means the line is already dealt with, successfully or not, and nothing may be
  // launched.
  if (auto* status = std::get_if<int>(&parsed)) return *status;
  const auto& options = std::get<LaunchOptions>(parsed);
  // Must stay ahead of the lock below, or the player could not run beside an open workspace.
  if (options.music_player) return run_music_window_or_report(options);

  std::optional<WorkspaceMode> mode;
  if (options.mode) {
    mode = WorkspaceMode::from_key(*options.mode);
    // The parser checks only that the mode is UTF-8 text, so an unknown key is caught here, before
    // the lock is taken. Without "--mode" the value stays empty and is passed on that way.
    if (!mode) {
      std::fprintf(stderr, "Unknown Halvo mode: %s\n", options.mode->c_str());
      std::fflush(stderr);
      return kCommandLineRefusedStatus;
    }
  }
  // Held until the process ends, before the interface reads or writes any retained state. The
  // standalone Music player keeps its own folder and runs beside the interface, so it takes none.
  const std::string state_folder = options.state_directory.value_or(persistence::private_data_directory());
  // The result has to stay a local of this function so that it outlives launch_workspace.
  auto lock = lock_state_directory(state_folder);
  if (!lock) return report_failure(lock.error());
  // Another holder is not an Error: the call succeeds with this flag set, and the status is 2
  // rather than 1.
  if (lock->held_elsewhere) {
    std::fprintf(stderr, "%s\n", already_running_line(state_folder).c_str());
    std::fflush(stderr);
    return kCommandLineRefusedStatus;
  }
  // Filled by position, so the order must follow the fields of StartOptions; swapping two of the
  // optional paths would still compile.
  StartOptions start{mode,
                     options.files_root,
                     options.catalogue_session,
                     options.state_directory,
                     options.startup_receipt,
                     build_provenance(),
                     options.workspace,
                     options.wide};
  auto ran = launch_workspace(start);
  return ran ? 0 : report_failure(ran.error());
}

std::int32_t run_music_player(const std::vector<std::string>& args) {
  auto parsed = parse_command_line(args, EntryPoint::music_player);
  if (auto* status = std::get_if<int>(&parsed)) return *status;
  return run_music_window_or_report(std::get<LaunchOptions>(parsed));
}

std::int32_t run_display_helper(const std::vector<std::string>& args) {
  // Answered only when it is the sole argument; any other line goes to run_display_command.
  if (args.size() == 1 && args[0] == "--identity") return print_display_identity();
  std::optional<display::ExecutableIdentity> identity;
  if (!args.empty() && args[0] == "serve") {
    const auto& provenance = build_provenance();
    auto built =
        display::ExecutableIdentity::current("display-helper", provenance.source_digest, provenance.source_revision);
    if (!built) {
      std::fprintf(stderr, "Display helper identity failed: %s\n", built.error().message.c_str());
      return 1;
    }
    // An incomplete identity is not an error: the command still runs, but receives no identity, as
    // it does for every command other than "serve".
    if (built->is_complete()) identity = std::move(*built);
  }
  // Keeps the low eight bits, the range of a process exit status: -1 becomes 255.
  return run_display_command(args, identity) & 0xff;
}

std::int32_t run_role(std::uint32_t role) {
  switch (role) {
    case 0:
      return run_main_application(process_arguments());
    case 1:
      return run_display_helper(process_arguments());
    case 3:
      return run_music_player(process_arguments());
    case 4:
      return run_catalogue_owner_helper();
    case 5:
      // Standard input and output are handed over as the worker's descriptors, so printing to
      // standard output on this path would mix into what it writes.
      return managed_worker::run(STDIN_FILENO, STDOUT_FILENO);
    default:
      return kRetiredOrUnknownRoleStatus;  // 2 is retired; nothing is read or printed
  }
}

}  // namespace halvo::runtime
