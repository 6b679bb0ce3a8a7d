/*
 * Drives the extraction panel through its named actions against a scripted gateway and checks the
 * refusal texts, the panel's state and the requests that reached the server. An action returns its
 * refusal at once, while the work it starts runs when the test pumps the dispatcher, so outcomes
 * are checked after settling and the busy state before it. One test lets a separate process
 * reserve an operation and kills it, to show that a new run picks up its receipt. A last test
 * covers how the registry replaces its cancel signal on each binding.
 */
#include "ui/cubbo/cubbo_panel.h"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "platform/settings_account_cubbo/tests/cubbo_gateway_fixture.h"
#include "testing/glaze/window_fixture.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"
#include "ui/cubbo/extraction.h"

namespace halvo::ui::cubbo {
namespace {
namespace cubbo_panel_test {

using glaze::App;
using glaze::Context;
using testing::ChatServer;
using testing::operation_reply;
using testing::ScriptedResponse;
using testing::ServerRequest;

constexpr const char* kOperationId = "00000000-0000-4000-8000-0000000000aa";
// In the raw string the \n is a JSON escape, so the decoded Markdown has a real line break and is
// 13 bytes long: 7 for "# Hello", 1 for the break and 5 for "world". The save test relies on that
// count.
const std::string kCompleted =
    operation_reply(kOperationId, "completed", R"(,"result":{"title":"Hello","markdown":"# Hello\nworld"})");

// Members are destroyed in reverse order, so the panel handle goes before the gateway fixture it
// was created with.
struct CubboPanelTest : ::testing::Test, glaze::test::WindowTest {
  testing::CubboGatewayFixture fixture;
  glaze::Entity<CubboPanel> panel;
  std::vector<CubboPanelEvent> events;
  glaze::Entity<glaze::test::RootView> observer;
  std::optional<glaze::Subscription> subscription;

  // Signing in comes first, so the gateway has an account by the time the panel is created with
  // it.
  void SetUp() override {
    fixture.sign_in();
    panel = with([&](App& app) { return CubboPanel::create(app, fixture.gateway(), false, 1); });
  }
  // Gives the same answer to every POST and another to every other request, however often they
  // come. A later call sets new answers, which is how a test changes the gateway's behaviour
  // between two actions.
  void script(std::string post, std::string get) {
    fixture.script([post, get](const ServerRequest& request) {
      return ChatServer::json(200, request.method == "POST" ? post : get);
    });
  }
  // Prefixes the generation the panel has at the moment of the call, so the action is not refused
  // as stale merely because earlier actions advanced it. No window is passed. The result is the
  // refusal text, or none when the action was accepted.
  std::optional<std::string> act(std::string_view name) {
    return with([&](App& app) {
      return panel.update(app, [&](CubboPanel& p, Context<CubboPanel>& cx) {
        return p.handle_named_action(fmt::format("{}:{}", p.generation(), name), nullptr, cx);
      });
    });
  }
  // Sends the text exactly as given, for malformed and outdated prefixes.
  std::optional<std::string> act_raw(std::string text) {
    return with([&](App& app) {
      return panel.update(app, [&](CubboPanel& p, Context<CubboPanel>& cx) { return p.handle_named_action(text, nullptr, cx); });
    });
  }
  // The reference points into the entity, so it must not be kept past the panel's release.
  const CubboPanel& read() {
    return with([&](App& app) -> const CubboPanel& { return panel.read(app); });
  }
  // Sets the field's text directly, without opening a composition, so the next action is not
  // refused for that reason.
  void type(std::string text) {
    with([&](App& app) {
      panel.read(app).address().update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) { f.set_text(text, cx); });
    });
  }
  // Runs queued work until none is ready. Checks on the outcome of an extraction, restore or save
  // have to come after it.
  void settle() { platform->dispatcher()->run_until_parked(); }
};

TEST_F(CubboPanelTest, ActionTextChecks) {
  EXPECT_EQ(act_raw("extract"), "Invalid Cubbo action.");
  EXPECT_EQ(act("javascript"), std::nullopt);
  EXPECT_TRUE(read().javascript());
  // One accepted toggle took the generation from 0 to 1, which makes the "0:" prefix below
  // outdated.
  EXPECT_EQ(read().generation(), 1u);
  EXPECT_EQ(act_raw("0:javascript"), "The Cubbo view changed. Choose its current action.");
  // A prefix that is not a number gets the same refusal as an outdated one, while a text without a
  // colon is called invalid.
  EXPECT_EQ(act_raw("x:javascript"), "The Cubbo view changed. Choose its current action.");
  EXPECT_TRUE(read().javascript());
  // A stale action leaves the error line empty, unlike the unknown action below, whose refusal is
  // also stored as the panel's error.
  EXPECT_FALSE(read().error());
  EXPECT_EQ(act("wobble"), "This Cubbo action is unavailable.");
  EXPECT_EQ(read().error(), "This Cubbo action is unavailable.");
  EXPECT_EQ(act("copy"), "There is no completed result.");
  EXPECT_EQ(act("save"), "There is no completed Markdown result.");
  EXPECT_EQ(act("resume"), "No pending receipt to resume.");
  type("http://192.168.1.1/");
  EXPECT_EQ(act("extract"), "Enter a public HTTP or HTTPS address without credentials or a fragment.");
  // The private network address was refused locally: no operation request reached the gateway.
  EXPECT_TRUE(fixture.operation_requests().empty());
  // Restore is accepted first and looks for receipts in the background, so finding none appears as
  // an error after settling, not as a refusal.
  EXPECT_EQ(act("restore"), std::nullopt);
  settle();
  EXPECT_EQ(read().error(), "No extraction receipts for this account.");
  EXPECT_EQ(act("back"), std::nullopt);
  EXPECT_FALSE(read().shown());
  // Once the panel is closed, even the current generation is refused, with the text used for
  // outdated ones.
  EXPECT_EQ(act("javascript"), "The Cubbo view changed. Choose its current action.");
}

TEST_F(CubboPanelTest, ExtractCopySaveAndTheUnresolvedReceiptRule) {
  // The first poll is refused (a reply that breaks the envelope): the receipt stays unresolved.
  script(operation_reply(kOperationId, "reserved"), R"({"ok":false})");
  type("example.com/hello");
  EXPECT_EQ(act("extract"), std::nullopt);
  EXPECT_TRUE(read().busy());
  // While busy, other actions get the general refusal, but a second extract gets a message of its
  // own.
  EXPECT_EQ(act("javascript"), "This Cubbo action is unavailable.");
  EXPECT_EQ(act("extract"), "Wait for the current operation.");
  settle();
  EXPECT_FALSE(read().busy());
  ASSERT_TRUE(read().pending());
  EXPECT_TRUE(read().pending()->is_unresolved());
  EXPECT_TRUE(read().pending()->waiting_stopped);
  EXPECT_EQ(read().error(), halvo::cubbo::CubboError::invalid_operation().message());
  // The receipt is still unresolved, so starting another extraction is refused until it has been
  // resumed.
  EXPECT_EQ(act("extract"), "Resume the unresolved receipt before starting another extraction.");

  script(operation_reply(kOperationId, "reserved"), kCompleted);
  EXPECT_EQ(act("resume"), std::nullopt);
  settle();
  EXPECT_FALSE(read().error());
  ASSERT_TRUE(read().lines());
  EXPECT_EQ(*read().lines(), (std::vector<std::string>{"# Hello", "world"}));
  auto requests = fixture.operation_requests();
  // The count covers both runs. The receipt already held an operation, so resuming polled it and
  // did not submit again.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto& r) { return r.method == "POST"; }), 1);

  EXPECT_EQ(act("copy"), std::nullopt);
  EXPECT_EQ(read().status(), "Copied original Markdown.");
  EXPECT_EQ(platform->read_from_clipboard()->text(), "# Hello\nworld");

  std::string path = fixture.temp() / "hello.md";
  // Queues the answer for the next save prompt. It has to be in place before the save runs.
  platform->new_path_answers.push_back(std::optional<std::filesystem::path>(path));
  EXPECT_EQ(act("save"), std::nullopt);
  settle();
  ASSERT_EQ(platform->new_path_prompts.size(), 1u);
  // The proposed file name comes from the page title "Hello".
  EXPECT_EQ(platform->new_path_prompts[0].second, "hello.md");
  ASSERT_TRUE(read().status());
  EXPECT_TRUE(read().status()->starts_with("Saved 13 bytes to " + path + " · SHA-256 ")) << *read().status();
  // Saving onto the existing name fails and leaves it untouched.
  std::ofstream(path, std::ios::trunc) << "mine";
  platform->new_path_answers.push_back(std::optional<std::filesystem::path>(path));
  EXPECT_EQ(act("save"), std::nullopt);
  settle();
  EXPECT_EQ(read().error(), halvo::cubbo::kMarkdownSaveError);
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "mine");
  // A dismissed prompt changes nothing but ends the save.
  EXPECT_EQ(act("save"), std::nullopt);
  settle();
  EXPECT_FALSE(read().busy());

