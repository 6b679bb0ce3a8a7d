// The display runtime proves the helper beside its own executable, so these tests stage the
// real halvo-display, the library and this test program in one directory and run the staged
// copy of themselves; the inner tests skip unless they run staged.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "platform/display/helper.h"
#include "platform/display/runtime.h"
#include "ui/shell_tasks/display_pump.h"
#include "ui/shell_tasks/display_runtime_link.h"
#include "testing/context_switches.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::display_runtime {
namespace {
namespace display_runtime_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kStagedVariable[] = "HALVO_DISPLAY_STAGED";

bool staged() { return std::getenv(kStagedVariable) != nullptr; }

// The build's source identity, as the staged helper states it.
struct Provenance {
  std::string digest;
  std::string revision;
};
Provenance provenance(const std::string& helper) {
  auto run = testing::run_program(helper, {.args = {"--identity"}});
  auto value = json::parse(run.out);
  Provenance out;
  if (value && value->find("serviceIdentity")) {
    out.digest = value->find("serviceIdentity")->find("sourceDigest")->as_string();
    out.revision = value->find("serviceIdentity")->find("sourceRevision")->as_string();
  }
  return out;
}

std::string sibling() { return (fs::canonical("/proc/self/exe").parent_path() / "halvo-display").native(); }

class StagedRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!staged()) GTEST_SKIP() << "runs only from the staged directory";
    socket_dir_ = dir_ / "halvo-glaze-display-r";
    socket_ = socket_dir_ + "/control.sock";
    auto source = provenance(sibling());
    config_.source_digest = source.digest;
    config_.source_revision = source.revision;
    config_.state_directory = dir_ / "state";
    config_.socket_path = socket_;
  }

  std::shared_ptr<DisplayRuntime> started() {
    auto runtime = DisplayRuntime::create(config_);
    EXPECT_TRUE(runtime->start().has_value());
    return runtime;
  }

  bool reaches(DisplayRuntime& runtime, RuntimeState state, std::chrono::milliseconds deadline = 10s) {
    return testing::wait_for([&] { return runtime.snapshot()->state == state; }, deadline);
  }

  bool has_message(DisplayRuntime& runtime, std::string_view prefix) {
    for (const std::string& message : runtime.snapshot()->messages)
      if (message.starts_with(prefix)) return true;
    return false;
  }

  std::string messages(DisplayRuntime& runtime) {
    std::string out;
    for (const std::string& message : runtime.snapshot()->messages) out += message + " | ";
    return out;
  }

  testing::TempDir dir_;
  std::string socket_dir_;
  std::string socket_;
  DisplayRuntimeConfig config_;
};

