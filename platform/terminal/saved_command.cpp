#include "platform/terminal/saved_command.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "platform/terminal/endpoints.h"

namespace halvo::terminal {

ExitWaiter::ExitWaiter() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] {
    set_current_thread_name("halvo-cmd-waiter");
    run();
  });
}

ExitWaiter::~ExitWaiter() {
  stopping_ = true;
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

std::size_t ExitWaiter::watching() const { return watching_.load(); }

Status ExitWaiter::watch(pid_t pid, std::function<void(Result<ChildExit>)> exited) {
  auto descriptor = HALVO_TRY(open_process_descriptor(pid));
  {
    std::lock_guard lock(mutex_);
    added_.push_back(Watch{pid, std::move(descriptor), std::move(exited)});
    ++watching_;
  }
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  return {};
}

void ExitWaiter::run() {
  std::vector<Watch> watches;
  while (!stopping_) {
    {
      std::lock_guard lock(mutex_);
      for (auto& w : added_) watches.push_back(std::move(w));
      added_.clear();
    }
    std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}};
    for (const auto& w : watches) fds.push_back({w.descriptor.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      std::uint64_t drained = 0;
      (void)!::read(wake_.get(), &drained, sizeof drained);
    }
    for (std::size_t i = watches.size(); i-- > 0;) {
      if (!fds[i + 1].revents) continue;
      auto exit = wait_child(watches[i].pid, std::chrono::milliseconds(0));
      if (exit && !*exit) continue;  // not reaped yet
      Watch done = std::move(watches[i]);
      watches.erase(watches.begin() + static_cast<std::ptrdiff_t>(i));
      --watching_;
      if (!exit)
        done.exited(std::unexpected(std::move(exit.error())));
      else
        done.exited(**exit);
    }
  }
}

void start_saved_command(ExitWaiter& waiter, const std::string& text, bool loads_shell_environment,
                         std::function<void(RunOutcome)> done) {
  auto failed = [&](std::string why) {
    RunOutcome outcome;
    outcome.error = std::move(why);
    done(std::move(outcome));
  };
  if (text.find('\0') != std::string::npos) return failed("saved command contains NUL");
  const char* shell = std::getenv("SHELL");
  auto home = home_dir();
  if (!home) return failed("user home directory is unavailable");
  ChildSpec child_spec;
  child_spec.program = shell ? shell : "/bin/sh";
  child_spec.search_path = false;
  child_spec.args = {loads_shell_environment ? "-lic" : "-c", text};
  child_spec.working_directory = home->native();
  child_spec.stdin_spec = StdioNull{};
  child_spec.stdout_spec = StdioNull{};
  child_spec.stderr_spec = StdioNull{};
  auto child = spawn_child(child_spec);
  if (!child) return failed(child.error().message);
  const auto pid = static_cast<std::uint32_t>(child->pid);
  auto shared_done = std::make_shared<std::function<void(RunOutcome)>>(std::move(done));
  auto watched = waiter.watch(child->pid, [pid, shared_done](Result<ChildExit> exit) {
    RunOutcome outcome;
    outcome.pid = pid;
    if (!exit) {
      outcome.error = exit.error().message;
    } else {
      outcome.exit_code = exit->exit_code;
      outcome.signal = exit->signal;
      outcome.status_zero = exit->success();
    }
    (*shared_done)(std::move(outcome));
  });
  if (!watched) {
    // Without a descriptor the child is waited for here; it started, so its outcome is known.
    auto exit = wait_child(child->pid, std::chrono::hours(24 * 365));
    RunOutcome outcome;
    outcome.pid = pid;
    if (exit && *exit) {
      outcome.exit_code = (*exit)->exit_code;
      outcome.signal = (*exit)->signal;
      outcome.status_zero = (*exit)->success();
    } else {
      outcome.error = watched.error().message;
    }
    (*shared_done)(std::move(outcome));
  }
}

namespace {
std::string optional_number(const std::optional<std::int32_t>& n) {
  return n ? fmt::format("Some({})", *n) : std::string("None");
}
}  // namespace

std::optional<std::string> saved_command_notice(const std::string& name, bool shows_confirmation,
                                                const RunOutcome& outcome) {
  if (outcome.error) return fmt::format("{}: {}", name, *outcome.error);
  if (outcome.status_zero) {
    if (!shows_confirmation) return std::nullopt;
    return fmt::format("{} completed: process {}, exit {}.", name, outcome.pid, optional_number(outcome.exit_code));
  }
  return fmt::format("{} ended unsuccessfully: process {}, exit {}, signal {}.", name, outcome.pid,
                     optional_number(outcome.exit_code), optional_number(outcome.signal));
}

SavedCommandLauncher::SavedCommandLauncher(Host host, ExitWaiter& waiter)
    : host_(std::move(host)), waiter_(waiter), self_(std::make_shared<SavedCommandLauncher*>(this)) {}

void SavedCommandLauncher::run(const CustomCommand& command) {
  if (prompt_open_ || reviews_.contains(command.id) || !host_.eligible(command)) {
    host_.set_notice("This command changed, input is locked, or its prior invocation is still settling.");
    return;
  }
  auto token = Uuid::random_v4();
  if (!token) {
    host_.set_notice(fmt::format("{}: {}", command.name, token.error().message));
    return;
  }
  reviews_[command.id] = *token;
  if (!command.requires_confirmation) return launch(command, *token);
  prompt_open_ = true;
  std::weak_ptr<SavedCommandLauncher*> self = self_;
  host_.prompt(fmt::format("Run {}?", command.name),
               fmt::format("Source: {}\n\n{}\n\nLoad shell environment: {}", command.source.value_or("Halvo"),
                           command.command, command.loads_shell_environment ? "true" : "false"),
               {"Run", "Cancel"}, [self, command, token = *token](std::optional<std::size_t> answer) {
                 auto alive = self.lock();
                 if (!alive || !*alive) return;
                 SavedCommandLauncher& launcher = **alive;
                 launcher.prompt_open_ = false;
                 // No answer (the window went away) is a cancel: nothing runs, and the command
                 // and every other prompt stay available.
                 if (answer && *answer == 0) return launcher.launch(command, token);
                 if (auto found = launcher.reviews_.find(command.id); found != launcher.reviews_.end() && found->second == token)
                   launcher.reviews_.erase(found);
               });
}

void SavedCommandLauncher::launch(const CustomCommand& command, const Uuid& token) {
  auto found = reviews_.find(command.id);
  if (found == reviews_.end() || found->second != token) return;
  if (!host_.eligible(command)) {
    reviews_.erase(found);
    host_.set_notice("The reviewed command or input authorization changed. Nothing was launched.");
    return;
  }
  std::weak_ptr<SavedCommandLauncher*> self = self_;
  auto post = host_.post_to_main;
  start_saved_command(waiter_, command.command, command.loads_shell_environment,
                      [self, post, id = command.id, token, name = command.name,
                       shows = command.shows_confirmation](RunOutcome outcome) {
                        post([self, id, token, name, shows, outcome = std::move(outcome)] {
                          auto alive = self.lock();
                          if (alive && *alive) (*alive)->report(id, token, name, shows, outcome);
                        });
                      });
}

void SavedCommandLauncher::report(const Uuid& id, const Uuid& token, const std::string& name, bool shows,
                                  const RunOutcome& outcome) {
  auto found = reviews_.find(id);
  if (found == reviews_.end() || found->second != token) return;
  reviews_.erase(found);
  if (auto notice = saved_command_notice(name, shows, outcome)) host_.set_notice(std::move(*notice));
}

}  // namespace halvo::terminal
