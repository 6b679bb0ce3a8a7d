/*
 * Runs BrowseRequests against a real control socket in this process, with a scripted workspace in
 * place of the window. Client calls block for their reply on threads of their own, while the test
 * thread receives each request, handles it and delivers folder results by hand. The replies
 * checked are therefore what a client sees after the trip through the socket.
 */
#include "ui/shell_tasks/browse_requests.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/launcher_control/client.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::shell_tasks {
namespace {
namespace browse_requests_test {

namespace lc = launcher_control;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The defaults pass each check, so a case sets just the flags it needs. open_folder records the
// call and never finishes it, which leaves the test to choose when, and in what order, results
// arrive.
struct ScriptedWorkspace : BrowseWorkspace {
  bool is_closing = false, modal = false, filesystem = true, unsaved = false;
  int scope_switches = 0;
  std::vector<std::pair<std::uint64_t, std::string>> opens;
  bool closing() override { return is_closing; }
  bool modal_open() override { return modal; }
  bool filesystem_enabled() override { return filesystem; }
  bool document_unsaved() override { return unsaved; }
  void show_folder_browsing() override { ++scope_switches; }
  void open_folder(std::uint64_t sequence, const std::string& directory) override {
    opens.emplace_back(sequence, directory);
  }
};

// The control socket of this process with the workspace's receiving end.
struct Socket {
  std::unique_ptr<lc::Endpoint> endpoint;
  lc::BrowseQueue::Receiver receiver;
  Socket() {
    // The clients below pass the same process id, which is how they reach this endpoint.
    auto started = lc::Endpoint::start(::getpid());
    EXPECT_TRUE(started) << started.error().message;
    endpoint = std::move(*started);
    receiver = std::move(*endpoint->take_receiver());
  }
  lc::FilesBrowseRequest next() {
    // A receive may time out empty, so the wait starts again until a request is there.
    for (;;)
      if (auto request = receiver.receive(5s)) return std::move(*request);
  }
};

using Reply = std::expected<lc::BrowseSuccess, lc::ControlFailure>;

TEST(BrowseRequests, TwoQuickRequestsOnTheSocketAnswerSupersededThenOpened) {
  Socket socket;
  testing::TempDir dir;
  fs::create_directory(dir / "first");
  fs::create_directory(dir / "second");
  ScriptedWorkspace workspace;
  BrowseRequests browse(workspace);

  Reply first, second;
  std::thread a([&] { first = lc::browse_retained_gui(::getpid(), dir / "first"); });
  // Handled before the second client starts, which fixes the order: this request gets sequence 1
  // and the next gets 2.
  browse.handle(socket.next());
  ASSERT_TRUE(browse.pending());
  std::thread b([&] { second = lc::browse_retained_gui(::getpid(), dir / "second"); });
  browse.handle(socket.next());
  // The first client can return before any folder result is delivered, because handling the second
  // request completes it as superseded.
  a.join();
  ASSERT_EQ(workspace.opens.size(), 2u);
  // Carries sequence 1 while the slot holds 2, so the second request must stay pending for the
  // next call.
  browse.folder_open_finished(workspace.opens[0].first, workspace.opens[0].second);  // late: ignored
  browse.folder_open_finished(workspace.opens[1].first, workspace.opens[1].second);
  b.join();

  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), (lc::ControlFailure{lc::FailureCode::open_failed, std::string(kFolderOpenSuperseded), false}));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->directory, fs::canonical(dir / "second").string());
  // Both requests passed the checks, so the superseded one switched the scope too.
  EXPECT_EQ(workspace.scope_switches, 2);
  EXPECT_FALSE(browse.pending());
}

TEST(BrowseRequests, RefusalsInOrderLeaveTheWorkspaceUnchanged) {
  Socket socket;
  testing::TempDir dir;
  struct Case {
    std::function<void(ScriptedWorkspace&)> set;
    std::string_view sentence;
  };
  // Each case but the last also trips a later check, so the sentence that comes back proves the
  // order. The second case has a modal open, the filesystem off and an unsaved document, yet must
  // answer with the modal sentence.
  const std::vector<Case> cases = {
      {[](ScriptedWorkspace& w) { w.is_closing = w.modal = w.unsaved = true; }, kBrowseClosing},
      {[](ScriptedWorkspace& w) { w.modal = w.unsaved = true; w.filesystem = false; }, kBrowseModalOpen},
      {[](ScriptedWorkspace& w) { w.filesystem = false; w.unsaved = true; }, kBrowseFilesystemDisabled},
      {[](ScriptedWorkspace& w) { w.unsaved = true; }, kBrowseDocumentUnsaved},
  };
  for (const auto& c : cases) {
    ScriptedWorkspace workspace;
    c.set(workspace);
    BrowseRequests browse(workspace);
    Reply reply;
    std::thread client([&] { reply = lc::browse_retained_gui(::getpid(), dir.path()); });
    // The refusal is sent inside this call, so the client can be joined without a folder result.
    browse.handle(socket.next());
    client.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), (lc::ControlFailure{lc::FailureCode::open_failed, std::string(c.sentence), false}));
    EXPECT_EQ(workspace.scope_switches, 0);
    EXPECT_TRUE(workspace.opens.empty());
  }

  // A relative completion directory is a lost completion that may have applied.
  ScriptedWorkspace workspace;
  BrowseRequests browse(workspace);
  Reply reply;
  std::thread client([&] { reply = lc::browse_retained_gui(::getpid(), dir.path()); });
  browse.handle(socket.next());
  // Passed as the success alternative of FolderOpened, so it is the completion step that turns it
  // into a failure. at(0) throws if the request was refused and no open was recorded.
  browse.folder_open_finished(workspace.opens.at(0).first, std::string("relative/path"));
  client.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (lc::ControlFailure{lc::FailureCode::completion_lost,
                                               "Files returned an invalid completion directory", true}));
}

}  // namespace browse_requests_test
}  // namespace
}  // namespace halvo::shell_tasks
