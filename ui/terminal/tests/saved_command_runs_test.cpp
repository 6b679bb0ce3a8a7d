// A saved command's review in a real window prompt on the test platform, its answers clicked,
// and its run a real process in a private home: Run starts it there detached and its outcome
// becomes the notice; Cancel starts nothing and frees the command for the next request.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "glaze/elements/div.h"
#include "glaze/prompts/fallback_prompt_renderer.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "ui/terminal/saved_command_runs.h"

namespace halvo::terminal {
namespace {
namespace saved_command_runs_test {

using namespace std::chrono_literals;

class SavedCommandRunsTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    open([](glaze::Window&, glaze::App&) { return glaze::into_any_element(glaze::div().size_full()); });
    native->simulate_frame_request();
    with([&](glaze::App& app) {
      glaze::window::prompts::install_fallback_prompt_renderer(app);
      SavedCommandRuns::Workspace side;
      side.eligible = [this](const CustomCommand& c) { return std::ranges::find(saved_, c) != saved_.end(); };
      side.set_notice = [this](std::string text) { notice_ = std::move(text); };
      side.window = [this]() -> std::optional<glaze::WindowId> { return handle.window_id; };
      runs_ = std::make_shared<SavedCommandRuns>(app, std::move(side));
    });
  }
  void TearDown() override { runs_.reset(); }

  // Runs the main thread's work, drawing each frame, until `done` holds (at most 20 s).
  template <typename F>
  bool pump_until(F done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      platform->dispatcher()->run_until_parked();
      native->simulate_frame_request();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool prompt_shown() {
    return update_window([](glaze::Window& w, glaze::App&) { return w.has_prompt(); });
  }
  // The answer rows of the prompt, by their borders, top to bottom.
  std::vector<glaze::Bounds<float>> answer_rows() {
    std::vector<glaze::Bounds<float>> rows;
    for (const auto& quad : update_window([](glaze::Window& w, glaze::App&) { return w.rendered_frame().scene.quads; }))
      if (quad.border_color == glaze::window::prompts::kAnswerBorderColor &&
          std::find(rows.begin(), rows.end(), quad.bounds) == rows.end())
        rows.push_back(quad.bounds);
    std::ranges::sort(rows, {}, [](const glaze::Bounds<float>& b) { return b.origin.y; });
    return rows;
  }
  void click(const glaze::Bounds<float>& bounds) {
    glaze::Point<float> at{bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2};
    native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, at, {}, 1, false});
    native->simulate_frame_request();
    native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, at, {}, 1});
    native->simulate_frame_request();
  }
  void request(const CustomCommand& command) {
    SavedCommandRuns::request(runs_, command);
    (void)pump_until([] { return true; });
  }

  halvo::testing::TempDir home_;
  halvo::testing::ScopedEnv home_env_{"HOME", home_.path()};
  halvo::testing::ScopedEnv shell_env_{"SHELL", std::nullopt};
  std::vector<CustomCommand> saved_;
  std::optional<std::string> notice_;
  std::shared_ptr<SavedCommandRuns> runs_;
};

TEST_F(SavedCommandRunsTest, RunStartsTheReviewedCommandAndCancelStartsNothing) {
  CustomCommand ls{.id = *Uuid::random_v4(),
                   .name = "ls",
                   .command = "ls > listed && ! tty -s",
                   .requires_confirmation = true,
                   .shows_confirmation = true};
  saved_ = {ls};
  const auto listed = std::filesystem::path(home_.path()) / "listed";

  request(ls);
  ASSERT_TRUE(pump_until([&] { return prompt_shown() && answer_rows().size() == 2; }));
  EXPECT_TRUE(runs_->prompt_open());
  // A run still waiting for its answer has started nothing a quit must wait for.
  EXPECT_FALSE(runs_->awaiting_completion());
  // Cancel: nothing runs, and the command may be asked for again at once.
  click(answer_rows()[1]);
  ASSERT_TRUE(pump_until([&] { return !runs_->prompt_open(); }));
  EXPECT_FALSE(prompt_shown());
  EXPECT_FALSE(runs_->settling(ls.id));
  EXPECT_FALSE(std::filesystem::exists(listed));
  EXPECT_FALSE(notice_);

  // Run: the command lists the home folder there, with no terminal, and its outcome is told.
  request(ls);
  ASSERT_TRUE(pump_until([&] { return prompt_shown() && answer_rows().size() == 2; }));
  click(answer_rows()[0]);
  ASSERT_TRUE(pump_until([&] { return notice_.has_value(); }));
  EXPECT_TRUE(notice_->starts_with("ls completed: process ")) << *notice_;
  EXPECT_TRUE(notice_->ends_with(", exit Some(0).")) << *notice_;
  std::ifstream in(listed);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("listed"), std::string::npos);
  EXPECT_FALSE(runs_->settling(ls.id));

  // Edited while its prompt is open: Run launches nothing.
  notice_.reset();
  request(ls);
  ASSERT_TRUE(pump_until([&] { return prompt_shown() && answer_rows().size() == 2; }));
  saved_[0].command = "ls > elsewhere";
  std::filesystem::remove(listed);
  click(answer_rows()[0]);
  ASSERT_TRUE(pump_until([&] { return notice_.has_value(); }));
  EXPECT_EQ(*notice_, "The reviewed command or input authorization changed. Nothing was launched.");
  EXPECT_FALSE(std::filesystem::exists(listed));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home_.path()) / "elsewhere"));
}

// A command that runs without a review holds a quit from the moment it is asked for: a quit the
// main thread handles before it reached the queued run still waits, and the run's end frees it.
TEST_F(SavedCommandRunsTest, ARunAskedForHoldsAQuitBeforeItHasStarted) {
  CustomCommand done{.id = *Uuid::random_v4(),
                     .name = "done",
                     .command = "true",
                     .requires_confirmation = false,
                     .shows_confirmation = true};
  saved_ = {done};
  SavedCommandRuns::request(runs_, done);
  EXPECT_TRUE(runs_->awaiting_completion());
  ASSERT_TRUE(pump_until([&] { return notice_.has_value(); }));
  EXPECT_TRUE(notice_->starts_with("done completed: ")) << *notice_;
  EXPECT_FALSE(runs_->awaiting_completion());
}

}  // namespace saved_command_runs_test
}  // namespace
}  // namespace halvo::terminal
