// The connection view in a headless application, its attempt against the sign-in stand-ins.

#include "ui/music_connection/music_connection.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/spotify/tests/sign_in_stand_ins.h"
#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"

namespace halvo::ui::music_connection {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::vector<bool> done;
  glaze::Subscription subscription;
};

// Each test calls open first; the helpers dereference the cell, view and recorder that it creates.
// Every helper takes its own borrow of the application and gives it up on return, so none is held
// while wait_done runs the queue.
class MusicConnectionView : public ::testing::Test {
 protected:
  void open(std::string_view configuration = kClientConfiguration) {
    platform = std::make_shared<glaze::testing::TestPlatform>();
    cell = glaze::App::create(platform);
    auto borrow = cell->borrow_mut();
    view = new_music_connection(borrow.app(), dir.path(), nullptr, true, stand_ins.settings, configuration);
    // The recorder subscribes before a test can act, so no event is missed. The callback writes to
    // the Recorder it is passed, not to the local r, which is gone by then.
    recorder = borrow.app().new_entity<Recorder>([&](glaze::Context<Recorder>& cx) {
      Recorder r;
      r.subscription = cx.subscribe<ConnectionDone>(*view, [](Recorder& r, auto, const ConnectionDone& done, auto&) {
        r.done.push_back(done.connected);
      });
      return r;
    });
  }
  void TearDown() override {
    // Entity handles go before the application cell that they belong to.
    recorder.reset();
    view.reset();
    cell.reset();
  }
  std::optional<std::string> act(std::string_view action) {
    auto borrow = cell->borrow_mut();
    return view->update(borrow.app(), [&](MusicConnection& v, glaze::Context<MusicConnection>& cx) {
      return perform_action(v, action, cx);
    });
  }
  std::optional<std::string> status() {
    auto borrow = cell->borrow_mut();
    return view->update(borrow.app(), [](MusicConnection& v, glaze::Context<MusicConnection>&) { return v.status; });
  }
  std::vector<bool> done() {
    auto borrow = cell->borrow_mut();
    return recorder->update(borrow.app(), [](Recorder& r, glaze::Context<Recorder>&) { return r.done; });
  }
  // Runs the application's queue until the view reports that it is done.
  bool wait_done(std::chrono::seconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The attempt ends on a background worker, so one run of the queue may come too early; the
      // loop retries every 2 ms. Events are checked before the deadline, so one that arrives in
      // the last round still counts.
      platform->dispatcher()->run_until_parked();
      if (!done().empty()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  halvo::testing::TempDir dir;
  // Built from dir's path, so it must stay declared after dir; members are initialised in
  // declaration order.
  spotify::testing::SignInStandIns stand_ins{dir.path()};
  std::shared_ptr<glaze::testing::TestPlatform> platform;
  std::shared_ptr<glaze::AppCell> cell;
  std::optional<glaze::Entity<MusicConnection>> view;
  std::optional<glaze::Entity<Recorder>> recorder;
};

TEST_F(MusicConnectionView, ConnectsAndReportsDone) {
  open();
  spotify::testing::SignInStandIns::browser_mode("code");
  EXPECT_EQ(act("music.connection.connect"), std::nullopt);
  EXPECT_EQ(status(), "Complete the connection in your browser.");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(done(), std::vector<bool>{true});
  EXPECT_EQ(status(), "Spotify connected.");
}

TEST_F(MusicConnectionView, BackDuringTheBrowserStepCancelsAndCloses) {
  open();
  spotify::testing::SignInStandIns::browser_mode("foreground");
  act("music.connection.connect");
  // Gives the attempt time to get under way, so that Back meets a running one.
  std::this_thread::sleep_for(300ms);
  act("music.connection.back");
  EXPECT_EQ(status(), "Cancelling Spotify connection…");
  ASSERT_TRUE(wait_done(10s));
  EXPECT_EQ(done(), std::vector<bool>{false});
  // The cancelled branch of finish_connection leaves the status alone, so the sentence set by Back
  // is still there after the event.
  EXPECT_EQ(status(), "Cancelling Spotify connection…");
}

TEST_F(MusicConnectionView, RefusalsWithoutAnAttempt) {
  // A configuration without a clientID leaves the identifier empty, so connect stops before any
  // worker is spawned.
  open("{}");
  EXPECT_EQ(act("music.connection.other"), "This connection action is unavailable.");
  act("music.connection.connect");
  EXPECT_EQ(status(), "Spotify connection is unavailable in this build.");
  act("music.connection.back");
  platform->dispatcher()->run_until_parked();
  // A single entry shows that neither the unknown action nor the refused connect emitted an event;
  // only Back did. As no attempt ran, one pass of the queue was enough.
  EXPECT_EQ(done(), std::vector<bool>{false});
  EXPECT_EQ(client_identifier_of(kClientConfiguration), "7d0c58e1b94f2a36c18e07b5d93a64f2");
  // Pins the exact text, line breaks included: 16 characters up to the identifier's opening quote,
  // 34 for the quoted identifier and 3 for the ending.
  EXPECT_EQ(kClientConfiguration.size(), 53u);
}

}  // namespace
}  // namespace halvo::ui::music_connection
