// The Music Tools loopback service inside a real Display service, with a fake provider: the
// grant's token, host and origin checks, the HTTP reader's refusals, admission and revocation.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/display/display_request.h"
#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "platform/display/music_tools.h"
#include "platform/display/service.h"
#include "platform/display/unix.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::music_tools {
namespace {
namespace music_tools_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Deterministic snapshot, a delay per class (and per kind), honours the cancel flag, records
// its calls. Play and pause change the snapshot's state; "liked" gives 60 tracks; "video"
// answers with the address in `video_url`.
class FakeProvider : public MusicToolsProvider {
 public:
  // The longest delay that applies is set here per class and can be replaced for one kind through
  // kind_delay. Tests change these plain fields while no provider call is running, since execute
  // reads them without the lock.
  std::chrono::milliseconds control_delay{0};
  std::chrono::milliseconds library_delay{0};
  std::map<std::string, std::chrono::milliseconds> kind_delay;
  std::string video_url = "https://www.youtube-nocookie.com/embed/abc";
  std::mutex mutex;
  std::vector<std::string> calls;
  std::string state = "paused";

  // The call has two locked stretches with the delay between them, unlocked, so that several calls
  // can overlap and a test can read `calls` while one is still waiting.
  MusicResult<json::Value> execute(const MusicToolsRequest& request, const CancelFlag& cancel) override {
    std::chrono::milliseconds delay = request.library ? library_delay : control_delay;
    {
      // The kind is recorded before the delay starts. A test that sees "next" at the back of
      // `calls` therefore knows that the call is under way, not finished.
      std::lock_guard lock(mutex);
      calls.push_back(request.kind);
      if (auto found = kind_delay.find(request.kind); found != kind_delay.end()) delay = found->second;
    }
    // The cancel flag is looked at about each 5 ms while the delay lasts. With a delay of zero the
    // loop body does not run and a cancelled call still answers normally.
    auto until = Clock::now() + delay;
    while (Clock::now() < until) {
      if (auto cancelled = music::music_tools::cancelled_failure(cancel->load(), request.mutating))
        return std::unexpected(*cancelled);
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(mutex);
    // The state changes after the wait, so a cancelled play or pause leaves the snapshot as it
    // was.
    if (request.kind == "play") state = "playing";
    if (request.kind == "pause") state = "paused";
    if (request.kind == "saved-status" || request.kind == "like" || request.kind == "unlike")
      return *json::parse(fmt::format(R"({{"ok":true,"saved":{}}})", request.kind == "like" ? "true" : "false"));
    // The address goes into the JSON text unescaped, so `video_url` must not hold a quote or a
    // backslash.
    if (request.kind == "video") return *json::parse(fmt::format(R"({{"ok":true,"url":"{}"}})", video_url));
    if (request.kind == "liked") {
      std::string tracks;
      // Each uri ends in an id padded with zeros to 22 characters, the length of a Spotify id:
      // track 7 gets 21 zeros and a 7. The index makes every id and title distinct.
      for (int i = 0; i < 60; ++i)
        tracks += fmt::format(R"({}{{"id":"t{}","uri":"spotify:track:{:0>22}","title":"Track {}","artist":"Band",)"
                              R"("durationMs":200000,"artworkUrl":""}})",
                              i ? "," : "", i, i, i);
      return *json::parse(fmt::format(R"({{"ok":true,"tracks":[{}],"total":60}})", tracks));
    }
    // Doubled braces are fmt's escape for a literal brace; the single pair after "state" takes the
    // current state.
    return *json::parse(fmt::format(
        R"({{"ok":true,"running":true,"state":"{}","title":"Song","artist":"Band","album":"Record",)"
        R"("durationMs":240000,"positionSeconds":12,"volume":40,"volumeAvailable":true,"shuffle":false,)"
        R"("shuffleAvailable":true,"repeat":false,"repeatAvailable":true,)"
        R"("spotifyUrl":"spotify:track:4uLU6hMCjMI75M1A2tKUQC"}})",
        state));
  }
};

// A Display service on its own thread, with its socket and state under a temporary directory. The
// members are destroyed after the destructor's body, so the directory outlives the service that
// uses it.
struct Running {
  testing::TempDir dir;
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  display::CancelFlag cancel = display::make_cancel_flag();
  std::string socket;
  std::future<Status> served;

