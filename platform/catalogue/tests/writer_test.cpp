#include "platform/catalogue/writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/catalogue/database.h"
#include "platform/catalogue/sources.h"
#include "platform/catalogue/tests/names_build_in_process.h"
#include "platform/catalogue/tests/producer_install.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::catalogue::service {
namespace {
namespace writer_test {

using halvo::testing::TempDir;
using halvo::testing::wait_for;
namespace fs = std::filesystem;

void touch(const std::string& path) { std::ofstream(path) << "x"; }

using testing::build_in_process;

struct Fixture {
  TempDir dir;
  std::string root = dir / "home";
  std::string db_path = dir / "db/object-catalogue.sqlite";
  NamesBuilder builder = build_in_process;
  OpenWriter writer;
  std::shared_ptr<NamesState> state;

  Fixture() {
    fs::create_directories(root + "/docs");
    fs::create_directories(dir / "db");
    touch(root + "/docs/alpha.txt");
    touch(root + "/beta.md");
  }
  Status start() {
    writer = HALVO_TRY(open_writer(
        db_path, [this](auto&&... a) { return builder(a...); }, [] { return throttle::IndexingPressure{}; }));
    state = writer.names;
    return {};
  }
  WriterChannel& channel() { return *writer.shared.channel; }
  bool configure(std::vector<std::string> roots) {
    Configuration c;
    c.roots = std::move(roots);
    std::uint64_t g = writer.shared.generation->fetch_add(1) + 1;
    return channel().send(Configure{c, g});
  }
  bool publish(std::vector<InstalledApp> apps) {
    std::uint64_t g = writer.applications_generation->fetch_add(1) + 1;
    {
      std::unique_lock lock(state->lock);
      state->apps_pending = true;
    }
    return channel().send(PublishApplications{std::move(apps), g});
  }
  template <typename F>
  auto read(F f) {
    std::shared_lock lock(state->lock);
    return f(*state);
  }
  // Every path the base snapshot and its overlays list.
  std::set<std::string> names() {
    std::set<std::string> out;
    std::shared_lock lock(state->lock);
    auto add = [&](const snapshot::NamesSnapshot& s) {
      for (std::uint64_t r = 0; r < s.location_count(); ++r) {
        auto row = s.row(r);
        std::string dir = s.directory_path(row.directory_index);
        out.insert((dir == "/" ? "" : dir) + "/" + std::string(s.name(row.name_index)));
      }
    };
    if (state->base_snapshot) add(*state->base_snapshot);
    for (const auto& o : state->overlays) add(*o.snapshot);
    return out;
  }
  std::int64_t count(const std::string& sql) {
    auto db = schema::open_and_migrate(db_path);
    return db ? db->connection.query_int(sql)->value_or(-1) : -1;
  }
};

TEST(WriterService, AFailedStartLeavesItsTextAndRefusesCommands) {
  Fixture f;
  fs::create_symlink(f.dir / "elsewhere.sqlite", f.db_path);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(wait_for([&] { return f.channel().closed(); }));
  EXPECT_TRUE(f.read([](NamesState& s) { return s.status.has_value(); }));
  EXPECT_FALSE(f.configure({f.root}));
}

TEST(WriterService, ConfigurationBuildsTheNamesAndChangesBecomeOverlays) {
  Fixture f;
  ASSERT_TRUE(f.start());
  // Before any configuration applies, queued paths wait.
  queue_observations(*f.writer.observations, f.channel(), {f.root + "/beta.md"}, false);
  // A configuration older than the counter is dropped; only the newest runs.
  Configuration stale;
  stale.roots = {f.dir / "nowhere"};
  ASSERT_TRUE(f.configure({f.root}));
  ASSERT_TRUE(f.channel().send(Configure{stale, 0}));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.base_snapshot != nullptr; }); }));
  EXPECT_TRUE(f.names().contains(f.root + "/docs/alpha.txt"));
  EXPECT_TRUE(f.read([](NamesState& s) { return !s.rebuild_pending && !s.configuration_error && !s.status; }))
      << f.read([](NamesState& s) { return s.status.value_or(""); });
  EXPECT_EQ(f.read([](NamesState& s) { return s.enabled_source_ids.size(); }), 1u);

  // A new file, reported by the watch, reaches search as an overlay; the pass that put it there
  // wakes whoever waits for the names to move.
  ASSERT_TRUE(wait_for([&] { return !f.read([](NamesState& s) { return s.settling; }); }));
  const std::uint64_t announced = f.writer.names_changed->load();
  auto woken = std::make_shared<std::atomic<bool>>(false);
  auto waiter = std::make_shared<ChangeWaiter>();
  waiter->set([woken] { woken->store(true); });
  ASSERT_TRUE(f.writer.names_changed->add_waiter(waiter));
  touch(f.root + "/docs/gamma.txt");
  queue_observations(*f.writer.observations, f.channel(), {f.root + "/docs/gamma.txt"}, false);
  ASSERT_TRUE(wait_for([&] { return f.names().contains(f.root + "/docs/gamma.txt"); }));
  EXPECT_TRUE(wait_for([&] { return woken->load(); }));
  EXPECT_GT(f.writer.names_changed->load(), announced);
  EXPECT_FALSE(f.read([](NamesState& s) { return s.overlays.empty(); }));
  ASSERT_TRUE(wait_for([&] { return !f.read([](NamesState& s) { return s.settling; }); }));

  // An overflowed queue: every root is crawled again and the names rebuilt whole.
  fs::create_directories(f.root + "/new");
  touch(f.root + "/new/delta.txt");
  fs::remove(f.root + "/beta.md");
  queue_observations(*f.writer.observations, f.channel(), {}, true);
  ASSERT_TRUE(wait_for([&] {
    auto n = f.names();
    return n.contains(f.root + "/new/delta.txt") && !n.contains(f.root + "/beta.md");
  }));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.overlays.empty() && !s.settling; }); }));
}

