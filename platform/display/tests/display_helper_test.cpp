// The real halvo-display program in temporary directories, the socket layer against small
// fake listeners of our own, and the managed control channel's frame rules.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "platform/display/cli.h"
#include "platform/display/display.h"
#include "platform/display/helper.h"
#include "platform/display/managed.h"
#include "platform/display/service.h"
#include "platform/display/unix.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::display {
namespace {
namespace display_helper_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHelper = testing::built_program("halvo-display");

// A parse failure is recorded without ending the test, and a default value comes back, so the
// caller's own checks still run. The raw output is printed with the failure.
json::Value parse_line(const std::string& out) {
  auto value = json::parse(out);
  EXPECT_TRUE(value.has_value()) << out;
  return value ? *value : json::Value();
}

std::string error_message(const std::string& out) {
  json::Value reply = parse_line(out);
  const json::Value* error = reply.find("error");
  if (!error || !error->find("message")) return "<none>: " + out;
  return error->find("message")->as_string();
}

// A service in a private directory, stopped with SIGTERM when the fixture ends.
class Service {
 public:
  // Creates the private directory but starts nothing, so a test can first place a file or stale
  // socket at the path. Mode 0700 matters: the service refuses a directory with wider permissions.
  explicit Service(const testing::TempDir& dir) : socket_dir_(dir / "halvo-glaze-display-x") {
    ::mkdir(socket_dir_.c_str(), 0700);
    socket_ = socket_dir_ + "/control.sock";
  }
  // A pid that is not positive is skipped. A test that reaps the child itself sets the pid to -1,
  // because signalling a reaped pid could hit an unrelated process that was given the same number.
  ~Service() {
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      (void)wait_child(child_.pid, 5000ms);
    }
  }
  // The fatal assertions return from this function, not from the calling test, which goes on after
  // a failed start.
  void start(const std::string& state) {
    ChildSpec launch;
    launch.program = kHelper;
    launch.search_path = false;
    launch.args = {"serve", "--socket", socket_, "--state-directory", state};
    launch.stdin_spec = StdioNull{};
    // Standard output stays connected to the fixture, so a test can check after the exit that the
    // service printed nothing.
    launch.stdout_spec = StdioPipe{};
    launch.stderr_spec = StdioNull{};
    auto child = spawn_child(launch);
    ASSERT_TRUE(child.has_value());
    child_ = std::move(*child);
    // The service counts as ready once a connect succeeds. The probe's connection is dropped at
    // once, but the service may go on serving it for a moment, which the connection limit test
    // allows for.
    ASSERT_TRUE(testing::wait_for([&] { return connect(socket_, make_cancel_flag()).has_value(); }));
  }
  // The socket option goes after the caller's arguments, so a command and its positional argument,
  // as in "close no-such-view", keep their places at the front.
  testing::ProgramRun run(std::vector<std::string> args) {
    args.push_back("--socket");
    args.push_back(socket_);
    return testing::run_program(kHelper, {.args = args});
  }
  const std::string& socket() const { return socket_; }
  const std::string& directory() const { return socket_dir_; }
  // Handed out as a mutable reference so that a test can reap the child itself and then clear its
  // pid.
  Child& child() { return child_; }

 private:
  std::string socket_dir_;
  std::string socket_;
  Child child_;
};

// A subscriber holding the event stream of the service.
struct Viewer {
  DisplayStream stream;
  // Bytes read beyond the end of one frame wait here for the next read. The same string has to go
  // to each read on this stream, or an event that arrived together with the subscription reply
  // would be lost.
  std::string pending;
  CancelFlag cancel = make_cancel_flag();

  // Returns after the subscription reply has been read, so an event caused after construction
  // reaches this viewer. Nonfatal expectations are used because GoogleTest's fatal ones cannot be
  // used in a constructor.
  explicit Viewer(const std::string& socket) {
    auto connected = connect_stream(socket, cancel);
    EXPECT_TRUE(connected.has_value());
    stream = std::move(*connected);
    auto frame = encode_request(DisplayRequest{"viewer", Subscribe{}});
    EXPECT_TRUE(write_frame(stream, *frame, cancel).has_value());
    auto reply = read_frame(stream, pending, Clock::now() + 5s, cancel);
    EXPECT_TRUE(reply.has_value());
    EXPECT_TRUE(decode_reply(*reply, "viewer").has_value()) << *reply;
  }
  // Returns the event kind as JSON text, quotes included, so callers compare with "\"shown\"". A
  // read or decode error comes back as its message in the same string, which makes the mismatch
  // explain itself.
  std::string next_event(std::chrono::seconds deadline = 5s) {
    auto frame = read_frame(stream, pending, Clock::now() + deadline, cancel);
    if (!frame) return frame.error().message;
    auto event = json::decode<DisplayEvent>(*frame);
    if (!event) return event.error().message;
    return std::string(json::encode(event->event).value_or("?"));
  }
};

