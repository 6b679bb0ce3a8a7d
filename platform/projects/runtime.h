#pragma once
// The attempt runtime wired into the owner: the panel's requests see the owner's live table of
// active attempts and its connection word, the coordinator advances the runs of the active
// connection after each step, admission results start native runs, and the runs' events are
// recorded in their receipts.
//
//   auto owner = HALVO_TRY(projects::open_owner(directory));
//   HALVO_TRY_STATUS(runtime::start_runtime(*owner, {application, directory + "/paid-attempts"}));
//   HALVO_TRY_STATUS(projects::announce_connection(*owner, connection));

#include <string>

#include "foundation/result.h"
#include "platform/projects/authority.h"
#include "platform/projects/install.h"

namespace halvo::projects::runtime {

inline constexpr std::string_view kNotConnected = "Sign in to the Halvo account bound to this project before running work";

struct Settings {
  install::Application application;  // the running application, beside which the worker lies
  std::string paid_directory;         // the paid-attempt markers
};

// Sets the owner state's hooks (on the owner thread).
void install_hooks(OwnerState& state, Settings settings);
// Installs the hooks through the owner's channel and waits until they are set.
Status start_runtime(const ProjectsOwner& owner, Settings settings);

}  // namespace halvo::projects::runtime
