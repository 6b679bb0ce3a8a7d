/*
 * Runs real launcher executables against small installed trees and checks their exit status and
 * standard error. A tree is built in a temporary directory, altered by a prepare function, and
 * then the launcher copy inside it runs as a separate process. The table cases follow the
 * launcher's checks from opening the library to finding its entry, and two separate tests cover a
 * loader refusal and an overlong executable path. The last two tests use no such tree and look at
 * the programs and libraries of the build itself.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/elf_file.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOptions;
using testing::TempDir;

constexpr int kLauncherFailure = 111;
// These texts repeat the launcher's own messages and are compared whole, final newline included,
// so a wording change there must be made here too.
constexpr const char* kMissing = "Halvo runtime is missing or not a bounded regular file.\n";
constexpr const char* kMismatch = "Halvo runtime hash does not match this executable.\n";
constexpr const char* kRuntimeEntryMissing = "Halvo runtime entrypoint is missing.\n";
constexpr const char* kTerminalEntryMissing = "JUX terminal entrypoint is missing.\n";

std::string artifact(const std::string& name) { return testing::test_artifact("launcher/" + name); }

// Selects where the library goes, because the launcher looks for it relative to its own directory:
// ../lib for the runtime build, the same directory for the terminal build.
enum class Layout { Runtime, Terminal };

// An install-shaped tree: bin/<launcher> with lib/libhalvo_runtime.so or bin/libjux.so.
struct InstalledLauncher {
  TempDir root;
  std::string launcher;
  std::string library;

  // The launcher is copied, not linked, since it finds its library through /proc/self/exe and a
  // symlink would resolve back to the artifact directory. An empty library_artifact leaves the
  // library path set but no file there.
  InstalledLauncher(const std::string& launcher_artifact, const std::string& library_artifact, Layout layout) {
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib");
    launcher = root / ("bin/" + launcher_artifact);
    fs::copy_file(artifact(launcher_artifact), launcher);
    library = layout == Layout::Runtime ? root / "lib/libhalvo_runtime.so" : root / "bin/libjux.so";
    if (!library_artifact.empty()) fs::copy_file(artifact(library_artifact), library);
  }
};

// Flips the lowest bit of one byte in place, so the content always differs while the size stays
// the same. The second seek is needed because reading the byte moved the position past it.
void overwrite_byte(const std::string& path, std::uintmax_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  char byte = 0;
  file.get(byte);
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(byte ^ 0x01));
}

struct LauncherCase {
  const char* name;
  const char* launcher;
  const char* library;
  Layout layout;
  // Applied to the installed tree before the run.
  void (*prepare)(InstalledLauncher&);
  // Null runs the launcher without the preloaded shim; otherwise this is the value of
  // LAUNCHER_SHIM, "touch" or "truncate".
  const char* shim_mode;
  int expected_status;
  std::string expected_stderr;
};

void no_change(InstalledLauncher&) {}
// Removing a file that is not there is no error, so this also works on a tree built without a
// library.
void remove_library(InstalledLauncher& t) { fs::remove(t.library); }
// The link leads to the right bytes, so only the launcher's O_NOFOLLOW makes the open fail.
void library_as_symlink(InstalledLauncher& t) {
  std::string real = t.root / "real-library.so";
  fs::rename(t.library, real);
  fs::create_symlink(real, t.library);
}
// A directory can be opened for reading, so this case gets past open and is stopped by the
// regular-file check.
void library_as_directory(InstalledLauncher& t) {
  fs::remove(t.library);
  fs::create_directory(t.library);
}
void empty_library(InstalledLauncher& t) { fs::resize_file(t.library, 0); }
// Growing the file pads it with zeros. At 67108864 bytes it passes the launcher's size check and
// is hashed, so the failure is a mismatch; one byte more is refused before hashing with the
// missing-library message.
void library_at_size_limit(InstalledLauncher& t) { fs::resize_file(t.library, 67108864); }
void library_over_size_limit(InstalledLauncher& t) { fs::resize_file(t.library, 67108865); }
void one_byte_changed(InstalledLauncher& t) { overwrite_byte(t.library, fs::file_size(t.library) / 2); }

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes, so it must stay in the namespace of LauncherCase.
void PrintTo(const LauncherCase& c, std::ostream* out) { *out << c.name; }

class LauncherTest : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(LauncherTest, ExitsWithItsMessageAndStatus) {
  const LauncherCase& c = GetParam();
  InstalledLauncher tree(c.launcher, c.library, c.layout);
  c.prepare(tree);
  ProgramOptions options;
  options.args = {"one", "two"};
  if (c.shim_mode) {
    // The shim recognises the library by its file name, so the tree has to keep the installed
    // names for it to act.
    options.env["LD_PRELOAD"] = artifact("liblauncher_read_shim.so");
    options.env["LAUNCHER_SHIM"] = c.shim_mode;
  }
  auto run = testing::run_program(tree.launcher, options);
  EXPECT_EQ(run.exit_code, c.expected_status) << run.err;
  EXPECT_EQ(run.err, c.expected_stderr);
  EXPECT_EQ(run.out, "");
}

// The runtime stand-in answers 40 + role; the terminal one answers 20 + argc.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherTest,
    ::testing::Values(
        LauncherCase{"RuntimeEntryResultIsTheStatus", "runtime-role5", "libruntime_entry.so", Layout::Runtime,
                     no_change, nullptr, 45, ""},
        LauncherCase{"TerminalEntryGetsTheArguments", "terminal", "libterminal_entry.so", Layout::Terminal,
                     no_change, nullptr, 23, ""},
        LauncherCase{"MissingLibrary", "runtime-role5", "", Layout::Runtime, remove_library, nullptr,
                     kLauncherFailure, kMissing},
        LauncherCase{"SymlinkToTheRightLibrary", "runtime-role5", "libruntime_entry.so", Layout::Runtime,
                     library_as_symlink, nullptr, kLauncherFailure, kMissing},
        LauncherCase{"LibraryIsADirectory", "terminal", "libterminal_entry.so", Layout::Terminal,
                     library_as_directory, nullptr, kLauncherFailure, kMissing},
        LauncherCase{"EmptyLibrary", "runtime-role5", "libruntime_entry.so", Layout::Runtime, empty_library,
                     nullptr, kLauncherFailure, kMissing},
        LauncherCase{"LibraryOfExactlyTheBound", "runtime-role5", "libruntime_entry.so", Layout::Runtime,
                     library_at_size_limit, nullptr, kLauncherFailure, kMismatch},
        LauncherCase{"LibraryOneByteOverTheBound", "runtime-role5", "libruntime_entry.so", Layout::Runtime,
                     library_over_size_limit, nullptr, kLauncherFailure, kMissing},
        LauncherCase{"OneByteChanged", "terminal", "libterminal_entry.so", Layout::Terminal, one_byte_changed,
                     nullptr, kLauncherFailure, kMismatch},
        LauncherCase{"RewrittenWhileHashed", "runtime-role5", "libruntime_entry.so", Layout::Runtime, no_change,
                     "touch", kLauncherFailure, kMismatch},
        LauncherCase{"TruncatedWhileHashed", "terminal", "libterminal_entry.so", Layout::Terminal, no_change,
                     "truncate", kLauncherFailure, ""},
        LauncherCase{"RuntimeEntryMissing", "runtime-noentry", "libno_entry.so", Layout::Runtime, no_change,
                     nullptr, kLauncherFailure, kRuntimeEntryMissing},
        LauncherCase{"TerminalEntryMissing", "terminal-noentry", "libno_entry.so", Layout::Terminal, no_change,
                     nullptr, kLauncherFailure, kTerminalEntryMissing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherLoad, LoaderRefusalIsReportedWithItsReason) {
  // A file with the right digest that is not a loadable object: the launcher is stamped
  // with the digest of a text file for this case.
  InstalledLauncher tree("runtime-notelf", "", Layout::Runtime);
  // The file is placed under the library's name after the tree is built; its digest matches, so
  // the run gets as far as dlopen.
  fs::copy_file(artifact("not-a-library.so"), tree.library);
  auto run = testing::run_program(tree.launcher);
  EXPECT_EQ(run.exit_code, kLauncherFailure);
  // The text after the prefix comes from dlerror and varies with the system, so only the start and
  // the closing newline are checked.
  EXPECT_TRUE(run.err.starts_with("Halvo runtime could not load: ")) << run.err;
  EXPECT_TRUE(run.err.ends_with("\n"));
}

TEST(LauncherLoad, OverlongExecutablePathFailsSilently) {
  // /proc/self/exe of 4,095 bytes is outside the accepted 1 to 4,094.
  InstalledLauncher tree("runtime-role5", "libruntime_entry.so", Layout::Runtime);
  std::string dir = tree.root.path();
  std::string relative;
  std::string name = "runtime-role5";
  while (dir.size() + 1 + name.size() < 4095) {
    // A segment adds its length plus one slash, and the last one is sized to land on the target.
    // With a directory of 4000 bytes and a name of 13, the segment is 4095 - 4000 - 1 - 13 - 1 =
    // 80 bytes, the directory becomes 4081, and 4081 + 1 + 13 = 4095.
    std::string segment(std::min<std::size_t>(200, 4095 - dir.size() - 1 - name.size() - 1), 'd');
    // Empty means the path is one byte short, too little for a slash and a name; padding the file
    // name supplies that byte.
    if (segment.empty()) break;
    ASSERT_EQ(::mkdir((dir + "/" + segment).c_str(), 0700), 0);
    dir += "/" + segment;
  }
  // Pad the file name so the whole path is exactly 4,095 bytes.
  name.append(4095 - dir.size() - 1 - name.size(), 'x');
  std::string path = dir + "/" + name;
  ASSERT_EQ(path.size(), 4095u);
  // The copy below uses the bare name, which resolves against this directory.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  fs::copy_file(tree.launcher, name);
  ProgramOptions options;
  options.working_directory = dir;
  auto run = testing::run_program("./" + name, options);
  // Leaves the deep directory so that later tests in this process do not start inside the
  // temporary tree.
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(run.exit_code, kLauncherFailure) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(ShippedLaunchers, RunTheirOwnLibraries) {
  // The real pair from the build: a stale digest would give status 111.
  auto terminal = testing::run_program(testing::built_program("tolv-daemon"), {.args = {"--version"}});
  // The programs' own exit statuses are not pinned down here; it is enough that neither the
  // launcher's failure status nor its mismatch message appears.
  EXPECT_NE(terminal.exit_code, kLauncherFailure) << terminal.err;
  EXPECT_NE(terminal.err, kMismatch);
  auto runtime = testing::run_program(testing::built_program("halvo-yolm-worker"), {.input = ""});
  EXPECT_NE(runtime.exit_code, kLauncherFailure) << runtime.err;
  EXPECT_NE(runtime.err, kMismatch);
}

TEST(ShippedLibraries, KeepTheirDebugInformationBesideThem) {
  // The launchers (and, for its module, the runtime core) hash the whole library at every
  // start: it carries what is loaded, and a debug link to the file beside it that holds the rest.
  const fs::path bin = fs::path(testing::built_program("tolv-daemon")).parent_path();
  for (const fs::path& library :
       {bin / "libjux.so", bin / "../lib/libhalvo_runtime.so", bin / "../lib/libhalvo_workspace.so"}) {
    // Adds the library's path to a failure message, since the same checks run for three files.
    SCOPED_TRACE(library.string());
    const auto sections = testing::elf_sections(library);
    // Also shows that the section table was really read, without which the two absence checks
    // below would pass on an empty result.
    ASSERT_TRUE(sections.contains(".text"));
    EXPECT_FALSE(sections.contains(".debug_info"));
    EXPECT_FALSE(sections.contains(".symtab"));
    ASSERT_TRUE(sections.contains(".gnu_debuglink"));
    // The section holds a file name ended by a zero byte, then padding and a checksum; going
    // through c_str() keeps just the name.
    const std::string linked = testing::elf_section_contents(library, sections.at(".gnu_debuglink")).c_str();
    EXPECT_EQ(linked, library.filename().string() + ".debug");
    // The debug file is looked up in the library's own directory, as the link carries a name
    // without a path.
    const auto debug = testing::elf_sections(library.parent_path() / linked);
    EXPECT_TRUE(debug.contains(".debug_info"));
    EXPECT_TRUE(debug.contains(".symtab"));
  }
}

}  // namespace
}  // namespace halvo
