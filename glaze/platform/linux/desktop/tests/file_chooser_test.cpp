/*
 * Exercises the portal's file chooser from the request's arguments to the paths made from its
 * answer. Most cases start a private session bus, script the portal's response, drive one prompt
 * to its end on the calling thread, then compare the result and the logged call. The outcome has
 * layers that the tests keep apart: an error when no prompt could be shown, none when the user
 * made no choice, and otherwise the paths. The last two tests use the executor-based prompts
 * instead, where the test must run the dispatcher's main-thread work itself.
 */
#include "glaze/platform/linux/desktop/file_chooser.h"

#include <gtest/gtest.h>

#include <atomic>

#include "glaze/app/executor.h"
#include "glaze/platform/linux/desktop/tests/desktop_fixture.h"
#include "glaze/platform/path_prompt_closure.h"
#include "testing/glaze/threaded_dispatcher.h"
#include "testing/wait_for.h"

namespace glaze::desktop {
namespace {
namespace file_chooser_test {

using halvo::testing::SessionBus;
using testing::PortalStandIn;
using Paths = std::vector<std::filesystem::path>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Blocks the calling thread until the future ends. After 60 seconds drive records a test failure
// and hands back a default value, so a portal that never answers cannot hang the run.
auto prompt_for_paths_now(const PathPromptOptions& options, const std::string& parent) {
  return testing::drive(ask_for_paths(options, parent));
}
auto prompt_for_new_path_now(const std::filesystem::path& directory, const std::optional<std::string>& name,
                             const std::string& parent) {
  return testing::drive(ask_for_new_path(directory, name, parent));
}

TEST(DesktopFileChooser, FolderPromptSendsItsOptionsAndKeepsOnlyLocalFiles) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  PortalStandIn portal(bus, R"({"interfaces": ["FileChooser"], "responses": {"OpenFile": {"code": 0,
      "uris": ["file:///tmp/a%20b", "https://example.org/remote", "file://localhost/srv/c", "file://host/d"]}}})");
  ASSERT_TRUE(portal.started());
  PathPromptOptions options;
  options.directories = true;
  options.multiple = true;
  // The window id is written as bare lower-case hex, so 0x1a2b becomes x11:1a2b in the request.
  auto answer = prompt_for_paths_now(options, x11_parent_identifier(0x1a2b));
  ASSERT_TRUE(answer.has_value()) << answer.error().describe();
  ASSERT_TRUE(answer->has_value());
  // Four URIs give two paths: %20 is decoded to a space, the https URI is dropped, localhost
  // counts as this machine, and the URI naming another host is dropped. The order of the answer is
  // kept.
  EXPECT_EQ(**answer, (Paths{"/tmp/a b", "/srv/c"}));
  auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(contains(calls[0], R"("args": ["x11:1a2b", "Open Folder", {)")) << calls[0];
  for (const char* option : {R"("modal": true)", R"("multiple": true)", R"("directory": true)"})
    EXPECT_TRUE(contains(calls[0], option)) << option << " in " << calls[0];
  // No prompt text was set, so the option is left out of the request rather than sent empty.
  EXPECT_FALSE(contains(calls[0], "accept_label")) << calls[0];
}

TEST(DesktopFileChooser, FilePromptWithLabelAndNoParent) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  PortalStandIn portal(bus, R"({"interfaces": ["FileChooser"], "responses": {"OpenFile": {"code": 0, "uris": []}}})");
  ASSERT_TRUE(portal.started());
  PathPromptOptions options;
  options.prompt = "Attach";
  auto answer = prompt_for_paths_now(options, "");
  ASSERT_TRUE(answer.has_value()) << answer.error().describe();
  ASSERT_TRUE(answer->has_value());
  // A confirmed dialog with no URIs is a choice of nothing: the optional is engaged and the list
  // in it is empty. A save prompt treats the same answer as none, because it has to yield exactly
  // one path.
  EXPECT_TRUE((*answer)->empty());
  auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(contains(calls[0], R"("args": ["", "Open File", {)")) << calls[0];
  EXPECT_TRUE(contains(calls[0], R"("accept_label": "Attach")")) << calls[0];
  EXPECT_TRUE(contains(calls[0], R"("multiple": false)")) << calls[0];
}