TEST_F(StagedRuntime, OwnedStartShowAndOrderlyStop) {
  // The change hook runs for every snapshot change and completed receipt, so a caller can wait
  // for one instead of polling.
  auto changes = std::make_shared<std::atomic<int>>(0);
  auto runtime = DisplayRuntime::create(config_);
  runtime->set_change_hook([changes] { ++*changes; });
  ASSERT_TRUE(runtime->start().has_value());
  EXPECT_GE(changes->load(), 1) << "the start changes the snapshot";
  ASSERT_TRUE(reaches(*runtime, RuntimeState::connected)) << messages(*runtime);
  const int connected_changes = changes->load();
  auto snapshot = runtime->snapshot();
  EXPECT_TRUE(snapshot->owned);
  ASSERT_TRUE(snapshot->identity.has_value());
  pid_t helper = static_cast<pid_t>(snapshot->identity->pid);
  auto command_line = testing::run_program("cat", {.args = {"/proc/" + std::to_string(helper) + "/cmdline"}});
  EXPECT_NE(command_line.out.find(std::string("--managed-parent") + '\0' + std::to_string(::getpid())),
            std::string::npos);

  auto ticket = runtime->submit(display::ShowView{"http://127.0.0.1:8000/", "P"});
  ASSERT_TRUE(ticket.has_value()) << ticket.error().message;
  EXPECT_EQ(*ticket, "runtime-1");
  std::vector<DisplayReceipt> receipts;
  ASSERT_TRUE(testing::wait_for([&] {
    for (auto& receipt : runtime->drain_receipts()) receipts.push_back(std::move(receipt));
    return !receipts.empty();
  }));
  ASSERT_TRUE(receipts.front().outcome.has_value()) << receipts.front().outcome.error().message;
  EXPECT_GT(changes->load(), connected_changes) << "a completed receipt wakes the caller";
  EXPECT_EQ(receipts.front().ticket, 1u);
  std::string id = receipts.front().outcome->find("view")->find("id")->as_string();
  ASSERT_TRUE(testing::wait_for([&] {
    auto now = runtime->snapshot();
    return now->projection.current && now->projection.current->id == id;
  })) << messages(*runtime);
  EXPECT_EQ(runtime->snapshot()->projection.last_page->id, id);

  runtime->cancel();
  auto stopped = runtime->wait_stopped(Clock::now() + 3s);
  EXPECT_TRUE(stopped.has_value()) << stopped.error().message;
  EXPECT_EQ(runtime->snapshot()->state, RuntimeState::stopped);
  EXPECT_NE(::kill(helper, 0), 0);  // reaped
  EXPECT_EQ(retained_custody_size(), 0u);
  EXPECT_EQ(subscription_custody_size(), 0u);
  struct stat info {};
  EXPECT_NE(::lstat(socket_.c_str(), &info), 0);
}

TEST_F(StagedRuntime, AQuietConnectionWakesNoThreadOnEitherSide) {
  auto runtime = started();
  ASSERT_TRUE(reaches(*runtime, RuntimeState::connected)) << messages(*runtime);
  pid_t helper = static_cast<pid_t>(runtime->snapshot()->identity->pid);
  ASSERT_TRUE(runtime->submit(display::ShowView{"http://127.0.0.1:8000/", "P"}).has_value());
  ASSERT_TRUE(testing::wait_for([&] { return runtime->snapshot()->projection.current.has_value(); })) << messages(*runtime);

  // Every thread of the helper, and this side's worker and subscription reader, sleep until
  // something happens: a whole second passes with at most a stray switch or two (each used to
  // wake 10 to 100 times a second).
  const auto quiet_second = [&] {
    const std::uint64_t ours = testing::context_switches(::getpid(), "halvo-display");
    const std::uint64_t theirs = testing::context_switches(helper);
    std::this_thread::sleep_for(1s);
    return testing::context_switches(::getpid(), "halvo-display") - ours + (testing::context_switches(helper) - theirs) <= 2;
  };
  EXPECT_TRUE(testing::wait_for(quiet_second, 30s));

  // Asleep, they still answer at once: a request, then the stop.
  ASSERT_TRUE(runtime->submit(display::ListViews{}).has_value());
  ASSERT_TRUE(testing::wait_for([&] { return !runtime->drain_receipts().empty(); })) << messages(*runtime);
  runtime->cancel();
  auto stopped = runtime->wait_stopped(Clock::now() + 3s);
  EXPECT_TRUE(stopped.has_value()) << stopped.error().message;
  EXPECT_NE(::kill(helper, 0), 0);
}

TEST_F(StagedRuntime, KilledOwnedHelperIsReported) {
  auto runtime = started();
  ASSERT_TRUE(reaches(*runtime, RuntimeState::connected)) << messages(*runtime);
  ::kill(static_cast<pid_t>(runtime->snapshot()->identity->pid), SIGKILL);
  ASSERT_TRUE(reaches(*runtime, RuntimeState::stopped));
  EXPECT_TRUE(has_message(*runtime, "Owned Display helper exited: signal: 9")) << messages(*runtime);
  (void)runtime->wait_stopped(Clock::now() + 3s);
}

