// The command policy against a real home folder with ~/Halvo and ~/Backups on disk.

#include "platform/scheduled_tasks/policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace halvo::scheduled_tasks::policy {
namespace {
namespace policy_test {
namespace fs = std::filesystem;

// Runs evaluate_command and check_within_root against real folders and links, and compares each
// answer with an exact plan or an exact refusal sentence. The fixture builds a new home for every
// test, so a test may rename or delete folders without affecting the next. The workspace passed in
// is home/Halvo, and relative arguments such as "notes" are expected back as absolute paths below
// it.
class CommandPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder's own path may run through a link. Plans are compared with these paths
    // as text, so they are built from the resolved form.
    home = fs::canonical(dir.path()) / "home";
    fs::create_directories(home / "Halvo/notes");
    fs::create_directories(home / "Backups");
    fs::create_directories(home / "Halvo/tools");
    fs::create_directories(fs::canonical(dir.path()) / "elsewhere");
  }
  testing::TempDir dir;
  fs::path home;
};

// Rows fill the fields in order and leave the rest empty. A row of two values is a refusal; a row
// whose second value is empty expects a plan.
struct Case {
  std::string command;
  // Either the refusal, or the plan's tool, kind and arguments ("~" stands for the home).
  std::string refusal;
  std::string tool;
  std::string kind;
  std::vector<std::string> arguments;
  std::string program;  // "~"-relative program path, when the command named one
};