// A build during which the replay log lost entries is never installed: a new full build runs,
// and a reply that carries an error text is installed with that text as the status.
TEST(WriterService, ABuildThatMissedChangesIsRestarted) {
  Fixture f;
  std::atomic<int> builds = 0;
  f.builder = [&](const std::string& database, const Configuration& c, std::uint64_t g,
                  const std::atomic<std::uint64_t>& current) -> Result<HelperReply> {
    int n = ++builds;
    auto reply = HALVO_TRY(build_in_process(database, c, g, current));
    auto db = HALVO_TRY(schema::open_and_migrate(database));
    if (n == 1) {
      HALVO_TRY_STATUS(
          db.connection.run("UPDATE catalogue_revisions SET revision=revision+1 WHERE domain='names-replay'"));
    } else {
      EXPECT_FALSE(c.rebuild_only);
      reply.error = "1 indexing failures: unreadable";
    }
    return reply;
  };
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.configure({f.root}));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.base_snapshot != nullptr; }); }));
  EXPECT_EQ(builds.load(), 2);
  EXPECT_EQ(f.read([](NamesState& s) { return s.status.value_or(""); }), "1 indexing failures: unreadable");
  EXPECT_EQ(f.count("SELECT revision FROM catalogue_revisions WHERE domain='names-replay'"), 0);
  EXPECT_TRUE(f.names().contains(f.root + "/docs/alpha.txt"));
  for (const auto& entry : fs::directory_iterator(f.dir / "db"))
    EXPECT_EQ(entry.path().filename().string().find("pending"), std::string::npos) << entry.path();
}