  type("example.com/next");
  EXPECT_EQ(act("extract"), std::nullopt);  // the receipt is resolved now
  // Sent before settling, while the panel is still busy. The status changes at once, and the
  // stopped error follows when the run ends.
  EXPECT_EQ(act("stop"), std::nullopt);
  EXPECT_EQ(read().status(), "Stopping local waiting; remote work is not cancelled.");
  settle();
  EXPECT_EQ(read().error(), halvo::cubbo::CubboError::stopped().message());
}

TEST_F(CubboPanelTest, ACompositionInProgressRefusesEveryAction) {
  open([](glaze::Window&, App&) { return glaze::into_any_element(glaze::EmptyElement{}); });
  update_window([&](glaze::Window& window, App& app) {
    panel.read(app).address().update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) {
      // Leaves the character marked as unfinished input, which is the state the panel has to
      // detect. The call needs a window, hence the empty one opened above.
      f.replace_and_mark_range(std::nullopt, "か", std::nullopt, window, cx);
    });
  });
  EXPECT_EQ(act("javascript"), "Finish text composition first.");
  EXPECT_EQ(act("extract"), "Finish text composition first.");
  EXPECT_FALSE(read().javascript());
  // The refusal is returned to the caller and not stored as the panel's error.
  EXPECT_FALSE(read().error());
}

