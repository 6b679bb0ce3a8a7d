/*
 * Drives downloads, installation and the setup command from end to end, with a loopback server in
 * place of the public download hosts. FixtureHost rewrites catalogue entries so that address, size
 * and digest describe the bytes it serves, and the code under test then reads that changed
 * catalogue. The first tests take the progress line, one download and one install alone; the later
 * ones go through archive, runtime, server start, status and stop. The server's request count
 * shows whether a step downloaded anything.
 */
#include "platform/local_models/model_setup.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>
#include <fstream>

#include "platform/local_models/models_command.h"
#include "platform/local_models/tests/test_support.h"
#include "testing/chat_server/chat_server.h"
#include "testing/wait_for.h"

namespace halvo::local_models {
namespace {
namespace model_setup_test {

using test::ModelEnvironment;
using testing::ChatServer;
using testing::ScriptedResponse;

// Reads in binary, so the result can be compared byte for byte with what was served. A missing
// file gives an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds a reply that sends its bytes as one piece without chunked coding; callers change single
// fields of it to make faulty replies.
ScriptedResponse file(std::string bytes) {
  ScriptedResponse r;
  r.chunked = false;
  r.pieces = {{std::move(bytes)}};
  return r;
}

// The fixture download host: each catalogue row served from the loopback server.
struct FixtureHost {
  ChatServer server;
  // Changes the caller's catalogue entry, so it has to run before the catalogue is used. Size and
  // digest are computed from the same bytes that are served, which makes the download valid until
  // a test replaces the route.
  void serve(ModelDownload& item, const std::string& path, const std::string& bytes, const ModelEnvironment& env) {
    item.url = server.base_url() + path;
    item.size = bytes.size();
    item.sha256 = test::sha256_of_text(env.temp, bytes);
    // The handler keeps its own copy of the bytes because it runs for requests that come after
    // this function has returned.
    server.route("GET", path, [bytes](const auto&) { return file(bytes); });
  }
};

// Collects the output in a temporary file that vanishes when closed. The status goes out through
// the pointer, so the text is available for a failure message as well.
std::string run_command(const std::vector<std::string>& args, const ModelCatalogue& catalogue, Status* status) {
  std::FILE* out = std::tmpfile();
  *status = run_models_command(args, catalogue, out, {.health_deadline = std::chrono::seconds(30)});
  std::rewind(out);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  std::fclose(out);
  return text;
}

TEST(SetupProgress, PrintsTheLabelAndPercentageInTheirColumns) {
  // The carriage return redraws the line in place. Padding makes the number end in the same column
  // for any of these labels: 25 characters, 17 spaces and 50.0 take 46 columns, as do 1 character,
  // 42 spaces and 0.0.
  EXPECT_EQ(progress_line("Qwen3 1.7B (4-bit Q4_K_M)", 50, 100, "downloading"),
            "\rQwen3 1.7B (4-bit Q4_K_M)                 50.0%  downloading");
  // A total of zero must print 0.0% and not divide by zero.
  EXPECT_EQ(progress_line("x", 0, 0, "verifying"), "\rx                                          0.0%  verifying");
}

TEST(ModelDownloadCheck, RefusesWhatTheCatalogueDoesNotName) {
  ModelEnvironment env;
  FixtureHost host;
  const std::string bytes = "model bytes of the fixture";
  // A reference into the environment's catalogue, so the changes made by serve are also seen
  // through env.catalogue in the download calls.
  auto& item = env.catalogue.dictation_model;
  host.serve(item, "/qwen.gguf", bytes, env);
  // The download is called directly here, without the install step around it, so the test prepares
  // the directories itself.
  ASSERT_TRUE(prepare_directories(env.models).has_value());
  std::FILE* out = std::tmpfile();

  struct Case {
    ScriptedResponse answer;
    std::string message;
  };
  ScriptedResponse one_more = file(bytes);
  one_more.pieces.push_back({"!"});
  // The announced length includes the extra byte, 27 for the 26 bytes of the fixture, so the
  // client goes on reading past the catalogue's size and meets the byte that must make it stop.
  one_more.announced_length = bytes.size() + 1;
  one_more.ending = ScriptedResponse::Ending::stall;  // the extra byte must end it, not the stall
  std::string changed = bytes;
  // Flipping the lowest bit turns the e of model into a d. The length stays the same, so only the
  // digest can tell the difference.
  changed[3] ^= 1;
  ScriptedResponse missing;
  missing.status = 404;
  // The short reply has to stay last, because the check after the loop expects its 25 bytes in the
  // staging file.
  const Case cases[] = {
      {missing, fmt::format("{} download returned 404", item.label)},
      {one_more, fmt::format("{} is larger than expected.", item.label)},
      {file(changed), fmt::format("{} failed its checksum.", item.label)},
      {file(bytes.substr(1)), fmt::format("{} has the wrong size ({} bytes, expected {}).", item.label, bytes.size() - 1,
                                          bytes.size())},
  };
  for (const auto& c : cases) {
    // Each case replaces the route of the same path, so the catalogue entry stays unchanged while
    // the answer varies.
    host.server.route("GET", "/qwen.gguf", [answer = c.answer](const auto&) { return answer; });
    auto result = download_item(env.models, item, env.catalogue, out);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message, c.message);
    // Lets go of a reply that is still stalling before the next case uses the server.
    host.server.release_stalls();
  }
  EXPECT_EQ(read_text(env.models / ".staging/Qwen3-1.7B-Q4_K_M.gguf"), bytes.substr(1))
      << "the failed item's staging file stays";
  // Only the flag differs in this copy. The item still has its plain loopback address, which was
  // accepted in the loop and must now be refused.
  ModelCatalogue https_only = env.catalogue;
  https_only.allow_loopback_http = false;
  auto plain = download_item(env.models, item, https_only, out);
  ASSERT_FALSE(plain.has_value());
  EXPECT_NE(plain.error().message.find("not https"), std::string::npos);
  std::fclose(out);
}

TEST(ModelInstall, ReplacesATruncatedModelLeftByACrash) {
  ModelEnvironment env;
  FixtureHost host;
  const std::string bytes(200'000, 'q');
  host.serve(env.catalogue.dictation_model, "/qwen.gguf", bytes, env);
  std::filesystem::create_directories(env.models);
  // A crash during the copy: the model's start under its final name and a half-written temporary.
  std::ofstream(env.models / kDictationModelFile) << bytes.substr(0, 1000);
  // This is the temporary name of the copy into place. A leftover under it must neither block the
  // new copy nor remain afterwards.
  std::ofstream(env.models / "Qwen3-1.7B-Q4_K_M.gguf.partial") << "half";
  // The model is installed before the runtime, so a 404 for the archive ends the run just after
  // the step under test. The model has to stay in place although install as a whole fails.
  env.catalogue.llama_archive.url = host.server.base_url() + "/missing.tar.gz";
  std::FILE* out = std::tmpfile();
  auto result = install(env.models, LocalModel::Dictation, env.catalogue, out);
  std::fclose(out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "llama.cpp b12119 download returned 404");
  EXPECT_EQ(read_text(env.models / kDictationModelFile), bytes);
  EXPECT_FALSE(std::filesystem::exists(env.models / "Qwen3-1.7B-Q4_K_M.gguf.partial"));
  EXPECT_TRUE(model_file_installed(env.models, env.catalogue.dictation_model));
  struct stat st{};
  // The truncated file was created with ordinary default permissions, so the mode checked here
  // must come from the installation.
  ASSERT_EQ(::stat((env.models / kDictationModelFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A llama-server put in place by hand counts as installed: the set-up downloads no archive for
// it (the archive's address answers 404 here), records nothing for it, and the server starts.
TEST(ModelInstall, ARuntimePlacedByHandIsSkippedAndRuns) {
  ModelEnvironment env;
  FixtureHost host;
  env.install_model(env.catalogue.dictation_model, "qwen model bytes");
  auto runtime = env.models / "runtime/llama-b12119";
  std::filesystem::create_directories(runtime);
  // The substitute server is copied to the path where the runtime is looked for and made
  // executable by its owner, as someone placing it by hand would do.
  std::filesystem::copy_file(testing::test_artifact("halvo_model_server_stand_in"), runtime / "llama-server");
  ::chmod((runtime / "llama-server").c_str(), 0700);
  env.catalogue.llama_archive.url = host.server.base_url() + "/missing.tar.gz";
  std::FILE* out = std::tmpfile();
  auto result = install(env.models, LocalModel::Dictation, env.catalogue, out);
  std::fclose(out);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // Zero requests covers both items: the model was already installed with its digest, and the
  // runtime was accepted because it is there.
  EXPECT_EQ(host.server.request_count(), 0u);
  for (const auto& [name, digest] : read_receipt(env.models)) EXPECT_NE(name, "llama-b12119-bin-ubuntu-x64.tar.gz");
  auto record = start_local_server(env.models, LocalModel::Dictation, env.catalogue);
  ASSERT_TRUE(record.has_value()) << record.error().message;
}

// A gzip archive made by the real tar from files below `root`.
std::string make_archive(const testing::TempDir& temp, const std::string& root, const std::string& top) {
  // Changing to root first makes the member names begin with top, for example
  // llama-b12119/llama-server, so the archive unpacks into a single folder of that name.
  auto archive = temp / (top + ".tar.gz");
  auto made = testing::run_program("/usr/bin/tar", {.args = {"-czf", archive, "-C", root, top}});
  // A non-fatal check, because the fatal ASSERT form cannot be used in a function that returns a
  // value.
  EXPECT_EQ(made.exit_code, 0) << made.err;
  return read_text(archive);
}

TEST(ModelsCommand, SetsUpStartsReportsAndStopsTheDictationServer) {
  ModelEnvironment env;
  FixtureHost host;
  const auto tree = env.temp / "tree";
  std::filesystem::create_directories(tree + "/llama-b12119");
  std::filesystem::copy_file(testing::test_artifact("halvo_model_server_stand_in"), tree + "/llama-b12119/llama-server");
  // The header below expects 3 MB for model and archive together, which holds only while the
  // compressed archive is too small to change the rounded figure.
  host.serve(env.catalogue.dictation_model, "/qwen.gguf", std::string(3'000'000, 'm'), env);
  host.serve(env.catalogue.llama_archive, "/llama.tar.gz", make_archive(env.temp, tree, "llama-b12119"), env);

  Status status;
  auto out = run_command({"setup", "dictation"}, env.catalogue, &status);
  ASSERT_TRUE(status.has_value()) << status.error().message << out;
  // This reads the file alone and does not ask whether a server answers; the status command
  // further down checks that.
  auto record = read_service_record(env.state() / "local-model.json", kLocalModelSchema);
  ASSERT_TRUE(record.has_value());
  const std::string header =
      fmt::format("Setting up Qwen3 1.7B (4-bit Q4_K_M) + llama.cpp b12119 in {}\nDownload size 3 MB. Files are "
                  "checksum-verified and private to your account.\n",
                  env.models.string());
  EXPECT_TRUE(out.starts_with(header)) << out;
  EXPECT_NE(out.find("\rllama.cpp b12119                         100.0%  verifying"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(fmt::format("\nReady at {} (pid {}).\n", record->endpoint, record->pid))) << out;
  EXPECT_EQ(read_text(env.state() / "local-model.json"), encode_service_record(*record));
  EXPECT_FALSE(std::filesystem::exists(env.state() / "local-model.json.tmp"));
  auto receipt = read_receipt(env.models);
  // The receipt holds the items the set-up installed, each under its file name.
  ASSERT_EQ(receipt.size(), 2u);
  // The entries follow the order of installation, model first. The second one carries the
  // archive's file name, not the path of the program unpacked from it.
  EXPECT_EQ(receipt[0].first, kDictationModelFile);
  EXPECT_EQ(receipt[1].first, "llama-b12119-bin-ubuntu-x64.tar.gz");
  EXPECT_EQ(run_command({"status"}, env.catalogue, &status),
            fmt::format("speech: not set up\ndictation: running at {}\n", record->endpoint));

  // A second setup downloads nothing and reuses the running server.
  const auto requests = host.server.request_count();
  // The word cleanup selects the same target as dictation: the closing line must show the same
  // endpoint and pid.
  auto again = run_command({"setup", "cleanup"}, env.catalogue, &status);
  EXPECT_EQ(host.server.request_count(), requests);
  EXPECT_TRUE(again.ends_with(fmt::format("Ready at {} (pid {}).\n", record->endpoint, record->pid))) << again;

  EXPECT_EQ(run_command({"stop", "dictation"}, env.catalogue, &status), "Stopped.\n");
  // The wait has to come before the append below, since Linux refuses to open a program for
  // writing while it is running.
  EXPECT_TRUE(testing::wait_for([&] { return ::kill(static_cast<pid_t>(record->pid), 0) != 0 || ::waitpid(record->pid, nullptr, WNOHANG) > 0; }));

  // The runtime's archive was verified when it was installed; a start does not hash the
  // installed program again, so one changed on disk since still starts, and a set-up finds it
  // installed and downloads nothing.
  std::ofstream(env.models / kLlamaRuntime, std::ios::app) << "changed";
  run_command({"start", "dictation"}, env.catalogue, &status);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  auto restarted = read_service_record(env.state() / "local-model.json", kLocalModelSchema);
  ASSERT_TRUE(restarted.has_value());
  // The new server has its own pid, so the record is replaced to make the final wait watch this
  // process and not the one that has already ended.
  record = restarted;
  const auto before_setup = host.server.request_count();
  run_command({"setup", "dictation"}, env.catalogue, &status);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(host.server.request_count(), before_setup);
  EXPECT_EQ(run_command({"stop", "dictation"}, env.catalogue, &status), "Stopped.\n");
  EXPECT_TRUE(testing::wait_for([&] { return ::kill(static_cast<pid_t>(record->pid), 0) != 0 || ::waitpid(record->pid, nullptr, WNOHANG) > 0; }));
  EXPECT_FALSE(std::filesystem::exists(env.state() / "local-model.json"));
}

TEST(ModelsCommand, BuildsTheSpeechServerFromItsSourceThenTranscribes) {
  ModelEnvironment env;
  ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);  // no whisper-server anywhere
  FixtureHost host;
  const auto tree = env.temp / "src";
  const auto src = tree + "/whisper.cpp-1.9.5";
  std::filesystem::create_directories(src);
  std::filesystem::copy_file(std::string(HALVO_MODEL_SERVER_SOURCE), src + "/model_server.cpp");
  // The smallest project that builds a program named whisper-server, placed in the bin folder of
  // the build directory. The server's source was copied beside it under the name the target lists.
  std::ofstream(src + "/CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.16)\nproject(whisper_stand_in CXX)\nset(CMAKE_CXX_STANDARD 20)\n"
         "set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)\nadd_executable(whisper-server model_server.cpp)\n";
  host.serve(env.catalogue.speech_model, "/whisper.bin", std::string(100'000, 'w'), env);
  host.serve(env.catalogue.whisper_source, "/whisper.tar.gz", make_archive(env.temp, tree, "whisper.cpp-1.9.5"), env);
  // Setup also starts the server, which receives its environment at that moment, so the script is
  // set before setup and not before the transcription.
  auto script = env.temp.write("script.txt", "200 0 the scripted transcript\n");
  ::setenv("MODEL_STAND_IN_SCRIPT", script.c_str(), 1);

  Status status;
  auto out = run_command({"setup", "speech"}, env.catalogue, &status);
  ASSERT_TRUE(status.has_value()) << status.error().message << out;
  EXPECT_TRUE(out.starts_with("Setting up Whisper base.en (5-bit q5_1) + whisper.cpp 1.9.5 source in ")) << out;
  EXPECT_TRUE(std::filesystem::exists(env.models / kWhisperRuntime));
  // The receipt records the downloaded source archive, whose digest the catalogue knows, as its
  // last entry, not the program built from it.
  EXPECT_EQ(read_receipt(env.models).back().first, env.catalogue.whisper_source.file_name);
  auto wav = env.temp.write("hello.wav", "RIFF....WAVE");
  EXPECT_EQ(run_command({"transcribe", wav}, env.catalogue, &status), "the scripted transcript\n");
  ::unsetenv("MODEL_STAND_IN_SCRIPT");
  EXPECT_EQ(run_command({"stop", "speech"}, env.catalogue, &status), "Stopped.\n");
}

}  // namespace model_setup_test
}  // namespace
}  // namespace halvo::local_models
