#pragma once
// The display helper program: one command per run. "serve" runs the Display service; the
// client commands send one request to it; the music commands ask the music provider. Every
// command but a normal "serve" prints exactly one JSON line and sets the exit status from it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/display/display_request.h"
#include "platform/display/executable_identity.h"
#include "platform/display/service.h"

namespace halvo::display::cli {

inline constexpr std::size_t kMaxParentIdentity = 64;
inline constexpr std::string_view kOutputLimit =
    "{\"version\":1,\"ok\":false,\"error\":{\"code\":\"output_limit\",\"message\":\"Display helper response exceeds 64 KiB\"}}";

struct Serve {};
struct Client {
  DisplayRequestKind kind;  // show, list, update, close or music
};
struct SpotifyPlay {
  std::string uri;
};
struct SpotifySearch {
  std::string query;
};
struct SpotifyRecent {};
struct SpotifyLiked {
  std::uint32_t offset = 0;
};
using Command = std::variant<Serve, Client, SpotifyPlay, SpotifySearch, SpotifyRecent, SpotifyLiked>;

struct Parsed {
  Command command;
  std::optional<std::string> socket;
  std::optional<std::string> state_directory;
  bool managed_stdin = false;
  std::optional<std::string> managed_parent;
};

// The command line, or the invalid_arguments text.
Result<Parsed> parse(const std::vector<std::string>& args);

// The reply printed for an invalid command line.
std::string invalid_arguments(std::string_view message);

// Writes one reply line; the exit status of the run.
int write_reply(std::string_view reply_json, int output_fd);

// The whole program; returns the exit status.
int run_display_command(const std::vector<std::string>& args, const std::optional<ExecutableIdentity>& identity,
                        const MusicProviderFactory& provider_factory = {});

}  // namespace halvo::display::cli