TEST_F(CubboPanelTest, WhileBusyTheFocusMovesToTheStopButton) {
  open([](glaze::Window&, App&) { return glaze::into_any_element(glaze::EmptyElement{}); });
  script(operation_reply(kOperationId, "reserved"), kCompleted);
  type("example.com/hello");
  auto moved = update_window([&](glaze::Window& window, App& app) {
    return panel.update(app, [&](CubboPanel& p, Context<CubboPanel>& cx) {
      auto stop = p.control_focus(std::string(kStopElement), cx);
      // Passes a real window, unlike act(), because the focus can be moved only in a window.
      auto refused = p.handle_named_action(fmt::format("{}:extract", p.generation()), &window, cx);
      EXPECT_EQ(refused, std::nullopt);
      // Read inside the same update, so the focus must already have moved when the action returns.
      auto focused = window.focused(cx.app());
      return focused && focused->id() == stop.id();
    });
  });
  EXPECT_TRUE(moved);
  settle();
  EXPECT_FALSE(read().busy());
}

TEST_F(CubboPanelTest, DroppingThePanelStopsItsRun) {
  script(operation_reply(kOperationId, "reserved"), kCompleted);
  type("example.com/hello");
  EXPECT_EQ(act("extract"), std::nullopt);
  // Keeps its own hold on the signal, so it can still be examined after the panel is gone.
  auto stop = read().stop_signal();
  panel = {};
  with([](App& app) { app.update([](App&) {}); });  // the end of an update releases the entity
  settle();
  EXPECT_TRUE(stop->is_cancelled());
  // The run was cancelled before settle() let it go on, so nothing was submitted.
  EXPECT_TRUE(fixture.operation_requests().empty());
}

