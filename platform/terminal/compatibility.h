#pragma once
// The checks that turn an authenticated connection into a trusted one: a Tolv daemon that owns
// retained pseudo-terminals, or a Jux supervisor that fronts such a daemon, whose identity it
// records. And the discovery that finds or starts both and makes sure they belong together.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/terminal/tolv_client.h"

namespace halvo::terminal {

TolvResult<TolvClient> connect_tolv_owner(const std::filesystem::path& socket);
TolvResult<TolvClient> connect_supervisor(const std::filesystem::path& socket);

bool owner_matches(const OwnerIdentity& a, const OwnerIdentity& b);
TolvResult<void> check_retained_owner(const std::optional<OwnerIdentity>& current, const std::string& session,
                                      const std::optional<OwnerIdentity>& retained);

struct BackendEndpoints {
  std::filesystem::path daemon_executable;
  std::filesystem::path tolv_socket;
  std::filesystem::path supervisor_executable;
  std::filesystem::path jux_socket;
};

// Blocks while helpers start (up to 12 s each). Calls within one process run one at a time, so
// that concurrent panes do not each start helpers of their own.
TolvResult<BackendEndpoints> discover_backend();

}  // namespace halvo::terminal