TEST_F(StagedRuntime, ForeignServiceGetsFiveReattachesThenStops) {
  ::mkdir(socket_dir_.c_str(), 0700);
  ChildSpec launch;
  launch.program = sibling();
  launch.search_path = false;
  launch.args = {"serve", "--socket", socket_, "--state-directory", dir_ / "state"};
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioNull{};
  auto service = spawn_child(launch);
  ASSERT_TRUE(service.has_value());
  ASSERT_TRUE(testing::wait_for([&] { return display::connect(socket_, display::make_cancel_flag()).has_value(); }));
  auto runtime = started();
  ASSERT_TRUE(reaches(*runtime, RuntimeState::connected)) << messages(*runtime);
  EXPECT_FALSE(runtime->snapshot()->owned);
  ::kill(service->pid, SIGKILL);
  (void)wait_child(service->pid, 5000ms);
  auto lost = Clock::now();
  ASSERT_TRUE(reaches(*runtime, RuntimeState::stopped, 15s)) << messages(*runtime);
  auto took = Clock::now() - lost;
  EXPECT_TRUE(has_message(*runtime, "Display read-only reconnection budget exhausted")) << messages(*runtime);
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 8s);
  EXPECT_EQ(runtime->snapshot()->projection.failure, std::optional<std::string>("Display service disconnected"));
  (void)runtime->wait_stopped(Clock::now() + 3s);
}

TEST_F(StagedRuntime, HelperReplacedAfterTheProbe) {
  auto located = locate_helper(display::make_cancel_flag(), std::nullopt);
  ASSERT_TRUE(located.has_value()) << located.error().message;
  auto candidate =
      probe_helper_identity(*located, config_.source_digest, config_.source_revision, display::make_cancel_flag());
  ASSERT_TRUE(candidate.has_value()) << candidate.error().message;
  // The seam: the staged sibling changes between the probe and the launch.
  std::string helper = located->path.native();
  std::string replacement = helper + ".new";
  fs::copy_file(helper, replacement);
  {
    FILE* file = std::fopen(replacement.c_str(), "ab");
    std::fputc(0, file);
    std::fclose(file);
  }
  fs::rename(replacement, helper);
  display::IoError absent{"gone", display::IoKind::not_found, 0};
  auto launched = launch_owned_helper(absent, *candidate, socket_, config_.state_directory);
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error().message, "Helper changed before owned startup");
}

TEST_F(StagedRuntime, QueueAndReceiptBounds) {
  auto runtime = started();
  // While the runtime starts nothing is dispatched: the queue holds 16.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(runtime->submit(display::ListViews{}).has_value()) << i;
  auto refused = runtime->submit(display::ListViews{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("Display queue refused submission: ")) << refused.error().message;
  ASSERT_TRUE(reaches(*runtime, RuntimeState::connected)) << messages(*runtime);
  // Sixteen more, each offered again while the queue is still full; a refused offer uses up no
  // ticket number.
  for (int i = 0; i < 16; ++i) {
    DisplayResult<std::string> accepted = std::unexpected(DisplayFailure{});
    ASSERT_TRUE(testing::wait_for([&] {
      accepted = runtime->submit(display::ListViews{});
      return accepted.has_value();
    })) << i << accepted.error().message;
    EXPECT_EQ(*accepted, "runtime-" + std::to_string(17 + i));
  }
  auto full = runtime->submit(display::ListViews{});
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message, "Display receipt queue is full; drain completed receipts");
  std::size_t drained = 0;
  ASSERT_TRUE(testing::wait_for([&] {
    drained += runtime->drain_receipts().size();
    return drained == 32;
  }));
  EXPECT_TRUE(runtime->submit(display::ListViews{}).has_value());
  EXPECT_EQ(runtime->submit(display::Subscribe{}).error().message, "The runtime owns its sole subscription");
  runtime->cancel();
  EXPECT_TRUE(runtime->wait_stopped(Clock::now() + 3s).has_value());
  EXPECT_EQ(runtime->submit(display::ListViews{}).error().message, "Display runtime is not accepting requests");
}