// A run dies by kill -9 after the gateway reserved its operation; a new panel (the restarted
// workspace) restores the receipt and resumes it: it polls, never submits a second time.
TEST_F(CubboPanelTest, AnExtractionSurvivesARestartAndCompletesOnResume) {
  // A reply that announces 50 bytes, sends none and keeps the connection open, so the client goes
  // on waiting for the body.
  ScriptedResponse stall = ChatServer::json(200, "");
  stall.chunked = false;
  stall.announced_length = 50;
  stall.ending = ScriptedResponse::Ending::stall;
  // The POST is answered and the poll hangs. A stalled reply therefore shows that the child has
  // its operation and has gone on to polling.
  fixture.script([stall](const ServerRequest& request) {
    return request.method == "POST" ? ChatServer::json(200, operation_reply(kOperationId, "reserved")) : stall;
  });
  ChildSpec launch;
  launch.program = testing::test_artifact("cubbo_extraction_child");
  launch.search_path = false;
  // In the order the child program reads them: gateway origin, credential store, receipts root,
  // page address. Sharing the receipts root is what lets this process find the child's receipt.
  launch.args = {fixture.origin(), fixture.temp() / "secrets", fixture.gateway()->receipts_root,
                 "https://example.com/hello"};
  launch.stdout_spec = StdioNull{};
  auto child = spawn_child(launch);
  ASSERT_TRUE(child);
  ASSERT_TRUE(testing::wait_for([&] { return fixture.server().stalled() > 0; }, std::chrono::seconds(20)));
  // SIGKILL cannot be caught, so the child gets no chance to tidy up or mark its receipt as
  // stopped.
  ASSERT_EQ(::kill(child->pid, SIGKILL), 0);
  int status = 0;
  ::waitpid(child->pid, &status, 0);

  script(operation_reply(kOperationId, "reserved"), kCompleted);
  EXPECT_EQ(act("restore"), std::nullopt);
  settle();
  ASSERT_TRUE(read().pending());
  ASSERT_TRUE(read().pending()->operation);
  // The reserved state comes from the child's file, as the panel has not contacted the gateway
  // about it yet.
  EXPECT_EQ(read().pending()->operation->state, halvo::cubbo::OperationState::reserved);
  EXPECT_EQ(act("resume"), std::nullopt);
  settle();
  EXPECT_FALSE(read().error());
  ASSERT_NE(read().pending()->completed_page(), nullptr);
  auto requests = fixture.operation_requests();
  // That one POST is the child's. A second would mean that the resumed run had submitted the page
  // again.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto& r) { return r.method == "POST"; }), 1);
}

}  // namespace cubbo_panel_test
}  // namespace
}  // namespace halvo::ui::cubbo

#include "ui/cubbo/cubbo_registry.h"

namespace halvo::ui::cubbo {
namespace {
namespace cubbo_panel_test {

TEST(CubboRegistryTest, EachBindingCancelsThePreviousBindingsWork) {
  CubboRegistry registry;
  registry.bind("/data/Cubbo", settings_account::SessionBinding{"https://gateway", "acct-1", 10});
  // Holds the first signal itself, since the registry replaces it at the next binding.
  auto first = registry.signal();
  EXPECT_FALSE(first->is_cancelled());
  // Binding without a session also counts as a new binding: the old signal is cancelled and a
  // fresh one takes its place, while the directory stays set.
  registry.bind("/data/Cubbo", std::nullopt);
  EXPECT_TRUE(first->is_cancelled());
  EXPECT_FALSE(registry.signal()->is_cancelled());
  EXPECT_FALSE(registry.binding());
  EXPECT_EQ(registry.directory(), "/data/Cubbo");
}

}  // namespace cubbo_panel_test
}  // namespace
}  // namespace halvo::ui::cubbo