TEST(DesktopFileChooser, CancelledOrEmptyAnswersAreNone) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  // OpenFile carries a URI along with its cancel code, which shows that the code decides and the
  // URIs are then ignored. SaveFile is confirmed but names no file.
  PortalStandIn portal(bus, R"({"interfaces": ["FileChooser"], "responses": {
      "OpenFile": {"code": 1, "uris": ["file:///x"]}, "SaveFile": {"code": 0, "uris": []}}})");
  ASSERT_TRUE(portal.started());
  auto opened = prompt_for_paths_now({}, "");
  ASSERT_TRUE(opened.has_value()) << opened.error().describe();
  EXPECT_FALSE(opened->has_value());
  auto saved = prompt_for_new_path_now("/home/user/notes", std::nullopt, "");
  ASSERT_TRUE(saved.has_value()) << saved.error().describe();
  EXPECT_FALSE(saved->has_value());
}

// A dialog the portal ended some other way is no choice, as a cancel is: none, not a failure.
TEST(DesktopFileChooser, ADialogEndedOtherwiseIsNoChoice) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  // Both answers carry a usable URI, so a result of none can only come from code 2.
  PortalStandIn portal(bus, R"({"interfaces": ["FileChooser"], "responses": {
      "OpenFile": {"code": 2, "uris": ["file:///x"]}, "SaveFile": {"code": 2, "uris": ["file:///y"]}}})");
  ASSERT_TRUE(portal.started());
  auto opened = prompt_for_paths_now({}, "");
  ASSERT_TRUE(opened.has_value()) << opened.error().describe();
  EXPECT_FALSE(opened->has_value());
  auto saved = prompt_for_new_path_now("/home/user/notes", std::nullopt, "");
  ASSERT_TRUE(saved.has_value()) << saved.error().describe();
  EXPECT_FALSE(saved->has_value());
  // A prompt that could not be shown is no closure.
  EXPECT_FALSE(is_path_prompt_closure(halvo::Error(kMissingPortalMessage)));
}

TEST(DesktopFileChooser, SavePromptSendsFolderBytesAndName) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  PortalStandIn portal(bus, R"({"interfaces": ["FileChooser"], "responses": {
      "SaveFile": {"code": 0, "uris": ["file:///home/user/notes/b.md", "file:///other"]}}})");
  ASSERT_TRUE(portal.started());
  auto saved = prompt_for_new_path_now("/ab", std::string("b.md"), "x11:5");
  ASSERT_TRUE(saved.has_value()) << saved.error().describe();
  // Two URIs came back, and a save prompt takes the first.
  EXPECT_EQ(*saved, std::optional<std::filesystem::path>("/home/user/notes/b.md"));
  auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(contains(calls[0], R"("args": ["x11:5", "Save File", {)")) << calls[0];
  // The folder goes out as an array of bytes, not as a string: /ab is 47, 97, 98, followed by a
  // closing 0.
  EXPECT_TRUE(contains(calls[0], R"("current_folder": [47, 97, 98, 0])")) << calls[0];
  EXPECT_TRUE(contains(calls[0], R"("current_name": "b.md")")) << calls[0];
}

TEST(DesktopFileChooser, MissingImplementationHasItsOwnMessage) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  // No portal on the bus at all, then a portal without the FileChooser interface.
  auto absent = prompt_for_paths_now({}, "");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message, kMissingPortalMessage);
  // The portal is started only now because the prompt above needs a bus on which nobody owns the
  // portal's name. This one owns the name but lacks the interface, and both cases must end in the
  // same message.
  PortalStandIn portal(bus, R"({"interfaces": ["Settings"]})");
  ASSERT_TRUE(portal.started());
  auto without = prompt_for_new_path_now("/tmp", std::nullopt, "");
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().message, kMissingPortalMessage);
}

