// The diagnostics report, its helpers, the saved review and the volume figures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "platform/diagnostics/report.h"
#include "platform/diagnostics/saved_review.h"
#include "platform/diagnostics/volume_capacity.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::diagnostics {
namespace {
namespace diagnostics_test {

namespace fs = std::filesystem;
using namespace records::diagnostics;
using halvo::testing::TempDir;

// Carries the path to measure into a second run of this test binary.
constexpr char kVolumeHelperVariable[] = "HALVO_VOLUME_CAPACITY_OF";

// Inside the mount namespace the helper prints the figures of the path it is given.
[[maybe_unused]] const bool volume_helper = [] {
  // This initializer runs before main, so a process started with the variable set prints its
  // figures and exits without running a test. In a normal run the variable is absent and the tests
  // go on.
  if (const char* path = std::getenv(kVolumeHelperVariable)) {
    auto capacity = volume_capacity(path);
    // A distinct exit code lets the parent test tell a failed measurement from success.
    if (!capacity) std::_Exit(3);
    std::printf("%llu %llu\n", static_cast<unsigned long long>(capacity->total_bytes),
                static_cast<unsigned long long>(capacity->available_bytes));
    // _Exit does not flush the standard streams, so without this the figures could be lost when
    // the output is a pipe.
    std::fflush(stdout);
    std::_Exit(0);
  }
  return false;
}();

TEST(DiagnosticsText, ByteSizes) {
  // The unit is chosen before rounding: 1,048,575 bytes are still below one MiB, so they show as
  // 1024.0 KiB rather than 1.0 MiB. The largest value, just under 2^64, divided by 2^60 rounds to
  // 16.0 EiB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},           {1023, "1023 bytes"},          {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},        {1'048'575, "1024.0 KiB"},     {1'048'576, "1.0 MiB"},
      {5'368'709'120, "5.0 GiB"}, {UINT64_MAX, "16.0 EiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
  EXPECT_EQ(optional_byte_size(std::nullopt), std::nullopt);
  EXPECT_EQ(optional_byte_size(2048), "2.0 KiB");
}

TEST(DiagnosticsText, CapturedTexts) {
  EXPECT_EQ(captured_report_text(std::nullopt), "not captured");
  EXPECT_EQ(captured_report_text(std::string(200, 'x')), std::string(128, 'x'));
  EXPECT_EQ(captured_report_text(std::string("\n\t\n")), "");
  // The bytes C2 85 form the control character U+0085 and go, while C3 A9 is a letter and stays.
  // The literals are split because a following "b" or "c" would be read as another hex digit of
  // the escape.
  EXPECT_EQ(captured_report_text(std::string("a\x7f" "b\xc2\x85" "c\xc3\xa9")), "abc\xc3\xa9");
  // Characters, not bytes, are counted: 130 two-byte letters keep 128.
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(captured_report_text(accents).size(), 256u);
  // Dropped control characters still count toward the 128.
  EXPECT_EQ(captured_report_text(std::string(128, '\n') + "tail"), "");
}

TEST(DiagnosticsText, ErrorClassification) {
  // The texts mix upper and lower case to show that matching ignores it. The one with only "os
  // error 13" has no words about permission, so the number alone must decide its kind.
  const std::pair<const char*, ErrorKind> cases[] = {
      {"open failed: No such file or directory (os error 2)", ErrorKind::missing_source},
      {"Permission denied", ErrorKind::permission_denied},
      {"read failed (os error 13)", ErrorKind::permission_denied},
      {"index is Corrupt", ErrorKind::corrupt_index},
      {"Operation TIMED OUT", ErrorKind::timeout},
      {"User cancelled it", ErrorKind::cancelled},
      {"The store could not be opened", ErrorKind::unavailable},
      {"something else", ErrorKind::unclassified},
  };
  for (const auto& [text, kind] : cases)
    EXPECT_EQ(classify_error(ErrorSource::files, text), (CurrentError{ErrorSource::files, kind})) << text;
  // An empty text means no error at all, which differs from an unclassified one.
  EXPECT_EQ(classify_error(ErrorSource::files, ""), std::nullopt);
  std::atomic<bool> cancelled{false};
  EXPECT_TRUE(check_cancelled(cancelled));
  cancelled = true;
  EXPECT_EQ(check_cancelled(cancelled).error().message, "Diagnostic collection cancelled.");
}

// Leaves signals, search, disk figures, errors and sites unset, so each test adds just what it
// checks. None of the values given here raises an issue, not even the undetermined speech
// permission.
DiagnoseSnapshot base_snapshot() {
  DiagnoseSnapshot s;
  s.captured_at = 1700000000.5;
  s.os = "Debian 12";
  s.app_version = "0.1.0";
  s.source_revision = "abc123";
  s.accessibility = PermissionState::granted;
  s.microphone = PermissionState::granted;
  s.speech = PermissionState::not_determined;
  return s;
}

// The fixed closing section, kept apart from the expected text of the quiet report that it ends.
const char kNotCollected[] =
    "\n## Not collected\n- Account data, credentials, query text, filenames, document contents and raw errors\n"
    "- Per-process table, logs, battery/SMART health and thermal state\n- Network reachability (no live probes)\n"
    "- Storage contents (metadata only; no symlink traversal; bounded traversal)\n";

// Compares the whole report, so a change in wording, order or blank lines anywhere in it fails
// here.
TEST(DiagnosticsReport, QuietSnapshot) {
  DiagnoseSnapshot s = base_snapshot();
  // With a total of zero there is no share of free space to judge: the figures are printed, but no
  // disk issue may appear.
  s.disk_total = 0;
  s.disk_available = 0;
  EXPECT_EQ(render_report(s, false),
            std::string("# Halvo Diagnose\n\n- captured: 1700000000.5\n- app: Halvo 0.1.0\n- source revision: abc123\n"
                        "- OS: Debian 12\n\n## Issues\n"
                        "- No threshold issues detected in available observations. This is not a complete health "
                        "assessment.\n"
                        "\n## Signals\n- System summary unavailable\n- disk available: 0 bytes; total: 0 bytes\n"
                        "- permissions: accessibility=Granted; microphone=Granted; speech=NotDetermined\n"
                        "- thermal: not collected\n\n## Search\n- Search context not captured\n\n## Storage\n") +
                kNotCollected);
}

TEST(DiagnosticsReport, ThresholdsAndOrder) {
  DiagnoseSnapshot s = base_snapshot();
  // Unlike an undetermined permission, a restricted one raises a warning.
  s.speech = PermissionState::restricted;
  s.disk_total = 1000;
  s.disk_available = 150;  // 15 % free: Warning
  // The CPU figure 12.25 is exact in binary and lies halfway between two tenths, so rounding to
  // even prints 12.2.
  s.signals = Signals{1700000001, 1699990000, 12.25f, 8, 970, 1000, 0};  // 97 % used: Critical
  s.errors = {{ErrorSource::volume, ErrorKind::timeout}};
  // The rows cover a size that is only a lower bound, an absent folder, one that exists but cannot
  // be read, and one whose existence is unknown. The last two must read the same.
  s.sites = {{SiteKind::workspace, "/home/u/work", true, 4096, 12, true, false},
             {SiteKind::caches, "/home/u/.cache", false, std::nullopt, 0, false, false},
             {SiteKind::history, "/home/u/h", true, std::nullopt, 0, false, true},
             {SiteKind::workspace, "w", std::nullopt, std::nullopt, 0, false, true}};
  std::string report = render_report(s, false);
  // Issues follow the order memory, disk, permissions, errors, whatever their severity.
  const std::string expected_issues =
      "## Issues\n- [Critical] Memory pressure: 97% used; swap 0 bytes\n"
      "- [Warning] Disk space: 15% free — 150 bytes of 1000 bytes\n"
      "- [Warning] Voice permissions: Microphone Granted; speech Restricted\n"
      "- [Warning] Current owner error: Volume: Timeout (raw message omitted)\n\n## Signals\n";
  EXPECT_NE(report.find(expected_issues), std::string::npos) << report;
  EXPECT_NE(report.find("- sampled: 1700000001; boot: 1699990000\n- memory: 970 bytes used of 1000 bytes; swap 0 bytes\n"
                        "- logical cores: 8\n- CPU: 12.2% machine-wide\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("## Storage\n- Workspace: path omitted — 4.0 KiB (partial lower bound); 12 entries visited\n"
                        "- Caches: path omitted — absent\n- History: path omitted — unavailable\n"
                        "- Workspace: path omitted — unavailable\n"),
            std::string::npos)
      << report;
  // With paths left out, no part of any site's path may show anywhere in the report.
  EXPECT_EQ(report.find("/home/u"), std::string::npos);
  EXPECT_NE(render_report(s, true).find("- Workspace: /home/u/work — 4.0 KiB"), std::string::npos);

  s.disk_available = 50;  // 5 %: Critical, after the memory issue in collection order
  // 850 of 1000 bytes is 85%, which raises nothing while swap stays at 2,000,000,000 bytes. One
  // byte more brings the warning, so the swap limit itself is still quiet. The text then shows 1.9
  // GiB, as 2,000,000,001 / 2^30 is about 1.86.
  s.signals->memory_used = 850;
  s.signals->swap_used = 2'000'000'000;
  std::string quiet_memory = render_report(s, false);
  EXPECT_NE(quiet_memory.find("## Issues\n- [Critical] Disk space: 5% free"), std::string::npos) << quiet_memory;
  EXPECT_EQ(quiet_memory.find("Memory pressure"), std::string::npos);
  s.signals->swap_used = 2'000'000'001;
  EXPECT_NE(render_report(s, false).find("- [Warning] Memory pressure: 85% used; swap 1.9 GiB\n"), std::string::npos);
}

TEST(DiagnosticsReport, SearchSection) {
  DiagnoseSnapshot s = base_snapshot();
  SearchContext search;
  search.captured_at = 3;
  // The line break must vanish from the report, or it would split the line; the area is left unset
  // and reads "not captured".
  search.mode = "files\n";
  search.query_length = 4;
  search.result_count = 2;
  search.apps_indexing = true;
  search.failures = {{ErrorSource::search, ErrorKind::cancelled}};
  s.search = search;
  std::string report = render_report(s, false);
  EXPECT_NE(report.find("## Search\n- mode: files; area: not captured\n- captured: 3\n- query length: 4 characters (text "
                        "omitted)\n- results: 2; apps: 0; apps indexing: true\n- scopes: files=0; workspace=0\n"
                        "- exclusions: directories=0; patterns=0\n- content: notes=0; snippets=0; channels=0\n"
                        "- pending: files=false; file-index=false; content=false\n\n## Storage\n"),
            std::string::npos)
      << report;
  // A failure recorded in the search context is listed among the issues too, in the same form as
  // an error of the snapshot itself.
  EXPECT_NE(report.find("- [Warning] Current owner error: Search: Cancelled (raw message omitted)\n"), std::string::npos);
}

TEST(SavedReview, BoundsAndForms) {
  auto snapshot = *json::encode(base_snapshot());
  auto review = [&](const std::string& question) {
    // Puts the question first and adds an unknown member, so decoding must depend neither on
    // member order nor on knowing every name.
    return fmt::format(R"({{"question":"{}","snapshot":{},"extra":1}})", question, snapshot);
  };
  // Exactly at the limit, which must pass; the same text with one byte more is refused below.
  auto loaded = decode_saved_review(review(std::string(kMaxQuestionBytes, 'q')));
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->snapshot, base_snapshot());
  EXPECT_EQ(decode_saved_review(review(std::string(kMaxQuestionBytes + 1, 'q'))).error().message,
            "Saved diagnostic review exceeds its bounds; not overwritten.");
  // A record may also come as an array, with its values in the order of the record table:
  // snapshot, then question.
  auto array = decode_saved_review(fmt::format(R"([{},"why"])", snapshot));
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->question, "why");
  // A review saved before any collection holds a null snapshot.
  auto empty = decode_saved_review(R"({"snapshot":null,"question":"q"})");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_FALSE(empty->snapshot);
  EXPECT_EQ(*encode_saved_review(*empty), R"({"snapshot":null,"question":"q"})");
  // Broken JSON, a missing required question and a question given twice all end in the same
  // message.
  for (const std::string& bad : {std::string("{"), fmt::format(R"({{"snapshot":{}}})", snapshot),
                                 fmt::format(R"({{"snapshot":{0},"question":"a","question":"b"}})", snapshot)})
    EXPECT_EQ(decode_saved_review(bad).error().message, "Saved diagnostic review is unreadable; not overwritten.") << bad;

