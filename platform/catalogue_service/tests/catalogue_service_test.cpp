/*
 * Exercises opening, sharing, configuring and refreshing catalogue services against real SQLite
 * files, folders and threads in a temporary directory. Most tests open a service with quiet(),
 * which builds names in this process and starts no watch at open, then install a configuration
 * over one folder. Effects are observed from outside: thread names, reader files in the database's
 * folder, the service's status and its watch failures. Background work is awaited with wait_for or
 * a future's timeout. Tests that need saved state write it through a connection in an inner scope,
 * which closes before the service opens.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <system_error>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/source_watch.h"
#include "platform/catalogue/throttle.h"
#include "platform/catalogue/tests/names_build_in_process.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "platform/catalogue_service/source_operations.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::catalogue_service {
namespace {
namespace catalogue_service_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the watch at open is turned off; a later install_source_configuration still gives the
// sources a watch, which the refresh tests depend on.
ServiceStart quiet() {
  return ServiceStart{.builder = catalogue::service::testing::build_in_process, .watch = false};
}

// Reads the names of this process's threads from Linux's /proc. A multiset keeps duplicates, so
// two writers under one name count as two.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

// The reader file stands for an open service on that directory's database: the tests expect one
// while it is open and none after its release or a failed open.
std::size_t readers_in(const fs::path& directory) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(directory))
    if (e.path().filename().string().starts_with(".halvo-source-reader-")) ++n;
  return n;
}

TEST(CatalogueRegistry, SpellingsOfOneDatabaseShareOneService) {
  halvo::testing::TempDir dir;
  fs::create_directories(dir / "a");
  const std::string deep = dir / "a/b/c/object-catalogue.sqlite";
  // Only "a" exists so far, so this open also has to create "b/c" before it can place the database
  // there.
  auto first = open_catalogue(deep, quiet());
  ASSERT_TRUE(first) << first.error().message;
  // The expected path goes through canonical() because the temporary directory may itself be
  // reached through a symbolic link.
  EXPECT_EQ((*first)->database_path(), (fs::canonical(dir.path()) / "a/b/c/object-catalogue.sqlite").string());
  fs::create_directory_symlink(dir / "a", dir / "link");
  auto linked = open_catalogue(dir / "link/b/c/object-catalogue.sqlite", quiet());
  ASSERT_TRUE(linked) << linked.error().message;
  // The same pointer, not just an equal path: the link is resolved before the registry looks for
  // an open service.
  EXPECT_EQ(first->get(), linked->get());
  // The writer names itself once it runs; one service, so never two of them.
  EXPECT_TRUE(halvo::testing::wait_for([] { return thread_names().count("halvo-names") == 1; }))
      << thread_names().count("halvo-names");

  // An empty path is not absolute and shares that message. The last case is absolute but ends in a
  // slash, so it names no database file.
  for (const auto& [path, error] : std::vector<std::pair<std::string, std::string>>{
           {"relative/object-catalogue.sqlite", "Catalogue database path must be absolute"},
           {"", "Catalogue database path must be absolute"},
           {dir / "a/", "Invalid catalogue database path"}})
    EXPECT_EQ(open_catalogue(path, quiet()).error().message, error) << path;
}

TEST(CatalogueRegistry, SixtyFourDatabasesAndTheReleaseEndsTheirThreads) {
  halvo::testing::TempDir dir;
  // Taken before the first open, so threads already running in the process do not upset the
  // comparison at the end.
  const auto before = thread_names();
  std::vector<std::shared_ptr<CatalogueService>> open;
  for (int i = 0; i < 64; ++i) {
    auto service = open_catalogue(dir / ("db" + std::to_string(i) + "/object-catalogue.sqlite"), quiet());
    ASSERT_TRUE(service) << i << ": " << service.error().message;
    open.push_back(std::move(*service));
  }
  // db0 to db63 fill the 64 places, so db64 is the first to be refused.
  EXPECT_EQ(open_catalogue(dir / "db64/object-catalogue.sqlite", quiet()).error().message,
            "Too many active catalogue databases");
  EXPECT_EQ(readers_in(dir / "db0"), 1u);
  // The vector holds the only reference to this service, so erasing it ends the service on this
  // thread. The reader file must be gone by the next line, without a wait.
  open.erase(open.begin());
  EXPECT_EQ(readers_in(dir / "db0"), 0u);
  // Succeeds because db0 gave up its place. The result is a temporary, so this service too is gone
  // before the vector is cleared.
  EXPECT_TRUE(open_catalogue(dir / "db64/object-catalogue.sqlite", quiet()));  // released at once again
  open.clear();
  const auto after = thread_names();
  for (const char* name : {"halvo-names", "halvo-content-index"}) EXPECT_EQ(after.count(name), before.count(name)) << name;
}

TEST(CatalogueRegistry, SavedConfigurationIsReadAtOpen) {
  halvo::testing::TempDir dir;
  const std::string db_path = dir / "object-catalogue.sqlite";
  {
    auto db = catalogue::schema::open_and_migrate(db_path);
    ASSERT_TRUE(db);
    // A saved root is enough to count as an installed configuration; no install is made in this
    // test.
    ASSERT_TRUE(db->connection.run("INSERT INTO source_state(root,names_enabled) VALUES(?1,1)", {dir / "files"}));
  }
  auto service = open_catalogue(db_path, quiet());
  ASSERT_TRUE(service) << service.error().message;
  EXPECT_TRUE(source_configuration_installed(**service));
  auto states = source_states(**service);
  ASSERT_TRUE(states) << states.error().message;
  EXPECT_EQ(states->revision, 1u);  // no saved revision row
  ASSERT_EQ(states->configuration.file_roots.size(), 1u);
  EXPECT_EQ(states->configuration.file_roots[0], dir / "files");
  // The built-in folder names are the exclusion rule's own; no bare name stands among the paths.
  EXPECT_TRUE(states->configuration.excluded_directories.empty());

  const auto changes = (*service)->changes();
  set_application_provider_status(**service, "unreadable");
  set_application_provider_status(**service, "unreadable");
  // Two calls with the same text raise the change counter once: setting a status that is already
  // in place is not announced.
  EXPECT_EQ((*service)->changes(), changes + 1);
  EXPECT_EQ(application_provider_status(**service), "unreadable");
}

TEST(CatalogueRegistry, AnUnknownSavedContentKindFailsTheOpen) {
  halvo::testing::TempDir dir;
  const std::string db_path = dir / "object-catalogue.sqlite";
  {
    auto db = catalogue::schema::open_and_migrate(db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(catalogue::content::ensure_content_schema(db->connection));
    // "poem" is not a kind the service knows, and the row is written directly to get past the
    // checks of an install.
    ASSERT_TRUE(db->connection.run("INSERT INTO content_scopes(root,kind,journal,enabled) VALUES(?1,'poem',0,1)", {dir / "n"}));
  }
  EXPECT_EQ(open_catalogue(db_path, quiet()).error().message, "Unsupported saved content scope");
  // The failed open must leave no reader file behind in the database's folder.
  EXPECT_EQ(readers_in(dir.path()), 0u);
}

TEST(CatalogueRegistry, AnUnreadableNamesSnapshotIsNoticedAndTheOpenGoesOn) {
  halvo::testing::TempDir dir;
  const std::string db_path = dir / "object-catalogue.sqlite";
  {
    // The first open creates the database and must not complain about a snapshot that was simply
    // never written. The scope ends this service, so the next open reads the files afresh.
    auto fresh = open_catalogue(db_path, quiet());
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_TRUE(std::none_of((*fresh)->notices().begin(), (*fresh)->notices().end(),
                             [](const std::string& n) { return n.find("snapshot") != std::string::npos; }));
  }
  {
    std::ofstream bad(catalogue::names_path_for(db_path), std::ios::binary | std::ios::trunc);
    bad << "not a names snapshot";
  }
  auto service = open_catalogue(db_path, quiet());
  ASSERT_TRUE(service) << service.error().message;
  const auto& notices = (*service)->notices();
  // Only the ending is compared, since the text before it depends on why the snapshot could not be
  // read. Exactly one notice is expected, and the open itself succeeds.
  ASSERT_EQ(std::count_if(notices.begin(), notices.end(),
                          [](const std::string& n) { return n.ends_with("; filename snapshot will rebuild"); }),
            1);
}

// Opening the catalogue reads no application folder: the Search catalogue's opening asks for
// the refresh, whose failure is the application provider's status and clears once it succeeds.
TEST(CatalogueRegistry, TheApplicationsRefreshIsItsOwnStepAndItsFailureIsTheProvidersStatus) {
  halvo::testing::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path entry = data / "applications" / "big.desktop";
  fs::create_directories(entry.parent_path());
  fs::create_directories(dir / "system");
  {
    std::ofstream big(entry, std::ios::binary);
    // The entry is well formed, but its comment line alone has 1,048,577 bytes with the "#", which
    // puts the file over 1 MiB. Size is therefore the only reason to refuse it.
    big << "[Desktop Entry]\nType=Application\nName=Big\nExec=big\n#" << std::string(1'048'576, 'x') << "\n";
  }
  // Both variables point into the temporary directory, so applications installed on the machine
  // running the test play no part.
  halvo::testing::ScopedEnv data_home("XDG_DATA_HOME", data.string());
  halvo::testing::ScopedEnv data_dirs("XDG_DATA_DIRS", dir / "system");
  auto service = open_catalogue(dir / "object-catalogue.sqlite", quiet());
  ASSERT_TRUE(service) << service.error().message;
  // Still no status although the oversized entry is already there, which shows that the open did
  // not read it.
  EXPECT_EQ(application_provider_status(**service), std::nullopt);
  refresh_installed_applications(**service);
  EXPECT_EQ(application_provider_status(**service), "Application entry is too large: " + entry.string());
  {
    // Rewrites the same file without the long comment, so the next refresh finds an acceptable
    // entry and has to clear the status.
    std::ofstream small(entry, std::ios::binary | std::ios::trunc);
    small << "[Desktop Entry]\nType=Application\nName=Big\nExec=big\n";
  }
  refresh_installed_applications(**service);
  EXPECT_EQ(application_provider_status(**service), std::nullopt);
}

// A folder deeper than the watch follows stops it with a failure; once the folder is gone, the
// user's refresh watches the installed folders again and the failure leaves the status.
TEST(CatalogueRegistry, ARefreshRestartsAFolderWatchThatStoppedOnAFailure) {
  halvo::testing::TempDir dir;
  const fs::path root = dir / "files";
  fs::create_directories(root);
  auto service = open_catalogue(dir / "object-catalogue.sqlite", quiet());
  ASSERT_TRUE(service) << service.error().message;
  records::SourceConfiguration configuration;
  configuration.file_roots = {root};
  ASSERT_TRUE(install_source_configuration(**service, configuration));
  // Looks at the sources' own watch under the sources lock, since an install or a refresh may
  // replace it. The text is matched as well, so another kind of watch failure does not pass for
  // this one.
  const auto watch_failed = [&] {
    auto& sources = (*service)->sources();
    std::lock_guard lock(sources.lock);
    const auto failure = sources.watch ? sources.watch->failure() : std::nullopt;
    return failure && failure->find("depth limit") != std::string::npos;
  };
  fs::path deep = root / "d";
  // The path starts with one "d" and gains kMaxDepth more, so it ends kMaxDepth + 1 levels below
  // the root, one past the limit. With a limit of 3 it would be d/d/d/d.
  for (std::size_t i = 0; i < catalogue::source_watch::kMaxDepth; ++i) deep /= "d";
  fs::create_directories(deep);
  ASSERT_TRUE(halvo::testing::wait_for(watch_failed, 20s));
  // Removed before the refresh; otherwise the restarted watch would meet the same depth and stop
  // again.
  fs::remove_all(root / "d");

  auto refreshed = refresh_content_index(**service, nullptr);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  // Checked without waiting, because the watch is restarted inside the refresh call.
  EXPECT_FALSE(watch_failed());
}

// The watch the open starts over the saved folders is mended by a refresh as well: the folders
// are watched again, and the service no longer reports the old failure.
TEST(CatalogueRegistry, ARefreshRestartsTheOpensFolderWatchAfterAFailure) {
  halvo::testing::TempDir dir;
  const std::string db_path = dir / "object-catalogue.sqlite";
  const fs::path root = dir / "files";
  fs::create_directories(root);
  {
    auto db = catalogue::schema::open_and_migrate(db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->connection.run("INSERT INTO source_state(root,names_enabled) VALUES(?1,1)", {root.string()}));
  }
  ServiceStart start = quiet();
  // Together with the root saved above, this makes the open start a watch, so no install is needed
  // and the sources have no watch of their own yet.
  start.watch = true;
  auto service = open_catalogue(db_path, start);
  ASSERT_TRUE(service) << service.error().message;
  // Gives the first status error about the depth limit, or an empty string when there is none. A
  // status that cannot be read also gives an empty string, so the check after the failure would
  // catch that.
  const auto failure_of = [&] {
    auto status = (*service)->live().status();
    if (!status) return std::string();
    for (const auto& e : status->errors)
      if (e.find("depth limit") != std::string::npos) return e;
    return std::string();
  };
  fs::path deep = root / "d";
  for (std::size_t i = 0; i < catalogue::source_watch::kMaxDepth; ++i) deep /= "d";
  fs::create_directories(deep);
  // Asks the service and not the sources, since the failed watch here is the one that belongs to
  // the open.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return (*service)->watch_failure().has_value(); }, 20s));
  EXPECT_FALSE(failure_of().empty());
  fs::remove_all(root / "d");

  auto refreshed = refresh_content_index(**service, nullptr);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  EXPECT_FALSE((*service)->watch_failure());
  EXPECT_EQ(failure_of(), "");
  {
    auto& sources = (*service)->sources();
    std::lock_guard lock(sources.lock);
    // The refresh put a sources watch in the open watch's place, so it must now exist and be free
    // of failure.
    ASSERT_TRUE(sources.watch);
    EXPECT_FALSE(sources.watch->failure());
  }
}

// A background write batch holds the priority file alone while it writes: the user's own reads
// and changes wait for it, and go on once it lets go.
TEST(CatalogueRegistry, TheUsersOperationsWaitForARunningWriteBatch) {
  halvo::testing::TempDir dir;
  const fs::path root = dir / "files";
  fs::create_directories(root);
  const std::string database = dir / "object-catalogue.sqlite";
  auto service = open_catalogue(database, quiet());
  ASSERT_TRUE(service) << service.error().message;
  records::SourceConfiguration configuration;
  configuration.file_roots = {root};
  // Citations and snippet templates check for an installed configuration before they ask for
  // priority. Without this install they could return early instead of waiting.
  ASSERT_TRUE(install_source_configuration(**service, configuration));
  CatalogueService& live = **service;
  // The arguments need not name anything that exists and the results are discarded; the test only
  // measures whether the call waits and later returns.
  const std::vector<std::pair<std::string, std::function<void()>>> operations{
      {"source body", [&] { (void)read_cited_body(live, 1, "r"); }},
      {"citations", [&] { (void)citations(live, {}); }},
      {"snippet templates", [&] { (void)expand_snippet_templates(live, nullptr); }},
      {"related passages", [&] { (void)related_passages(live, catalogue::Passage{}, {}); }},
      {"source configuration", [&] { (void)install_source_configuration(live, configuration, std::nullopt); }},
  };
  for (const auto& [name, operation] : operations) {
    auto batch = catalogue::priority::open_priority_file(database);
    ASSERT_TRUE(batch) << batch.error().message;
    // A flock belongs to the open file description, so this exclusive lock blocks the operation's
    // own descriptor even though both are in one process.
    ASSERT_EQ(::flock(batch->get(), LOCK_EX), 0);
    // launch::async forces a separate thread. A deferred call would not start, and wait_for would
    // report neither a timeout nor a result.
    auto running = std::async(std::launch::async, operation);
    EXPECT_EQ(running.wait_for(300ms), std::future_status::timeout) << name << " ran during the write batch";
    ASSERT_EQ(::flock(batch->get(), LOCK_UN), 0);
    EXPECT_EQ(running.wait_for(20s), std::future_status::ready) << name;
  }
}

// A refresh ends once the names writer has nothing left in progress, or when it is cancelled;
// nothing else ends the wait.
TEST(CatalogueRegistry, ARefreshWaitsForTheNamesWriterToBeIdle) {
  halvo::testing::TempDir dir;
  const fs::path root = dir / "files";
  fs::create_directories(root);
  auto service = open_catalogue(dir / "object-catalogue.sqlite", quiet());
  ASSERT_TRUE(service) << service.error().message;
  records::SourceConfiguration configuration;
  configuration.file_roots = {root};
  ASSERT_TRUE(install_source_configuration(**service, configuration));
  // Brings the writer to rest first, so the waits below are caused by the flag and not by work
  // left over from the install.
  ASSERT_TRUE(refresh_content_index(**service, nullptr));
  // An applications list waiting for its publication keeps the writer busy; with no
  // applications source nothing else touches that flag.
  const auto names_busy = [&](bool busy) {
    auto& names = *(*service)->catalogue().shared().names;
    std::unique_lock lock(names.lock);
    names.apps_pending = busy;
  };
  // The pass itself can finish, but the status keeps reporting indexing, so the refresh stays in
  // its idle loop.
  names_busy(true);
  auto refreshing = std::async(std::launch::async, [&] { return refresh_content_index(**service, nullptr); });
  // Half a second covers about ten of the loop's 50 ms steps, enough to show that it does not give
  // up after a few looks.
  EXPECT_EQ(refreshing.wait_for(500ms), std::future_status::timeout);
  names_busy(false);
  ASSERT_EQ(refreshing.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(refreshing.get());

  names_busy(true);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto cancelled = std::async(std::launch::async, [&] { return refresh_content_index(**service, cancel); });
  EXPECT_EQ(cancelled.wait_for(300ms), std::future_status::timeout);
  // The writer is still busy at this point, so the cancellation is the only thing that can end
  // this refresh.
  cancel->store(true);
  ASSERT_EQ(cancelled.wait_for(20s), std::future_status::ready);
  auto outcome = cancelled.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Query interrupted by cancellation");

  // The status it answers with is the one of the caught-up service.
  names_busy(false);
  auto status = refresh_content_status(**service, nullptr);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_FALSE(status->indexing);
}

// A names build that fails is the writer's failure, and the service's status tells it, so the
// panels that show the status show it too.
TEST(CatalogueRegistry, TheWritersFailureReachesTheStatus) {
  halvo::testing::TempDir dir;
  const fs::path root = dir / "files";
  fs::create_directories(root);
  ServiceStart start = quiet();
  // Stands in for the names builder and fails on the first call and on later ones, so the error
  // does not depend on timing.
  start.builder = [](const std::string&, const catalogue::Configuration&, std::uint64_t,
                     const std::atomic<std::uint64_t>&) -> Result<catalogue::HelperReply> {
    return fail("The filename producer could not be started");
  };
  auto service = open_catalogue(dir / "object-catalogue.sqlite", start);
  ASSERT_TRUE(service) << service.error().message;
  records::SourceConfiguration configuration;
  configuration.file_roots = {root};
  ASSERT_TRUE(install_source_configuration(**service, configuration));
  // The writer builds on its own thread after the install returns, so the status is polled until
  // the builder's message appears among its errors.
  const auto reported = [&] {
    auto status = (*service)->live().status();
    return status && std::find(status->errors.begin(), status->errors.end(),
                               "The filename producer could not be started") != status->errors.end();
  };
  EXPECT_TRUE(halvo::testing::wait_for(reported));
}

}  // namespace catalogue_service_test
}  // namespace
}  // namespace halvo::catalogue_service
