#pragma once
// Saved commands: a line of shell text run by the user's shell as a detached background
// process in the home directory, with no terminal and null standard streams, after a review
// that checks the command is still the one saved, that nothing blocks input, and that no earlier
// run of it is still settling. Running commands are watched by one waiter thread through process
// descriptors, so a long-running command holds no worker.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "foundation/uuid/uuid.h"

namespace halvo::terminal {

struct CustomCommand {
  Uuid id;
  std::string name;
  std::string command;
  std::optional<std::string> source;  // shown as "Halvo" when absent
  bool loads_shell_environment = false;
  bool requires_confirmation = false;
  bool shows_confirmation = false;
  friend bool operator==(const CustomCommand&, const CustomCommand&) = default;
};

struct RunOutcome {
  std::optional<std::string> error;
  std::uint32_t pid = 0;
  std::optional<std::int32_t> exit_code;
  std::optional<std::int32_t> signal;
  bool status_zero = false;
};

// One thread that watches many children and reaps each as it exits.
class ExitWaiter {
 public:
  ExitWaiter();
  ~ExitWaiter();  // children still running are left running
  ExitWaiter(const ExitWaiter&) = delete;
  ExitWaiter& operator=(const ExitWaiter&) = delete;

  // `exited` runs on the waiter's thread.
  Status watch(pid_t pid, std::function<void(Result<ChildExit>)> exited);
  std::size_t watching() const;

 private:
  struct Watch {
    pid_t pid;
    UniqueFd descriptor;
    std::function<void(Result<ChildExit>)> exited;
  };
  void run();
  mutable std::mutex mutex_;
  std::vector<Watch> added_;
  std::atomic<std::size_t> watching_{0};
  UniqueFd wake_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Starts the command ("$SHELL -c TEXT", or "-lic" with the shell environment); `done` gets its
// outcome on the waiter's thread. A failure to start is an outcome too.
void start_saved_command(ExitWaiter& waiter, const std::string& text, bool loads_shell_environment,
                         std::function<void(RunOutcome)> done);

// The notice for an outcome; none when a success is not to be shown.
std::optional<std::string> saved_command_notice(const std::string& name, bool shows_confirmation,
                                                const RunOutcome& outcome);

// The review of saved-command runs, on the main thread. The host supplies what the workspace
// knows: whether a command is eligible (not quitting, input not locked, equal to a saved entry),
// a prompt, the notice, and a way to run a step on the main thread.
class SavedCommandLauncher {
 public:
  struct Host {
    std::function<bool(const CustomCommand&)> eligible;
    // Title, detail, buttons; the answer is the chosen button's index (none: window gone).
    std::function<void(std::string, std::string, std::vector<std::string>, std::function<void(std::optional<std::size_t>)>)>
        prompt;
    std::function<void(std::string)> set_notice;
    std::function<void(std::function<void()>)> post_to_main;
  };

  SavedCommandLauncher(Host host, ExitWaiter& waiter);

  void run(const CustomCommand& command);
  bool settling(const Uuid& id) const { return reviews_.contains(id); }
  bool prompt_open() const { return prompt_open_; }
  // A run was launched and its completion has not been reported yet: every review but the one
  // whose prompt is open has its process started.
  bool awaiting_completion() const { return reviews_.size() > (prompt_open_ ? 1u : 0u); }

 private:
  void launch(const CustomCommand& command, const Uuid& token);
  void report(const Uuid& id, const Uuid& token, const std::string& name, bool shows, const RunOutcome& outcome);

  Host host_;
  ExitWaiter& waiter_;
  std::map<Uuid, Uuid> reviews_;
  bool prompt_open_ = false;
  std::shared_ptr<SavedCommandLauncher*> self_;  // cleared on destruction; late outcomes then vanish
 public:
  ~SavedCommandLauncher() { *self_ = nullptr; }
};

}  // namespace halvo::terminal