TEST(DisplayCommandLine, ParsesAndRefusesAsTheTableSays) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // empty: accepted
  };
  // Some rows sit at an edge. "--url --project P" is refused for the missing project, not for a
  // missing URL value, so an option takes the next word even when it starts with dashes. 25h is
  // 90000 seconds, above the limit of 86400. Offset 4294967296 is 2^32, one more than 32 unsigned
  // bits hold, while 100001 is read as a number and then refused as a page.
  const Case cases[] = {
      {{}, "Expected a Display command"},
      {{"show", "--url", "http://127.0.0.1:8000/"}, "--project is required"},
      {{"show", "--url", "--project", "P"}, "--project is required"},
      {{"list", "--url", "http://127.0.0.1/"}, "Unknown Display option --url"},
      {{"list", "--socket", "/a", "--socket", "/b"}, "Repeated Display option --socket"},
      {{"list", "--socket"}, "--socket needs a value"},
      {{"close"}, "close needs a view ID"},
      {{"close", "a", "b"}, "Unexpected Display positional argument"},
      {{"list", "--managed-stdin", "1", "--managed-parent", "1"}, "Managed stdin is valid only for Serve"},
      {{"serve", "--managed-stdin", "1"}, "Managed stdin requires one bounded native parent identity"},
      {{"serve", "--managed-stdin", "2", "--managed-parent", "1"}, "--managed-stdin accepts only 1"},
      {{"show", "--url", "http://127.0.0.1/", "--project", "P", "--ttl", "25h"},
       "Display TTL must be positive and at most 86400 seconds"},
      {{"show", "--url", "http://127.0.0.1/", "--project", "P", "--ttl", "soon"}, "Invalid display TTL"},
      {{"show", "--url", "http://127.0.0.1/", "--project", "P", "--size", "huge"}, "Invalid Display preset"},
      {{"show", "--url", "http://example.com/", "--project", "P"},
       "Display URL must be credential-free loopback HTTP/HTTPS"},
      {{"spotify-liked", "--offset", "-1"}, "Invalid Spotify offset"},
      {{"spotify-liked", "--offset", "4294967296"}, "Invalid Spotify offset"},
      {{"spotify-liked", "--offset", "+"}, "Invalid Spotify offset"},
      {{"frobnicate"}, "Unknown Display command"},
      {{"spotify-liked", "--offset", "+7"}, ""},
      {{"spotify-liked", "--offset", "100001"}, "Invalid music library page."},
      {{"spotify-search", "--query", " "}, "Enter a music query of 1 to 200 characters."},
      {{"spotify-play", "--uri", "spotify:album:1111111111111111111111"}, "That is not a playable track from this provider."},
      {{"serve", "--managed-stdin", "1", "--managed-parent", "12"}, ""},
  };
  for (const Case& c : cases) {
    auto parsed = cli::parse(c.args);
    if (c.refusal.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful parse.
      EXPECT_TRUE(parsed.has_value()) << (c.args.empty() ? "" : c.args[0]) << ": " << parsed.error().message;
    } else {
      // Fatal, because the next line reads the error, which an accepted command line does not
      // have.
      ASSERT_FALSE(parsed.has_value()) << c.refusal;
      EXPECT_EQ(parsed.error().message, c.refusal);
    }
  }
  // Accepted values are checked through the parsed command: 2h becomes 2 * 3600 = 7200 seconds.
  // Without the options, the lifetime is 900 seconds and the preset is wide.
  auto two_hours = cli::parse({"show", "--url", "http://127.0.0.1/", "--project", "P", "--ttl", "2h"});
  ASSERT_TRUE(two_hours.has_value());
  const auto& show = std::get<ShowView>(std::get<cli::Client>(two_hours->command).kind);
  EXPECT_EQ(show.ttl_seconds, 7200);
  auto defaults = cli::parse({"show", "--url", "http://127.0.0.1/", "--project", "P"});
  const auto& plain = std::get<ShowView>(std::get<cli::Client>(defaults->command).kind);
  EXPECT_EQ(plain.ttl_seconds, 900);
  EXPECT_EQ(plain.preset, DisplayPreset::wide);
}

TEST(DisplayCommandLine, InvalidArgumentsPrintOneLineAndExitOne) {
  auto run = testing::run_program(kHelper, {.args = {"list", "--url", "x"}});
  EXPECT_EQ(run.exit_code, 1);
  // Compared byte for byte, so member order and the single closing newline are part of what
  // callers may rely on.
  EXPECT_EQ(run.out,
            "{\"version\":1,\"ok\":false,\"error\":{\"code\":\"invalid_arguments\",\"message\":\"Unknown Display option "
            "--url\"}}\n");
}