  // `page_account` is passed on as one more account whose connections the page server takes;
  // without it the option stays empty.
  explicit Running(std::optional<uid_t> page_account = std::nullopt) {
    std::string socket_dir = dir / "halvo-glaze-display-t";
    socket = socket_dir + "/control.sock";
    display::ServeOptions options;
    options.socket = socket;
    options.state_directory = dir / "state";
    options.music_page_account = page_account;
    // The factory hands out the one fake that the test also holds, so a test can change delays and
    // read the calls of the running service.
    options.provider_factory = [provider = provider](const std::filesystem::path&)
        -> Result<std::shared_ptr<MusicToolsProvider>> { return provider; };
    // The thread gets its own copies of the options and of the flag's handle, so it does not
    // depend on this object's address.
    served = std::async(std::launch::async, [options, cancel = cancel] { return display::serve(options, cancel); });
    // The service starts asynchronously; a connection that succeeds is the sign that requests can
    // be sent. That probe connection is dropped at once.
    EXPECT_TRUE(testing::wait_for([&] { return display::connect(socket, display::make_cancel_flag()).has_value(); }));
  }
  // Raising the flag ends serve, and get() waits for it and checks that it ended without an error.
  // Without the flag, get() would block for good.
  ~Running() {
    cancel->store(true);
    EXPECT_TRUE(served.get().has_value());
  }

