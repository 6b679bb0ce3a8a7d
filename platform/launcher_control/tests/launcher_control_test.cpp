/*
 * Exercises the control socket from the bottom up: frames over socket pairs, record encoding, path
 * rules, then endpoints and clients talking to each other inside this process. Server starts an
 * endpoint for this process's own pid, so the tests that use it share one socket path and need the
 * previous endpoint gone. Two static initialisers turn the program into a helper process when
 * their environment variable is set; the tests about other users run a copy of the binary that
 * way, under user 65534.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "foundation/uuid/uuid.h"
#include "platform/launcher_control/client.h"
#include "platform/launcher_control/frames.h"
#include "platform/launcher_control/records.h"
#include "platform/launcher_control/server.h"
#include "platform/launcher_control/socket_paths.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::launcher_control {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::wait_for;

// Exactly 36 characters; the invalid-request test shortens it to 35 and lengthens it to 37.
constexpr char kValidId[] = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr char kForeignHelperVariable[] = "HALVO_LAUNCHER_FOREIGN_CONNECT";

// The clock is read at each call, so every operation given soon() has a fresh span instead of
// sharing one.
Deadline soon(std::chrono::milliseconds delay = 5s) { return Clock::now() + delay; }

std::string request_json(const std::string& id, const std::string& directory, int version = 1,
                         const std::string& command = "browse") {
  return "{\"version\":" + std::to_string(version) + ",\"requestId\":\"" + id + "\",\"command\":\"" + command +
         "\",\"directory\":\"" + directory + "\"}";
}

// Connects without the path checks and deadline of connect_with_deadline. A failed connect gives
// an empty descriptor, which callers test before using it.
UniqueFd raw_connect(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  struct sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

// Sends one payload and reads the reply frame (or the failure to get one).
IoResult<std::string> exchange_frames(const std::string& path, const std::string& payload) {
  auto fd = raw_connect(path);
  if (!fd) return io_fail_errno(errno);
  if (auto written = write_frame(fd.get(), payload, soon()); !written) return std::unexpected(written.error());
  return read_frame(fd.get(), soon(10s));
}

// Holds a decimal pid, unlike the other helper variable, which holds a socket path.
constexpr char kForeignClientVariable[] = "HALVO_LAUNCHER_FOREIGN_CLIENT";

// Runs as a process of another user: asks the window of the process named by the variable to
// browse and prints the failure's text.
[[maybe_unused]] const bool foreign_client = [] {
  const char* pid = std::getenv(kForeignClientVariable);
  // In an ordinary run the variable is unset, and start-up carries on to the tests.
  if (!pid) return false;
  auto result = browse_retained_gui(static_cast<pid_t>(std::stol(pid)), "/tmp");
  std::printf("%s\n", result ? "opened" : result.error().message.c_str());
  // _Exit doesn't flush stdio buffers, so without this the parent could miss the text it compares.
  std::fflush(stdout);
  // The exit code is turned round on purpose: an opened directory is the failure here, and a
  // refusal ends with 0.
  std::_Exit(result ? 1 : 0);
}();

// Runs as a process of another user (started through setpriv): connects to the socket
// named by the variable, sends a valid request and reports what came back.
[[maybe_unused]] const bool foreign_helper = [] {
  const char* path = std::getenv(kForeignHelperVariable);
  if (!path) return false;
  auto reply = exchange_frames(path, request_json(kValidId, "/tmp"));
  // Any reply at all, even a refusal, means that the server spoke to a foreign user, hence exit
  // code 1.
  if (reply) {
    std::printf("reply %s\n", reply->c_str());
    std::fflush(stdout);
    std::_Exit(1);
  }
  std::printf("%s\n", reply.error().message.c_str());
  std::fflush(stdout);
  // Closed unanswered: an orderly end, a reset since the request was never read, or a
  // broken pipe when the close came before the request was fully written.
  std::_Exit(reply.error().code == ECONNRESET || reply.error().code == EPIPE ? 0 : 2);
}();

// ---- frames ----

struct SocketPair {
  // Both ends close when the pair goes out of scope; a test that needs an early hang-up resets one
  // of them.
  UniqueFd a, b;
  SocketPair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    a.reset(fds[0]);
    b.reset(fds[1]);
  }
};

// Writes just the four length bytes, most significant first, so that a test can announce lengths
// write_frame would refuse or promise a body that never comes. 65'537 goes out as 0, 1, 0, 1.
void send_raw_header(int fd, std::uint32_t length) {
  unsigned char header[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                             static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(::send(fd, header, 4, 0), 4);
}

TEST(LauncherControl, FrameLengthBounds) {
  // Each bad length gets its own pair, since a refused header leaves its stream at no known frame
  // boundary.
  for (std::uint32_t bad : {0u, 65'537u}) {
    SocketPair pair;
    send_raw_header(pair.a.get(), bad);
    auto read = read_frame(pair.b.get(), soon());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Invalid launcher frame length");
  }
  SocketPair pair;
  std::string largest(kMaxFrameBytes, 'x');
  // Written from a second thread because a frame this large need not fit in the socket buffer: the
  // write may have to wait until the read below drains it.
  std::thread writer([&] { ASSERT_TRUE(write_frame(pair.a.get(), largest, soon())); });
  auto read = read_frame(pair.b.get(), soon());
  writer.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, largest);

  // An empty frame is refused with the same text as an oversized one, so both ends of the range
  // share one message.
  for (std::size_t size : {std::size_t{0}, kMaxFrameBytes + 1}) {
    auto written = write_frame(pair.a.get(), std::string(size, 'x'), soon());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Launcher frame is too large");
  }
}

TEST(LauncherControl, FrameDeadlinesAndDisconnects) {
  SocketPair pair;
  // The deadline has already passed and no data has been sent, so the read must give up at once
  // and not wait for a first byte.
  auto expired = read_frame(pair.b.get(), Clock::now() - 1ms);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "Launcher control deadline expired");
  EXPECT_EQ(expired.error().code, ETIMEDOUT);

  send_raw_header(pair.a.get(), 10);  // promises 10 bytes, sends none
  auto slow = read_frame(pair.b.get(), soon(100ms));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "Launcher control deadline expired");

  // A new pair is needed: the first one still has an unfinished 10-byte frame on it.
  SocketPair closing;
  send_raw_header(closing.a.get(), 10);
  closing.a.reset();
  // The peer hung up in the middle of a frame, which must be reported as a disconnect although
  // plenty of time is left.
  auto cut = read_frame(closing.b.get(), soon());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "Launcher control disconnected");
}

// ---- records ----

TEST(LauncherControl, RecordsRoundTripInTheirOrder) {
  // The quotes in the directory make the comparison below cover escaping as well as field order.
  WireRequest request{1, kValidId, Command::browse, "/home/a \"b\""};
  auto text = encode_request(request);
  ASSERT_TRUE(text);
  // Comparing the whole text pins the order of the fields and the absence of spaces, which a round
  // trip alone would not notice.
  EXPECT_EQ(*text, R"({"version":1,"requestId":")" + std::string(kValidId) +
                       R"(","command":"browse","directory":"/home/a \"b\""})");
  EXPECT_EQ(decode_request(*text), request);

  WireReply opened{1, kValidId, Opened{"/srv"}};
  auto opened_text = encode_reply(opened);
  ASSERT_TRUE(opened_text);
  EXPECT_EQ(*opened_text, R"({"version":1,"requestId":")" + std::string(kValidId) +
                              R"(","outcome":{"status":"opened","directory":"/srv"}})");
  EXPECT_EQ(decode_reply(*opened_text), opened);

  WireReply failed{1, kValidId, ControlFailure{FailureCode::completion_lost, "gone", true}};
  auto failed_text = encode_reply(failed);
  ASSERT_TRUE(failed_text);
  EXPECT_NE(failed_text->find(R"("error":{"code":"completion_lost","message":"gone","mutationMayHaveApplied":true})"),
            std::string::npos);
  EXPECT_EQ(decode_reply(*failed_text), failed);

  // Device 0x803 appears in the text as decimal 2051, and the inode is too large for 32 bits, so
  // narrowing either field would show.
  SocketIdentity identity{42, 1000, 0x803, 123456789012345ull};
  auto identity_text = encode_socket_identity(identity);
  ASSERT_TRUE(identity_text);
  EXPECT_EQ(*identity_text, R"({"pid":42,"uid":1000,"device":2051,"inode":123456789012345})");
  EXPECT_EQ(decode_socket_identity(*identity_text), identity);
}

TEST(LauncherControl, StrictDecodingRefusesWholeRecords) {
  struct Case {
    std::string text;
    std::string message_start;
  };
  // Each record departs from a valid request in a way that must sink all of it: an extra field, an
  // unknown command, a version out of range, a repeated field, absent fields, and text that is no
  // JSON. No part of such a record may be used.
  std::vector<Case> cases = {
      {R"({"version":1,"requestId":"x","command":"browse","directory":"/","extra":1})",
       "unknown field `extra`, expected one of `version`, `requestId`, `command`, `directory`"},
      {R"({"version":1,"requestId":"x","command":"open","directory":"/"})", "unknown variant `open`, expected `browse`"},
      {R"({"version":256,"requestId":"x","command":"browse","directory":"/"})", "invalid value: integer `256`"},
      {R"({"version":1,"version":1,"requestId":"x","command":"browse","directory":"/"})",
       "duplicate field `version`"},
      {R"({"requestId":"x","command":"browse"})", "missing field `version`"},
      {R"(not json)", ""},
  };
  for (const auto& c : cases) {
    auto decoded = decode_request(c.text);
    ASSERT_FALSE(decoded) << c.text;
    // Only the beginning of the message is compared, so whatever the decoder adds after it may
    // vary.
    EXPECT_TRUE(decoded.error().message.starts_with(c.message_start)) << decoded.error().message;
  }
  // The pid of an identity is unsigned, so -1 is refused while decoding and never becomes a huge
  // number.
  auto identity = decode_socket_identity(R"({"pid":-1,"uid":0,"device":0,"inode":0})");
  ASSERT_FALSE(identity);
  EXPECT_TRUE(identity.error().message.starts_with("invalid value: integer `-1`")) << identity.error().message;
  auto extra = decode_socket_identity(R"({"pid":1,"uid":0,"device":0,"inode":0,"x":0})");
  ASSERT_FALSE(extra);
  EXPECT_TRUE(extra.error().message.starts_with("unknown field `x`, expected one of `pid`, `uid`, `device`, `inode`"));
}

TEST(LauncherControl, FailureTextWarnsOnlyWhenTheDirectoryMayHaveOpened) {
  // With the flag false the message must come through unchanged; with it true the advice against
  // retrying is appended.
  EXPECT_EQ(failure_text({FailureCode::busy, "Busy", false}), "Busy");
  EXPECT_EQ(failure_text({FailureCode::transport, "Cut", true}),
            "Cut; the directory may have opened; do not automatically retry");
}

// ---- paths ----

TEST(LauncherControl, SocketPathsAndTheirChecks) {
  // Zero and negative pids are refused before any directory is looked up; to kill(), such values
  // would mean process groups.
  for (pid_t bad : {0, -5}) {
    auto path = socket_path_for_pid(bad, true);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message, "Invalid retained GUI PID");
  }
  auto path = socket_path_for_pid(1234, true);
  ASSERT_TRUE(path) << path.error().message;
  // The expected path starts from the canonical /tmp because runtime_directory resolves links in
  // it first.
  EXPECT_EQ(*path, fs::canonical("/tmp").string() + "/halvo-launcher-" + std::to_string(::geteuid()) + "/gui-1234.sock");
  // Cutting four characters removes "sock" but keeps the dot, to which "identity" is joined.
  EXPECT_EQ(identity_path_for(*path), path->substr(0, path->size() - 4) + "identity");

  // The third path has 108 bytes, one more than fits with its NUL. The fourth is built with an
  // explicit length of 4, since otherwise the string would end at the embedded NUL and be the
  // valid "/a".
  for (std::string bad : {std::string(""), std::string("relative"), "/" + std::string(107, 'x'), std::string("/a\0b", 4)}) {
    auto connected = connect_with_deadline(bad, soon());
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message, "Invalid launcher socket path");
  }
}

// Binds and listens without the endpoint's identity file or locking of the path. The path must fit
// in sun_path with its NUL; an empty descriptor reports failure.
UniqueFd listen_on(const std::string& path, int backlog) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  struct sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::bind(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  if (::listen(fd.get(), backlog) != 0) return UniqueFd();
  return fd;
}

TEST(LauncherControl, RuntimeDirectoryMustBePrivate) {
  // A temporary base stands in for /tmp, so the directory can be spoiled step by step without
  // touching the one real endpoints use.
  TempDir base;
  const std::string name = base / ("halvo-launcher-" + std::to_string(::geteuid()));
  auto missing = private_directory_in(base.path(), false);
  ASSERT_FALSE(missing);
  // Without create, a missing directory shows up as the plain system error of lstat and not as the
  // refusal text.
  EXPECT_EQ(missing.error().code, ENOENT);
  ASSERT_EQ(private_directory_in(base.path(), true), name);
  EXPECT_EQ(private_directory_in(base.path(), true), name);  // an existing one is accepted
  const std::string refusal = "Launcher runtime directory requires current ownership and mode 0700";
  ::chmod(name.c_str(), 0755);
  EXPECT_EQ(private_directory_in(base.path(), false).error().message, refusal);
  ::chmod(name.c_str(), 0700);
  // Only root can give a directory away, so other users skip this step. The mode is 0700 again by
  // now, which leaves the owner as the sole reason for the refusal.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    EXPECT_EQ(private_directory_in(base.path(), false).error().message, refusal);
    ASSERT_EQ(::chown(name.c_str(), 0, 0), 0);
  }
  // The link leads to a directory that would pass every check itself. mkdir meets an existing
  // name, which is tolerated, so the refusal has to come from the check of the entry's own type.
  fs::rename(name, base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", name);
  auto linked = private_directory_in(base.path(), true);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, refusal);
  EXPECT_EQ(linked.error().code, EACCES);
}

TEST(LauncherControl, SocketPathOfTheLongestAddress) {
  TempDir base;
  std::string directory = base.path() + "/";
  // Pads the name until the whole path has 107 bytes. The temporary directory's own path must be
  // shorter than that for the subtraction to hold.
  std::string longest = directory + std::string(107 - directory.size(), 's');
  ASSERT_EQ(longest.size(), 107u);
  UniqueFd listener = listen_on(longest, 4);
  ASSERT_TRUE(listener);
  auto connected = connect_with_deadline(longest, soon());
  EXPECT_TRUE(connected) << connected.error().message;
  // One more byte makes 108 and is refused by the path check, before any connect.
  auto too_long = connect_with_deadline(longest + "x", soon());
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "Invalid launcher socket path");
}

TEST(LauncherControl, FullBacklogWaitsForTheDeadline) {
  TempDir base;
  std::string path = base / "busy.sock";
  UniqueFd listener = listen_on(path, 0);
  ASSERT_TRUE(listener);
  // Fill the backlog: the kernel refuses the next connect with EAGAIN at once.
  std::vector<UniqueFd> waiting;
  // 64 is just an upper limit; the loop normally ends at the first refused connect, whatever
  // number of connections the kernel admits for a backlog of 0.
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, because a blocking connect to a full listener would wait here instead of
    // reporting EAGAIN.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    struct sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    int rc = ::connect(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    if (rc != 0) {
      ASSERT_EQ(errno, EAGAIN);
      break;
    }
    waiting.push_back(std::move(fd));
  }
  ASSERT_FALSE(waiting.empty());
  auto started = Clock::now();
  // With a retry interval of 50 ms this leaves room for about six further attempts, all refused,
  // before the deadline ends them.
  auto expired = connect_with_deadline(path, Clock::now() + 300ms);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "Launcher control deadline expired");
  EXPECT_EQ(expired.error().code, ETIMEDOUT);
  // Guards against giving up at the first refusal: the whole 300 ms must have gone by.
  EXPECT_GE(Clock::now() - started, 300ms);

  // A listener that accepts while the connect waits lets it through.
  std::thread acceptor([&] {
    // The connect below should already be retrying by then. Accepting one waiting connection frees
    // a place in the backlog, which a later attempt can take.
    std::this_thread::sleep_for(100ms);
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  });
  auto connected = connect_with_deadline(path, soon(10s));
  acceptor.join();
  EXPECT_TRUE(connected) << connected.error().message;
}

// ---- server and client end to end ----

class Owner {
 public:
  // Plays the part of the Files request owner: it holds the queue's only receiving end, and the
  // tests decide when it takes, answers or drops a request.
  explicit Owner(BrowseQueue::Receiver receiver) : receiver_(std::move(receiver)) {}
  // Gives nothing when no request arrives in time, so a test whose request got lost fails instead
  // of hanging.
  std::optional<FilesBrowseRequest> next(std::chrono::milliseconds wait = 10s) { return receiver_.receive(wait); }
  // Moving the receiver into a local that dies at once runs its destructor, which closes the queue
  // while the Owner itself lives on.
  void close() { BrowseQueue::Receiver gone = std::move(receiver_); }

 private:
  BrowseQueue::Receiver receiver_;
};

struct Server {
  // Members are destroyed in reverse order: the owner goes first and closes the queue, then the
  // endpoint stops. Requests still queued are therefore dropped while the endpoint is up.
  std::unique_ptr<Endpoint> endpoint;
  std::unique_ptr<Owner> owner;
  Server() {
    // Uses this process's own pid, so the client's check that the peer is the process it asked for
    // holds when client and server both run here.
    auto started = Endpoint::start(::getpid());
    EXPECT_TRUE(started) << started.error().message;
    endpoint = std::move(*started);
    owner = std::make_unique<Owner>(std::move(*endpoint->take_receiver()));
  }
  // Counts the connections registered with the endpoint. Handler threads change the map, so it is
  // read under its mutex; tests poll this count to learn that a connection has been taken or has
  // ended.
  std::size_t pending() {
    std::lock_guard lock(endpoint->state()->mutex);
    return endpoint->state()->pending.size();
  }
};

TEST(LauncherControl, BrowseOpensTheCanonicalDirectory) {
  Server server;
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  struct stat socket_status;
  ASSERT_EQ(::lstat(server.endpoint->socket_path().c_str(), &socket_status), 0);
  EXPECT_EQ(socket_status.st_mode & 07777, 0600u);

  // The owner needs a thread of its own, since browse_retained_gui blocks the test until the
  // answer arrives.
  std::thread owner([&] {
    auto request = server.owner->next();
    ASSERT_TRUE(request);
    // The client was given the link, yet the owner must see the resolved target.
    EXPECT_EQ(request->directory(), fs::canonical(dir / "real").string());
    // The client is still waiting at this point, so the request may not count as finished yet.
    EXPECT_FALSE(request->finished());
    complete_browse(*request, request->directory());
  });
  auto result = browse_retained_gui(::getpid(), dir / "link");
  owner.join();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->directory, fs::canonical(dir / "real").string());
  // The caller never supplied an identifier; the one in the result must be a well-formed UUID in
  // its 36-character form.
  EXPECT_TRUE(Uuid::parse(result->request_id).has_value());
  EXPECT_EQ(result->request_id.size(), 36u);
}

TEST(LauncherControl, OwnerAnswersAreRelayed) {
  Server server;
  TempDir dir;
  struct Case {
    // Each answer acts on the request in the owner's thread: a refusal, a directory that isn't
    // absolute, or destruction without an answer. The last two leave open whether something was
    // opened, so their expected failures carry the flag.
    std::function<void(FilesBrowseRequest&)> answer;
    ControlFailure expected;
  };
  std::vector<Case> cases = {
      {[](FilesBrowseRequest& r) { complete_browse(r, BrowseFailure{"Folder open was cancelled", false}); },
       {FailureCode::open_failed, "Folder open was cancelled", false}},
      {[](FilesBrowseRequest& r) { complete_browse(r, std::string("relative")); },
       {FailureCode::completion_lost, "Files returned an invalid completion directory", true}},
      {[](FilesBrowseRequest& r) { FilesBrowseRequest dropped = std::move(r); },
       {FailureCode::completion_lost, "Files completion owner disappeared", true}},
  };
  for (auto& c : cases) {
    std::thread owner([&] {
      auto request = server.owner->next();
      ASSERT_TRUE(request);
      c.answer(*request);
    });
    auto result = browse_retained_gui(::getpid(), dir.path());
    owner.join();
    ASSERT_FALSE(result);
    // The whole failure is compared, so the code, the text and the flag must all survive the trip
    // through the reply record.
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST(LauncherControl, InvalidRequestsEchoTheirIdentifier) {
  Server server;
  const auto& path = server.endpoint->socket_path();
  // Every payload decodes as a record but breaks a rule on its values: version 2, identifiers of
  // 35 and 37 characters, one ending in the non-hexadecimal z, then a relative directory, an empty
  // one and one with a NUL.
  std::vector<std::string> payloads = {
      request_json(kValidId, "/tmp", 2),
      request_json(std::string(kValidId).substr(0, 35), "/tmp"),
      request_json(std::string(kValidId) + "0", "/tmp"),
      request_json("67e55044-10b1-426f-9247-bb680e5fe0cz", "/tmp"),
      request_json(kValidId, "relative"),
      request_json(kValidId, ""),
      request_json(kValidId, "/a\\u0000b"),
  };
  for (const auto& payload : payloads) {
    auto reply = exchange_frames(path, payload);
    ASSERT_TRUE(reply) << payload << ": " << reply.error().message;
    auto decoded = decode_reply(*reply);
    ASSERT_TRUE(decoded);
    // The 12 characters skipped are requestId, its closing quote, the colon and the opening quote
    // of the value. The identifier is read back from the payload because the invalid ones must be
    // echoed as well.
    auto id_start = payload.find("requestId\":\"") + 12;
    EXPECT_EQ(decoded->request_id, payload.substr(id_start, payload.find('"', id_start) - id_start));
    EXPECT_EQ(decoded->outcome, (Outcome{ControlFailure{FailureCode::invalid_request, "Invalid browse request", false}}));
  }
  // These two don't decode at all, the first despite its valid identifier, and the connection is
  // then closed with no reply.
  for (const auto& payload : {request_json(kValidId, "/tmp", 1, "open"), std::string("not json")}) {
    auto reply = exchange_frames(path, payload);
    ASSERT_FALSE(reply) << payload;
    EXPECT_EQ(reply.error().message, "Launcher control disconnected");
  }
}

TEST(LauncherControl, FullQueueIsBusyAndFullPendingMapClosesConnections) {
  Server server;
  const auto& path = server.endpoint->socket_path();
  // Eight clients that leave before the owner takes anything leave eight queued requests.
  for (int i = 0; i < 8; ++i) {
    // Each round leaves its request in the owner's queue but gives its place in the pending map
    // back. Waiting for the count to reach 1 and then 0 keeps the map from filling up, so that the
    // queue is the limit being reached.
    auto fd = raw_connect(path);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_frame(fd.get(), request_json(kValidId, "/tmp"), soon()));
    ASSERT_TRUE(wait_for([&] { return server.pending() == 1; }));
    fd.reset();
    ASSERT_TRUE(wait_for([&] { return server.pending() == 0; }));
  }
  // The owner has taken nothing, so the ninth request finds all kOwnerQueueCapacity places used
  // and is answered instead of waiting for room.
  auto reply = exchange_frames(path, request_json(kValidId, "/tmp"));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(decode_reply(*reply)->outcome,
            (Outcome{ControlFailure{FailureCode::busy, "Retained GUI browse queue is full", false}}));
  // Every one of them was abandoned by its client, and the owner can tell.
  for (int i = 0; i < 8; ++i) {
    // Taking the eight also empties the queue, which the second half of the test needs.
    auto request = server.owner->next();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->finished());
  }

  // Eight connections waiting on the owner: a ninth is closed before anything is read.
  ASSERT_TRUE(wait_for([&] { return server.pending() == 0; }));  // the busy handler has ended
  // These clients stay connected, so unlike before their places in the pending map remain taken.
  std::vector<UniqueFd> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(raw_connect(path));
    ASSERT_TRUE(write_frame(waiting.back().get(), request_json(kValidId, "/tmp"), soon()));
  }
  ASSERT_TRUE(wait_for([&] { return server.pending() == 8; }));
  auto ninth = raw_connect(path);
  // The connect itself succeeds, because the kernel completes it from the backlog; the refusal
  // only shows when reading.
  ASSERT_TRUE(ninth);
  auto refused = read_frame(ninth.get(), soon());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Launcher control disconnected");
}

// Eight idle connections fill the pending map; the browse client turned away meanwhile is closed
// with its request unread, so nothing opened and it carries no warning.
TEST(LauncherControl, ATurnedAwayClientKnowsNothingOpened) {
  Server server;
  TempDir dir;
  std::vector<UniqueFd> idle;
  // They send nothing and so hold their places only until kRequestReadDeadline, 5 seconds. The
  // browse below has to be turned away within that time.
  for (int i = 0; i < 8; ++i) idle.push_back(raw_connect(server.endpoint->socket_path()));
  ASSERT_TRUE(wait_for([&] { return server.pending() == 8; }));
  auto refused = browse_retained_gui(::getpid(), dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, FailureCode::transport);
  EXPECT_FALSE(refused.error().mutation_may_have_applied) << refused.error().message;
  // With the flag false, the text shown to the user is the bare message without the advice on
  // retrying.
  EXPECT_EQ(failure_text(refused.error()), refused.error().message);
}

TEST(LauncherControl, ClosedOwnerAndStoppingInterfaceAreUnavailable) {
  Server server;
  TempDir dir;
  // The queue's receiving end is gone while the endpoint still accepts, so the refusal must come
  // from handing the request over and not from connecting.
  server.owner->close();
  auto no_owner = browse_retained_gui(::getpid(), dir.path());
  ASSERT_FALSE(no_owner);
  EXPECT_EQ(no_owner.error(),
            (ControlFailure{FailureCode::unavailable, "Retained GUI has no Files request owner", false}));

  // A connection taken before the stop: its request, read after it, is turned away. The client
  // above has its reply before its handler unregisters, so the count is first let fall to none:
  // otherwise that handler's entry passes for this connection's, and the stop comes before the
  // accept loop took it.
  const auto& path = server.endpoint->socket_path();
  ASSERT_TRUE(wait_for([&] { return server.pending() == 0; }));
  auto taken = raw_connect(path);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(wait_for([&] { return server.pending() == 1; }));
  server.endpoint->set_stopping();
  // The handler took this connection before the flag was set but gets its request only now, so it
  // must look at the flag after reading.
  ASSERT_TRUE(write_frame(taken.get(), request_json(kValidId, "/tmp"), soon()));
  auto reply = read_frame(taken.get(), soon(10s));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(std::get<ControlFailure>(decode_reply(*reply)->outcome),
            (ControlFailure{FailureCode::unavailable, "Retained GUI is stopping", false}));

  // Once stopping, the accept loop ends at its next wake-up instead of taking the connection.
  auto late = raw_connect(path);
  // The listener is still open until the accept loop wakes, so connecting works even though nobody
  // will serve this connection.
  ASSERT_TRUE(late);
  (void)write_frame(late.get(), request_json(kValidId, "/tmp"), soon());  // may meet the reset already
  // Any failure will do: depending on timing the client sees an orderly end or a reset.
  EXPECT_FALSE(read_frame(late.get(), soon(10s)));
  // The answered connection's handler leaves the count after its reply; the late one never joins.
  EXPECT_TRUE(wait_for([&] { return server.pending() == 0; }));
}

TEST(LauncherControl, HandlersRunningAtTheStopStillAnswer) {
  Server server;
  const auto& path = server.endpoint->socket_path();
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(raw_connect(path));
    ASSERT_TRUE(clients.back());
  }
  // All three must be registered first; a connection still in the listener's backlog would test
  // the accept loop's ending instead of running handlers.
  ASSERT_TRUE(wait_for([&] { return server.pending() == 3; }));
  server.endpoint->stop();
  for (auto& client : clients) {
    // The requests are sent only after stop has returned, so the replies show that a handler
    // already running can outlive it.
    ASSERT_TRUE(write_frame(client.get(), request_json(kValidId, "/tmp"), soon()));
    auto reply = read_frame(client.get(), soon(10s));
    ASSERT_TRUE(reply) << reply.error().message;
    // Kept in a local because get_if returns a pointer into the variant, which must not be a
    // temporary.
    auto outcome = decode_reply(*reply)->outcome;
    auto* failure = std::get_if<ControlFailure>(&outcome);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, (ControlFailure{FailureCode::unavailable, "Retained GUI is stopping", false}));
  }
}

// A request the owner holds, unanswered, when the endpoint stops: its client hears at once that
// the window is going away (and that the folder may have opened), not after the deadline.
TEST(LauncherControl, ARequestWaitingForItsOwnerAtTheStopIsAnsweredShuttingDown) {
  Server server;
  TempDir dir;
  // Declared outside the thread so that the request survives it. If it died with the thread, the
  // client would hear that the completion owner disappeared, and not about the shutdown.
  std::optional<FilesBrowseRequest> held;
  std::thread owner([&] { held = server.owner->next(); });
  std::optional<std::expected<BrowseSuccess, ControlFailure>> result;
  std::thread client([&] { result.emplace(browse_retained_gui(::getpid(), dir.path())); });
  // Once the owner thread has ended, the request is certainly in the owner's hands and no longer
  // in the queue when the stop comes.
  owner.join();
  ASSERT_TRUE(held);
  server.endpoint->stop();
  client.join();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  // The flag is true because the owner had already received the request and might have acted on
  // it.
  EXPECT_EQ(result->error(), (ControlFailure{FailureCode::unavailable, "Retained GUI is shutting down", true}));
}

// An identity file longer than any record is refused before it is parsed.
TEST(LauncherControl, AnOversizedIdentityFileIsRefused) {
  // Started only to learn the path and to have the runtime directory created; it is stopped again
  // so that the path is free for the socket below.
  auto first = Endpoint::start(::getpid());
  ASSERT_TRUE(first) << first.error().message;
  const std::string path = (*first)->socket_path();
  (*first)->stop();
  first->reset();
  // A socket left at the path, its identity file grown past what a record can be.
  UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  struct sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(stale.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor leaves the socket file behind, just as a killed process would.
  stale.reset();
  const std::string identity = identity_path_for(path);
  {
    UniqueFd file(::open(identity.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    // The text is no valid record either, so the message expected below shows that the size is
    // judged before the content.
    const std::string text(1025, 'x');
    ASSERT_EQ(::write(file.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  auto second = Endpoint::start(::getpid());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Oversized launcher identity");
  ::unlink(path.c_str());
  ::unlink(identity.c_str());
}

TEST(LauncherControl, EndpointRefusesALiveOrForeignSocket) {
  auto first = Endpoint::start(::getpid());
  ASSERT_TRUE(first) << first.error().message;
  // The first endpoint still listens at the same path, so a second one for the same pid must give
  // way and leave it alone.
  auto second = Endpoint::start(::getpid());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Launcher endpoint is live");
  std::string path = (*first)->socket_path();
  (*first)->stop();
  first->reset();

  // A socket bound by somebody else at the path, with no matching identity recorded.
  UniqueFd stranger(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  struct sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(stranger.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  stranger.reset();  // bound but not listening: it does not answer
  auto third = Endpoint::start(::getpid());
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message, "Existing socket lacks matching launcher identity");
  ::unlink(path.c_str());

  // A stale socket of our own (its identity recorded) is taken over.
  auto fourth = Endpoint::start(::getpid());
  ASSERT_TRUE(fourth) << fourth.error().message;
}

// A process that has ended and been reaped: its id names nobody.
pid_t dead_pid() {
  // The program true exits at once, and waiting for it reaps it; an unreaped child would still
  // count as alive for kill(pid, 0). Gives -1 when the spawn fails, which callers check. The
  // number names nobody only until the system uses it again.
  ChildSpec command;
  command.program = "true";
  auto child = spawn_child(command);
  if (!child) return -1;
  (void)wait_child(child->pid, 10s);
  return child->pid;
}

// Files in the runtime directory: an endpoint takes its identity file with it when it stops,
// and a start sweeps away those of processes that died without stopping theirs (with the socket
// each recorded), never those of live ones or a socket the file does not describe.
TEST(LauncherControl, IdentityFilesGoWithTheirProcess) {
  auto started = Endpoint::start(::getpid());
  ASSERT_TRUE(started) << started.error().message;
  // Both paths are copied out now because the endpoint is destroyed before they are looked at.
  const std::string own_socket = (*started)->socket_path();
  const std::string own_identity = identity_path_for(own_socket);
  EXPECT_TRUE(fs::is_regular_file(own_identity));
  (*started)->stop();
  started->reset();
  // symlink_status looks at the entry itself, so even a dangling link left at the path would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(own_socket)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(own_identity)));

  // No creation is asked for: the start above has already made the directory.
  const std::string directory = *runtime_directory(::getpid(), false);
  const auto name = [&](pid_t pid, const char* extension) { return fmt::format("{}/gui-{}.{}", directory, pid, extension); };
  const auto write_private = [](const std::string& path, const std::string& text) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  // The descriptor closes on return while the file stays, which makes a socket nobody serves. Its
  // mode is then set to 0600, since socket_identity_matches refuses any other.
  const auto bind_socket = [](const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    ::chmod(path.c_str(), 0600);
  };
  // A killed interface: its socket and the identity that describes it.
  const pid_t killed = dead_pid();
  ASSERT_GT(killed, 0);
  bind_socket(name(killed, "sock"));
  struct stat bound;
  ASSERT_EQ(::lstat(name(killed, "sock").c_str(), &bound), 0);
  // Device and inode come from the bound socket itself, so the sweep finds a matching record and
  // may remove both files.
  write_private(name(killed, "identity"),
                *encode_socket_identity({std::uint32_t(killed), std::uint32_t(::geteuid()), std::uint64_t(bound.st_dev),
                                         std::uint64_t(bound.st_ino)}));
  // Another dead one whose socket is not the one its file names, and a live process's files.
  const pid_t other = dead_pid();
  ASSERT_GT(other, 0);
  bind_socket(name(other, "sock"));
  // An empty object has none of the identity's fields and cannot be decoded. The sweep can
  // therefore drop this file but has no ground for touching the socket beside it.
  write_private(name(other, "identity"), "{}");
  ChildSpec sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"60"};
  auto alive = spawn_child(sleeper);
  ASSERT_TRUE(alive);
  const pid_t live = alive->pid;
  // The content is just as unusable as the one above, so only the living process can be what keeps
  // this file in place.
  write_private(name(live, "identity"), "{}");

  // Starting an endpoint runs the sweep whose results are checked below.
  auto again = Endpoint::start(::getpid());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(fs::exists(fs::symlink_status(name(killed, "identity"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(name(killed, "sock"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(name(other, "identity"))));
  EXPECT_TRUE(fs::exists(fs::symlink_status(name(other, "sock"))));
  EXPECT_TRUE(fs::exists(fs::symlink_status(name(live, "identity"))));
  ::unlink(name(other, "sock").c_str());
  ::unlink(name(live, "identity").c_str());
  ::kill(live, SIGKILL);
  (void)wait_child(live, 10s);
}

// A copy of this test program that another user can run, wherever the build tree lives.
std::string program_for_other_users(const TempDir& dir) {
  // Another user must be able to enter the directory to reach the program, hence mode 0755 on it
  // as well as on the copy.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  std::string copy = dir / "test-program";
  // The link in /proc is resolved first, so the copy is made from the program's real path.
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  return copy;
}

TEST(LauncherControl, ForeignUserPeerIsClosedWithoutAReply) {
  // The real endpoint's directory admits only its owner, so serve a socket that another
  // user can reach and let a process of user 65534 connect to it.
  TempDir dir;
  // Connecting by path requires search permission on the directory and write permission on the
  // socket, so both are opened to everyone.
  fs::permissions(dir.path(), fs::perms::all);
  std::string path = dir / "open.sock";
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  struct sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ::chmod(path.c_str(), 0777);
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  int stop_pipe[2];
  ASSERT_EQ(::pipe2(stop_pipe, O_CLOEXEC), 0);
  UniqueFd stop_write(stop_pipe[1]);
  auto state = std::make_shared<LauncherServerState>();
  auto [queue, receiver] = BrowseQueue::create();
  // The loop takes over the listener and the read end of the pipe, so they are moved into the
  // thread; the lambda is mutable because it moves them on. The write end stays here to end the
  // loop later.
  std::thread loop(
      [&, listener = std::move(listener), stop_read = UniqueFd(stop_pipe[0])]() mutable {
        serve_loop(std::move(listener), std::move(stop_read), state, queue);
      });

  ChildSpec launch;
  launch.program = "setpriv";
  TempDir program_dir;
  launch.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program_for_other_users(program_dir)};
  // With the variable set, the copied program connects and exits during start-up and never gets to
  // run the tests. PATH is passed because setpriv is found by name.
  launch.environment = std::vector<std::string>{std::string(kForeignHelperVariable) + "=" + path, "PATH=/usr/bin:/bin"};
  auto run = run_child(launch, "", RunLimits{.deadline = 20s});
  // One byte in the pipe wakes the accept loop and ends it; the join would otherwise wait forever.
  ASSERT_EQ(::write(stop_write.get(), "x", 1), 1);
  loop.join();
  ASSERT_TRUE(run) << run.error().message;
  // Exit code 0 means that the helper saw the connection closed with a reset or a broken pipe, and
  // 1 that it was given a reply.
  EXPECT_EQ(run->exit.exit_code, 0) << run->standard_output << run->standard_error;
  // The receiver has been held open all along, so an empty queue means that nothing was handed
  // over, not that the queue was closed.
  EXPECT_FALSE(receiver.try_receive().has_value()) << "a foreign request reached the owner";
}

TEST(LauncherControl, ClientRefusesDeadOrMismatchedPeers) {
  TempDir dir;
  // Far above the largest pid Linux can assign, so no process can have it.
  auto dead = browse_retained_gui(999'999'999, dir.path());
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().code, FailureCode::unavailable);
  EXPECT_TRUE(dead.error().message.starts_with("Retained GUI PID is not live: ")) << dead.error().message;

  // The path exists but is a regular file, which is refused as an invalid request with no endpoint
  // running.
  auto not_a_directory = browse_retained_gui(::getpid(), dir.write("file", "x"));
  ASSERT_FALSE(not_a_directory);
  EXPECT_EQ(not_a_directory.error(), (ControlFailure{FailureCode::invalid_request, "Browse requires a directory", false}));

  // A live process whose socket is served by this one: the peer is not the expected process.
  ChildSpec sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"30"};
  auto child = spawn_child(sleeper);
  ASSERT_TRUE(child);
  {
    // The path is the one the sleeping child would use, while the socket bound there belongs to
    // this process. Path, owner and mode all look right, so only the peer's pid can give the
    // mismatch away.
    auto path = socket_path_for_pid(child->pid, true);
    ASSERT_TRUE(path);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
    ::unlink(path->c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    ::chmod(path->c_str(), 0600);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    // The result is stored and the socket unlinked before anything is asserted, since a failed
    // ASSERT would return and leave the file behind.
    auto mismatch = browse_retained_gui(child->pid, dir.path());
    ::unlink(path->c_str());
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(),
              (ControlFailure{FailureCode::unavailable,
                              "Retained GUI endpoint peer identity does not match expected owner and PID", false}));
  }
  ::kill(child->pid, SIGKILL);
  (void)wait_child(child->pid, 10s);
}

// A window of another user is alive, not gone; a live process that never opens a control socket
// is no window, and the client says so when its wait ends.
TEST(LauncherControl, ClientNamesAnotherUsersWindowAndAProcessThatIsNoWindow) {
  ChildSpec launch;
  launch.program = "setpriv";
  TempDir program_dir;
  launch.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program_for_other_users(program_dir)};
  // The pid is this test's own process, which is alive but belongs to a different user than the
  // helper. No endpoint is started here, so the answer can't come from a server.
  launch.environment = std::vector<std::string>{std::string(kForeignClientVariable) + "=" + std::to_string(::getpid()),
                                                "PATH=/usr/bin:/bin"};
  auto run = run_child(launch, "", RunLimits{.deadline = 20s});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit.exit_code, 0) << run->standard_output << run->standard_error;
  // The helper prints the message followed by a newline, so the comparison includes it.
  EXPECT_EQ(run->standard_output,
            "Retained GUI PID belongs to another user; only that user can ask its window to browse\n");

  ChildSpec sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"30"};
  auto child = spawn_child(sleeper);
  ASSERT_TRUE(child);
  TempDir dir;
  // The sleeper never creates a socket, so this call lasts until the client stops looking.
  auto none = browse_retained_gui(child->pid, dir.path());
  ::kill(child->pid, SIGKILL);
  (void)wait_child(child->pid, 10s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, FailureCode::transport);
  // No connection was ever made, so no directory can have been opened and no warning is due.
  EXPECT_FALSE(none.error().mutation_may_have_applied);
  // The last look's own system text is the whole message.
  EXPECT_EQ(none.error().message, "No such file or directory (os error 2)");
}

TEST(LauncherControl, ClientWaitsForASocketThatAppearsLater) {
  TempDir dir;
  // Lives outside the thread so that the endpoint is still there when the thread ends; otherwise
  // it would be stopped while the reply may still be on its way.
  std::unique_ptr<Endpoint> endpoint;
  std::thread late([&] {
    std::this_thread::sleep_for(300ms);  // the client retries in 50 ms steps meanwhile
    auto started = Endpoint::start(::getpid());
    ASSERT_TRUE(started);
    endpoint = std::move(*started);
    // The receiver is taken as soon as the endpoint exists; a request arriving before this simply
    // waits in the queue.
    Owner owner(std::move(*endpoint->take_receiver()));
    auto request = owner.next();
    ASSERT_TRUE(request);
    complete_browse(*request, request->directory());
  });
  auto result = browse_retained_gui(::getpid(), dir.path());
  late.join();
  ASSERT_TRUE(result) << result.error().message;
}

TEST(LauncherControl, SystemErrorsBecomeTransportFailures) {
  TempDir dir;
  // The directory can't be resolved, so the failure arises before anything is sent and the flag
  // stays false.
  auto missing = browse_retained_gui(::getpid(), dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (ControlFailure{FailureCode::transport, "No such file or directory (os error 2)", false}));

  // A peer that takes the request and closes before replying: it may have acted on it.
  auto path = socket_path_for_pid(::getpid(), true);
  ASSERT_TRUE(path);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  struct sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
  ::unlink(path->c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ::chmod(path->c_str(), 0600);
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  std::thread peer([&] {
    // Serves a single connection and closes it at the end of the thread, without ever writing a
    // reply.
    UniqueFd connection(::accept(listener.get(), nullptr, nullptr));
    (void)read_frame(connection.get(), soon());  // the whole request, as a server acting on it reads it
  });
  auto cut = browse_retained_gui(::getpid(), dir.path());
  peer.join();
  ::unlink(path->c_str());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, FailureCode::transport);
  // The request had been sent in full before the connection was cut, so the client can't rule out
  // that the directory opened. Compare the missing directory above, where the same failure code
  // comes without the warning.
  EXPECT_TRUE(cut.error().mutation_may_have_applied) << cut.error().message;
}

}  // namespace
}  // namespace halvo::launcher_control