// Copies this program, the helper and the library into one directory and runs the copy.
// The workspace's display pump over the real runtime, through this forwarding link and a
// scripted project-page host: the helper's view opens in the page, a page that cannot open is
// reported to the helper for that registration, and a report for a replaced view is refused.
struct PageHost : shell_tasks::ProjectPageHost {
  std::vector<std::string> opened, notices;
  std::optional<std::string> refuse;
  int projects = 0, hides = 0;
  std::optional<std::string> open_registered_page(const shell_tasks::MirroredView& view) override {
    opened.push_back(view.url);
    return refuse;
  }
  std::optional<std::string> clear_page() override { return std::nullopt; }
  void hide_page_surface() override { ++hides; }
  void show_projects() override { ++projects; }
  void set_notice(std::string text) override { notices.push_back(std::move(text)); }
  void notify() override {}
};

TEST_F(StagedRuntime, PumpMirrorsTheHelpersViewIntoTheProjectPage) {
  auto runtime = started();
  ASSERT_TRUE(reaches(*runtime, RuntimeState::connected)) << messages(*runtime);
  shell_tasks::RuntimeLink link(runtime);
  PageHost host;
  shell_tasks::DisplayPump pump(host);

  ASSERT_TRUE(runtime->submit(display::ShowView{"http://127.0.0.1:8000/a", "P"}).has_value());
  ASSERT_TRUE(testing::wait_for([&] {
    pump.step(&link, false);
    return !host.opened.empty();
  })) << messages(*runtime);
  EXPECT_EQ(host.opened.back(), "http://127.0.0.1:8000/a");
  EXPECT_EQ(host.projects, 1);
  EXPECT_TRUE(pump.project_page());
  auto first = *pump.mirrored();

  // The next view cannot open: the page hides and the helper hears "failed" for it.
  host.refuse = "The project page could not open.";
  ASSERT_TRUE(runtime->submit(display::ShowView{"http://127.0.0.1:8001/b", "P"}).has_value());
  ASSERT_TRUE(testing::wait_for([&] {
    pump.step(&link, false);
    auto now = runtime->snapshot();
    return now->projection.current && now->projection.current->url == "http://127.0.0.1:8001/b" &&
           now->projection.current->status == display::ViewStatus::failed;
  })) << messages(*runtime);
  EXPECT_FALSE(pump.project_page());
  EXPECT_EQ(host.hides, 1);
  EXPECT_EQ(runtime->snapshot()->projection.current->message, "The project page could not open.");
  ASSERT_FALSE(host.notices.empty());

  // The first registration is gone: a report for it is refused, and nothing is queued.
  auto stale = shell_tasks::report_native_page(link, first.id, first.url, first.generation,
                                               display::ViewStatus::loaded, "");
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), shell_tasks::kObsoleteRegistration);

  // While quitting the pump neither drains nor mirrors.
  std::size_t opened = host.opened.size();
  host.refuse.reset();
  ASSERT_TRUE(runtime->submit(display::ShowView{"http://127.0.0.1:8002/c", "P"}).has_value());
  ASSERT_TRUE(testing::wait_for([&] { return runtime->snapshot()->projection.current->url.ends_with("/c"); }));
  pump.step(&link, true);
  EXPECT_EQ(host.opened.size(), opened);
  runtime->cancel();
  EXPECT_TRUE(runtime->wait_stopped(Clock::now() + 3s).has_value());
  EXPECT_FALSE(link.running());
}