  // Opens a connection per request, so `pending` can start empty and the fixed id "t" is enough to
  // match the reply. A refusal fails the test with its message and returns an empty value.
  json::Value request(display::DisplayRequestKind kind) {
    auto stream = display::connect_stream(socket, display::make_cancel_flag());
    auto frame = display::encode_request(display::DisplayRequest{"t", std::move(kind)});
    (void)display::write_frame(*stream, *frame, display::make_cancel_flag());
    std::string pending;
    auto reply = display::read_frame(*stream, pending, Clock::now() + 5s, display::make_cancel_flag());
    auto result = display::decode_reply(*reply, "t");
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return result ? *result : json::Value();
  }
};

struct Page {
  std::string url;
  std::string token;
  std::uint16_t port = 0;
  std::string view_id;
};

Page open_page(Running& running) {
  json::Value result = running.request(display::Music{});
  Page page;
  page.url = result.find("view")->find("url")->as_string();
  page.view_id = result.find("view")->find("id")->as_string();
  page.token = page.url.substr(page.url.find('#') + 1);
  page.port = static_cast<std::uint16_t>(std::stoi(page.url.substr(std::string("http://127.0.0.1:").size())));
  return page;
}

// One raw exchange; the status code and the body.
std::pair<int, std::string> raw(std::uint16_t port, const std::string& bytes) {
  // Sends the bytes exactly as given, which lets the tests send heads that an HTTP client library
  // would refuse to build. A failed connect is reported as status -1.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {-1, ""};
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // The reply has no length check of its own: reading goes on until the server closes the
  // connection, so this helper relies on one response per connection.
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, got);
  ::close(fd);
  // "HTTP/1.1 200" is 12 bytes, the least that holds a status code. A shorter reply, such as a
  // connection closed without an answer, gives status 0.
  if (out.size() < 12) return {0, out};
  std::size_t body = out.find("\r\n\r\n");
  // In "HTTP/1.1 200 OK" the code is the three characters from offset 9. The body starts after the
  // four bytes of the blank line.
  return {std::stoi(out.substr(9, 3)), body == std::string::npos ? "" : out.substr(body + 4)};
}

// A well-formed request with the Host the server expects. Each line in `extra` must bring its own
// CRLF, because the blank line follows directly.
std::string head(const Page& page, const std::string& method, const std::string& target,
                 const std::string& extra = "", const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(page.port) + "\r\n" + extra;
  // A POST states its length even when the body is empty; a GET without a body sends none.
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// A control request that carries everything the route asks for: origin, content type and token.
// The tests that expect a refusal for one of these build their own head and leave out or change
// just that part.
std::string post_control(const Page& page, const std::string& body, const std::string& token) {
  return head(page, "POST", "/api/spotify/control",
              "Origin: http://127.0.0.1:" + std::to_string(page.port) +
                  "\r\nContent-Type: application/json\r\nx-qoz-token: " + token + "\r\n",
              body);
}

TEST(MusicTools, GrantTokenHostAndOrigin) {
  Running running;
  Page page = open_page(running);
  // 64 lowercase hex digits stand for 32 bytes.
  ASSERT_EQ(page.token.size(), 64u);
  EXPECT_EQ(page.token.find_first_not_of("0123456789abcdef"), std::string::npos);

  std::string token_header = "x-qoz-token: " + page.token + "\r\n";
  EXPECT_EQ(raw(page.port, head(page, "GET", "/api/spotify/status", token_header)).first, 200);
  // This token has the right length and alphabet but is not the granted one, so the refusal comes
  // from its value and not its form.
  EXPECT_EQ(raw(page.port, head(page, "GET", "/api/spotify/status", "x-qoz-token: " + std::string(64, 'a') + "\r\n")).first,
            403);
  // Written by hand because head() always names 127.0.0.1. The name localhost reaches the same
  // port, and the token is valid, yet the request is refused for its Host line.
  std::string localhost = "GET /api/spotify/status HTTP/1.1\r\nHost: localhost:" + std::to_string(page.port) + "\r\n" +
                          token_header + "\r\n";
  auto host = raw(page.port, localhost);
  EXPECT_EQ(host.first, 403);
  EXPECT_NE(host.second.find("Host rejected."), std::string::npos);
  // The token and type are right and just the Origin line is absent. The next request, the same
  // action with an Origin, gets 200, which pins the refusal on the missing line.
  std::string no_origin = head(page, "POST", "/api/spotify/control",
                               "Content-Type: application/json\r\n" + token_header, R"({"action":"play"})");
  EXPECT_EQ(raw(page.port, no_origin).first, 403);
  EXPECT_EQ(raw(page.port, post_control(page, R"({"action":"play"})", page.token)).first, 200);
  // Even the stylesheet, which needs no token, is refused when the browser says that another site
  // asked for it.
  EXPECT_EQ(raw(page.port, head(page, "GET", "/spotify.css", "Sec-Fetch-Site: cross-site\r\n")).first, 403);
  // The page itself loads without a token: a browser keeps the part after '#' to itself, so the
  // server could not demand it here. The target must match exactly, and a query string makes it
  // unknown.
  EXPECT_EQ(raw(page.port, head(page, "GET", "/spotify")).first, 200);
  EXPECT_EQ(raw(page.port, head(page, "GET", "/spotify?x=1")).first, 404);

  // The curl client sees the same page and status.
  auto curled = testing::run_program(
      "curl", {.args = {"-s", "-H", "x-qoz-token: " + page.token, "http://127.0.0.1:" + std::to_string(page.port) +
                                                                     "/api/spotify/status"}});
  EXPECT_NE(curled.out.find("\"ok\":true"), std::string::npos) << curled.out;

  // Sending the view's id ends the view. The token that gave 200 above then gives 403.
  running.request(display::ViewId{page.view_id});
  EXPECT_EQ(raw(page.port, head(page, "GET", "/api/spotify/status", token_header)).first, 403);
}

TEST(MusicTools, MalformedHeadsAreBadRequests) {
  Running running;
  Page page = open_page(running);
  std::string port = std::to_string(page.port);
  // In order: a lowercase method, the wrong version, a double space, a length that is too large, a
  // signed length, an empty length, a header repeated in another case, a transfer encoding, and
  // bytes after a complete head. The last case never sends its blank line, so the answer must come
  // without a complete head.
  const std::string cases[] = {
      "get /spotify HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n",
      "GET /spotify HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\n\r\n",
      "GET  /spotify HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n",
      "GET /spotify HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 8193\r\n\r\n",
      "GET /spotify HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: +1\r\n\r\nx",
      "GET /spotify HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: \r\n\r\n",
      "GET /spotify HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Type: a\r\ncontent-type: b\r\n\r\n",
      "GET /spotify HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nTransfer-Encoding: chunked\r\n\r\n",
      "GET /spotify HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\nGET /spotify HTTP/1.1\r\n\r\n",
      "GET /spotify HTTP/1.1\r\nX: " + std::string(8192, 'a'),
  };
  for (const std::string& request : cases) {
    auto [status, body] = raw(page.port, request);
    EXPECT_EQ(status, 400) << request.substr(0, 80);
    EXPECT_NE(body.find("Malformed, cancelled or oversized HTTP request."), std::string::npos);
  }
  // A blank line split across two reads is still found.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(page.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The first piece stops one byte before the end of the blank line. A reader that searched just
  // the newly arrived bytes would see a lone "\n" and wait on.
  std::string first = "GET /spotify.css HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r";
  ::send(fd, first.data(), first.size(), 0);
  // The pause gives the server time to read the first piece by itself; sent back to back, the two
  // could arrive in one read.
  std::this_thread::sleep_for(50ms);
  ::send(fd, "\n", 1, 0);
  char buffer[64] = {};
  // MSG_WAITALL keeps waiting until the 15 bytes of "HTTP/1.1 200 OK" are there, instead of
  // returning a shorter first piece.
  ASSERT_GT(::recv(fd, buffer, 15, MSG_WAITALL), 0);
  EXPECT_EQ(std::string(buffer, 15), "HTTP/1.1 200 OK");
  ::close(fd);
}

// Leading zeros in a content length do not change it.
TEST(MusicTools, AContentLengthWithLeadingZerosIsItsNumber) {
  Running running;
  Page page = open_page(running);
  // Nine zeros are still a length of 0, which fits a request without a body.
  auto [status, body] = raw(page.port, head(page, "GET", "/spotify.css", "Content-Length: 000000000\r\n"));
  EXPECT_EQ(status, 200) << body;
  std::string control = post_control(page, R"({"action":"play"})", page.token);
  std::string padded = control;
  // The 16 characters of the header's name, colon and space are replaced by themselves plus seven
  // zeros. The body is 17 bytes long, so the line becomes 000000017.
  padded.replace(padded.find("Content-Length: "), 16, "Content-Length: 0000000");
  EXPECT_EQ(raw(page.port, padded).first, 200);
}

// Another account on the machine can reach the loopback port, but its connections are closed
// before they take a slot: forty half-sent heads of uid 65534 leave every page load served.
TEST(MusicTools, AnotherAccountsConnectionsTakeNoSlot) {
  // setpriv can switch to another uid when it is started by root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  Running running;
  Page page = open_page(running);
  ChildSpec foreign_client;
  foreign_client.program = "setpriv";
  // The client opens its forty connections and sends a single "G" on each, so no head is ever
  // complete. It then says "ready" and sleeps, which holds the connections open during the page
  // loads below.
  foreign_client.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
               "import socket, sys, time\n"
               "held = []\n"
               "for _ in range(40):\n"
               "    s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
               "    s.send(b'G')\n"
               "    held.append(s)\n"
               "print('ready', flush=True)\n"
               "time.sleep(30)\n",
               std::to_string(page.port)};
  foreign_client.stdout_spec = StdioPipe{};
  foreign_client.close_other_descriptors = true;
  auto foreign = spawn_child(foreign_client);
  ASSERT_TRUE(foreign.has_value()) << foreign.error().message;
  char ready[6] = {};
  // Blocks until the client has opened its connections. Without this the page loads could run
  // first and prove nothing. The sixth byte of the buffer stays zero and ends the string.
  ASSERT_EQ(::read(foreign->stdout_fd.get(), ready, 5), 5);
  EXPECT_EQ(std::string(ready), "ready");
  // The loads run one after another, and a single refused one fails the test.
  int served = 0;
  for (int i = 0; i < 15; ++i)
    if (raw(page.port, head(page, "GET", "/spotify.css")).first == 200) ++served;
  EXPECT_EQ(served, 15);
  ::kill(foreign->pid, SIGKILL);
  (void)wait_child(foreign->pid, 10s);
}

TEST(MusicTools, ControlRules) {
  Running running;
  Page page = open_page(running);
  // An empty message means that just the status is compared.
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // In both repeated-member cases either value would give another result if it were read: 10 and
  // 20 are both in range, "dance" alone is unsupported and "liked" alone gives 200. The general
  // sentence therefore shows that the repetition itself is refused. A page value must be whole,
  // which rules out 2.5.
  const Case cases[] = {
      {R"({"action":"play","value":1})", 400, "This action does not accept a value."},
      {R"({"action":"play","extra":1})", 400, "Invalid control request."},
      {R"({"action":"volume","value":100.5})", 400, "Value is out of range."},
      {R"({"action":"shuffle","value":true})", 400, "Invalid control request."},
      // A repeated member is refused, not read as its last value.
      {R"({"action":"volume","value":10,"value":20})", 400, "Invalid control request."},
      {R"({"action":"dance","action":"liked"})", 400, "Invalid control request."},
      {R"({"action":"liked","value":2.5})", 400, "Invalid library page."},
      {R"({"action":"liked","value":100001})", 400, "Invalid library page."},
      {R"({"action":"dance"})", 400, "Unsupported control action."},
      {R"({"action":"liked"})", 200, ""},
  };
  for (const Case& c : cases) {
    auto [status, body] = raw(page.port, post_control(page, c.body, page.token));
    EXPECT_EQ(status, c.status) << c.body << body;
    if (!c.message.empty()) { EXPECT_NE(body.find(c.message), std::string::npos) << c.body << body; }
  }
  // Origin, token and body are valid here, so the 415 comes from the uppercase content type: it is
  // compared with its case.
  std::string wrong_type = head(page, "POST", "/api/spotify/control",
                                "Origin: http://127.0.0.1:" + std::to_string(page.port) +
                                    "\r\nContent-Type: APPLICATION/JSON\r\nx-qoz-token: " + page.token + "\r\n",
                                R"({"action":"play"})");
  EXPECT_EQ(raw(page.port, wrong_type).first, 415);
}

TEST(MusicTools, LibraryAdmissionAndRevocationDuringACall) {
  Running running;
  // Long enough that the five requests below overlap; with no delay the first could finish before
  // the last arrives and none would find the library busy.
  running.provider->library_delay = 800ms;
  Page page = open_page(running);
  std::vector<std::future<std::pair<int, std::string>>> calls;
  for (int i = 0; i < 5; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      return raw(page.port, post_control(page, R"({"action":"recent"})", page.token));
    }));
  int busy = 0;
  for (auto& call : calls) {
    auto [status, body] = call.get();
    if (status == 503) {
      ++busy;
      EXPECT_NE(body.find("Spotify library is busy"), std::string::npos);
    }
  }
  // Of five overlapping library calls, four are taken and one is turned away at once with 503.
  EXPECT_EQ(busy, 1);

  // Set after the library calls have been collected, so no call is reading the delay now.
  running.provider->control_delay = 1s;
  auto next = std::async(std::launch::async,
                         [&] { return raw(page.port, post_control(page, R"({"action":"next"})", page.token)); });
  // The fake records a call before it waits, so this returns while "next" still has most of its
  // second to go. Revoking earlier could stop the request before it reached the provider, which is
  // another case.
  ASSERT_TRUE(testing::wait_for([&] {
    std::lock_guard lock(running.provider->mutex);
    return !running.provider->calls.empty() && running.provider->calls.back() == "next";
  }));
  // Ends the view under the running call.
  running.request(display::ViewId{page.view_id});
  auto [status, body] = next.get();
  EXPECT_EQ(status, 403);
  // "next" had already reached the provider when the grant was withdrawn, so the refusal must also
  // tell the page that the change may have happened.
  EXPECT_NE(body.find("\"mutationMayHaveApplied\":true"), std::string::npos) << body;
}

