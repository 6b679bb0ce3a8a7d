#pragma once
// The Display service that "serve" runs: a private socket directory and its lock, the bound
// socket, the proven executable identity, the Music Tools loopback service, the accept loop
// with its connection workers and expiry sweep, and a cleanup that reports every failure.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "foundation/result.h"
#include "platform/display/executable_identity.h"
#include "platform/display/music_tools.h"
#include "platform/display/unix.h"

namespace halvo::display {

inline constexpr std::size_t kMaxLiveWorkers = 63;  // a 64th live worker closes new connections

// Builds the music provider on the credential store in `secrets_directory`.
using MusicProviderFactory =
    std::function<Result<std::shared_ptr<music_tools::MusicToolsProvider>>(const std::filesystem::path&)>;

// Removes the socket file it bound (only while the path still names that socket) and then
// closes the lock descriptor; the lock file stays.
class DisplaySocketGuard {
 public:
  DisplaySocketGuard(std::string path, dev_t device, ino_t inode, UniqueFd lock)
      : path_(std::move(path)), device_(device), inode_(inode), lock_(std::move(lock)) {}
  DisplaySocketGuard(DisplaySocketGuard&& other) noexcept
      : path_(std::move(other.path_)),
        device_(other.device_),
        inode_(other.inode_),
        lock_(std::move(other.lock_)),
        released_(std::exchange(other.released_, true)) {}
  DisplaySocketGuard& operator=(DisplaySocketGuard&&) = delete;
  ~DisplaySocketGuard() { release(); }
  void release();

 private:
  std::string path_;
  dev_t device_;
  ino_t inode_;
  UniqueFd lock_;
  bool released_ = false;
};

// What a running service holds: dropped, it closes the listener, then releases the socket
// guard, then stops the Music Tools custody and lets it go.
struct DisplayServeHandle {
  UniqueFd listener;
  std::optional<DisplaySocketGuard> guard;
  std::shared_ptr<music_tools::MusicToolsCustody> custody;

  DisplayServeHandle() = default;
  DisplayServeHandle(DisplayServeHandle&&) = default;
  DisplayServeHandle& operator=(DisplayServeHandle&&) = delete;
  ~DisplayServeHandle();
  void release();
};

struct ServeOptions {
  std::optional<std::filesystem::path> socket;
  std::optional<std::filesystem::path> state_directory;
  std::optional<ExecutableIdentity> identity;
  MusicProviderFactory provider_factory;
  // One more account whose loopback connections the Music Tools page server admits besides this
  // process's own: a test running as root shows the page in a browser that runs as nobody.
  std::optional<uid_t> music_page_account;
};

Status serve(const ServeOptions& options, const CancelFlag& cancel);

// The private data directory the service uses without "--state-directory".
std::filesystem::path default_state_directory();

}  // namespace halvo::display
