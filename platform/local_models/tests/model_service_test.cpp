/*
 * Runs the service record writer, the server start and stop, and the models command against
 * temporary directories, then checks both the returned values and what is left on disk. The server
 * tests fill a ModelEnvironment with installed pieces, start a server, and compare the returned
 * record with the published file and with the live process. Environment variables and the working
 * directory belong to the whole process, so they are set before the call that reads them. Started
 * servers are children of the test process, so a test that waits for one to end may also have to
 * reap it. The last test checks the built-in catalogue without any environment.
 */
#include "platform/local_models/model_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <fstream>

#include "foundation/child_process.h"
#include "foundation/private_file.h"
#include "platform/local_models/models_command.h"
#include "platform/local_models/tests/test_support.h"
#include "testing/syscall_trace.h"
#include "testing/wait_for.h"

namespace halvo::local_models {
namespace {
namespace model_service_test {

using test::ModelEnvironment;

// Signal 0 delivers nothing and only asks whether the process can be signalled. An exited child
// that nobody has reaped still counts as alive here, which is why waits for a server's end also
// call waitpid.
bool process_alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an error of its own.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ServiceRecordFile, IsCompactJsonInItsKeyOrder) {
  // The fields are filled by position, in the order ServiceRecord declares them, and the expected
  // text below has its keys in that same order.
  ServiceRecord record{"halvo.local-model.v1", 42, 8080, "Qwen3-1.7B-Q4_K_M.gguf", "ab", "http://127.0.0.1:8080",
                       "2026-12-16T06:00:00.5Z"};
  EXPECT_EQ(encode_service_record(record),
            R"({"schema":"halvo.local-model.v1","pid":42,"port":8080,"model":"Qwen3-1.7B-Q4_K_M.gguf","modelSHA256":"ab","endpoint":"http://127.0.0.1:8080","startedAt":"2026-12-16T06:00:00.5Z"})");
  using namespace std::chrono;
  // The fraction is as long as it needs to be: a whole second prints none, 120,000,000 ns prints
  // .12 with its trailing zeros dropped, and 1 ns prints all nine digits.
  sys_seconds base{seconds(1'700'000'000)};
  EXPECT_EQ(format_started_at(base), "2023-11-14T22:13:20Z");
  EXPECT_EQ(format_started_at(base + nanoseconds(120'000'000)), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(format_started_at(base + nanoseconds(1)), "2023-11-14T22:13:20.000000001Z");
}

// The record is synced before it is renamed into place, so a crash right after the rename
// never leaves the record's name on bytes that were still in the page cache.
TEST(ServiceRecordFile, IsSyncedBeforeItIsRenamed) {
  ModelEnvironment env;
  ServiceRecord record{"halvo.local-model.v1", 42, 8080, "m.gguf", "ab", "http://127.0.0.1:8080", "2026-12-16T06:00:00Z"};
  // Declared outside the lambda so that the outcome of the write survives the traced call, whose
  // own return value is the list of system calls.
  Status written;
  std::string calls = halvo::testing::syscalls_during("trace=fsync,fdatasync,rename,renameat,renameat2",
                                                      [&] { written = write_service_record(LocalModel::Dictation, record); });
  ASSERT_TRUE(written.has_value()) << written.error().message;
  // A missing fsync gives npos, the largest size_t, so the comparison with the rename's position
  // fails in that case too. An fdatasync would not match this text.
  std::size_t sync = calls.find("fsync(");
  std::size_t rename = calls.find("rename");
  // The search word also matches renameat and renameat2, so the test does not depend on which of
  // the three the writer uses. Without this check a missing rename would make the order comparison
  // meaningless.
  ASSERT_NE(rename, std::string::npos) << calls;
  EXPECT_LT(sync, rename) << calls;
  EXPECT_NE(calls.find("fsync(", rename), std::string::npos) << "the directory is synced after the rename\n" << calls;
}

// The writer makes the record's folder and its ancestors, gives the folder mode 0700 and writes
// the record 0600, wherever the environment puts it: a folder of other modes, or the working
// directory for a bare TOLV_SOCKET name.
TEST(ServiceRecordFile, IsWrittenWhereverTheStateDirectoryIs) {
  testing::TempDir dir;
  ServiceRecord record{"halvo.local-model.v1", 42, 8080, "m.gguf", "ab", "http://127.0.0.1:8080", "2026-12-16T06:00:00Z"};
  // The mask keeps the set-id and sticky bits as well as the permissions, so a stray one fails the
  // comparison. A path that cannot be examined gives 0, which equals none of the expected modes.
  const auto mode_of = [](const std::filesystem::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
  };
  ::unsetenv("TOLV_SOCKET");
  ::setenv("XDG_RUNTIME_DIR", (dir / "made/by/the/writer").c_str(), 1);
  // None of the four folders below the temporary directory exists yet. Under XDG_RUNTIME_DIR the
  // writer adds its own tolv folder, while TOLV_SOCKET further down puts the record directly
  // beside the socket.
  ASSERT_TRUE(write_service_record(LocalModel::Dictation, record).has_value());
  EXPECT_EQ(mode_of(dir / "made/by/the/writer/tolv"), 0700u);
  EXPECT_EQ(mode_of(dir / "made/by/the/writer/tolv/local-model.json"), 0600u);

  // The folder exists beforehand with mode 0755, so the 0700 expected after the write shows that
  // an existing folder is tightened too. XDG_RUNTIME_DIR is still set at that point, so
  // TOLV_SOCKET must win over it.
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0755), 0);
  ::setenv("TOLV_SOCKET", (dir / "open/tolv.sock").c_str(), 1);
  ASSERT_TRUE(write_service_record(LocalModel::Speech, record).has_value());
  EXPECT_EQ(mode_of(dir / "open"), 0700u);
  EXPECT_EQ(service_record_path(LocalModel::Speech), dir / "open/speech-model.json");

  // A bare socket name has no parent folder, so the record lands in the working directory. That
  // directory is put back, and the variables cleared, before the result is asserted, because a
  // failing ASSERT leaves the test at once and later tests would inherit the changes.
  const auto was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ::setenv("TOLV_SOCKET", "tolv.sock", 1);
  const auto bare = write_service_record(LocalModel::Dictation, record);
  std::filesystem::current_path(was);
  ::unsetenv("TOLV_SOCKET");
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(bare.has_value()) << bare.error().message;
  EXPECT_NE(read_text(dir / "local-model.json").find("\"pid\":42"), std::string::npos);
}

TEST(ModelsDirectory, FollowsXdgDataHomeAndKeepsARelativePath) {
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(models_dir(), "/data/halvo/models");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With neither XDG_DATA_HOME nor HOME set there is no base to join to, and the result stays
  // relative instead of becoming an error or a path below the root.
  EXPECT_EQ(models_dir(), ".local/share/halvo/models");
  ::setenv("HOME", "/tmp", 1);
}

TEST(SetupReceipt, KeepsMemberOrderInTheTwoSpaceLayout) {
  testing::TempDir dir;
  ASSERT_TRUE(record_in_receipt(dir.path(), "b.bin", "22").has_value());
  ASSERT_TRUE(record_in_receipt(dir.path(), "a.bin", "11").has_value());
  // Recording a name again replaces its digest in place: b.bin goes from 22 to 33 but stays ahead
  // of a.bin, so the order is that of first insertion, not of the alphabet or the last update.
  ASSERT_TRUE(record_in_receipt(dir.path(), "b.bin", "33").has_value());
  EXPECT_EQ(read_text(dir / "receipt.json"), "{\n  \"b.bin\": \"33\",\n  \"a.bin\": \"11\"\n}");
  dir.write("receipt.json", "{ damaged");
  // A receipt that does not parse is treated as empty: the call succeeds and the new file holds
  // c.bin alone. Earlier entries are lost rather than blocking the set-up.
  ASSERT_TRUE(record_in_receipt(dir.path(), "c.bin", "44").has_value());
  EXPECT_EQ(read_text(dir / "receipt.json"), "{\n  \"c.bin\": \"44\"\n}");
}

TEST(ModelInstallation, CountsAModelOnlyWithItsSizeAndReceiptDigest) {
  ModelEnvironment env;
  env.dictation_ready();
  EXPECT_TRUE(model_installed(env.models, LocalModel::Dictation, env.catalogue));
  // A truncated copy left by a crash is not installed.
  ASSERT_EQ(::truncate((env.models / kDictationModelFile).c_str(), 3), 0);
  // The truncation does not touch the receipt, so an entry there is not enough by itself; the file
  // must also still match the catalogue.
  EXPECT_FALSE(model_installed(env.models, LocalModel::Dictation, env.catalogue));
}

TEST(LocalServerStart, StartsWaitsPublishesReusesAndStops) {
  ModelEnvironment env;
  env.dictation_ready();
  ::setenv("MODEL_STAND_IN_HEALTH_503", "3", 1);
  // The variable set above asks the server for some 503 health replies first, so the start has to
  // keep polling instead of giving up on the first one. The deadline bounds the whole wait.
  auto record = start_local_server(env.models, LocalModel::Dictation, env.catalogue,
                                   {.health_deadline = std::chrono::seconds(20)});
  ::unsetenv("MODEL_STAND_IN_HEALTH_503");
  ASSERT_TRUE(record.has_value()) << record.error().message;
  EXPECT_EQ(record->endpoint, fmt::format("http://127.0.0.1:{}", record->port));
  const auto file = env.state() / "local-model.json";
  // The published file must be byte for byte the encoding of the returned record, and the staging
  // name must be gone because it was renamed, not copied.
  EXPECT_EQ(read_text(file), encode_service_record(*record));
  EXPECT_FALSE(std::filesystem::exists(env.state() / "local-model.json.tmp"));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto running = load_running_record(LocalModel::Dictation);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(*running, *record);
  auto again = start_local_server(env.models, LocalModel::Dictation, env.catalogue);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->pid, record->pid) << "a healthy server with the same digest is reused";

  EXPECT_EQ(stop_recorded_server(LocalModel::Dictation), StopOutcome::Stopped);
  // The stopped server is a child of this process and stays visible to kill until it is reaped.
  // The condition therefore accepts either a process that is already gone or one that waitpid
  // collects now.
  EXPECT_TRUE(testing::wait_for([&] { return !process_alive(record->pid) || ::waitpid(record->pid, nullptr, WNOHANG) > 0; }));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(stop_recorded_server(LocalModel::Dictation), StopOutcome::NotRunning);
}

// A running server of another model is left running; the new one's record takes its place.
TEST(LocalServerStart, LeavesTheOldServerRunningWhenTheDigestChanged) {
  ModelEnvironment env;
  env.dictation_ready();
  auto first = start_local_server(env.models, LocalModel::Dictation, env.catalogue);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // The catalogue entry is passed to the helper along with new content, so the second start looks
  // for another digest than the one in the running server's record and cannot reuse that server.
  env.install_model(env.catalogue.dictation_model, "another model");
  auto second = start_local_server(env.models, LocalModel::Dictation, env.catalogue);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_NE(second->pid, first->pid);
  EXPECT_TRUE(process_alive(first->pid));
  EXPECT_EQ(read_text(env.state() / "local-model.json"), encode_service_record(*second));
  // The record now names only the second server, so stopping by record could not reach the first.
  // Both are ended by pid, and waitpid must return that very pid.
  for (const auto* started : {&*first, &*second}) {
    terminate_process(started->pid);
    EXPECT_TRUE(testing::wait_for([&] { return ::waitpid(started->pid, nullptr, WNOHANG) == static_cast<pid_t>(started->pid); }));
  }
}

// The executable is the runtime path itself: its archive was verified before it was installed,
// and a start does not hash it again, even when a receipt written by an earlier set-up names
// other bytes for it.
TEST(LocalServerStart, StartsTheInstalledRuntimeWithoutHashingItAgain) {
  ModelEnvironment env;
  env.dictation_ready();
  ASSERT_TRUE(record_in_receipt(env.models, std::string(kLlamaRuntime), std::string(64, '0')).has_value());
  {
    // The inner braces close the stream before the start, since Linux refuses to execute a file
    // that is open for writing. Bytes after the end of the program image do not keep it from
    // loading.
    std::ofstream append(env.models / kLlamaRuntime, std::ios::app);
    append << "changed";
  }
  auto record = start_local_server(env.models, LocalModel::Dictation, env.catalogue);
  ASSERT_TRUE(record.has_value()) << record.error().message;
  EXPECT_EQ(stop_recorded_server(LocalModel::Dictation), StopOutcome::Stopped);
  EXPECT_TRUE(testing::wait_for([&] { return ::waitpid(record->pid, nullptr, WNOHANG) == static_cast<pid_t>(record->pid); }));
}

TEST(LocalServerStart, ReportsMissingPiecesAndAServerThatNeverGetsHealthy) {
  ModelEnvironment env;
  auto missing = start_local_server(env.models, LocalModel::Dictation, env.catalogue);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, kNotSetUp);

  env.dictation_ready();
  ::setenv("MODEL_STAND_IN_HEALTH_503", "100000", 1);
  // The server itself runs but goes on answering 503 past the 1.5 second deadline. No record may
  // exist afterwards, so publishing has to wait for a healthy reply.
  auto slow = start_local_server(env.models, LocalModel::Dictation, env.catalogue,
                                 {.health_deadline = std::chrono::milliseconds(1500)});
  ::unsetenv("MODEL_STAND_IN_HEALTH_503");
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().message, kDidNotStart);
  EXPECT_FALSE(std::filesystem::exists(env.state() / "local-model.json"));
}

TEST(ModelsCommand, StopLeavesAnUnrelatedProcessOnAStaleRecordRunning) {
  ModelEnvironment env;
  auto sleeper = spawn_child({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(sleeper.has_value());
  // The record is well formed and its pid is alive, but sleep listens on no port. A live pid alone
  // must therefore not be taken as proof that the process is the server.
  ServiceRecord stale{"halvo.speech-model.v1", static_cast<std::uint32_t>(sleeper->pid), 9,
                      "ggml-base.en-q5_1.bin", "00", "http://127.0.0.1:9", ""};
  ASSERT_TRUE(write_service_record(LocalModel::Speech, stale).has_value());
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(run_models_command({"stop", "speech"}, env.catalogue, out).has_value());
  std::rewind(out);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  // The command still reports success and removes the stale record, although the process the
  // record names is left running.
  EXPECT_STREQ(line, "Stopped.\n");
  std::fclose(out);
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(sleeper->pid)));
  EXPECT_FALSE(std::filesystem::exists(env.state() / "speech-model.json"));
  ::kill(sleeper->pid, SIGKILL);
  (void)wait_child(sleeper->pid, std::chrono::seconds(5));
}

// Hands back the printed text and passes the status through the pointer, so a test can look at
// both even when the command fails. The rewind is required between writing and reading the same
// stream.
std::string run_command(const std::vector<std::string>& args, const ModelCatalogue& catalogue, Status* status) {
  std::FILE* out = std::tmpfile();
  *status = run_models_command(args, catalogue, out, {.health_deadline = std::chrono::seconds(20)});
  std::rewind(out);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  std::fclose(out);
  return text;
}

TEST(ModelsCommand, ReportsStartsAndTranscribesThroughTheRunningServer) {
  ModelEnvironment env;
  Status status;
  // No arguments at all behave like the status command.
  EXPECT_EQ(run_command({}, env.catalogue, &status), "speech: not set up\ndictation: not set up\n");
  env.speech_ready();
  EXPECT_EQ(run_command({"status"}, env.catalogue, &status), "speech: installed\ndictation: not set up\n");
  run_command({"frobnicate"}, env.catalogue, &status);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, kModelsUsage);
  run_command({"start", "music"}, env.catalogue, &status);
  EXPECT_EQ(status.error().message, kChooseTarget);
  // The audio file is read before a server is looked for: a missing file gives the system's error
  // although no server runs, and only an existing one gets as far as the not-running message.
  run_command({"transcribe", env.temp / "missing.wav"}, env.catalogue, &status);
  EXPECT_EQ(status.error().message, "No such file or directory (os error 2)");
  auto wav = env.temp.write("hello.wav", "RIFF fake wave");
  run_command({"transcribe", wav}, env.catalogue, &status);
  EXPECT_EQ(status.error().message, kSpeechNotRunning);