// Debian's headless Chromium driven over its DevTools pipe by a small Python driver (as root
// it runs the browser as nobody, sandbox on).
TEST(MusicToolsPage, InHeadlessChromium) {
  struct stat info {};
  if (::stat("/usr/bin/chromium", &info) != 0) GTEST_SKIP() << "needs Debian's chromium";
  // As root the driver runs the browser as nobody, whose connections the page server must take.
  Running running(::geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt);
  // These delays keep a control call open long enough for the driver's further clicks to arrive
  // during it, which the checks on ordering and on calls in flight need.
  running.provider->kind_delay["next"] = 600ms;
  running.provider->kind_delay["play"] = 300ms;
  running.provider->kind_delay["pause"] = 300ms;
  // Differs from the fake's default in scheme and host, so the page has to refuse the link and
  // show the notice checked below.
  running.provider->video_url = "http://www.youtube.com/embed/abc";
  Page page = open_page(running);
  // The address without its token. The driver gets both forms.
  std::string base = page.url.substr(0, page.url.find('#'));
  auto run = testing::run_program(
      "python3", {.args = {std::string(HALVO_SOURCE_DIR) + "/platform/display/music_tools_page/tests/page_driver.py",
                           page.url, base},
                  .deadline = 120s});
  auto seen = json::parse(run.out);
  ASSERT_TRUE(seen.has_value() && seen->is_object()) << run.out << run.err;
  // The driver reports what it saw as one JSON object; an "error" member means that its run broke
  // off, so the values after it would not be meaningful.
  ASSERT_EQ(seen->find("error"), nullptr) << run.out;
  auto text = [&](const char* key) { return seen->find(key)->as_string(); };
  // The page removes the token from the visible address once it has loaded.
  EXPECT_EQ(text("hashAfterLoad"), "");
  EXPECT_EQ(text("title"), "Song");
  EXPECT_EQ(text("subtitle"), "Band \u2014 Record");
  EXPECT_EQ(text("volumeText"), "40");
  ASSERT_EQ(seen->find("controlPosts")->as_array().size(), 1u) << run.out;
  EXPECT_EQ(seen->find("controlPosts")->as_array()[0].as_string(), R"({"action":"play"})");
  // Three toggles from playing: at most one in flight, and the last wish (paused) is sent last.
  const auto& toggles = seen->find("toggleActions")->as_array();
  ASSERT_FALSE(toggles.empty()) << run.out;
  // How many toggles are sent depends on timing, since wishes made during a call may be merged.
  // The checks hold for any such merge: one to three calls, the last of them "pause".
  EXPECT_LE(toggles.size(), 3u) << run.out;
  EXPECT_EQ(toggles.back().as_string(), "pause") << run.out;
  EXPECT_EQ(seen->find("toggleMostInFlight")->as_unsigned(), 1u) << run.out;
  // "next", then the latest volume once.
  const auto& sequence = seen->find("nextThenVolume")->as_array();
  ASSERT_EQ(sequence.size(), 2u) << run.out;
  EXPECT_EQ(sequence[0].find("action")->as_string(), "next");
  EXPECT_EQ(sequence[1].find("action")->as_string(), "volume");
  // Volume changes made while "next" was running are merged into the latest, 35.
  EXPECT_EQ(sequence[1].find("value")->as_unsigned(), 35u);
  EXPECT_EQ(text("videoNotice"), "The live performance link was invalid.");
  auto actions = [&](const char* key) {
    std::vector<std::string> out;
    for (const auto& action : seen->find(key)->as_array()) out.push_back(action.as_string());
    return out;
  };
  EXPECT_EQ(actions("coverDoubleClick"), std::vector<std::string>{"like"}) << run.out;
  EXPECT_EQ(actions("coverClick"), std::vector<std::string>{"previous"}) << run.out;
  // The fake offers 60 liked tracks and the draft stops at 50. The comparison covers ten
  // characters, up to the start of the word after the count.
  EXPECT_EQ(text("draftStatus").substr(0, 10), "50 / 50 so") << run.out;
  // With the draft full, no add button may stay enabled.
  EXPECT_EQ(seen->find("enabledAdds")->as_unsigned(), 0u);
  EXPECT_EQ(seen->find("background")->as_unsigned(), 1u);
  EXPECT_EQ(text("appleNotice"), "Apple Music requires the native Halvo app.");
  EXPECT_EQ(text("applePressed"), "true");
  EXPECT_EQ(text("endedNotice"), "This view has ended.");
  // Once the view has ended the page must stop asking the server, not go on collecting refusals.
  EXPECT_EQ(seen->find("endedApiRequests")->as_unsigned(), 0u);
  std::lock_guard lock(running.provider->mutex);
  // Counts on the provider's side as well, so a second volume call that the driver missed would
  // still show.
  EXPECT_EQ(std::count(running.provider->calls.begin(), running.provider->calls.end(), "volume"), 1);
}