  DiagnoseSnapshot crowded = base_snapshot();
  // One site more than the six allowed; the text itself decodes, so the bounds message is
  // expected.
  crowded.sites.resize(7);
  EXPECT_EQ(decode_saved_review(fmt::format(R"({{"snapshot":{},"question":""}})", *json::encode(crowded))).error().message,
            "Saved diagnostic review exceeds its bounds; not overwritten.");

  TempDir dir;
  ::chmod(dir.path().c_str(), 0700);
  auto store = private_storage::PrivateStore::open(dir.path(), 1 << 20);
  ASSERT_TRUE(store) << store.error().message;
  // An empty store is no error: the load succeeds and holds no review.
  auto none = load_saved_review(*store);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);
  // Stores hand-made text rather than encoded output, so the load is shown to go through the
  // lenient decoder.
  ASSERT_TRUE(private_storage::write_private(*store, kSavedReviewKey, review("hello")));
  auto stored = load_saved_review(*store);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->question, "hello");
}

TEST(DiagnosticsKey, OwnershipKey) {
  std::string key = ownership_key("owner", "/root");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Both pairs join to "abc"; the zero byte between the fields keeps their keys apart.
  EXPECT_NE(ownership_key("ab", "c"), ownership_key("a", "bc"));
  TempDir dir;
  // The zero bytes are added as single characters, since a string literal would end at the first
  // one.
  std::string input = std::string("halvo-diagnose-v1") + '\0' + "owner" + '\0' + "/root";
  std::string file = dir.write("input", input);
  halvo::testing::ProgramOptions options;
  options.args = {file};
  // sha256sum prints the 64 hex digits before the file name, which gives a check independent of
  // the program's own hashing.
  EXPECT_EQ(halvo::testing::run_program("/usr/bin/sha256sum", options).out.substr(0, 64), key);
}

