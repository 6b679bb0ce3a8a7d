// The harness's daemon connection against a stand-in daemon on a real private Unix socket: a
// reply that comes after its request timed out is skipped, and the connection keeps serving the
// chat's later requests.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/unique_fd.h"
#include "jux/chat/terminal.h"
#include "testing/temp_dir.h"

namespace jux::chat {
namespace {
namespace tolv_link_test {

// Reads one line from `fd` (blocking); empty at the stream's end.
std::string read_request(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

void write_text(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

TEST(TolvLink, AReplyThatTimedOutIsSkippedAndTheConnectionGoesOn) {
  halvo::testing::TempDir temp;
  const std::string dir = temp / "run";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string path = dir + "/tolv.sock";
  halvo::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);

  // The daemon answers the first request only once the second has come, and then both in order.
  std::string first, second;
  std::thread daemon([&] {
    halvo::UniqueFd peer(::accept(listener.get(), nullptr, nullptr));
    first = read_request(peer.get());
    second = read_request(peer.get());
    write_text(peer.get(), R"({"data":{"n":1},"id":"chat-1","ok":true,"v":1})" "\n"
                           R"({"data":{"n":2},"id":"chat-2","ok":true,"v":1})" "\n");
    (void)read_request(peer.get());
  });

  auto link = TolvLink::runner_connect(path);
  ASSERT_TRUE(link) << link.error().message;
  auto late = (*link)->runner_request("session.list", halvo::json::Value::object({}));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "TOLV reply timed out");
  EXPECT_FALSE((*link)->broken());
  auto next = (*link)->runner_request("session.get", halvo::json::Value::object({}));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->find("n")->as_unsigned(), 2u);
  link->reset();
  daemon.join();
  EXPECT_NE(first.find(R"("id":"chat-1")"), std::string::npos) << first;
  EXPECT_NE(second.find(R"("op":"session.get")"), std::string::npos) << second;
}

}  // namespace tolv_link_test
}  // namespace
}  // namespace jux::chat
