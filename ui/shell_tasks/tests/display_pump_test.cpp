/*
 * Drives DisplayPump one step at a time against a scripted runtime and a scripted page host. A
 * test puts a snapshot or receipts into the runtime, calls step, and reads what the host and the
 * runtime recorded. Two numbers matter: the view's own generation marks a new registration, while
 * the snapshot's generation also moves when the same view is published again.
 */
#include "ui/shell_tasks/display_pump.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvo::shell_tasks {
namespace {
namespace display_pump_test {

struct ScriptedRuntime : DisplayRuntimeLink {
  std::shared_ptr<DisplaySnapshot> current = std::make_shared<DisplaySnapshot>();
  std::vector<std::optional<std::string>> receipts;
  std::vector<display::ReportView> reports;
  bool is_running = true;
  std::shared_ptr<const DisplaySnapshot> snapshot() override { return current; }
  bool running() override { return is_running; }
  // Hands the receipts over and leaves the list empty, so a second step does not see them again.
  std::vector<std::optional<std::string>> drain_receipts() override { return std::exchange(receipts, {}); }
  std::expected<std::uint64_t, std::string> submit_report(display::ReportView report) override {
    reports.push_back(std::move(report));
    // The number returned is the count of reports so far, 1 for the first.
    return reports.size();
  }
  void present(std::string id, std::string url, std::uint64_t generation, std::uint64_t snapshot_generation) {
    // A new snapshot replaces the old object instead of changing it, so a holder of the old one
    // sees no change.
    auto next = std::make_shared<DisplaySnapshot>();
    next->generation = snapshot_generation;
    next->current = display::DisplaySession{.id = std::move(id), .url = std::move(url), .generation = generation};
    current = next;
  }
};

struct ScriptedHost : ProjectPageHost {
  std::vector<std::string> opened, notices;
  int clears = 0, hides = 0, projects = 0, notifies = 0;
  // Both page calls return nullopt, meaning no error, so the tests follow the path on which
  // opening and clearing work.
  std::optional<std::string> open_registered_page(const shell_tasks::MirroredView& view) override {
    opened.push_back(view.url);
    return std::nullopt;
  }
  std::optional<std::string> clear_page() override {
    ++clears;
    return std::nullopt;
  }
  void hide_page_surface() override { ++hides; }
  void show_projects() override { ++projects; }
  void set_notice(std::string text) override { notices.push_back(std::move(text)); }
  void notify() override { ++notifies; }
};

TEST(DisplayPump, MirrorsANewViewOnceAndNeverTheMusicPage) {
  ScriptedRuntime runtime;
  ScriptedHost host;
  DisplayPump pump(host);
  runtime.present("v1", "http://127.0.0.1:8123/project", 4, 1);
  pump.step(&runtime, false);
  pump.step(&runtime, false);  // same generation: no second open
  EXPECT_EQ(host.opened, std::vector<std::string>{"http://127.0.0.1:8123/project"});
  EXPECT_EQ(host.projects, 1);
  EXPECT_TRUE(pump.project_page());

  // Generation 5 is new, yet the music URL clears the mirrored project instead of opening, and
  // Projects is not shown a second time.
  runtime.present("m", "http://127.0.0.1:9999/spotify", 5, 2);
  pump.step(&runtime, false);
  EXPECT_EQ(host.clears, 1);
  EXPECT_FALSE(pump.project_page());
  EXPECT_EQ(host.projects, 1);

  // Quitting stops draining and mirroring.
  runtime.receipts = {std::string("late")};
  runtime.present("v2", "http://127.0.0.1:8123/other", 6, 3);
  pump.step(&runtime, true);
  EXPECT_EQ(host.opened.size(), 1u);
  // Had the receipt been drained, its text would appear here as a notice.
  EXPECT_TRUE(host.notices.empty());
}

TEST(DisplayPump, TwoErrorReceiptsLeaveTheSecondAsTheNotice) {
  ScriptedRuntime runtime;
  ScriptedHost host;
  DisplayPump pump(host);
  runtime.receipts = {std::string("first"), std::nullopt, std::string("second")};
  pump.step(&runtime, false);
  ASSERT_FALSE(host.notices.empty());
  // Only the last notice is checked, so the pump may set the first one on the way or skip it.
  EXPECT_EQ(host.notices.back(), "second");
}

TEST(DisplayPump, AViewWithCredentialsIsHiddenAndReportedFailedForItsRegistration) {
  ScriptedRuntime runtime;
  ScriptedHost host;
  DisplayPump pump(host);
  runtime.present("v1", "http://user@127.0.0.1:8123/", 7, 1);
  pump.step(&runtime, false);
  EXPECT_TRUE(host.opened.empty());
  EXPECT_EQ(host.hides, 1);
  EXPECT_FALSE(pump.project_page());
  ASSERT_EQ(runtime.reports.size(), 1u);
  EXPECT_EQ(runtime.reports[0].id, "v1");
  EXPECT_EQ(runtime.reports[0].status, display::ViewStatus::failed);
  EXPECT_EQ(runtime.reports[0].expected_generation, 7u);
  EXPECT_EQ(runtime.reports[0].message, host.notices.back());

  // The helper replaced its view: a report for the old one is refused.
  runtime.present("v2", "http://127.0.0.1:8123/", 8, 2);
  auto refused = report_native_page(runtime, "v1", "http://user@127.0.0.1:8123/", 7, display::ViewStatus::failed, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kObsoleteRegistration);
}

// Projects left for its own workspace: a later snapshot of the same view leaves it there (the
// window does not jump back to the page), the next view the helper presents shows again.
TEST(DisplayPump, AProjectPageLeftComesBackOnlyWithTheNextView) {
  ScriptedRuntime runtime;
  ScriptedHost host;
  DisplayPump pump(host);
  runtime.present("v1", "http://127.0.0.1:8123/project", 4, 1);
  pump.step(&runtime, false);
  ASSERT_TRUE(pump.project_page());
  pump.leave_project_page();
  EXPECT_FALSE(pump.project_page());

  // Only the snapshot generation moves, from 1 to 2; the view is still registration 4.
  runtime.present("v1", "http://127.0.0.1:8123/project", 4, 2);
  pump.step(&runtime, false);
  EXPECT_FALSE(pump.project_page());
  EXPECT_EQ(host.projects, 1);

  // The id and URL are the same, but the view's generation goes from 4 to 5, which makes it the
  // next view.
  runtime.present("v1", "http://127.0.0.1:8123/project", 5, 3);
  pump.step(&runtime, false);
  EXPECT_TRUE(pump.project_page());
  EXPECT_EQ(host.projects, 2);
  EXPECT_EQ(host.opened.size(), 2u);
}

}  // namespace display_pump_test
}  // namespace
}  // namespace halvo::shell_tasks