TEST_F(CommandPolicy, GivesEachCommandItsPlanOrItsSentence) {
  // "echo " takes 5 bytes, so this command is exactly 8,192 bytes long and is accepted. The row
  // that adds one more x has 8,193 and is refused.
  const std::string long_echo = "echo " + std::string(8'192 - 5, 'x');
  // Neighbouring rows differ in one detail to pin down which rule answers. The rsync row with -av
  // is a plan, with -v alone it fails on flags, without flags on shape, and with --delete as
  // destructive. Among the last rows, the bytes c2 85 are a Unicode line break and separate words,
  // while c2 90 is a plain control character and is refused.
  const std::vector<Case> cases = {
      {"ls -la ~/Halvo/notes", "", "ls", "workspace", {"-la", "~/Halvo/notes"}},
      {"ls notes", "", "ls", "workspace", {"~/Halvo/notes"}},
      {"ls ./notes/missing", "", "ls", "workspace", {"~/Halvo/notes/missing"}},
      {"ls --all", std::string(kLsFlags)},
      {"ls -Q", std::string(kLsFlags)},
      {"ls /etc", std::string(kStayInside)},
      {"ls ~/Backups", "", "ls", "workspace", {"~/Backups"}},
      {"ls ~other/x", std::string(kOutsideScope)},
      {"ls host:/x", std::string(kOutsideScope)},
      {"ls notes/../../etc", std::string(kTraversal)},
      {"date -s 10:00", std::string(kDateSetting)},
      {"date 0101", std::string(kDateOperand)},
      {"date +%Y-%m-%d", "", "date", "workspace", {"+%Y-%m-%d"}},
      {"date -u --iso-8601=seconds", "", "date", "workspace", {"-u", "--iso-8601=seconds"}},
      {"echo sudo", std::string(kDestructive)},
      {"echo RM", std::string(kDestructive)},
      {"SUDO ls", std::string(kApprovedTool)},
      {"sudo ls", std::string(kUnclassified)},
      {"cat notes", std::string(kUnclassified)},
      {"fx --Full-Access", std::string(kDestructive)},
      {"fx --yolo", std::string(kDestructive)},
      {"fx summarise notes", "", "fx", "fx", {"summarise", "notes"}},
      {"rsync -av ~/Halvo/notes ~/Backups/notes", "", "rsync", "backup", {"-av", "~/Halvo/notes", "~/Backups/notes"}},
      {"rsync ~/Halvo/notes ~/Backups/notes", std::string(kBackupShape)},
      {"rsync -v ~/Halvo/notes ~/Backups/notes", std::string(kBackupFlags)},
      {"rsync -av ~/Halvo/notes", std::string(kBackupShape)},
      {"rsync -av ~/Halvo/notes ~/Halvo/copy", std::string(kStayInside)},
      {"rsync -av --delete ~/Halvo/notes ~/Backups/notes", std::string(kDestructive)},
      {"/usr/bin/ls", "", "ls", "workspace", {}, "/usr/bin/ls"},
      {"/bin/ls", "", "ls", "workspace", {}, "/bin/ls"},
      {"/usr/local/bin/ls", std::string(kApprovedTool)},
      {"./tools/fx run", "", "fx", "fx", {"run"}, "~/Halvo/tools/fx"},
      {"echo \"two words\" ''", "", "echo", "workspace", {"two words", ""}},
      {"echo 'say \"hi\"'", "", "echo", "workspace", {"say \"hi\""}},
      {"echo \"open", std::string(kCloseQuote)},
      {"", std::string(kNeedsCommand)},
      {" \t ", std::string(kNeedsCommand)},
      {long_echo, "", "echo", "workspace", {std::string(8'192 - 5, 'x')}},
      {long_echo + "x", std::string(kBoundedText)},
      {"echo\tone\u2003two", "", "echo", "workspace", {"one", "two"}},
      {"echo bell\x07", std::string(kBoundedText)},
      {"echo \xc2\x85next", "", "echo", "workspace", {"next"}},
      {"echo \xc2\x90", std::string(kBoundedText)},
      {"true", "", "true", "workspace", {}},
  };
  // Only a leading tilde is replaced: "~/Halvo/notes" gains the home path, "-la" comes back
  // unchanged.
  const auto expand = [&](std::string text) {
    if (text.starts_with("~")) text = home.string() + text.substr(1);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto plan = evaluate_command(c.command, home, home / "Halvo");
    if (!c.refusal.empty()) {
      // Has to be an ASSERT, because error() is read next and exists only on a refusal.
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().message, c.refusal);
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    EXPECT_EQ(plan->tool, c.tool);
    EXPECT_EQ(plan->kind, c.kind);
    std::vector<std::string> expected;
    for (const std::string& argument : c.arguments) expected.push_back(expand(argument));
    EXPECT_EQ(plan->arguments, expected);
    // A bare "ls" leaves the program unset, which differs from an empty path; "/usr/bin/ls"
    // carries it.
    if (c.program.empty())
      EXPECT_FALSE(plan->program.has_value());
    else
      EXPECT_EQ(plan->program, fs::path(expand(c.program)));
  }
}

TEST_F(CommandPolicy, RefusesEveryCommandWhileTheApprovedRootIsALink) {
  // The folder moves and a link takes its old name, so every path still reaches the same files and
  // only the link can be the reason to refuse. "true" has no path argument and is refused as well.
  fs::rename(home / "Halvo", home / "RealHalvo");
  fs::create_directory_symlink(home / "RealHalvo", home / "Halvo");
  for (const char* command : {"true", "ls notes", "echo hi", "fx run"}) {
    auto plan = evaluate_command(command, home, home / "Halvo");
    ASSERT_FALSE(plan.has_value()) << command;
    EXPECT_EQ(plan.error().message, kRootIsLink) << command;
  }
}

TEST_F(CommandPolicy, ProvesContainmentThroughLinksAndMissingPaths) {
  // By its text, Halvo/out/secret lies below the root; its target is a sibling of the home.
  fs::create_directory_symlink(fs::canonical(dir.path()) / "elsewhere", home / "Halvo/out");
  fs::remove_all(home / "Backups");
  struct Check {
    fs::path path;
    fs::path root;
    std::string refusal;  // empty: accepted
  };
  // The first row names a file that does not exist yet and is accepted. The last would resolve
  // back into Halvo/notes, but its ".." is refused all the same.
  const std::vector<Check> checks = {
      {home / "Halvo/notes/new-file", home / "Halvo", ""},
      {home / "Halvo/out/secret", home / "Halvo", std::string(kLinkEscapes)},
      {"/etc/passwd", home / "Halvo", std::string(kStayInside)},
      {home / "Backups/x", home / "Backups", std::string(kCreateFirst) + (home / "Backups").string()},
      {home / "Halvo/../Halvo/notes", home / "Halvo", std::string(kStayInside)},
  };
  for (const Check& check : checks) {
    SCOPED_TRACE(check.path.string());
    auto checked = check_within_root(check.path, check.root);
    if (check.refusal.empty())
      EXPECT_TRUE(checked.has_value()) << checked.error().message;
    else
      EXPECT_EQ(checked.error().message, check.refusal);
  }
}

}  // namespace policy_test
}  // namespace
}  // namespace halvo::scheduled_tasks::policy
