/*
 * Checks tab completion as a chain: completion_word picks the word that ends at the caret,
 * shell_candidates asks for matches in a folder, and complete_line puts the result back into the
 * line. The first and last links are also tested alone with fixed input, so those cases need no
 * shell. The listing shown for many matches is checked separately.
 */
#include "ui/terminal/shell_completion.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace halvo::terminal {
namespace {
namespace shell_completion_test {

TEST(TerminalShellCompletion, SplitsTheWordBeforeTheCaretAsTheShellWould) {
  struct Case {
    std::string line;
    std::size_t caret;
    std::string word;
    bool command;
  };
  const std::vector<Case> cases = {
      {"ech", 3, "ech", true},
      {"  ech", 5, "ech", true},
      {"echo sr", 7, "sr", false},
      {"ls | gr", 7, "gr", true},
      {"make && ./bui", 13, "./bui", false},
      {"cat my\\ fi", 10, "my fi", false},
      {"echo ", 5, "", false},
      {"ech tail", 3, "ech", true},
  };
  for (const Case& c : cases) {
    const auto word = completion_word(c.line, c.caret);
    EXPECT_EQ(word.text, c.word) << c.line;
    EXPECT_EQ(word.command, c.command) << c.line;
    EXPECT_EQ(word.end, c.caret) << c.line;
  }
}

TEST(TerminalShellCompletion, CompletesCommandsAndFilesWithBash) {
  const testing::TempDir temp;
  const std::filesystem::path dir(temp.path());
  std::filesystem::create_directory(dir / "sources");
  // The space makes the completed line need a backslash. Each temporary stream closes at the end
  // of its statement, so the files exist before any lookup.
  std::ofstream(dir / "my file.txt") << "x";
  std::ofstream(dir / "notes-a") << "x";
  std::ofstream(dir / "notes-b") << "x";

  const auto ech = completion_word("ech", 3);
  auto commands = shell_candidates(ech, dir);
  ASSERT_TRUE(commands) << commands.error().message;
  EXPECT_NE(std::find(commands->begin(), commands->end(), "echo"), commands->end());
  // Bash has echo as a builtin and usually also as a file on PATH; the line must still finish as a
  // single match, with a trailing space.
  const auto done = complete_line("ech", ech, *commands);
  EXPECT_EQ(done.text, "echo ");
  EXPECT_EQ(done.caret, 5u);

  struct Case {
    std::string line, completed;
    std::vector<std::string> listed;
  };
  // A sole file ends in a space, a folder in a slash so the path can go on. With several matches
  // the shared prefix is filled in first: "no" grows to "notes-" and lists nothing; only when
  // "notes-" can grow no further are both names listed.
  const std::vector<Case> cases = {
      {"cd sou", "cd sources/", {}},
      {"cat my", "cat my\\ file.txt ", {}},
      {"cat no", "cat notes-", {}},
      {"cat notes-", "cat notes-", {"notes-a", "notes-b"}},
      {"cat zz", "cat zz", {}},
  };
  for (const Case& c : cases) {
    const auto word = completion_word(c.line, c.line.size());
    auto found = shell_candidates(word, dir);
    ASSERT_TRUE(found) << c.line << ": " << found.error().message;
    const auto line = complete_line(c.line, word, *found);
    EXPECT_EQ(line.text, c.completed) << c.line;
    EXPECT_EQ(line.caret, c.completed.size()) << c.line;
    EXPECT_EQ(line.listed, c.listed) << c.line;
  }
  // Text after the caret stays where it was.
  const auto inner = completion_word("cat sou | wc", 7);
  const auto kept = complete_line("cat sou | wc", inner, *shell_candidates(inner, dir));
  EXPECT_EQ(kept.text, "cat sources/ | wc");
  EXPECT_EQ(kept.caret, 12u);
}

// A home-folder `~` stays as typed, so the shell still expands it; a file whose name starts with
// "~" was typed escaped and keeps its escape.
TEST(TerminalShellCompletion, KeepsTheHomeFolderTilde) {
  struct Case {
    std::string line;
    std::vector<std::string> candidates;
    std::string completed;
  };
  // `~xy` and `~root/` both start with a tilde, so the candidate alone can't decide the escaping;
  // what was typed in the line does.
  const std::vector<Case> cases = {
      {"ls ~/.bash", {"~/.bashrc"}, "ls ~/.bashrc "},
      {"ls ~/My", {"~/My Files/"}, "ls ~/My\\ Files/"},
      {"ls ~ro", {"~root/"}, "ls ~root/"},
      {"ls \\~x", {"~xy"}, "ls \\~xy "},
      {"ls a~", {"a~b"}, "ls a~b "},
  };
  for (const Case& c : cases) {
    const auto word = completion_word(c.line, c.line.size());
    EXPECT_EQ(complete_line(c.line, word, c.candidates).text, c.completed) << c.line;
  }
}

TEST(TerminalShellCompletion, ListsAFewOfManyCandidates) {
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("c" + std::to_string(i));
  const std::string text = listing_text(many);
  EXPECT_TRUE(text.starts_with("c0  c1  ")) << text;
  EXPECT_TRUE(text.ends_with("(30 in all)")) << text;
}

}  // namespace shell_completion_test
}  // namespace
}  // namespace halvo::terminal