// The sweep sees a client leave through the duplicate; a connection that cannot be duplicated is
// refused with its own sentence, not as a full registry.
TEST(MusicTools, AnApiConnectionIsWatchedThroughANonBlockingDuplicate) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd server(pair[0]), client(pair[1]);
  auto watch = watch_connection(server.get());
  ASSERT_TRUE(watch) << watch.error().message;
  // A descriptor of its own, so closing one leaves the other usable.
  EXPECT_NE(watch->get(), server.get());
  EXPECT_TRUE(::fcntl(watch->get(), F_GETFL) & O_NONBLOCK);
  // Close-on-exec belongs to the single descriptor and is not carried over by a plain dup, so it
  // is checked on the duplicate itself.
  EXPECT_TRUE(::fcntl(watch->get(), F_GETFD) & FD_CLOEXEC);
  char byte;
  // The client is open but silent: the peek fails at once instead of waiting. On a blocking
  // descriptor the test would hang here.
  EXPECT_LT(::recv(watch->get(), &byte, 1, MSG_PEEK), 0);
  client.reset();
  EXPECT_EQ(::recv(watch->get(), &byte, 1, MSG_PEEK), 0);  // the client's end is seen on the duplicate

  auto refused = watch_connection(-1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "HTTP connection cancellation custody is unavailable.");
}

TEST(MusicTools, FailureMessagesAreFiltered) {
  // Tab, carriage return and U+0085 are dropped, while the line feed and U+00A0 stay. The literal
  // is split before "e" because "\x85e" would be read as one longer hex escape.
  EXPECT_EQ(MusicFailure::make("a\tb\rc\nd\xc2\x85" "e\xc2\xa0", false).message, "abc\nde\xc2\xa0");
  // The message is cut at 4096 bytes, not refused.
  EXPECT_EQ(MusicFailure::make(std::string(5000, 'x'), false).message.size(), 4096u);
}

}  // namespace music_tools_test
}  // namespace
}  // namespace halvo::music_tools
