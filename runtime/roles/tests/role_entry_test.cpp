// The role programs as their launchers run them: real processes, real exit statuses.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/json/value.h"
#include "platform/catalogue/producer.h"
#include "platform/launcher_control/server.h"
#include "runtime/roles/build_provenance.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::runtime {
namespace {
namespace role_entry_test {

namespace fs = std::filesystem;
using testing::built_program;
using testing::build_dir;
using testing::ProgramOptions;
using testing::ProgramRun;
using testing::run_program;
using testing::TempDir;

// Runs the built main program as a child process and returns its exit status and both output
// streams.
ProgramRun glaze(std::vector<std::string> args) { return run_program(built_program("halvo-glaze"), {.args = std::move(args)}); }

TEST(RoleDispatch, RetiredAndUnknownRolesReturn64) {
  // The entry is called inside the test process, so no launcher stands between the role number and
  // the status. RTLD_NOW makes an unresolved symbol fail at this call, where dlerror can still
  // name it, rather than at the first use.
  void* library = ::dlopen((build_dir() + "/lib/libhalvo_runtime.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto entry = reinterpret_cast<std::int32_t (*)(std::uint32_t)>(::dlsym(library, "halvo_shared_entry"));
  ASSERT_NE(entry, nullptr);
  // 4294967295 is the largest 32-bit role number, so the range is tried at its far end as well as
  // at two small numbers.
  for (std::uint32_t role : {2u, 6u, 4'294'967'295u}) EXPECT_EQ(entry(role), 64) << role;
}

TEST(RoleDispatch, HelpIsPrintedExactly) {
  auto run = glaze({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.size(), 516u);
  EXPECT_TRUE(run.out.starts_with("Halvo\n"));
  EXPECT_EQ(run.err, "");
}

TEST(RoleDispatch, RefusalsAndUnknownModesExitWith2) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Mode names are matched exactly: "Notes" fails on its capital letter and "files " on its
  // trailing space, which the message keeps. An unknown mode and a refused command line end the
  // same way, with status 2, one line on standard error and nothing on standard output.
  const std::vector<Case> cases = {
      {{"--mode", "Notes"}, "Unknown Halvo mode: Notes\n"},
      {{"--mode", "files "}, "Unknown Halvo mode: files \n"},
      {{"--Models"}, "Unknown option or extra directory: --Models\n"},
      {{"--help", "--help"}, "Unknown option or extra directory: --help\n"},
      {{"--mode", ""}, "--mode requires a value\n"},
      {{"--control-pid", "+0", "--control-browse", "/"}, "--control-pid requires a positive process ID\n"},
  };
  for (const auto& c : cases) {
    auto run = glaze(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST(RoleDispatch, TheModelsCommandRunsInTheMainProgram) {
  TempDir home;
  fs::create_directories(home / "run");
  // The runtime folder is made accessible to its owner alone, as the XDG base directory rules ask
  // of XDG_RUNTIME_DIR.
  fs::permissions(home / "run", fs::perms::owner_all);
  const std::map<std::string, std::optional<std::string>> env = {
      {"XDG_DATA_HOME", home / "data"}, {"XDG_RUNTIME_DIR", home / "run"}, {"TOLV_SOCKET", std::nullopt}};
  // The data folder was never created, so this is the answer of a fresh home: no model is set up,
  // and that is a normal report with status 0.
  auto status = run_program(built_program("halvo-glaze"), {.args = {"models"}, .env = env});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out, "speech: not set up\ndictation: not set up\n");
  // A wrong subcommand ends with status 1 and the usage line on standard error, unlike a wrong
  // option of the main program, which ends with 2.
  auto unknown = run_program(built_program("halvo-glaze"), {.args = {"models", "frobnicate"}, .env = env});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Usage: halvo-models setup|start|stop speech|dictation, status, transcribe <wav>\n");
  // Stopping a server that is not running counts as success, so a script can stop without asking
  // for the status first.
  auto stop = run_program(built_program("halvo-glaze"), {.args = {"models", "stop", "speech"}, .env = env});
  EXPECT_EQ(stop.exit_code, 0);
  EXPECT_EQ(stop.out, "Not running.\n");
}

// The main application goes on to its interface: with no reachable display server the X11 back
// end cannot be created, which stops the process with the back end's sentence. Each start has a
// home of its own: starts sharing one would find its state folder locked by another and answer
// that Halvo is already running.
ProgramRun glaze_without_display(const std::string& program, std::vector<std::string> args) {
  // The folder has to exist until the child has ended, which holds because run_program returns
  // only with the finished run.
  TempDir home;
  // The XDG variables are set along with HOME because they take precedence over the folders
  // derived from it. A value inherited from the caller would otherwise lead the child into the
  // user's real state folder and its lock.
  return run_program(program, {.args = std::move(args),
                               .env = {{"DISPLAY", ":65000"},
                                       {"WAYLAND_DISPLAY", std::nullopt},
                                       {"KIV_HEADLESS", std::nullopt},
                                       {"HOME", home.path()},
                                       {"XDG_DATA_HOME", home / "data"},
                                       {"XDG_CONFIG_HOME", home / "config"},
                                       {"XDG_STATE_HOME", home / "state"},
                                       {"XDG_CACHE_HOME", home / "cache"}}});
}

TEST(RoleDispatch, TheMainApplicationStartsItsInterface) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--mode", "notes"}}) {
    auto run = glaze_without_display(built_program("halvo-glaze"), args);
    // Only a failing status is required of the interface, while the music window below must end
    // with exactly 1.
    EXPECT_NE(run.exit_code, 0);
    // The sentence is compared by its beginning, so whatever the back end adds after it does not
    // matter.
    EXPECT_TRUE(run.err.starts_with("Halvo needs a display to open its window: Failed to initialize X11 client.")) << run.err;
  }
  // --music-player starts the standalone Music window instead, which needs the display as well.
  auto music = glaze_without_display(built_program("halvo-glaze"), {"--music-player", "--mode", "music"});
  EXPECT_EQ(music.exit_code, 1);
  EXPECT_TRUE(music.err.starts_with("Halvo Music needs a display to open its window: Failed to initialize X11 client."))
      << music.err;
}

// A copy of the installed layout with the main program under another name.
struct Layout {
  // Programs started from the layout run out of this folder, so a Layout has to stay in scope
  // until they have ended.
  TempDir dir;
  std::string program;
  explicit Layout(const std::string& name) {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib");
    fs::copy_file(build_dir() + "/lib/libhalvo_runtime.so", dir / "lib/libhalvo_runtime.so");
    fs::copy_file(build_dir() + "/lib/libhalvo_workspace.so", dir / "lib/libhalvo_workspace.so");
    // The main program is present under its usual name in every layout; another name becomes a
    // second real copy beside it, not a link.
    fs::copy_file(built_program("halvo-glaze"), dir / "bin/halvo-glaze");
    program = dir / ("bin/" + name);
    // Without this check the usual name would be copied onto itself, and copy_file throws when the
    // target already exists.
    if (name != "halvo-glaze") fs::copy_file(built_program("halvo-glaze"), program);
  }
};

TEST(RoleDispatch, MusicPlayerIsChosenByTheResolvedExecutableName) {
  // A real copy under the player's name starts the Music window without any option.
  Layout named("halvo-music-player");
  auto run = glaze_without_display(named.program, {});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("Halvo Music needs a display to open its window: ")) << run.err;

  Layout linked("halvo-glaze");
  // The link target is relative, so it leads to the halvo-glaze in the same bin folder. Resolving
  // it gives the main program's name again, and the ordinary interface starts although the command
  // was called halvo-music-player.
  fs::create_symlink("halvo-glaze", linked.dir / "bin/halvo-music-player");
  auto via_link = glaze_without_display(linked.dir / "bin/halvo-music-player", {});
  EXPECT_NE(via_link.exit_code, 0);
  EXPECT_TRUE(via_link.err.starts_with("Halvo needs a display to open its window: Failed to initialize X11 client.")) << via_link.err;

  // The identity record follows the same naming rule: the renamed copy reports music_player
  // without being given --music-player.
  auto identity = run_program(named.program, {.args = {"--identity"}});
  ASSERT_EQ(identity.exit_code, 0) << identity.err;
  auto record = json::parse(identity.out);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->find("entrypoint")->as_string(), "music_player");
}

// The core answers help, identity and refusals by itself; every start that runs a role opens the
// workspace module first, and a module that is not the one this build made stops it with one
// line and status 111, as a launcher stops for its library.
TEST(RuntimeCore, AnswersWithoutTheModuleAndRefusesAModuleItDidNotBuild) {
  struct Case {
    const char* name;
    // Each way of spoiling the module is a lambda without captures, which is why it fits in a
    // plain function pointer; all it needs is the module's path.
    void (*prepare)(const fs::path& module);
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a changed byte",
       [](const fs::path& module) {
         // Flipping the lowest bit always gives a different byte, for example 0x00 becomes 0x01,
         // and the file keeps its size. Only a check of the contents can notice the change.
         std::fstream file(module, std::ios::in | std::ios::out | std::ios::binary);
         file.seekg(4096);
         char byte = 0;
         file.get(byte);
         // Reading moved the position on to 4097, so it has to go back to 4096 to overwrite the
         // same byte. A file stream also needs a seek between reading and writing.
         file.seekp(4096);
         file.put(static_cast<char>(byte ^ 0x01));
       },
       "its digest does not match this build"},
      {"a missing module", [](const fs::path& module) { fs::remove(module); }, "No such file or directory"},
      {"a link to the module",
       [](const fs::path& module) {
         // The renamed file is the unchanged module, so its contents would pass; the start is
         // refused for the link alone. The link's target is relative and stays inside lib.
         fs::rename(module, module.string() + ".real");
         fs::create_symlink(module.filename().string() + ".real", module);
       },
       "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a fresh layout, so the damage of one case cannot reach the next.
    Layout layout("halvo-glaze");
    fs::copy_file(built_program("halvo-catalogue"), layout.dir / "bin/halvo-catalogue");
    const fs::path module = layout.dir / "lib/libhalvo_workspace.so";
    // The module is spoiled after all copies are in place and before the first program runs, so
    // each start below meets the same spoiled state.
    c.prepare(module);

    // These three answers must not depend on the module: help, identity and a refused option end
    // with 0, 0 and 2, just as they do in an intact installation.
    auto help = run_program(layout.program, {.args = {"--help"}});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_EQ(help.out.size(), 516u);
    auto identity = run_program(layout.program, {.args = {"--identity"}});
    EXPECT_EQ(identity.exit_code, 0) << identity.err;
    EXPECT_TRUE(identity.out.starts_with("{\"name\":\"Halvo\""));
    auto refused = run_program(layout.program, {.args = {"--Models"}});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err, "Unknown option or extra directory: --Models\n");

    // Only the layout folder is made canonical, and the module's path is added as text. Making the
    // whole path canonical would throw for the missing module, and for the link it would name the
    // ".real" file instead of the path in the message.
    const std::string expected = "Halvo workspace module could not be loaded: " + c.why + " (" +
                                 (fs::canonical(layout.dir.path()) / "lib/libhalvo_workspace.so").string() + ")\n";
    auto launched = glaze_without_display(layout.program, {});
    EXPECT_EQ(launched.exit_code, 111);
    EXPECT_EQ(launched.err, expected);
    auto models = run_program(layout.program, {.args = {"models"}});
    EXPECT_EQ(models.exit_code, 111);
    EXPECT_EQ(models.err, expected);
    // The catalogue helper stops before it answers its input: standard output stays empty, so the
    // reader of its replies gets no half-made record.
    auto helper = run_program(layout.dir / "bin/halvo-catalogue", {.input = "{}"});
    EXPECT_EQ(helper.exit_code, 111);
    EXPECT_EQ(helper.err, expected);
    EXPECT_EQ(helper.out, "");
  }

  // The module as built: the helper runs in it and answers.
  Layout intact("halvo-glaze");
  fs::copy_file(built_program("halvo-catalogue"), intact.dir / "bin/halvo-catalogue");
  auto helper = run_program(intact.dir / "bin/halvo-catalogue", {.input = "{}"});
  // Status 70 with an error reply is the helper's own answer to an empty request. With the same
  // layout and input it shows that the 111 above came from the spoiled module alone.
  EXPECT_EQ(helper.exit_code, 70) << helper.err;
  EXPECT_TRUE(helper.out.starts_with("{\"error\":\"missing field `database`")) << helper.out;
}

// The skill entry the core exports forwards to the module; without a module it still replies,
// in the contract's error form.
TEST(RuntimeCore, TheSkillEntryRepliesWithAnErrorWithoutItsModule) {
  // The runtime library is copied alone into an otherwise empty lib folder. Loading it from the
  // build tree would not do, because the module lies beside it there.
  TempDir dir;
  fs::create_directories(dir / "lib");
  fs::copy_file(build_dir() + "/lib/libhalvo_runtime.so", dir / "lib/libhalvo_runtime.so");
  void* library = ::dlopen((dir / "lib/libhalvo_runtime.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto contract = reinterpret_cast<char* (*)(const char*)>(::dlsym(library, "halvo_skill_contract"));
  ASSERT_NE(contract, nullptr);
  // The request is well formed, so the error in the reply can be put down to the module that could
  // not be loaded.
  char* reply = contract(R"({"operation":"validate"})");
  ASSERT_NE(reply, nullptr);
  auto record = json::parse(reply);
  // The caller owns the reply and releases it with free. This happens before the assertions on the
  // record, so a failed one does not leak it.
  std::free(reply);
  ASSERT_TRUE(record);
  ASSERT_NE(record->find("error"), nullptr);
  EXPECT_TRUE(record->find("error")->as_string().starts_with(
      "Halvo workspace module could not be loaded: No such file or directory ("))
      << record->find("error")->as_string();
}

TEST(RoleDispatch, MainIdentityRecord) {
  auto run = glaze({"--identity"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with("\n"));
  // A single newline, at the very end, means the record is one line and can be read with one line
  // read.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
  EXPECT_TRUE(run.out.starts_with(
      "{\"name\":\"Halvo\",\"implementation\":\"glaze\",\"development_only\":true,\"version\":\"0.1.0\","
      "\"os\":\"linux\",\"arch\":\"x86_64\",\"source_digest\":\""))
      << run.out;
  EXPECT_NE(run.out.find(",\"executable\":{\"role\":\"gui\",\"protocolVersion\":1,"), std::string::npos);
  EXPECT_TRUE(run.out.ends_with(",\"entrypoint\":\"workspace\",\"native_music_bridge\":null,\"replacement_verified\":false}\n"))
      << run.out;
  auto record = json::parse(run.out);
  ASSERT_TRUE(record);
  const auto* executable = record->find("executable");
  ASSERT_TRUE(executable && executable->is_object());
  // The reported path has its links resolved, so the expected one is made canonical too; a build
  // folder reached through a link would not match otherwise.
  EXPECT_EQ(executable->find("executablePath")->as_string(), fs::canonical(built_program("halvo-glaze")).string());
  // The digest appears twice under different spellings, once for the build and once inside the
  // executable's identity, and the two must agree.
  EXPECT_EQ(executable->find("sourceDigest")->as_string(), record->find("source_digest")->as_string());
  EXPECT_EQ(record->find("source_digest")->as_string().size(), 64u);
}

TEST(RoleDispatch, DisplayHelperIdentityAndCommands) {
  auto run = run_program(built_program("halvo-display"), {.args = {"--identity"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("{\"name\":\"Halvo GLAZE Display\",\"role\":\"display-helper\",\"protocol_version\":1,"
                                  "\"version\":\"0.1.0\",\"os\":\"linux\",\"arch\":\"x86_64\",\"source_digest\":\""))
      << run.out;
  EXPECT_NE(run.out.find(",\"replacement_verified\":false,\"serviceIdentity\":{\"role\":\"display-helper\","),
            std::string::npos);
  auto record = json::parse(run.out);
  ASSERT_TRUE(record);
  // Only the type is checked, because the value depends on the build: a runtime built from
  // uncommitted sources reports false.
  EXPECT_TRUE(record->find("identityComplete")->is_bool());

  // "--identity" with anything after it is a command for the helper's command runner.
  auto command = run_program(built_program("halvo-display"), {.args = {"--identity", "extra"}});
  EXPECT_EQ(command.exit_code, 1);
  EXPECT_EQ(command.out,
            "{\"version\":1,\"ok\":false,\"error\":{\"code\":\"invalid_arguments\",\"message\":\"Unknown Display "
            "command\"}}\n");
}

TEST(RoleDispatch, CatalogueHelperAnswersWithAnErrorReply) {
  // The request lacks its first required field. The failure is itself a reply on standard output,
  // so standard error stays empty; the beginning and the end are pinned and the wording between
  // them is left open.
  auto run = run_program(built_program("halvo-catalogue"), {.input = "{}"});
  EXPECT_EQ(run.exit_code, 70);
  EXPECT_TRUE(run.out.starts_with("{\"error\":\"missing field `database`")) << run.out;
  EXPECT_TRUE(run.out.ends_with("\"}\n")) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(RoleDispatch, HeadlessDirectoryControlReportsTheOpenedDirectory) {
  // The test process plays the running interface: it opens the control endpoint under its own
  // process ID, and the child is given that ID as its target.
  auto started = launcher_control::Endpoint::start(::getpid());
  ASSERT_TRUE(started) << started.error().message;
  auto endpoint = std::move(*started);
  auto receiver = std::move(*endpoint->take_receiver());
  TempDir dir;
  // The child waits for its answer while run_program waits for the child, so the request has to be
  // answered from another thread. The 20 second limit keeps that thread from waiting forever if no
  // request arrives.
  std::thread owner([&] {
    auto request = receiver.receive(std::chrono::seconds(20));
    ASSERT_TRUE(request);
    launcher_control::complete_browse(*request, request->directory());
  });
  auto run = glaze({"--control-pid", std::to_string(::getpid()), "--control-browse", dir.path()});
  // The join comes before the first assertion: an ASSERT returns from the test at once, and
  // destroying a thread that was not joined ends the whole process.
  owner.join();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto record = json::parse(run.out);
  ASSERT_TRUE(record) << run.out;
  EXPECT_TRUE(run.out.starts_with("{\"requestId\":\""));
  EXPECT_EQ(record->find("requestId")->as_string().size(), 36u);
  std::string bytes;
  // The directory is sent as an array of byte values, 47 for "/" for example, because a path need
  // not be valid UTF-8 and JSON text must be. The loop puts the bytes back together.
  for (const auto& b : record->find("directoryBytes")->as_array()) bytes.push_back(static_cast<char>(b.as_unsigned()));
  EXPECT_EQ(bytes, fs::canonical(dir.path()).string());

  // The interface refuses: status 1 without the may-have-applied flag, 3 with it.
  std::thread refusing([&] {
    auto request = receiver.receive(std::chrono::seconds(20));
    ASSERT_TRUE(request);
    launcher_control::complete_browse(*request, launcher_control::BrowseFailure{"Folder open was cancelled", false});
    // One thread answers both requests in turn from the same receiver. The order matters: the
    // first answer carries false and the second true, so the two runs below must stay one after
    // the other.
    request = receiver.receive(std::chrono::seconds(20));
    ASSERT_TRUE(request);
    launcher_control::complete_browse(*request, launcher_control::BrowseFailure{"Folder open was superseded", true});
  });
  auto refused = glaze({"--control-pid", std::to_string(::getpid()), "--control-browse", dir.path()});
  auto uncertain = glaze({"--control-pid", std::to_string(::getpid()), "--control-browse", dir.path()});
  refusing.join();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Folder open was cancelled\n");
  EXPECT_EQ(uncertain.exit_code, 3);
  // With the flag set, the program adds the warning to the interface's sentence and ends with 3,
  // so a caller can tell an uncertain result from a plain refusal and does not simply try again.
  EXPECT_EQ(uncertain.err, "Folder open was superseded; the directory may have opened; do not automatically retry\n");
}

// The build ships the catalogue producer with the manifest the writer checks, stamped with the
// same source identity as the runtime, so a names build can run from the build tree as built.
TEST(CatalogueProducer, TheBuiltProducerPassesItsOwnManifestCheck) {
  const auto& provenance = build_provenance();
  // The check takes a folder, not a program, so the path of the built halvo-catalogue is cut back
  // to the bin folder that holds it.
  const std::string bin = std::filesystem::path(halvo::testing::built_program("halvo-catalogue")).parent_path();
  // The expected values come from the provenance compiled into this test, so a producer left over
  // from an earlier build with another source identity does not pass.
  auto verified = catalogue::producer::verify_producer_in(
      bin, {std::string(provenance.source_revision), std::string(provenance.source_digest),
            std::string(provenance.source_revision)});
  EXPECT_TRUE(verified) << verified.error().message;
}

}  // namespace role_entry_test
}  // namespace
}  // namespace halvo::runtime