  // A child receives its environment when it is started, so the script has to be in place before
  // the start command, not just before the transcription.
  auto script = env.temp.write("script.txt", "200 0   hello    world \\n\n");
  ::setenv("MODEL_STAND_IN_SCRIPT", script.c_str(), 1);
  auto started = run_command({"start", "speech"}, env.catalogue, &status);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  auto record = load_running_record(LocalModel::Speech);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(started, fmt::format("{} {}\n", record->endpoint, record->pid));
  EXPECT_EQ(run_command({"status"}, env.catalogue, &status),
            fmt::format("speech: running at {}\ndictation: not set up\n", record->endpoint));
  // The runs of spaces in the scripted reply collapse to single ones and the ends are trimmed; the
  // command adds the final newline.
  EXPECT_EQ(run_command({"transcribe", wav}, env.catalogue, &status), "hello world\n");
  ::unsetenv("MODEL_STAND_IN_SCRIPT");
  EXPECT_EQ(run_command({"stop", "speech"}, env.catalogue, &status), "Stopped.\n");
  EXPECT_EQ(run_command({"stop", "speech"}, env.catalogue, &status), "Not running.\n");
}

}  // namespace model_service_test
}  // namespace
}  // namespace halvo::local_models

namespace halvo::local_models {
namespace {
namespace model_service_test {

// Uppercase digits are refused along with wrong lengths, and so is a digest of 64 zeros although
// its form is right.
bool is_lowercase_sha256(const std::string& digest) {
  return digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos &&
         digest != std::string(64, '0');
}

TEST(DefaultModelCatalogue, NamesThePublishedFilesWithTheirSizesAndDigests) {
  const auto& c = default_catalogue();
  struct Row {
    const ModelDownload& item;
    std::string_view file_name;
    // The leading slash makes the suffix check cover the whole last part of the address. This can
    // differ from file_name: whisper.cpp-1.9.5.tar.gz is fetched as v1.9.5.tar.gz.
    std::string_view url_file;
    std::uint64_t size;
  };
  const Row rows[] = {
      {c.speech_model, "ggml-base.en-q5_1.bin", "/ggml-base.en-q5_1.bin", 59'721'011},
      {c.whisper_source, "whisper.cpp-1.9.5.tar.gz", "/v1.9.5.tar.gz", 9'626'464},
      {c.dictation_model, "Qwen3-1.7B-Q4_K_M.gguf", "/Qwen3-1.7B-Q4_K_M.gguf", 1'107'409'472},
      {c.llama_archive, "llama-b12119-bin-ubuntu-x64.tar.gz", "/llama-b12119-bin-ubuntu-x64.tar.gz", 23'078'914},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file_name);
    EXPECT_EQ(row.item.file_name, row.file_name);
    EXPECT_TRUE(row.item.url.starts_with("https://")) << row.item.url;
    EXPECT_TRUE(row.item.url.ends_with(row.url_file)) << row.item.url;
    EXPECT_EQ(row.item.size, row.size);
    EXPECT_TRUE(is_lowercase_sha256(row.item.sha256)) << row.item.sha256;
  }
  EXPECT_FALSE(c.allow_loopback_http);
  // The set-up header's download sizes: 1130 MB for dictation, 60 MB (69 MB with the source) for speech.
  EXPECT_EQ((c.dictation_model.size + c.llama_archive.size + 500'000) / 1'000'000, 1130u);
  // Adding half a million before the integer division rounds to the nearest megabyte: 59,721,011
  // becomes 60,221,011 and gives 60, where plain division would give 59.
  EXPECT_EQ((c.speech_model.size + 500'000) / 1'000'000, 60u);
  // The sum is rounded once, not each part: 69,347,475 bytes give 69, while 60 and 10 rounded
  // separately would give 70.
  EXPECT_EQ((c.speech_model.size + c.whisper_source.size + 500'000) / 1'000'000, 69u);
}

}  // namespace model_service_test
}  // namespace
}  // namespace halvo::local_models