// A build whose producer was killed is started again, at most three times in a row, and the
// status says so meanwhile; after a fourth failure it says the builder stays stopped. A build
// that fails on its own (the packaged producer refused) is not run again.
TEST(WriterService, AKilledBuildIsStartedAgainABoundedNumberOfTimes) {
  const std::string killed = "Filename builder exited signal: 9 (KILL): ";
  const std::string stopped =
      "Filename builder exited signal: 9 (KILL). The filename builder was not started again after 3 attempts.";
  for (const int failures : {2, 10}) {
    Fixture f;
    std::atomic<int> builds = 0;
    std::mutex seen_lock;
    std::vector<std::string> seen;
    f.builder = [&](const std::string& database, const Configuration& c, std::uint64_t g,
                    const std::atomic<std::uint64_t>& current) -> Result<HelperReply> {
      if (f.state) {
        std::lock_guard lock(seen_lock);
        seen.push_back(f.read([](NamesState& s) { return s.status.value_or(""); }));
      }
      if (++builds <= failures) return fail(killed);
      return build_in_process(database, c, g, current);
    };
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.configure({f.root}));
    if (failures == 2) {
      ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.base_snapshot != nullptr; }); }));
      EXPECT_EQ(builds.load(), 3);
      EXPECT_TRUE(f.names().contains(f.root + "/docs/alpha.txt"));
      EXPECT_FALSE(f.read([](NamesState& s) { return s.status.has_value(); }));
      std::lock_guard lock(seen_lock);
      ASSERT_EQ(seen.size(), 3u);
      EXPECT_EQ(seen[1], "Filename builder exited signal: 9 (KILL). The filename builder was started again (attempt 1 of 3).");
      EXPECT_EQ(seen[2], "Filename builder exited signal: 9 (KILL). The filename builder was started again (attempt 2 of 3).");
    } else {
      ASSERT_TRUE(wait_for([&] {
        return f.read([&](NamesState& s) { return !s.rebuild_pending && s.status == stopped; });
      })) << f.read([](NamesState& s) { return s.status.value_or(""); });
      EXPECT_EQ(builds.load(), 1 + static_cast<int>(kMaxBuilderRestarts));
      EXPECT_FALSE(f.read([](NamesState& s) { return s.base_snapshot != nullptr; }));
    }
  }
}

// A newer configuration cancels the build in flight (its counter drops to 0 and its thread
// is joined) before it applies; only the newer roots reach the names.
TEST(WriterService, ANewerConfigurationCancelsTheBuildInFlight) {
  Fixture f;
  std::string other = f.dir / "other";
  fs::create_directories(other);
  touch(other + "/omega.txt");
  std::atomic<int> builds = 0;
  std::atomic<bool> first_ended = false;
  f.builder = [&](const std::string& database, const Configuration& c, std::uint64_t g,
                  const std::atomic<std::uint64_t>& current) -> Result<HelperReply> {
    if (++builds == 1) {
      wait_for([&] { return current.load() == 0; }, std::chrono::seconds(20));
      first_ended = true;
      return fail("superseded");
    }
    EXPECT_TRUE(first_ended.load());
    return build_in_process(database, c, g, current);
  };
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.configure({f.root}));
  ASSERT_TRUE(wait_for([&] { return builds.load() == 1; }));
  ASSERT_TRUE(f.configure({other}));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.base_snapshot != nullptr; }); }));
  auto names = f.names();
  EXPECT_TRUE(names.contains(other + "/omega.txt"));
  EXPECT_FALSE(names.contains(f.root + "/docs/alpha.txt"));
  EXPECT_EQ(builds.load(), 2);
}

