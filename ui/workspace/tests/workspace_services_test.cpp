// The services the workspace starts for itself, against the real socket directory.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/launcher_control/socket_paths.h"
#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/segments.h"
#include "testing/temp_dir.h"
#include "ui/workspace/capture_pruning.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_start.h"

namespace halvo::workspace {
namespace {
namespace workspace_services_test {

TEST(LauncherEndpoint, IdentityFileReadableByOthersIsRefused) {
  auto socket = launcher_control::socket_path_for_pid(::getpid(), true);
  ASSERT_TRUE(socket) << socket.error().message;
  const std::string identity = launcher_control::identity_path_for(*socket);
  ::unlink(socket->c_str());
  {
    std::ofstream out(identity);
    out << "{}";
  }
  ASSERT_EQ(::chmod(identity.c_str(), 0644), 0);
  auto endpoint = start_launcher_endpoint();
  ASSERT_TRUE(std::holds_alternative<std::string>(endpoint));
  EXPECT_EQ(std::get<std::string>(endpoint), "Retained directory control is unavailable: Unsafe launcher identity file");
  ::unlink(identity.c_str());

  // Without the unsafe file the endpoint serves, and it writes its own identity privately.
  auto serving = start_launcher_endpoint();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<launcher_control::Endpoint>>(serving))
      << std::get<std::string>(serving);
  struct stat st;
  ASSERT_EQ(::stat(identity.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

inline constexpr std::string_view kSomeDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The display runtime keeps its state in the workspace's own state directory, which must be
// absolute: a relative or empty one never starts it.
TEST(DisplayRuntimeStart, RefusesAStateDirectoryThatIsNotAbsolute) {
  for (const std::string directory : {"", "relative/state"}) {
    SCOPED_TRACE(directory);
    auto started = start_display_runtime(directory);
    ASSERT_TRUE(std::holds_alternative<std::string>(started));
    EXPECT_EQ(std::get<std::string>(started),
              "Display runtime requires complete candidate source and private state identity");
  }
  // A build without a recorded source identity says so before anything else is checked.
  auto unrecorded = start_display_runtime("/state", runtime::BuildProvenance{});
  ASSERT_TRUE(std::holds_alternative<std::string>(unrecorded));
  EXPECT_EQ(std::get<std::string>(unrecorded), kDisplayIdentityMissing);
  // One whose identity is the placeholders of a build outside a checkout starts none, and says
  // nothing; a real digest with an uncommitted revision is still refused in words.
  auto placeholders = start_display_runtime("/state", runtime::BuildProvenance{"unrecorded", "uncommitted"});
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<display_runtime::DisplayRuntime>>(placeholders));
  EXPECT_EQ(std::get<std::shared_ptr<display_runtime::DisplayRuntime>>(placeholders), nullptr);
  auto uncommitted = start_display_runtime("/state", runtime::BuildProvenance{std::string_view(kSomeDigest), "uncommitted"});
  ASSERT_TRUE(std::holds_alternative<std::string>(uncommitted));
  EXPECT_EQ(std::get<std::string>(uncommitted), "Display runtime requires complete candidate source and private state identity");
}

TEST(FilesPlaces, KeepsTheStandardFoldersThatAreDirectories) {
  halvo::testing::TempDir home;
  ASSERT_EQ(::mkdir((home / "Documents").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((home / "real-desktop").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((home / "real-desktop").c_str(), (home / "Desktop").c_str()), 0);
  home.write("Music", "not a folder");
  ASSERT_EQ(::symlink((home / "gone").c_str(), (home / ".Trash").c_str()), 0);
  EXPECT_EQ(list_places(home.path()), (std::vector<std::string>{home.path(), home / "Desktop", home / "Documents"}));
  ASSERT_EQ(::unlink((home / ".Trash").c_str()), 0);
  ASSERT_EQ(::mkdir((home / ".Trash").c_str(), 0700), 0);
  EXPECT_EQ(list_places(home.path()).back(), home / ".Trash");
  EXPECT_TRUE(list_places(home / "missing").empty());
}

// The pruning job reads the worker's committed revision; it never flushes the worker, so it
// neither waits out its deadline nor depends on the thread it runs on.
TEST(CapturePruning, WaitsForTheTicketThenVerifiesTheProof) {
  halvo::testing::TempDir dir;
  auto restored = retained::restore_retained_state(dir.path());
  auto worker = retained::create_retained_state_worker(dir.path(), restored);
  ASSERT_TRUE(worker.has_value()) << worker.error().message;
  auto store = DraftWorker::adopt(std::move(*worker));
  auto ticket = store.submit(retained::RetainedState{});
  ASSERT_TRUE(ticket.has_value());
  int deletions = 0;
  const auto deletion = [&](const Uuid&) -> std::optional<std::string> {
    ++deletions;
    return std::nullopt;
  };
  halvo::testing::TempDir recordings;
  CapturePruning job{recordings.path(), recordings / "missing-proof.json", Uuid::random_v4().value(), *ticket};
  const auto start = std::chrono::steady_clock::now();
  auto refused = capture_pruning_job(store, job, deletion, start + std::chrono::seconds(20));
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(*refused, kPruningTicketNotDurable) << "the committed ticket passes";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(deletions, 0) << "an unverified proof deletes nothing";

  // A ticket no write carries yet: refused at the deadline, files untouched.
  job.ticket = *ticket + 5;
  EXPECT_EQ(capture_pruning_job(store, job, deletion, std::chrono::steady_clock::now() + std::chrono::milliseconds(300)),
            std::string(kPruningTicketNotDurable));
  EXPECT_FALSE(ticket_durable(DraftWorker(), 0, std::chrono::steady_clock::now()));
}

// The proof the job reads must be the job's owner's, inside the reservation it holds, and
// still name the memo whose cleanup was committed; otherwise nothing is deleted.
TEST(CapturePruning, RefusesAProofOfAnotherOwnerOrAnotherMemo) {
  halvo::testing::TempDir dir;
  auto restored = retained::restore_retained_state(dir.path());
  auto worker = retained::create_retained_state_worker(dir.path(), restored);
  ASSERT_TRUE(worker.has_value()) << worker.error().message;
  auto store = DraftWorker::adopt(std::move(*worker));
  auto ticket = store.submit(retained::RetainedState{});
  ASSERT_TRUE(ticket.has_value());

  halvo::testing::TempDir recordings;
  voice::Journal journal;
  journal.id = Uuid::random_v4().value();
  journal.owner = Uuid::random_v4().value();
  journal.stem = audio::capture_stem(*audio::capture_time_from(0, 0));
  journal.format = {48000, 2};
  journal.frames = 10;
  journal.source_sha256 = {json::Digest{}};
  const Uuid token = Uuid::random_v4().value();
  journal.segments = {{journal.owner, token, audio::segment_wav_path(recordings.path(), token), journal.format, 10, 0, 0, 1}};
  const auto proof = voice::cleaned_proof_path(recordings.path(), journal.id);
  auto written = voice::write_recording_receipt({dir / "Notes", dir / "Memos"}, journal, proof);
  ASSERT_TRUE(written.has_value()) << written.error().message;

  int deletions = 0;
  const auto deletion = [&](const Uuid&) -> std::optional<std::string> {
    ++deletions;
    return std::nullopt;
  };
  voice::SavedVoiceMemo memo;
  memo.id = journal.id;
  memo.owner = journal.owner;
  struct Case {
    const char* name;
    Uuid owner;
    Uuid memo;
    std::string_view said;
  };
  for (const Case& c : {Case{"another owner's proof", Uuid::random_v4().value(), journal.id, kAcknowledgmentOutsideReservation},
                        Case{"a proof of another memo", journal.owner, Uuid::random_v4().value(), kAcknowledgmentReceiptStale}}) {
    SCOPED_TRACE(c.name);
    memo.id = c.memo;
    const CapturePruning job{recordings.path(), proof, c.owner, *ticket, memo};
    EXPECT_EQ(capture_pruning_job(store, job, deletion, std::chrono::steady_clock::now() + std::chrono::seconds(20)),
              std::string(c.said));
  }
  EXPECT_EQ(deletions, 0);
  EXPECT_TRUE(std::filesystem::exists(proof));
}

}  // namespace workspace_services_test
}  // namespace
}  // namespace halvo::workspace