TEST(DisplayCommandLine, ReplyOfSixtyFourKibIsReplaced) {
  testing::TempDir dir;
  std::string path = dir / "out";
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  // The text around the filler is 18 bytes, 16 before and 2 after, so 65535 - 18 letters give
  // exactly 65535 bytes. That is the largest size tried that returns 0; one letter more makes
  // 65536 and returns 1.
  std::string fits = "{\"ok\":true,\"x\":\"" + std::string(65'535 - 18, 'a') + "\"}";
  ASSERT_EQ(fits.size(), 65'535u);
  EXPECT_EQ(cli::write_reply(fits, out.get()), 0);
  std::string over = "{\"ok\":true,\"x\":\"" + std::string(65'536 - 18, 'a') + "\"}";
  EXPECT_EQ(cli::write_reply(over, out.get()), 1);
}

TEST(DisplayService, ShowListExpireAndStop) {
  testing::TempDir dir;
  Service service(dir);
  service.start(dir / "state");
  // Subscribed before the view is shown. A later subscription could miss the "shown" event that is
  // expected first.
  Viewer viewer(service.socket());

  // Long enough for the list below to run first on a loaded machine.
  auto shown = service.run({"show", "--url", "http://127.0.0.1:8000/", "--project", "P", "--ttl", "6s"});
  EXPECT_EQ(shown.exit_code, 0) << shown.out;
  json::Value reply = parse_line(shown.out);
  EXPECT_TRUE(reply.find("ok")->as_bool());
  const json::Value* view = reply.find("result")->find("view");
  // Fatal, since the checks below go through this pointer.
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->find("project")->as_string(), "P");
  // The first showing of a view carries generation 1.
  EXPECT_EQ(view->find("generation")->as_unsigned(), 1u);
  // The result as the service wrote it: the view's members in their declared order.
  EXPECT_NE(shown.out.find("\"result\":{\"view\":{\"id\":"), std::string::npos) << shown.out;

  auto listed = service.run({"list"});
  EXPECT_EQ(parse_line(listed.out).find("result")->find("views")->as_array().size(), 1u);
  EXPECT_NE(parse_line(listed.out).find("result")->find("serviceIdentity"), nullptr);

  EXPECT_EQ(viewer.next_event(), "\"shown\"");
  // The default wait of 5 s is shorter than the view's lifetime of 6 s, so the expiry gets 20 s.
  EXPECT_EQ(viewer.next_event(20s), "\"expired\"");
  auto after = service.run({"list"});
  EXPECT_TRUE(parse_line(after.out).find("result")->find("views")->as_array().empty());

  // A second service on the same socket must give way to the first. The expected text is that of
  // EWOULDBLOCK, the error flock reports with LOCK_NB when someone else holds the lock.
  auto second = service.run({"serve"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(error_message(second.out), os_error_text(EWOULDBLOCK));

  auto closed = service.run({"close", "no-such-view"});
  EXPECT_EQ(error_message(closed.out), "Unknown view ID");
  // The view was never found, so the refusal can state that nothing was changed.
  EXPECT_FALSE(parse_line(closed.out).find("error")->find("mutationMayHaveApplied")->as_bool());

  ::kill(service.child().pid, SIGTERM);
  auto exit = wait_child(service.child().pid, 5000ms);
  // Both layers of the result are checked before the exit code is read through them.
  ASSERT_TRUE(exit && *exit);
  EXPECT_EQ((*exit)->exit_code, 0);
  // Read after the service has exited: its end of the pipe is closed by then, so the loop gets
  // whatever was written and then end of file instead of blocking.
  std::string output;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(service.child().stdout_fd.get(), buffer, sizeof buffer)) > 0) output.append(buffer, got);
  EXPECT_EQ(output, "");
  // The child has been reaped, so the fixture's destructor must not signal this number again.
  service.child().pid = -1;
  struct stat info {};
  // A clean stop removes the socket and leaves the lock file. Keeping the file means that later
  // services lock the same inode; if it were unlinked, one process could hold the old file while
  // another locked a new one.
  EXPECT_NE(::lstat(service.socket().c_str(), &info), 0);
  EXPECT_EQ(::lstat((service.directory() + "/service.lock").c_str(), &info), 0);
}

TEST(DisplayService, MusicToolsViewCarriesItsTokenInTheFragment) {
  testing::TempDir dir;
  Service service(dir);
  service.start(dir / "state");
  auto shown = service.run({"spotify", "--ttl", "1m"});
  EXPECT_EQ(shown.exit_code, 0) << shown.out;
  json::Value reply = parse_line(shown.out);
  const json::Value* view = reply.find("result")->find("view");
  ASSERT_NE(view, nullptr) << shown.out;
  const std::string& url = view->find("url")->as_string();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  // The token follows "#", in the fragment, which a browser does not send in its HTTP request. The
  // searched text "/spotify#" has 9 characters, hence the offset of 9 below.
  std::size_t hash = url.find("/spotify#");
  ASSERT_NE(hash, std::string::npos) << url;
  std::string token = url.substr(hash + 9);
  // 64 lowercase hexadecimal digits stand for 32 bytes.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(view->find("project")->as_string(), "Spotify");
}

TEST(DisplayService, StaleSocketIsReplacedAndAFileRefused) {
  testing::TempDir dir;
  Service service(dir);
  {
    // Bound but never listening. Closing the descriptor at the end of this block does not remove
    // the file, which leaves the kind of socket a crashed service would leave behind.
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, service.socket().c_str());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  service.start(dir / "state");
  auto listed = service.run({"list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.out;

  testing::TempDir other;
  Service blocked(other);
  // The temporary closes the descriptor at the end of the statement, leaving an empty regular file
  // where the socket should go.
  UniqueFd(::open(blocked.socket().c_str(), O_CREAT | O_WRONLY, 0600));
  // Run directly instead of through start(), which asserts that the service comes up.
  auto refused = testing::run_program(kHelper, {.args = {"serve", "--socket", blocked.socket()}});
  EXPECT_EQ(error_message(refused.out), "Refusing to replace a non-owned Display socket");
  struct stat info {};
  EXPECT_EQ(::lstat(blocked.socket().c_str(), &info), 0);
  // The refusal must leave the file as it was, neither deleted nor replaced by a socket.
  EXPECT_TRUE(S_ISREG(info.st_mode));

  ::chmod(blocked.directory().c_str(), 0755);
  ::unlink(blocked.socket().c_str());
  // With the file gone, the directory's mode of 0755 is what remains to object to, so this refusal
  // cannot come from the earlier cause.
  auto wide = testing::run_program(kHelper, {.args = {"serve", "--socket", blocked.socket()}});
  EXPECT_EQ(error_message(wide.out), "Display socket directory requires current ownership and mode 0700");
}

// Dropping the listener removes the socket file only while it is still the one it bound;
// whatever stands there now, the lock is let go.
TEST(DisplaySocketRelease, RemovesOnlyItsOwnSocketAndAlwaysLetsTheLockGo) {
  // What happens to the path between the bind and the release of the guard.
  enum class Then { Unchanged, ReboundByAnotherProcess, SymbolicLink, RegularFile };
  struct Case {
    const char* name;
    Then then;
    bool removed;
  };
  const Case cases[] = {
      {"its own socket", Then::Unchanged, true},
      {"a socket another process bound", Then::ReboundByAnotherProcess, false},
      {"a symbolic link", Then::SymbolicLink, false},
      {"a regular file", Then::RegularFile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir / "display.sock", lock_path = dir / "display.lock";
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Device and inode taken right after the bind identify the socket file. The path alone would
    // not do, since something else may stand there later.
    struct stat bound {};
    ASSERT_EQ(::lstat(path.c_str(), &bound), 0);
    UniqueFd lock(::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    // A flock lock belongs to the open file description, so moving the descriptor into the guard
    // moves the duty to release it. Nothing else here holds a descriptor for that description.
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    // Held in an optional so that reset() runs the destructor at a chosen moment, before the
    // checks and while the directory still exists.
    std::optional<DisplaySocketGuard> guard(std::in_place, path, bound.st_dev, bound.st_ino, std::move(lock));

    // The path has to be free first: bind fails with EADDRINUSE and symlink with EEXIST on an
    // existing name. The listener is still open here, which keeps the old inode in use, so the
    // replacement cannot be given the same number.
    if (c.then != Then::Unchanged) { ASSERT_EQ(::unlink(path.c_str()), 0); }
    if (c.then == Then::ReboundByAnotherProcess) {
      // The script exits without unlinking, so a socket file of the same type stays at the path
      // and differs from the guard's by identity alone.
      auto rebound = testing::run_program(
          "/usr/bin/python3",
          {.args = {"-c", "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])", path}});
      ASSERT_EQ(rebound.exit_code, 0) << rebound.err;
    } else if (c.then == Then::SymbolicLink) {
      // The link leads to an existing file, so a check that followed links would see the lock
      // file. The test uses lstat to look at the link itself.
      ASSERT_EQ(::symlink(lock_path.c_str(), path.c_str()), 0);
    } else if (c.then == Then::RegularFile) {
      UniqueFd(::open(path.c_str(), O_CREAT | O_WRONLY, 0600));
    }
    // Records what stands at the path just before the release, for comparison afterwards.
    struct stat before {};
    ::lstat(path.c_str(), &before);

    // As the running service is dropped: the listener first, then the guard.
    listener = UniqueFd();
    guard.reset();
    struct stat after {};
    const bool present = ::lstat(path.c_str(), &after) == 0;
    EXPECT_EQ(present, !c.removed);
    // Presence alone would also hold if the file had been deleted and made again; the same inode
    // number shows it was left in place.
    if (present) { EXPECT_EQ(after.st_ino, before.st_ino); }
    // Another holder takes the lock at once: the guard's descriptor is closed.
    UniqueFd other(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC));
    // Opening the file again makes a separate description, and flock conflicts between two
    // descriptions even inside one process. Success therefore shows that the guard's lock is gone.
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  }
}

TEST(DisplayService, SixtyFifthConnectionIsClosedUnanswered) {
  testing::TempDir dir;
  Service service(dir);
  service.start(dir / "state");
  // Keeps the connections open and silent so that they go on occupying the service's places.
  std::vector<DisplayStream> streams;
  for (int i = 0; i < 65; ++i) {
    auto stream = connect_stream(service.socket(), make_cancel_flag());
    // A successful connect does not mean the connection will be served. The kernel completes it
    // through the listen queue, and the service can close it afterwards.
    ASSERT_TRUE(stream.has_value());
    streams.push_back(std::move(*stream));
  }
  // Each connection waits up to 5 s for its frame, so at most 64 are served at once: the
  // connections beyond (one, or two while the fixture's own probe was still being served)
  // are closed at once, without a reply.
  auto closed = [&] {
    // Nothing has been sent on these streams, so within the first seconds the one thing that makes
    // a stream readable is the end of file from a close. A failed check counts as not closed.
    std::size_t n = 0;
    for (DisplayStream& stream : streams) n += stream.has_pending_input().value_or(false) ? 1 : 0;
    return n;
  };
  // The 2 s limit stays well below the 5 s frame deadline. After that deadline the served
  // connections receive an answer and would be counted as closed too.
  ASSERT_TRUE(testing::wait_for([&] { return closed() >= 1; }, 2s));
  EXPECT_LE(closed(), 2u);
  for (DisplayStream& stream : streams) {
    // Passes over the served connections; reading one of them would merely wait for its answer.
    if (!stream.has_pending_input().value_or(false)) continue;
    std::string pending;
    auto frame = read_frame(stream, pending, Clock::now() + 1s, make_cancel_flag());
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error().message, "Display service disconnected");
  }
  // The served ones are answered with the frame deadline.
  std::string first_pending;
  // The first stream was connected before the limit was reached, so it is one of those served. 8 s
  // leaves room for the service's own deadline of 5 s.
  auto answer = read_frame(streams.front(), first_pending, Clock::now() + 8s, make_cancel_flag());
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find("Display response deadline expired"), std::string::npos) << *answer;
}

// A listener of our own that accepts and never answers.
struct SilentServer {
  testing::TempDir dir;
  std::string path;
  UniqueFd listener;
  // Connects succeed without an accept as long as the queue has room, so a client gets a stream on
  // which nothing ever arrives. A small backlog lets a test fill that queue.
  explicit SilentServer(int backlog = 16) {
    std::string socket_dir = dir / "halvo-glaze-display-s";
    ::mkdir(socket_dir.c_str(), 0700);
    path = socket_dir + "/control.sock";
    listener.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener.get(), backlog), 0);
  }
};

TEST(DisplayClient, SilentServerDeadlineAndCancellation) {
  SilentServer server;
  auto stream = connect_stream(server.path, make_cancel_flag());
  ASSERT_TRUE(stream.has_value());
  std::string pending;
  auto start = Clock::now();
  auto frame = read_frame(*stream, pending, Clock::now() + 5s, make_cancel_flag());
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().message, "Display response deadline expired");
  // A little under 5 s to allow for timing, yet close enough to show that the read waited for its
  // deadline instead of failing early.
  EXPECT_GE(Clock::now() - start, 4900ms);

  CancelFlag cancel = make_cancel_flag();
  // Sets the flag from another thread while the read below is already waiting.
  std::thread raise([&] {
    std::this_thread::sleep_for(300ms);
    cancel->store(true);
  });
  auto cancelled_at = Clock::now();
  auto cancelled = read_frame(*stream, pending, Clock::now() + 5s, cancel);
  auto took = Clock::now() - cancelled_at;
  // Joined before any fatal assertion: returning from the test with a joinable thread would end
  // the program through std::terminate.
  raise.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message, "Display operation cancelled");
  // The flag goes up after about 300 ms and the read gets 150 ms more to notice. Its own deadline
  // is 5 s away, so the flag must be observed during the wait.
  EXPECT_LT(took, 300ms + 150ms);
}