// A desktop file replaced by a new file elsewhere keeps the application's object: the new
// file's own object is merged into it and retired.
TEST(WriterService, AMovedDesktopFileKeepsTheApplication) {
  Fixture f;
  std::string apps = f.dir / "applications";
  fs::create_directories(apps + "/moved");
  touch(apps + "/editor.desktop");
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.publish({{"editor.desktop", "Editor", apps + "/editor.desktop"}}));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.apps_snapshot && !s.apps_pending; }); }));
  std::int64_t editor = f.count("SELECT object_id FROM app_aliases WHERE native_id='editor.desktop'");
  ASSERT_GT(editor, 0);
  touch(apps + "/moved/editor.desktop");  // created first, so it cannot reuse the old inode
  fs::remove(apps + "/editor.desktop");
  ASSERT_TRUE(f.publish({{"editor.desktop", "Editor", apps + "/moved/editor.desktop"}}));
  ASSERT_TRUE(wait_for([&] {
    return f.count("SELECT count(*) FROM objects WHERE deleted=1 AND native_identity LIKE 'retired-app:%'") == 1;
  }));
  EXPECT_EQ(f.count("SELECT object_id FROM app_aliases WHERE native_id='editor.desktop'"), editor);
  EXPECT_EQ(f.count("SELECT object_id FROM locations WHERE active=1 AND path='" + apps + "/moved/editor.desktop'"),
            editor);
  EXPECT_EQ(f.count("SELECT deleted FROM objects WHERE id=" + std::to_string(editor)), 0);

  // An identity that is itself a path needs its file.
  ASSERT_TRUE(f.publish({{apps + "/missing.desktop", "Missing", apps + "/missing.desktop"}}));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.apps_error.has_value(); }); }));
  EXPECT_TRUE(f.read([](NamesState& s) { return s.apps_error->starts_with("Application identity unavailable: "); }));
}

// An overflow while a build runs restarts that build as a full crawl; the dirty locations
// another writer left are brought into the names and then cleared.
TEST(WriterService, OverflowRestartsTheBuildAndDirtyRowsAreWorkedOff) {
  Fixture f;
  std::atomic<int> builds = 0;
  std::atomic<bool> restarted_full = false;
  f.builder = [&](const std::string& database, const Configuration& c, std::uint64_t g,
                  const std::atomic<std::uint64_t>& current) -> Result<HelperReply> {
    if (++builds == 1) {
      wait_for([&] { return current.load() == 0; }, std::chrono::seconds(20));
      return fail("superseded");
    }
    if (builds == 2) restarted_full = !c.rebuild_only;
    return build_in_process(database, c, g, current);
  };
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.configure({f.root}));
  ASSERT_TRUE(wait_for([&] { return builds.load() == 1; }));
  queue_observations(*f.writer.observations, f.channel(), {}, true);
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.base_snapshot != nullptr; }); }));
  EXPECT_TRUE(restarted_full.load());
  EXPECT_EQ(f.count("SELECT revision FROM catalogue_revisions WHERE domain='names-replay'"), 0);

  {
    auto db = schema::open_and_migrate(f.db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->connection.run("INSERT INTO dirty_locations(path,object_id) VALUES(?1,NULL)",
                                   {f.root + "/beta.md"}));
  }
  f.channel().wake();
  ASSERT_TRUE(wait_for([&] { return f.count("SELECT count(*) FROM dirty_locations") == 0; }));
  EXPECT_FALSE(f.read([](NamesState& s) { return s.overlays.empty(); }));
}

TEST(WriterService, ShutdownWaitsForTheBuildInFlight) {
  Fixture f;
  std::atomic<bool> running = false, ended = false;
  f.builder = [&](const std::string&, const Configuration&, std::uint64_t,
                  const std::atomic<std::uint64_t>& current) -> Result<HelperReply> {
    running = true;
    wait_for([&] { return current.load() == 0; }, std::chrono::seconds(20));
    ended = true;
    return fail("superseded");
  };
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.configure({f.root}));
  ASSERT_TRUE(wait_for([&] { return running.load(); }));
  f.writer.service.stop();
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(f.channel().closed());
}

