#pragma once
// The retained interface's side of the control socket: the accept loop, one handler thread
// per connection, and the hand-off of each browse request to the Files request owner.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/launcher_control/records.h"
#include "platform/launcher_control/socket_paths.h"

namespace halvo::launcher_control {

inline constexpr std::size_t kMaxPendingConnections = 8;
inline constexpr std::size_t kOwnerQueueCapacity = 8;
inline constexpr auto kRequestReadDeadline = std::chrono::seconds(5);
inline constexpr auto kCompletionDeadline = std::chrono::seconds(30);
inline constexpr auto kReplyWriteDeadline = std::chrono::seconds(5);
inline constexpr auto kCompletionPollInterval = std::chrono::milliseconds(50);
inline constexpr char kAcceptThreadName[] = "halvo-launcher";
inline constexpr char kConnectionThreadName[] = "halvo-browse";

// A one-shot channel of capacity 1 carrying the outcome back to the connection's handler.
class ReplyChannel {
 public:
  class Sender;
  struct State;

  static std::pair<Sender, ReplyChannel> create();

  enum class Wait { received, timed_out, disconnected };
  // Waits up to `timeout` for the outcome.
  Wait receive(std::chrono::milliseconds timeout, Outcome& out);

  class Sender {
   public:
    Sender() = default;
    Sender(const Sender&);
    Sender& operator=(const Sender&);
    Sender(Sender&&) noexcept;
    Sender& operator=(Sender&&) noexcept;
    ~Sender();
    // Sends the one outcome; false when one was already sent or the receiver is gone.
    bool send(Outcome outcome) const;
    explicit operator bool() const { return state_ != nullptr; }

   private:
    friend class ReplyChannel;
    explicit Sender(std::shared_ptr<State> state);
    void release();
    std::shared_ptr<State> state_;
  };

  ReplyChannel() = default;
  ReplyChannel(ReplyChannel&&) noexcept = default;
  ReplyChannel& operator=(ReplyChannel&&) noexcept = default;
  ~ReplyChannel();

 private:
  std::shared_ptr<State> state_;
};

// One accepted browse request, handed to the Files request owner. Completing it sends its
// outcome once; destroying it uncompleted tells the client the owner disappeared.
class FilesBrowseRequest {
 public:
  FilesBrowseRequest(ReplyChannel::Sender reply, std::string request_id, std::string directory,
                     std::shared_ptr<std::atomic<bool>> finished);
  FilesBrowseRequest(FilesBrowseRequest&&) noexcept = default;
  FilesBrowseRequest& operator=(FilesBrowseRequest&&) noexcept;
  FilesBrowseRequest(const FilesBrowseRequest&) = delete;
  FilesBrowseRequest& operator=(const FilesBrowseRequest&) = delete;
  ~FilesBrowseRequest();

  const std::string& request_id() const { return request_id_; }
  const std::string& directory() const { return directory_; }
  // Set once nobody waits for the reply any more (reply written, deadline passed, client gone).
  bool finished() const { return finished_->load(); }
  // Sends the outcome once; later calls do nothing.
  void complete(Outcome outcome);

 private:
  void abandon();
  std::optional<ReplyChannel::Sender> reply_;
  std::string request_id_;
  std::string directory_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

// How the Files request owner answers: the opened directory, or its own refusal.
struct BrowseFailure {
  std::string message;
  bool mutation_may_have_applied = false;
};
// A refusal becomes "open_failed"; a directory that is empty, relative or holds NUL becomes
// "completion_lost" ("Files returned an invalid completion directory", may have applied).
void complete_browse(FilesBrowseRequest& request, std::variant<std::string, BrowseFailure> result);

// Bounded multi-producer queue of browse requests; its receiving end belongs to the owner.
class BrowseQueue {
 public:
  struct Shared;
  class Sender {
   public:
    enum class Offer { accepted, full, closed };
    // Never waits. A refused request is handed back in `request`.
    Offer try_send(std::optional<FilesBrowseRequest>& request) const;

   private:
    friend class BrowseQueue;
    std::shared_ptr<Shared> shared_;
  };
  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept;
    ~Receiver();  // closes the queue; queued requests are dropped (and so answered as lost)
    std::optional<FilesBrowseRequest> receive(std::chrono::milliseconds timeout);
    std::optional<FilesBrowseRequest> try_receive() { return receive(std::chrono::milliseconds(0)); }
    // `wake` runs on the sending thread after each accepted request, so the owner need not poll.
    void on_arrival(std::function<void()> wake);

   private:
    friend class BrowseQueue;
    void close();
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> create(std::size_t capacity = kOwnerQueueCapacity);
};

struct LauncherServerState {
  std::atomic<std::uint64_t> next_connection{0};
  std::mutex mutex;
  std::map<std::uint64_t, ReplyChannel::Sender> pending;  // guarded by mutex
  std::atomic<bool> stopping{false};
  // Handler threads still running; the endpoint waits for them when it stops.
  std::atomic<std::size_t> live_handlers{0};
};

// The accept loop (thread "halvo-launcher"). Owns both descriptors and closes them.
void serve_loop(UniqueFd listener, UniqueFd stop_fd, std::shared_ptr<LauncherServerState> state,
                BrowseQueue::Sender queue);

// One connection from request to close (thread "halvo-browse").
void serve_connection(UniqueFd connection, std::uint64_t number, std::shared_ptr<LauncherServerState> state,
                      BrowseQueue::Sender queue, ReplyChannel reply);

// The endpoint of one retained interface: socket, identity file and accept thread.
class Endpoint {
 public:
  // Claims the socket path of `pid` (normally this process), binds it, records its identity
  // and starts the accept thread. The receiving end of the browse queue is handed out once.
  static Result<std::unique_ptr<Endpoint>> start(pid_t pid);
  ~Endpoint();  // stop()

  const std::string& socket_path() const { return socket_path_; }
  std::optional<BrowseQueue::Receiver> take_receiver() { return std::exchange(receiver_, std::nullopt); }
  // New requests are answered "Retained GUI is stopping" from now on.
  void set_stopping();
  // Ends the accept loop: requests still queued at the socket are answered first. Handlers
  // already running finish within their own deadlines.
  void stop();
  const std::shared_ptr<LauncherServerState>& state() const { return state_; }

 private:
  Endpoint() = default;
  std::string socket_path_;
  std::shared_ptr<LauncherServerState> state_;
  std::optional<BrowseQueue::Receiver> receiver_;
  UniqueFd stop_write_;
  // A second hold on the stop pipe's read end: the accept loop closes its own when it ends (a
  // stopping endpoint ends it before `stop` writes), and a pipe without a reader would end the
  // whole process with SIGPIPE on that write.
  UniqueFd stop_read_held_;
  UniqueFd identity_file_;
  std::thread accept_thread_;
};

}  // namespace halvo::launcher_control