TEST(DisplayRuntimeStaging, RunsTheStagedTests) {
  if (staged()) GTEST_SKIP();
  testing::TempDir stage;
  fs::create_directories(stage / "bin");
  fs::create_directories(stage / "lib");
  fs::copy_file(testing::built_program("halvo-display"), stage / "bin/halvo-display");
  fs::copy_file(testing::build_dir() + "/lib/libhalvo_runtime.so", stage / "lib/libhalvo_runtime.so");
  fs::copy_file(testing::build_dir() + "/lib/libhalvo_workspace.so", stage / "lib/libhalvo_workspace.so");
  std::string self = stage / "bin/halvo_platform_display_tests";
  fs::copy_file(fs::canonical("/proc/self/exe"), self);
  auto run = testing::run_program(
      self, {.args = {"--gtest_filter=StagedRuntime.*"}, .env = {{kStagedVariable, "1"}}, .deadline = 120s});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 7 tests"), std::string::npos) << run.out;
}

TEST(DisplayRuntimeRules, EndpointCandidateAndProcessStartTime) {
  EXPECT_TRUE(check_endpoint_candidate("/tmp/halvo-glaze-display-1000/control.sock").has_value());
  for (const char* refused : {"/run/x/control.sock", "/tmp/halvo-glaze-display-1000/other.sock",
                              "halvo-glaze-display-1/control.sock"})
    EXPECT_EQ(check_endpoint_candidate(refused).error().message,
              "Display runtime refuses an installed or non-candidate endpoint")
        << refused;
  auto start = read_process_start_time(::getpid());
  ASSERT_TRUE(start.has_value()) << start.error().message;
  EXPECT_GT(*start, 0u);
}

TEST(DisplayRuntimeRules, IdleRuntimeRefusesAndRetiresAtOnce) {
  auto runtime = DisplayRuntime::create({});
  EXPECT_EQ(runtime->submit(display::Subscribe{}).error().message, "The runtime owns its sole subscription");
  EXPECT_EQ(runtime->submit(display::ListViews{}).error().message, "Display runtime is not accepting requests");
  runtime->cancel();
  auto start = Clock::now();
  EXPECT_TRUE(runtime->wait_stopped(Clock::now() + 3s).has_value());
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_EQ(check_config({}).error().message,
            "Display runtime requires complete candidate source and private state identity");
}

// A holder that fails while it changes the shared state leaves it possibly half-changed: from
// then on the runtime refuses requests and a second start, and readers see it failed.
TEST(DisplayRuntimeRules, AHolderThatFailedMidwayBreaksTheStateLock) {
  auto runtime = DisplayRuntime::create({});
  runtime->set_change_hook([] { throw std::runtime_error("hook failed"); });
  EXPECT_THROW((void)runtime->start(), std::runtime_error);
  runtime->set_change_hook({});
  EXPECT_EQ(runtime->submit(display::ListViews{}).error().message, "Display state owner failed");
  EXPECT_EQ(runtime->start().error().message, "Display startup state owner failed");
  EXPECT_FALSE(runtime->accepting());
  auto shown = runtime->snapshot();
  EXPECT_EQ(shown->state, RuntimeState::failed);
  ASSERT_FALSE(shown->messages.empty());
  EXPECT_EQ(shown->messages.back(), "Display snapshot owner poisoned");
  runtime->cancel();
  EXPECT_TRUE(runtime->wait_stopped(Clock::now() + 3s).has_value());
}

// A start whose change hook fails leaves no worker behind: it neither keeps a place among the
// runtimes that may run nor holds the retirement.
TEST(DisplayRuntimeRules, FailedStartsKeepNoWorkerPlace) {
  for (std::size_t i = 0; i < kMaxRuntimes; ++i) {
    auto runtime = DisplayRuntime::create({});
    runtime->set_change_hook([] { throw std::runtime_error("hook failed"); });
    EXPECT_THROW((void)runtime->start(), std::runtime_error);
    runtime->cancel();
    auto start = Clock::now();
    EXPECT_TRUE(runtime->wait_stopped(Clock::now() + 3s).has_value());
    EXPECT_LT(Clock::now() - start, 100ms);
  }
  auto runtime = DisplayRuntime::create({});
  auto started = runtime->start();
  EXPECT_TRUE(started.has_value()) << started.error().message;
  runtime->cancel();
  (void)runtime->wait_stopped(Clock::now() + 3s);
}