TEST(WriterService, ApplicationsArePublishedKeptAndRetired) {
  Fixture f;
  std::string apps = f.dir / "applications";
  fs::create_directories(apps);
  touch(apps + "/editor.desktop");
  touch(apps + "/viewer.desktop");
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.configure({f.root}));
  std::vector<InstalledApp> list = {{"editor.desktop", "Editor", apps + "/editor.desktop"},
                                            {"viewer.desktop", "Viewer", apps + "/viewer.desktop"},
                                            {"gone.desktop", "Gone", apps + "/gone.desktop"}};
  ASSERT_TRUE(f.publish(list));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.apps_snapshot && !s.apps_pending; }); }));
  EXPECT_FALSE(f.read([](NamesState& s) { return s.apps_error.has_value(); }));
  // An application without its desktop file is still listed at that path.
  EXPECT_EQ(f.read([](NamesState& s) { return s.apps_snapshot->location_count(); }), 3u);
  EXPECT_EQ(f.count("SELECT count(*) FROM app_aliases WHERE active=1"), 3);
  EXPECT_EQ(f.count("SELECT count(*) FROM facets WHERE facet='app'"), 3);
  EXPECT_EQ(f.count("SELECT count(*) FROM objects WHERE native_identity='app:gone.desktop'"), 1);
  std::int64_t editor = f.count("SELECT object_id FROM app_aliases WHERE native_id='editor.desktop'");

  // The same list again keeps every object; a shorter one retires what left it.
  ASSERT_TRUE(f.publish(list));
  ASSERT_TRUE(wait_for([&] { return !f.read([](NamesState& s) { return s.apps_pending; }); }));
  EXPECT_EQ(f.count("SELECT object_id FROM app_aliases WHERE native_id='editor.desktop'"), editor);
  list.pop_back();
  list.pop_back();
  ASSERT_TRUE(f.publish(list));
  ASSERT_TRUE(wait_for([&] {
    return f.count("SELECT count(*) FROM app_aliases WHERE active=1") == 1 &&
           !f.read([](NamesState& s) { return s.apps_pending; });
  }));
  EXPECT_EQ(f.count("SELECT count(*) FROM facets WHERE facet='app'"), 1);
  EXPECT_EQ(f.count("SELECT deleted FROM objects WHERE native_identity='app:gone.desktop'"), 1);
  EXPECT_EQ(f.count("SELECT object_id FROM app_aliases WHERE native_id='editor.desktop'"), editor);

  // A bad record fails the whole publication and keeps the previous snapshot.
  ASSERT_TRUE(f.publish({{"x.desktop", "", apps + "/x.desktop"}}));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.apps_error.has_value(); }); }));
  EXPECT_EQ(f.read([](NamesState& s) { return *s.apps_error; }), "Invalid native app metadata");
  EXPECT_EQ(f.count("SELECT count(*) FROM app_aliases WHERE active=1"), 1);
  EXPECT_TRUE(f.read([](NamesState& s) { return s.apps_snapshot != nullptr; }));
}

// The producer the build makes, installed with its manifest and its library: it is verified
// before every build and its snapshot is installed; altered after that, the next build is
// refused with the digest text and the installed names stay.
TEST(WriterService, ThePackagedProducerIsVerifiedBeforeItBuilds) {
  Fixture f;
  producer::testing::install(f.dir, halvo::testing::built_program("halvo-catalogue"), "install/bin");
  fs::create_directories(f.dir / "install/lib");
  // Copies, never hard links: a link changes the built library's change time, and every launcher
  // that starts meanwhile refuses a library whose identity moved while it was hashed.
  for (const char* name : {"libhalvo_runtime.so", "libhalvo_workspace.so"})
    fs::copy_file(halvo::testing::build_dir() + "/lib/" + name, f.dir / ("install/lib/" + std::string(name)));
  f.builder = producer_names_builder(producer::testing::kProvenance, f.dir / "install/bin");
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.configure({f.root}));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.base_snapshot || s.status; }); },
                       std::chrono::seconds(60)));
  ASSERT_FALSE(f.read([](NamesState& s) { return s.status; })) << *f.read([](NamesState& s) { return s.status; });
  EXPECT_TRUE(f.names().contains(f.root + "/docs/alpha.txt"));
  EXPECT_TRUE(f.names().contains(f.root + "/beta.md"));

  {
    std::fstream exe(f.dir / "install/bin/halvo-catalogue", std::ios::in | std::ios::out | std::ios::binary);
    exe.seekp(100);
    exe.put('\x7f');
  }
  ASSERT_TRUE(f.configure({f.root}));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.status.has_value(); }); },
                       std::chrono::seconds(60)));
  EXPECT_EQ(f.read([](NamesState& s) { return *s.status; }), "Catalogue producer failed its exact installed digest check");
  EXPECT_TRUE(f.names().contains(f.root + "/docs/alpha.txt"));
}