TEST(DisplayClient, FullBacklogIsADeadlineNotAnotherUser) {
  // Even with a backlog of 0, Linux queues one pending connection, so the loop below has to
  // connect until it is refused.
  SilentServer server(0);
  std::vector<UniqueFd> fill;
  // Fill the backlog with connects that are never accepted.
  for (int i = 0; i < 8; ++i) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, server.path.c_str());
    // A nonblocking connect to a full Unix socket queue fails at once with EAGAIN, which is the
    // sign to stop. The usual course is one success and then the refusal; eight is just an upper
    // bound.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EAGAIN) break;
    fill.push_back(std::move(fd));
  }
  auto connected = connect(server.path, make_cancel_flag());
  ASSERT_FALSE(connected.has_value());
  // A full queue is a matter of time, so the client's own connect deadline must be what is
  // reported.
  EXPECT_EQ(connected.error().message, "Display connect deadline expired");
}

TEST(DisplayClient, ForeignListenerBelongsToAnotherUser) {
  testing::TempDir dir;
  // The other user must be able to create a socket in here. mkdir's mode is reduced by the umask,
  // so chmod sets 0777 exactly, and the temporary directory gets 0755 so that it can be passed
  // through.
  std::string socket_dir = dir / "halvo-glaze-display-f";
  ::mkdir(socket_dir.c_str(), 0777);
  ::chmod(socket_dir.c_str(), 0777);
  ::chmod(dir.path().c_str(), 0755);
  std::string path = socket_dir + "/control.sock";
  ChildSpec launch;
  launch.program = "setpriv";
  // Changing the user and group needs privileges, so the test has to run with them; otherwise the
  // script never starts and the wait below fails. The script opens up the socket's mode because
  // connecting requires write permission on the file.
  launch.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                 "import socket,sys,time\ns=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(4)\n"
                 "import os\nos.chmod(sys.argv[1],0o777)\ntime.sleep(30)",
                 path};
  launch.stdin_spec = StdioNull{};
  auto child = spawn_child(launch);
  ASSERT_TRUE(child.has_value());
  // The script listens before it changes the mode, so under a usual umask 0777 shows that it is
  // ready. The file's existence alone could be seen between bind and listen.
  ASSERT_TRUE(testing::wait_for([&] {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & 0777) == 0777;
  }));
  auto connected = connect(path, make_cancel_flag());
  ::kill(child->pid, SIGKILL);
  (void)wait_child(child->pid, 5000ms);
  // Checked after the child is killed and reaped, so a failure here leaves no listener asleep for
  // its remaining 30 s.
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().message, "Display service belongs to another user");
}