// A runtime runs once: a second start is refused and leaves the running one as it is.
TEST(DisplayRuntimeRules, ASecondStartIsRefused) {
  auto runtime = DisplayRuntime::create({});
  ASSERT_TRUE(runtime->start().has_value());
  auto again = runtime->start();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "Display runtime was already started");
  runtime->cancel();
  EXPECT_TRUE(runtime->wait_stopped(Clock::now() + 3s).has_value());
}

// A runtime dropped while its control thread still runs leaves that thread in custody: no new
// runtime starts beside it until it has ended, and then one does.
TEST(DisplayRuntimeRules, ANewStartWaitsForTheControlThreadOfADroppedRuntime) {
  const auto main_thread = std::this_thread::get_id();
  std::atomic<bool> entered{false}, release{false};
  {
    auto held = DisplayRuntime::create({});
    // The worker's first change of the shared state stops in the hook until released.
    held->set_change_hook([&] {
      if (std::this_thread::get_id() == main_thread) return;
      entered.store(true);
      while (!release.load()) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(held->start().has_value());
    ASSERT_TRUE(halvo::testing::wait_for([&] { return entered.load(); }, 30s));
  }
  auto refused = DisplayRuntime::create({});
  auto start = refused->start();
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error().message,
            "Prior Display cleanup custody is unresolved; run the worker cleanup reaper before restarting");

  release.store(true);
  auto runtime = DisplayRuntime::create({});
  EXPECT_TRUE(halvo::testing::wait_for([&] { return runtime->start().has_value(); }, 30s));
  runtime->cancel();
  EXPECT_TRUE(runtime->wait_stopped(Clock::now() + 3s).has_value());
}

// A runtime that was started is retired only once its control thread recorded how it ended,
// even when the stop comes before the thread changed anything.
TEST(DisplayRuntimeRules, AStartedRuntimeIsRetiredAfterItsWorkerEnds) {
  for (int round = 0; round < 20; ++round) {
    auto runtime = DisplayRuntime::create({});
    ASSERT_TRUE(runtime->start().has_value());
    runtime->cancel();
    auto retired = runtime->wait_stopped(Clock::now() + 3s);
    ASSERT_TRUE(retired.has_value()) << retired.error().message;
    const RuntimeState state = runtime->snapshot()->state;
    EXPECT_TRUE(state == RuntimeState::failed || state == RuntimeState::stopped) << static_cast<int>(state);
  }
}

TEST(DisplayRuntimeRules, ProjectionFollowsEvents) {
  using display::DisplayEventKind;
  auto view = [](std::string id, std::uint64_t generation, std::string url = "http://127.0.0.1:8000/") {
    return display::DisplaySession{std::move(id), "P", std::move(url), display::DisplayPreset::wide, 2e9,
                                   display::ViewStatus::registered, generation, std::nullopt};
  };
  ViewProjection projection;
  ASSERT_TRUE(seed_projection(projection, {view("a", 3)}, 1e9).has_value());
  EXPECT_EQ(projection.highest_generation, 3u);
  apply_event(projection, {1, DisplayEventKind::loaded, view("a", 2)}, 1e9);
  EXPECT_EQ(projection.current->status, display::ViewStatus::registered);  // older generation: ignored
  auto loaded = view("a", 3);
  loaded.status = display::ViewStatus::loaded;
  apply_event(projection, {1, DisplayEventKind::loaded, loaded}, 1e9);
  EXPECT_EQ(projection.current->status, display::ViewStatus::loaded);
  apply_event(projection, {1, DisplayEventKind::updated, view("b", 4)}, 1e9);
  EXPECT_EQ(projection.current->id, "a");  // another id, not shown: ignored
  apply_event(projection, {1, DisplayEventKind::shown, view("m", 5, "http://127.0.0.1:9/spotify#x")}, 1e9);
  EXPECT_EQ(projection.current->id, "m");
  EXPECT_EQ(projection.last_page->id, "a");  // the music page never replaces the last page
  apply_event(projection, {1, DisplayEventKind::closed, view("m", 5, "http://127.0.0.1:9/spotify#x")}, 1e9);
  EXPECT_FALSE(projection.current.has_value());
  ViewProjection expired;
  auto old = view("x", 7);
  old.expires_at = 10;
  ASSERT_TRUE(seed_projection(expired, {old}, 1e9).has_value());
  EXPECT_FALSE(expired.current.has_value());
  EXPECT_EQ(expired.highest_generation, 7u);
}

// Fake helpers: a shell script that prints a crafted identity naming itself, its digest (kept
// in a side file, since the script cannot hold its own digest) and its process id.
TEST(DisplayRuntimeRules, IdentityProbeOfFakeHelpers) {
  const std::string digest(64, 'd');
  const std::string revision(40, 'e');
  struct Case {
    std::string tail;  // what follows the identity object in the output
    std::string pid;   // "$$" for the child's own id
    int status;
    std::string failure;  // empty: accepted
  };
  const Case cases[] = {
      {R"(,"identityComplete":true})", "$$", 0, ""},
      {R"(,"identityComplete":false})", "$$", 0, "Sibling helper identity probe is incomplete or mismatched"},
      {R"(})", "$$", 0, "Sibling helper identity probe is incomplete or mismatched"},
      {R"(,"identityComplete":"true"})", "$$", 0, "Sibling helper identity probe is incomplete or mismatched"},
      {R"(,"identityComplete":true})", "1", 0, "Sibling helper identity probe is incomplete or mismatched"},
      {R"(,"identityComplete":true})", "$$", 1, "Helper identity probe exited unsuccessfully"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    std::string script = dir.write("halvo-display",
                                   "#!/bin/sh\nsed \"s/PID/" + c.pid + "/\" \"$(dirname \"$0\")/identity\"\nexit " +
                                       std::to_string(c.status) + "\n",
                                   0755);
    auto sha = display::hash_executable(script);
    ASSERT_TRUE(sha.has_value());
    std::string identity = R"({"serviceIdentity":{"role":"display-helper","protocolVersion":1,"sourceDigest":")" +
                           digest + R"(","sourceRevision":")" + revision + R"(","executablePath":")" +
                           fs::canonical(script).native() + R"(","executableSha256":")" + *sha +
                           R"(","os":"linux","arch":"x86_64","pid":PID})" + c.tail + "\n";
    dir.write("identity", identity);
    LocatedHelper located{fs::canonical(script), *sha};
    auto probed = probe_helper_identity(located, digest, revision, display::make_cancel_flag());
    if (c.failure.empty()) {
      EXPECT_TRUE(probed.has_value()) << c.tail << ": " << probed.error().message;
    } else {
      ASSERT_FALSE(probed.has_value()) << c.tail;
      EXPECT_EQ(probed.error().message, c.failure) << c.tail << " " << c.pid;
    }
  }
  // Too much output, and another source digest.
  testing::TempDir dir;
  std::string big = dir.write("halvo-display", "#!/bin/sh\nhead -c 65537 /dev/zero | tr '\\0' ' '\n", 0755);
  auto big_sha = display::hash_executable(big);
  auto oversized = probe_helper_identity({fs::canonical(big), *big_sha}, digest, revision, display::make_cancel_flag());
  ASSERT_FALSE(oversized.has_value());
  EXPECT_EQ(oversized.error().message, "Helper identity output exceeds 64 KiB");
}

}  // namespace display_runtime_test
}  // namespace
}  // namespace halvo::display_runtime