// A child process of ours that runs `program` (the producer is started from its descriptor, so
// its name says nothing; its executable does), if one runs. Only this process's own children are
// looked at, which is quick enough to find a producer that lives a few milliseconds.
std::optional<pid_t> child_running(const fs::path& program) {
  std::error_code ec;
  const fs::path wanted = fs::canonical(program, ec);
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;) {
      std::error_code link_error;
      if (fs::read_symlink(fmt::format("/proc/{}/exe", pid), link_error) == wanted) return pid;
    }
  }
  return std::nullopt;
}

// The packaged producer the build makes, installed in `dir` with its manifest and libraries.
NamesBuilder installed_producer(const TempDir& dir) {
  producer::testing::install(dir, halvo::testing::built_program("halvo-catalogue"), "install/bin");
  fs::create_directories(dir / "install/lib");
  for (const char* name : {"libhalvo_runtime.so", "libhalvo_workspace.so"})
    fs::copy_file(halvo::testing::build_dir() + "/lib/" + name, dir / ("install/lib/" + std::string(name)));
  return producer_names_builder(producer::testing::kProvenance, dir / "install/bin");
}

// The packaged producer killed with SIGKILL during the first build: the writer starts it again
// and the names are built all the same.
TEST(WriterService, AKilledPackagedProducerIsStartedAgainAndBuildsTheNames) {
  Fixture f;
  const NamesBuilder packaged = installed_producer(f.dir);
  std::atomic<int> builds = 0;
  std::atomic<bool> killed = false;
  f.builder = [&](const std::string& database, const Configuration& c, std::uint64_t g,
                  const std::atomic<std::uint64_t>& current) -> Result<HelperReply> {
    std::atomic<bool> done = false;
    std::thread killer;
    if (++builds == 1)
      killer = std::thread([&] {
        while (!done.load()) {
          if (auto pid = child_running(f.dir / "install/bin/halvo-catalogue")) {
            killed = ::kill(*pid, SIGKILL) == 0;
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    auto reply = packaged(database, c, g, current);
    done = true;
    if (killer.joinable()) killer.join();
    return reply;
  };
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.configure({f.root}));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.base_snapshot != nullptr; }); },
                       std::chrono::seconds(60)))
      << f.read([](NamesState& s) { return s.status.value_or(""); });
  ASSERT_TRUE(killed.load()) << "the first producer ended before it could be killed";
  EXPECT_EQ(builds.load(), 2);
  EXPECT_FALSE(f.read([](NamesState& s) { return s.status.has_value(); }));
  EXPECT_TRUE(f.names().contains(f.root + "/docs/alpha.txt"));
}