// Without a given path the socket lies in the session's runtime directory, so two sessions of
// one user (two homes) each reach their own helper; without a usable runtime directory it is
// the per-user place under /tmp.
TEST(DisplayClient, EachRuntimeDirectoryHasItsOwnHelper) {
  testing::TempDir dir;
  const std::string first = dir / "first", second = dir / "second";
  ::mkdir(first.c_str(), 0700);
  ::mkdir(second.c_str(), 0700);
  const auto under = [](const std::string& base) {
    return fmt::format("{}/halvo-glaze-display-{}/control.sock", base, ::geteuid());
  };
  {
    // The variable is unset so that a value inherited from the caller's environment cannot take
    // part in the result.
    testing::ScopedEnv no_socket("HALVO_DISPLAY_SOCKET", std::nullopt);
    // An absolute directory that leaves room is used; an unset, relative or overlong one gives the
    // place under /tmp. In the last row the base has 101 characters and the rest adds at least 35,
    // making 136, while a Linux socket address holds 108.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {first, under(first)},
        {std::nullopt, under("/tmp")},
        {"run/relative", under("/tmp")},
        {"/" + std::string(100, 'r'), under("/tmp")},  // no room in a socket address
    };
    for (const auto& [runtime, expected] : cases) {
      testing::ScopedEnv set("XDG_RUNTIME_DIR", runtime);
      EXPECT_EQ(socket_path(std::nullopt), expected) << runtime.value_or("(unset)");
    }
    testing::ScopedEnv set("XDG_RUNTIME_DIR", first);
    // A path given by the caller wins even though a usable runtime directory is set.
    EXPECT_EQ(socket_path(std::filesystem::path("/x/halvo-glaze-display-1/control.sock")),
              "/x/halvo-glaze-display-1/control.sock");
  }

  ChildSpec launch;
  launch.program = kHelper;
  launch.search_path = false;
  // No socket option is passed, so the helper has to work out its place from XDG_RUNTIME_DIR, as
  // the clients below do.
  launch.args = {"serve", "--state-directory", dir / "state"};
  launch.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + first};
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioNull{};
  launch.stderr_spec = StdioNull{};
  auto child = spawn_child(launch);
  ASSERT_TRUE(child.has_value());
  // Stored and asserted only after the helper has been stopped; a fatal assertion at this point
  // would leave it running.
  const bool served = testing::wait_for([&] { return connect(under(first), make_cancel_flag()).has_value(); });
  const auto list_in = [&](const std::string& runtime) {
    return testing::run_program(kHelper, {.args = {"list"}, .env = {{"XDG_RUNTIME_DIR", runtime}, {"HALVO_DISPLAY_SOCKET", std::nullopt}}});
  };
  const auto in_first = list_in(first);
  const auto in_second = list_in(second);
  ::kill(child->pid, SIGTERM);
  (void)wait_child(child->pid, 5000ms);
  ASSERT_TRUE(served) << "the helper never listened in its runtime directory";
  EXPECT_EQ(in_first.exit_code, 0) << in_first.out;
  EXPECT_NE(parse_line(in_first.out).find("result"), nullptr) << in_first.out;
  EXPECT_EQ(in_second.exit_code, 1) << in_second.out;
  // The second session finds no socket in its own directory. ENOENT shows that it reached neither
  // the helper of the first session nor one under /tmp.
  EXPECT_EQ(error_message(in_second.out), os_error_text(ENOENT)) << in_second.out;
}

