// The owned clipboard copy on the real X clipboard of a private Xvfb, read and replaced from
// outside with xclip: a confirmed copy is what other programs paste, it is emptied once its
// 30 seconds have passed, and text another program put there meanwhile survives the expiry.
#include "ui/account_libraries/owned_clipboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "foundation/child_process.h"

#include "glaze/platform/linux/x11_input/clipboard.h"
#include "glaze/platform/linux/x11_input/tests/x_server.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"

namespace halvo::ui::account_libraries {
namespace {

using namespace std::chrono_literals;

std::string pasted() {
  return halvo::testing::run_program("/usr/bin/xclip", {.args = {"-o", "-selection", "clipboard"}}).out;
}

struct OwnedClipboardX11 : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(server.running());
    auto clipboard = glaze::x11_input::X11Clipboard::create();
    ASSERT_TRUE(clipboard) << clipboard.error().display();
    operations.emplace(std::move(*clipboard));
    port = ClipboardPort{[this](glaze::ClipboardItem item) { operations->write_to_clipboard(std::move(item)); },
                         [this] { return operations->read_from_clipboard(); }};
  }
  glaze::x11_input::XServer server;
  std::optional<glaze::x11_input::X11ClipboardOperations> operations;
  ClipboardPort port;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

TEST_F(OwnedClipboardX11, AConfirmedCopyIsPastedElsewhereAndEmptiedAfterThirtySeconds) {
  OwnedClipboard owned;
  ASSERT_EQ(owned.copy(port, "correct horse", start), std::nullopt);
  EXPECT_EQ(pasted(), "correct horse");
  owned.expire(port, start + 29s);
  EXPECT_EQ(pasted(), "correct horse");
  owned.expire(port, start + 30s);
  EXPECT_FALSE(owned.owned());
  EXPECT_EQ(pasted(), "");
}

TEST_F(OwnedClipboardX11, TextAnotherProgramPutThereSurvivesTheExpiry) {
  OwnedClipboard owned;
  ASSERT_EQ(owned.copy(port, "correct horse", start), std::nullopt);
  // Another program takes the clipboard and serves its text until it is stopped.
  halvo::ChildSpec command;
  command.program = "xclip";
  command.args = {"-quiet", "-i", "-selection", "clipboard"};
  command.stdin_spec = halvo::StdioPipe{};
  command.stdout_spec = halvo::StdioNull{};
  command.stderr_spec = halvo::StdioNull{};
  auto theirs = halvo::spawn_child(command);
  ASSERT_TRUE(theirs) << theirs.error().message;
  const std::string text = "their text";
  ASSERT_EQ(::write(theirs->stdin_fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  theirs->stdin_fd.reset();
  const bool taken = halvo::testing::wait_for([] { return pasted() == "their text"; }, 10s);
  owned.expire(port, start + 31s);
  const bool owned_after = owned.owned();
  const std::string after = pasted();
  ::kill(theirs->pid, SIGTERM);
  (void)halvo::wait_child(theirs->pid, std::chrono::seconds(10));
  ASSERT_TRUE(taken);
  EXPECT_FALSE(owned_after);
  EXPECT_EQ(after, "their text");
}

}  // namespace
}  // namespace halvo::ui::account_libraries