// A names-only rebuild (here the replay after an overflowed queue) whose producer is killed with
// SIGKILL is started again as a full build is: at most three times in a row, saying so meanwhile,
// then saying it stays stopped while the names it had stay searchable. A names-only rebuild that
// completes starts the row afresh.
TEST(WriterService, AKilledNamesOnlyRebuildIsStartedAgainTheSameBoundedWay) {
  const std::string why = "Filename builder exited signal: 9 (SIGKILL)";
  const auto again = [&](int attempt) {
    return fmt::format("{}. The filename builder was started again (attempt {} of 3).", why, attempt);
  };
  const std::string stopped = why + ". The filename builder was not started again after 3 attempts.";
  Fixture f;
  const NamesBuilder packaged = installed_producer(f.dir);
  std::atomic<int> kills_left = 0, killed = 0;
  std::mutex seen_lock;
  std::vector<std::string> seen;  // the status each names-only build started under
  f.builder = [&](const std::string& database, const Configuration& c, std::uint64_t g,
                  const std::atomic<std::uint64_t>& current) -> Result<HelperReply> {
    if (c.rebuild_only) {
      std::lock_guard lock(seen_lock);
      seen.push_back(f.read([](NamesState& s) { return s.status.value_or(""); }));
    }
    std::atomic<bool> done = false;
    std::thread killer;
    if (kills_left.fetch_sub(1) > 0)
      killer = std::thread([&] {
        while (!done.load()) {
          if (auto pid = child_running(f.dir / "install/bin/halvo-catalogue")) {
            if (::kill(*pid, SIGKILL) == 0) ++killed;
            return;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    auto reply = packaged(database, c, g, current);
    done = true;
    if (killer.joinable()) killer.join();
    return reply;
  };
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.configure({f.root}));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.base_snapshot != nullptr; }); },
                       std::chrono::seconds(60)))
      << f.read([](NamesState& s) { return s.status.value_or(""); });

  // One overflow whose rebuild's producer is killed `kills` times; the statuses its builds
  // started under after the first, and the status it ended with.
  struct Round {
    std::vector<std::string> restarts;
    std::string status;
  };
  const auto overflow = [&](int kills, std::size_t builds) {
    {
      std::lock_guard lock(seen_lock);
      seen.clear();
    }
    killed = 0;
    kills_left = kills;
    queue_observations(*f.writer.observations, f.channel(), {}, true);
    const bool ended = wait_for(
        [&] {
          std::lock_guard lock(seen_lock);
          return seen.size() == builds && !f.read([](NamesState& s) { return s.settling; });
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(ended) << "builds: " << seen.size();
    EXPECT_EQ(killed.load(), kills) << "a producer ended before it could be killed";
    std::lock_guard lock(seen_lock);
    return Round{std::vector<std::string>(seen.begin() + std::min<std::size_t>(1, seen.size()), seen.end()),
                 f.read([](NamesState& s) { return s.status.value_or(""); })};
  };

  touch(f.root + "/docs/after-kill.txt");
  Round once = overflow(1, 2);
  EXPECT_EQ(once.restarts, std::vector<std::string>{again(1)});
  EXPECT_EQ(once.status, "");
  EXPECT_TRUE(f.names().contains(f.root + "/docs/after-kill.txt"));

  Round spent = overflow(4, 4);
  EXPECT_EQ(spent.restarts, (std::vector<std::string>{again(1), again(2), again(3)}));
  EXPECT_EQ(spent.status, stopped);
  EXPECT_TRUE(f.names().contains(f.root + "/docs/after-kill.txt"));

  // A completed names-only rebuild, then a killed one: it is the first of a new row.
  EXPECT_EQ(overflow(0, 1).status, "");
  Round fresh = overflow(1, 2);
  EXPECT_EQ(fresh.restarts, std::vector<std::string>{again(1)});
  EXPECT_EQ(fresh.status, "");
}

// Another connection holds the write lock past the busy timeout: the configuration and the
// application publication wait and are tried again, neither fails, and both apply once the
// lock is released.
TEST(WriterService, AWriteLockHeldElsewhereIsWaitedOutNotReported) {
  Fixture f;
  std::string other = f.dir / "other";
  fs::create_directories(other);
  touch(other + "/omega.txt");
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.configure({f.root}));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return s.base_snapshot != nullptr; }); }));

  auto holder = schema::open_and_migrate(f.db_path);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->connection.exec_batch("BEGIN IMMEDIATE"));
  ASSERT_TRUE(f.configure({other}));
  ASSERT_TRUE(f.publish({{"editor.desktop", "Editor", f.dir / "editor.desktop"}}));
  // Long enough for at least one attempt of each to give up at the busy timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kBusyTimeoutMs + 500));
  f.read([](NamesState& s) {
    EXPECT_FALSE(s.configuration_error) << *s.configuration_error;
    EXPECT_FALSE(s.apps_error) << *s.apps_error;
    EXPECT_TRUE(s.apps_pending);
    EXPECT_FALSE(s.apps_snapshot);
    return 0;
  });
  EXPECT_FALSE(f.names().contains(other + "/omega.txt"));

  ASSERT_TRUE(holder->connection.exec_batch("COMMIT"));
  ASSERT_TRUE(wait_for([&] {
    return f.names().contains(other + "/omega.txt") &&
           f.read([](NamesState& s) { return s.apps_snapshot && !s.apps_pending; });
  }));
  f.read([](NamesState& s) {
    EXPECT_FALSE(s.configuration_error);
    EXPECT_FALSE(s.apps_error);
    return 0;
  });
  EXPECT_EQ(f.count("SELECT count(*) FROM app_aliases WHERE active=1"), 1);
}

}  // namespace writer_test
}  // namespace
}  // namespace halvo::catalogue::service