TEST(DisplayClient, RawMemberKeepsTheWrittenText) {
  // Braces inside strings, an escaped quote and a nested "a" try to mislead a simple scan. The
  // value must end at its own closing brace, keep "z" before "a", and drop the spaces around it,
  // and "a" must mean the outer member with value 1.
  std::string_view text = R"({"a":1, "result" : {"z":[1,"}"],"a":{"b":"\"}"}} ,"c":"x"})";
  EXPECT_EQ(raw_member(text, "result"), std::optional<std::string_view>(R"({"z":[1,"}"],"a":{"b":"\"}"}})"));
  EXPECT_EQ(raw_member(text, "c"), std::optional<std::string_view>(R"("x")"));
  EXPECT_EQ(raw_member(text, "a"), std::optional<std::string_view>("1"));
  EXPECT_FALSE(raw_member(text, "missing").has_value());
}

TEST(DisplayClient, ReplyChecks) {
  struct Case {
    std::string frame;
    std::string message;  // empty: accepted
    // Whether the error must admit that the request may have taken effect. A well-formed refusal
    // to this request says it did not; a reply that is malformed or carries another identity
    // settles nothing, so the answer is true.
    bool applied;
  };
  // The two control character rows differ in one point: a newline in a refusal's message is
  // accepted and passed on, while a tab makes the whole refusal malformed and turns the flag to
  // true.
  const Case cases[] = {
      {R"({"version":1,"requestId":"r","ok":true,"result":{}})", "", false},
      {R"({"version":1,"requestId":"q","ok":true,"result":{}})", "Display response version or request identity differs", true},
      {R"({"version":1,"requestId":"r","ok":true,"result":{},"event":"shown"})",
       "Display response version or request identity differs", true},
      {R"({"version":1,"requestId":"r","ok":"yes"})", "Display response has no result status", true},
      {R"({"version":1,"requestId":"r","ok":true,"result":[]})", "Malformed Display result", true},
      {R"({"version":1,"requestId":"r","ok":false,"error":{"code":"invalid_request","message":"Unknown view ID"}})",
       "Unknown view ID", false},
      {R"({"version":1,"requestId":"r","ok":false,"error":{"code":"x","message":"two\nlines"}})", "two\nlines", false},
      {R"({"version":1,"requestId":"r","ok":false,"error":{"code":"x","message":"a\tb"}})", "Malformed Display refusal",
       true},
  };
  for (const Case& c : cases) {
    auto decoded = decode_reply(c.frame, "r");
    if (c.message.empty()) {
      EXPECT_TRUE(decoded.has_value()) << c.frame;
      // An accepted reply has no error for the checks below to read.
      continue;
    }
    ASSERT_FALSE(decoded.has_value()) << c.frame;
    EXPECT_EQ(decoded.error().message, c.message);
    EXPECT_EQ(decoded.error().mutation_may_have_applied, c.applied) << c.frame;
  }
}

