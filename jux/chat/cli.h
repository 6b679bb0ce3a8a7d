#pragma once
#include <string>
#include <vector>

namespace jux::chat {

// The `chat` sub-command: frames on standard input, events on standard output.
// `default_socket` is the daemon socket of `--connect`.
int run_chat_cli(const std::vector<std::string>& arguments, const std::string& default_socket);

}  // namespace jux::chat