namespace halvo::catalogue::service {


namespace {
namespace writer_test {
Result<HelperReply> build_as_producer(const std::string& database, const Configuration& configuration,
                                      std::uint64_t generation, const std::atomic<std::uint64_t>& current) {
  auto db = HALVO_TRY(schema::open_and_migrate(database));
  if (!configuration.rebuild_only) {
    HALVO_TRY_STATUS(db.connection.exec_batch("BEGIN IMMEDIATE"));
    HALVO_TRY(sources::enable_names_sources(db.connection, configuration.roots));
    HALVO_TRY_STATUS(db.connection.exec_batch("COMMIT"));
    WriterContext context{db.connection, database, static_cast<std::int64_t>(configuration.crawl_cursor)};
    CrawlRequest request{.configuration = configuration,
                         .roots = configuration.roots,
                         .generation = generation,
                         .current_generation = &current,
                         .report_failures = true,
                         .sample = [] { return throttle::IndexingPressure{}; }};
    HALVO_TRY(crawl_sources(context, request));
  }
  std::string pending = producer::pending_snapshot_path(database, ::getpid(), generation);
  auto built = HALVO_TRY(snapshot::build_whole_names_snapshot(db, pending, generation));
  return HelperReply{.generation = generation, .snapshot_path = pending, .count = built.locations,
                     .snapshot_bytes = built.bytes,
                     .event_epoch = static_cast<std::uint64_t>(std::max<std::int64_t>(0, built.names_event_revision))};
}

// A root added while the writer runs, as Settings adds the home folder on a first start: the
// build of the new configuration runs as the producer's does (sources enabled, a crawl behind
// the event cursor), and changes in the old root still reach search through overlays while it
// is in flight; afterwards both roots are searchable.
TEST(WriterService, ARootAddedWhileRunningKeepsChangesFlowing) {
  Fixture f;
  f.builder = build_as_producer;
  std::string other = f.dir / "other";
  for (int i = 0; i < 2000; ++i) {
    std::string d = other + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) fs::create_directories(d);
    touch(d + "/f" + std::to_string(i));
  }
  ASSERT_TRUE(f.start());
  // The first build is still in flight when the second configuration arrives.
  ASSERT_TRUE(f.configure({f.root}));
  ASSERT_TRUE(f.configure({f.root, other}));
  touch(f.root + "/docs/late.txt");
  queue_observations(*f.writer.observations, f.channel(), {f.root + "/docs/late.txt"}, false);
  ASSERT_TRUE(wait_for([&] {
    auto n = f.names();
    return n.contains(f.root + "/docs/late.txt") && n.contains(other + "/d19/f1999") &&
           n.contains(f.root + "/docs/alpha.txt");
  }));
  ASSERT_TRUE(wait_for([&] { return f.read([](NamesState& s) { return !s.rebuild_pending && !s.settling; }); }));
  EXPECT_FALSE(f.read([](NamesState& s) { return s.status.has_value(); })) << f.read([](NamesState& s) { return s.status.value_or(""); });
  touch(other + "/d0/later.txt");
  queue_observations(*f.writer.observations, f.channel(), {other + "/d0/later.txt"}, false);
  EXPECT_TRUE(wait_for([&] { return f.names().contains(other + "/d0/later.txt"); }));
}
}  // namespace writer_test
}  // namespace
}  // namespace halvo::catalogue::service