TEST(DesktopFileChooser, NoSessionBusIsAnotherError) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  // The address names a socket that does not exist, so the connection itself fails. The result is
  // kept and checked only after the variable is unset, so a failed assertion cannot leave the bad
  // address behind for later tests.
  auto answer = prompt_for_paths_now({}, "");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().message, kMissingPortalMessage);
}

TEST(DesktopFileChooser, LocalPathsOfUris) {
  struct Case {
    const char* uri;
    std::optional<std::filesystem::path> path;
  };
  // Beyond the host and scheme rules, two escapes matter: an encoded NUL makes the whole URI
  // unusable, since a path cannot contain one, while the cut-off escape in p%2 is kept as literal
  // text.
  const Case cases[] = {
      {"file:///a/b%20c", "/a/b c"}, {"file://localhost/x", "/x"}, {"file://server/x", std::nullopt},
      {"https://a/b", std::nullopt}, {"file:///bad%00nul", std::nullopt}, {"file:///p%2", "/p%2"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_path_of_uri(c.uri), c.path) << c.uri;
}

// The prompt runs on the foreground executor and waits for the portal without a worker: with
// every worker busy until the answer is in, the answer still comes.
TEST(DesktopFileChooser, APromptNeedsNoWorker) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  PortalStandIn portal(bus, R"({"interfaces": ["FileChooser"], "responses": {"OpenFile": {"code": 0, "uris": ["file:///t"]},
      "SaveFile": {"code": 0, "uris": ["file:///s"]}}})");
  ASSERT_TRUE(portal.started());
  // A single worker, so that one blocked job is enough to occupy them all.
  auto dispatcher = std::make_shared<glaze::testing::ThreadedDispatcher>(1);
  BackgroundExecutor background(dispatcher);
  ForegroundExecutor foreground(dispatcher);
  std::atomic<bool> release{false};
  std::atomic<bool> busy{false};
  background
      .spawn([&] {
        busy = true;
        halvo::testing::wait_for([&] { return release.load(); }, std::chrono::seconds(60));
      })
      .detach();
  // Without this wait the prompts could run while the worker was still free, and the test would
  // prove nothing.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return busy.load(); }));
  auto opened = testing::finish_on_main(*dispatcher, foreground, prompt_for_paths(foreground, {}, known_parent("")));
  auto saved = testing::finish_on_main(*dispatcher, foreground, prompt_for_new_path(foreground, "/tmp", std::nullopt, known_parent("")));
  // The job reads release by reference, so it is let go before any assertion below can return from
  // the test.
  release = true;
  dispatcher->shut_down();
  // Three layers are opened in turn: the outer optional is empty on a timeout, the result inside
  // holds an error if the prompt failed, and the innermost optional is empty when nothing was
  // chosen.
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->has_value()) << opened->error().describe();
  EXPECT_EQ(**opened, std::optional<Paths>(Paths{"/t"}));
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(saved->has_value()) << saved->error().describe();
  EXPECT_EQ(**saved, std::optional<std::filesystem::path>("/s"));
}

// A caller that stops waiting leaves the dialog to the user: the request still goes out.
TEST(DesktopFileChooser, ADroppedReplyStillLeavesTheRequestOpen) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  PortalStandIn portal(bus, R"({"interfaces": ["FileChooser"], "responses": {"OpenFile": {"code": 1}}})");
  ASSERT_TRUE(portal.started());
  auto dispatcher = std::make_shared<glaze::testing::ThreadedDispatcher>(1);
  ForegroundExecutor foreground(dispatcher);
  { auto dropped = prompt_for_paths(foreground, {}, known_parent("")); }
  // The reply was dropped before any main-thread work had run, so the request can only go out
  // during these short turns of the main thread. The log is read again after each one.
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    dispatcher->run_main(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    return portal.calls().size() == 1;
  }));
  dispatcher->shut_down();
}

}  // namespace file_chooser_test
}  // namespace
}  // namespace glaze::desktop
