#include "jux/daemon/entry.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/utf8.h"
#include "jux/chat/cli.h"
#include "jux/crypto/relay_identity.h"
#include "jux/daemon/command_line.h"
#include "jux/daemon/daemon.h"
#include "jux/daemon/socket_placement.h"
#include "jux/foundation_supervisor/foundation.h"
#include "jux/log/log.h"

namespace jux::daemon {
namespace {

void write_out(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int report(const halvo::Error& error) {
  write_out(STDERR_FILENO, "Error: " + error.message + "\n");
  return 1;
}

std::string utf8_error(std::string_view text) {
  std::size_t valid = 0;
  while (valid < text.size() && halvo::is_valid_utf8(text.substr(0, valid + 1))) ++valid;
  // The longest valid prefix may end inside a character that the next bytes complete.
  for (std::size_t end = valid + 1; end <= text.size() && end <= valid + 4; ++end)
    if (halvo::is_valid_utf8(text.substr(0, end))) valid = end;
  return "invalid utf-8 sequence from index " + std::to_string(valid);
}

halvo::Result<std::vector<std::string>> arguments_as_text(int argc, char** argv) {
  if (argc < 1 || argv == nullptr) return halvo::fail("argv must include the executable");
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) return halvo::fail("null argv element");
    std::string text = argv[i];
    if (!halvo::is_valid_utf8(text)) return halvo::fail(utf8_error(text));
    arguments.push_back(std::move(text));
  }
  return arguments;
}

int run(int argc, char** argv) {
  auto arguments = arguments_as_text(argc, argv);
  if (!arguments) return report(arguments.error());

  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return report(halvo::Error(std::strerror(errno)));
  // The chat sub-command ends on SIGINT and SIGTERM like any program, so it goes before the
  // daemon keeps them for its accept loop.
  if (arguments->size() >= 2 && (*arguments)[1] == "chat") {
    jux::log::init_from_environment();
    return jux::chat::run_chat_cli(std::vector<std::string>(arguments->begin() + 2, arguments->end()),
                                   default_socket_path());
  }
  // SIGINT and SIGTERM are read through a signalfd by the accept loop, so no thread may take
  // them first: either ends the daemon with its sessions and their processes.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigaddset(&interrupt, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

  Role role = current_role();
  jux::log::init_from_environment();

  if (arguments->empty()) return report(halvo::Error("missing executable argument"));
  std::vector<std::string> rest(arguments->begin() + 1, arguments->end());

  if (!rest.empty()) {
    if (rest[0] == "mcp") {
      if (rest.size() == 3 && rest[1] == "--grant-file")
        return report(halvo::Error("mcp requires the native-sdk feature"));
      return report(halvo::Error("Usage: jux-supervisor mcp --grant-file PATH"));
    }
    if (rest[0] == "agent") return report(halvo::Error("agent requires the native-sdk feature"));
  }
  if (rest.size() == 1 && (rest[0] == "--version" || rest[0] == "-V")) {
    write_out(STDOUT_FILENO, version_line(role) + "\n");
    return 0;
  }
  if (rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h")) {
    write_out(STDOUT_FILENO, help_text(role));
    return 0;
  }

  auto options = parse_daemon_options(rest);
  if (!options) return report(options.error());
  if (role == Role::Supervisor && !options->state_dir) options->state_dir = foundation_supervisor::default_state_dir();

  // The relay's identity and its TLS configuration are settled before anything is bound.
  crypto::TlsContextPtr relay;
  if (options->relay_bind) {
    auto identity = crypto::load_relay_identity({options->relay_key, options->relay_cert, options->device_ca});
    if (!identity) return report(identity.error());
    auto tls = crypto::build_relay_tls(*identity);
    if (!tls) return report(tls.error());
    relay = std::move(*tls);
  }

  std::string socket_path = options->socket ? *options->socket
                            : role == Role::Supervisor ? default_supervisor_socket_path()
                                                       : default_socket_path();
  auto outcome = run_daemon(*options, std::move(relay), socket_path, role);
  if (!outcome) return report(outcome.error());
  return 0;
}

}  // namespace

int terminal_main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (...) {
    write_out(STDERR_FILENO, "Error: TOLV terminal entrypoint panicked\n");
    return 1;
  }
}

}  // namespace jux::daemon