// The viewer's reader over a socket pair: what it hands to the runtime's queue.
std::vector<EventItem> read_stream(const std::string& bytes, std::size_t queue_items = 128,
                                   std::string pending_bytes = "") {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd service(pair[1]);
  // The pending bytes stand for what was read together with the subscription reply. The final 7 is
  // a token that must come back on the items.
  EventReader reader{DisplayStream(UniqueFd(pair[0])), std::move(pending_bytes), make_cancel_flag(),
                     std::make_shared<EventItemQueue>(queue_items), 7};
  EXPECT_TRUE(reader.stream.set_io_timeouts().has_value());
  // A second owner of the queue, used to empty it once the reader has finished.
  auto queue = reader.queue;
  std::thread thread([&reader] { read_events(reader); });
  (void)::send(service.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closing the service's end gives the reader its end of file after the sent bytes. It has to
  // come before the join, which would otherwise wait for a reader still expecting more.
  service.reset();
  thread.join();
  // Emptied after the join, so nothing is added during the loop and an empty queue means the end.
  std::vector<EventItem> items;
  while (auto item = queue->try_take()) items.push_back(std::move(*item));
  return items;
}

std::string event_frame(std::string_view kind, std::uint32_t version = 1, std::string generation = "") {
  // The generation is pasted in as raw JSON with its own leading comma, such as
  // ",\"generation\":4". Left empty, the member is absent and decodes as 0.
  return "{\"version\":" + std::to_string(version) + ",\"event\":\"" + std::string(kind) +
         "\",\"view\":{\"id\":\"v\",\"project\":\"P\",\"url\":\"http://127.0.0.1:8000/\",\"preset\":\"wide\","
         "\"expiresAt\":2000000000,\"status\":\"registered\"" +
         generation + "}}\n";
}

TEST(DisplayEventStream, ItemsAndEndings) {
  auto items = read_stream(event_frame("updated"), 128, event_frame("shown", 1, ",\"generation\":4"));
  // One event from the pending bytes, one from the socket, and then the disconnection as a final
  // failure item.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].event->event, DisplayEventKind::shown);  // already buffered behind the reply
  EXPECT_EQ(items[0].event->view.generation, 4u);
  EXPECT_EQ(items[1].event->view.generation, 0u);
  EXPECT_EQ(items[2].failure->message, "Display service disconnected");
  EXPECT_EQ(items[2].token, 7u);

  auto version = read_stream(event_frame("shown", 2));
  // A single item: the wrong version ends the reading, and no disconnection is reported after it.
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(version[0].failure->message, "Invalid Display event version");

  std::string many;
  for (int i = 0; i < 5; ++i) many += event_frame("loaded");
  auto overflow = read_stream(many, 3);
  ASSERT_EQ(overflow.size(), 3u);  // the overflow item itself is refused while the queue is full
  // Five events meet a queue of three. The last stored item is still an event, so neither the
  // overflow nor the disconnection pushed out what was already there.
  EXPECT_TRUE(overflow[2].event.has_value());
}

TEST(ManagedChannel, FrameTable) {
  struct Case {
    std::string bytes;
    std::string outcome;  // "pending", "stop" or the failure
  };
  // The frame is 37 bytes with its newline, so 987 spaces before the closing brace bring it to
  // exactly 1024. The newline counts towards the limit.
  std::string exact = "{\"version\":1,\"operation\":\"shutdown\"" + std::string(1024 - 37, ' ') + "}\n";
  ASSERT_EQ(exact.size(), 1024u);
  // Member order does not matter, but an extra or repeated member is malformed, and a wrong
  // version or operation is unknown. Without its newline, a frame stays pending.
  const Case cases[] = {
      {"{\"version\":1,\"operation\":\"shutdown\"}\n", "stop"},
      {"{\"operation\":\"shutdown\",\"version\":1}\n", "stop"},
      {"{\"version\":1,\"operation\":\"shutdown\",\"x\":1}\n", "Malformed managed Display control"},
      {"{\"version\":2,\"operation\":\"shutdown\"}\n", "Unknown managed Display control"},
      {"{\"version\":1,\"operation\":\"stop\"}\n", "Unknown managed Display control"},
      {"{\"version\":1,\"version\":1,\"operation\":\"shutdown\"}\n", "Malformed managed Display control"},
      {"{\"vers\\u0069on\":1,\"operation\":\"shutdown\"}\n", "stop"},  // a key is read with its escapes resolved
      {"{\"version\":1,\"operation\":\"shutdown\"}\n{\"version\":1,\"operation\":\"shutdown\"}\n",
       "Managed Display control contains trailing data"},
      {"{\"version\":1,", "pending"},
      {exact, "stop"},
  };
  for (const Case& c : cases) {
    std::string buffer = c.bytes;
    auto outcome = managed::judge(buffer);
    std::string seen = std::holds_alternative<managed::Pending>(outcome) ? "pending"
                       : std::holds_alternative<managed::Stop>(outcome)  ? "stop"
                                                                         : std::get<managed::Failed>(outcome).message;
    EXPECT_EQ(seen, c.outcome) << c.bytes.substr(0, 60);
  }
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The read end is made nonblocking below, so a poll with nothing to read cannot hang the test.
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
  std::string over = exact;
  // A leading space is allowed in JSON, so the frame of 1025 bytes breaks the size limit and
  // nothing else.
  over.insert(0, " ");
  ASSERT_EQ(::write(write_end.get(), over.data(), over.size()), static_cast<ssize_t>(over.size()));
  std::string buffer;
  auto outcome = managed::poll(read_end.get(), buffer);
  ASSERT_TRUE(std::holds_alternative<managed::Failed>(outcome));
  EXPECT_EQ(std::get<managed::Failed>(outcome).message, "Managed Display control exceeds 1024 bytes");
  std::string half;
  // Three bytes of a frame and then a closed pipe. The first poll's result is ignored because it
  // may not reach the end of the input yet; by the second, the unfinished frame must count as a
  // failure.
  ASSERT_EQ(::write(write_end.get(), "{\"v", 3), 3);
  write_end.reset();
  (void)managed::poll(read_end.get(), half);
  outcome = managed::poll(read_end.get(), half);
  ASSERT_TRUE(std::holds_alternative<managed::Failed>(outcome));
}

// Starts "serve" with `input` as standard input and this process as the managed parent.
Result<Child> managed_serve(const std::string& socket, StdioSpec input) {
  ChildSpec launch;
  launch.program = kHelper;
  launch.search_path = false;
  // The helper is spawned directly by this process, so this pid is its real parent, as the managed
  // mode demands.
  launch.args = {"serve", "--socket", socket, "--managed-stdin", "1", "--managed-parent", std::to_string(::getpid())};
  launch.stdin_spec = std::move(input);
  launch.stdout_spec = StdioPipe{};
  launch.stderr_spec = StdioNull{};
  return spawn_child(launch);
}

// Reads until all write ends are closed, so it is called after the child has been reaped; on a
// running child it would block.
std::string read_all(int fd) {
  std::string out;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, got);
  return out;
}