TEST(VolumeCapacity, PathRulesAndFigures) {
  EXPECT_EQ(volume_capacity("relative/path").error().message, "Volume capacity requires an absolute native path.");
  EXPECT_EQ(volume_capacity("").error().message, "Volume capacity requires an absolute native path.");
  // The explicit length of 6 keeps the zero byte and the "x" after it in the view.
  EXPECT_EQ(volume_capacity(std::string_view("/tmp\0x", 6)).error().message, "Volume path contains NUL.");
  EXPECT_EQ(volume_capacity("/nonexistent/dir").error().message, "No such file or directory");
  // procfs is mounted but stores nothing on a disk; an error is expected here instead of figures
  // of zero.
  EXPECT_EQ(volume_capacity("/proc").error().message, "Volume capacity is incomplete.");
  auto root = volume_capacity("/");
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_GT(root->total_bytes, 0u);
  // Compared as a range, because the real figures of the root volume differ between machines and
  // change while the test runs.
  EXPECT_LE(root->available_bytes, root->total_bytes);
  EXPECT_GT(root->observed_at, 1.6e9);
}

TEST(VolumeCapacity, MountedFileSystemReportsItsOwnSize) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  TempDir dir;
  std::string mount_point = dir / "small";
  fs::create_directory(mount_point);
  halvo::testing::ProgramOptions options;
  // The private mount namespace keeps the tmpfs out of the rest of the system and drops it when
  // the process ends. The binary starts only if the mount worked, and exec makes its exit code
  // that of the whole command.
  options.args = {"-m", "sh", "-c",
                  fmt::format("mount -t tmpfs -o size=8m tmpfs '{}' && exec '{}'", mount_point,
                              fs::read_symlink("/proc/self/exe").string())};
  // The child sees this variable, so its initializer prints the figures of the mount point and no
  // test runs again.
  options.env[kVolumeHelperVariable] = mount_point;
  auto run = halvo::testing::run_program("/usr/bin/unshare", options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // A fresh tmpfs of 8 MiB has all its space available, so both figures are 8,388,608.
  EXPECT_EQ(run.out, fmt::format("{0} {0}\n", 8 * 1024 * 1024));
}

}  // namespace diagnostics_test
}  // namespace
}  // namespace halvo::diagnostics