TEST(ManagedChannel, ShutdownFrameOrClosedPipeEndsTheService) {
  // Both ways of ending must give the same result, exit code 0 with no output: an explicit frame
  // with the pipe still open, and a bare end of file.
  for (bool send_frame : {true, false}) {
    testing::TempDir dir;
    std::string socket_dir = dir / "halvo-glaze-display-m";
    ::mkdir(socket_dir.c_str(), 0700);
    std::string socket = socket_dir + "/control.sock";
    int ends[2];
    // Close-on-exec keeps the write end out of the child. If the helper inherited it, closing it
    // here would never produce the end of file that the second round depends on.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    auto child = managed_serve(socket, StdioFd{read_end.get()});
    ASSERT_TRUE(child.has_value());
    read_end.reset();
    // Looks for the file instead of connecting, so the helper is told to stop without having had a
    // client.
    ASSERT_TRUE(testing::wait_for([&] {
      struct stat info {};
      return ::lstat(socket.c_str(), &info) == 0;
    }));
    if (send_frame) {
      ASSERT_EQ(::write(write_end.get(), managed::kShutdownFrame.data(), managed::kShutdownFrame.size()), 37);
    } else {
      write_end.reset();
    }
    auto exit = wait_child(child->pid, 30'000ms);
    ASSERT_TRUE(exit && *exit);
    EXPECT_EQ((*exit)->exit_code, 0);
    EXPECT_EQ(read_all(child->stdout_fd.get()), "");
  }
}

TEST(ManagedChannel, StandardInputMustBeAnAnonymousPipe) {
  testing::TempDir dir;
  std::string socket = dir / "control.sock";
  std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for both reading and writing, because on Linux that does not wait for another process
  // to open the other end.
  UniqueFd fifo_fd(::open(fifo.c_str(), O_RDWR));
  std::string file = dir.write("file", "");
  UniqueFd file_fd(::open(file.c_str(), O_RDONLY));
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  UniqueFd master_fd(master), slave_fd(slave);
  // A named pipe, a regular file and a terminal. The first is the subtle one: fstat gives it the
  // same file type as an anonymous pipe, so the type alone cannot tell them apart.
  for (int input : {fifo_fd.get(), file_fd.get(), slave_fd.get()}) {
    auto child = managed_serve(socket, StdioFd{input});
    ASSERT_TRUE(child.has_value());
    auto exit = wait_child(child->pid, 5000ms);
    ASSERT_TRUE(exit && *exit);
    EXPECT_EQ((*exit)->exit_code, 1);
    EXPECT_EQ(error_message(read_all(child->stdout_fd.get())), managed::kNotAnonymousPipe);
  }
  // Called inside the test process: 1 is a well-formed pid but not that of the test's parent,
  // unless process 1 started the test directly. "1:2" already fails as a number.
  auto parsed = managed::prepare("1");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message, "Managed stdin does not belong to the actual parent");
  EXPECT_EQ(managed::prepare("1:2").error().message, "Invalid managed parent PID");
}


// A helper that ended on its own before it was told to stop (its end of the control pipe
// already closed) is judged by how it ended: a clean exit is a finished shutdown, not a failed
// channel, and a failure says what the helper said.
TEST(OwnedHelperStop, AHelperThatAlreadyLeftIsJudgedByItsExit) {
  ::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, a write to a pipe whose reader has left fails with EPIPE instead of
  // killing the test process.
  struct Case {
    const char* script;
    std::vector<std::string> report;
  };
  // "exec 0<&-" makes the shell close its standard input while it still runs. The second row's
  // report joins the exit status with the message found in the JSON the script printed.
  const Case cases[] = {
      {"exec 0<&-; exit 0", {}},
      {R"(exec 0<&-; printf '{"error":{"message":"gone"}}'; exit 1)", {"Owned Display helper exited with exit status: 1: gone"}},
  };
  for (const Case& c : cases) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    ChildSpec launch;
    launch.program = "/bin/sh";
    launch.search_path = false;
    launch.args = {"-c", c.script};
    launch.stdin_spec = StdioFd{read_end.get()};
    launch.stdout_spec = StdioPipe{};
    launch.stderr_spec = StdioNull{};
    auto child = spawn_child(launch);
    ASSERT_TRUE(child.has_value()) << child.error().describe();
    // The parent's copy must go as well. While any read end is open, the write end shows no error
    // and the wait below would time out.
    read_end.reset();
    display_runtime::OwnedHelper owned;
    owned.pid = child->pid;
    owned.control = std::move(write_end);
    // The reader takes over the child's output, so what the helper printed is available when it is
    // stopped.
    auto reader = display_runtime::start_output_reader("test-output", std::move(child->stdout_fd));
    ASSERT_TRUE(reader.has_value());
    owned.reader = std::move(*reader);
    // The helper has closed its end once the write end reports an error.
    ASSERT_TRUE(testing::wait_for([&] {
      // A pipe with room is writable and makes poll return 1 too, so the error bit has to be
      // tested. It shows that the input was closed, not that the helper has exited; the shell may
      // still be printing.
      pollfd out{owned.control.get(), POLLOUT, 0};
      return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR);
    }, 10s)) << c.script;
    // An empty list means nothing to report: the clean exit must not turn into a complaint about
    // the broken control pipe.
    EXPECT_EQ(display_runtime::stop_owned_helper(owned), c.report) << c.script;
  }
}

}  // namespace display_helper_test
}  // namespace
}  // namespace halvo::display
