/*
 * These tests pin down how a spoken transcript becomes the text that is typed: shaping per
 * destination, dictionary parsing and replacement, creation of the default dictionary file, and
 * word splitting and joining. Tests that go through prepare_dictation first build a
 * DictationEnvironment, because the dictionary is looked up through process-wide environment
 * variables. The other tests call the parsing, classifying and joining functions directly and
 * touch no files.
 */
#include "platform/dictation/shaper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/dictation/transcript.h"
#include "testing/temp_dir.h"

namespace halvo::dictation {
namespace {
namespace shaper_test {

// No service record anywhere: the clean-up finds no local model.
struct DictationEnvironment {
  testing::TempDir temp;
  // setenv changes the whole process, so an instance has to exist before the first
  // prepare_dictation call of a test, and its directory has to outlive the last one.
  DictationEnvironment() {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (temp / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    ::unsetenv("TOLV_SOCKET");
  }
  std::string dictionary() const { return temp / "halvo/dictation/dictionary.toml"; }
};

std::string read_text(const std::string& path) {
  // Opened in binary so that the comparison with the default dictionary is byte for byte; a file
  // that cannot be opened reads as empty text.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DictationPipeline, ShapesTheExamplesForTheirDestinations) {
  DictationEnvironment env;
  struct Case {
    std::string transcript;
    std::optional<std::string> destination;
    std::string expected;
  };
  // A snippet must match the whole trimmed transcript whatever its case, so a trailing full stop
  // defeats it. "Scratch that" drops text back to the previous sentence end, and only the very
  // first letter is then raised, hence "Send it Monday. meet at four". Terminals lose a single
  // final full stop and a leading capital, yet "Stop..." keeps its dots and "LS" its capitals.
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"  My Email Signature ", std::nullopt, "Best,\n"},
      {"my email signature.", std::nullopt, "My email signature."},
      {"launch halvo x now", std::nullopt, "Launch Halvo X now"},
      {"halvo xylophone", std::nullopt, "Halvo xylophone"},
      {"I think um, we should uh go", std::nullopt, "I think we should go"},
      {"Send it Monday. Meet at three scratch that meet at four", std::nullopt, "Send it Monday. meet at four"},
      {"meet at three scratch that four", std::nullopt, "Four"},
      {"Scratch That hello", std::nullopt, "Hello"},
      {"hello , world  !", std::nullopt, "Hello, world!"},
      {", ;hello", std::string("firefox"), "Hello"},
      {"Git status.", std::string("Kitty"), "git status"},
      {"Stop...", std::string("xterm"), "stop..."},
      {"LS", std::string("foot"), "LS"},
      {"I", std::string("foot"), "i"},
      {"Rename fetchUser.", std::string("code"), "Rename fetchUser"},
      {"hello there", std::string("Signal Desktop"), "Hello there"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_dictation(c.transcript, c.destination), c.expected) << c.transcript;
}

TEST(DictationPipeline, ClassifiesDestinations) {
  struct Case {
    std::optional<std::string> id;
    DestinationClass expected;
  };
  // Identifiers are matched after trimming and without regard to case, and a missing or blank one
  // falls back to Writing.
  const Case cases[] = {
      {"Kitty", DestinationClass::Terminal},          {" kitty\n", DestinationClass::Terminal},
      {"gnome-terminal-", DestinationClass::Terminal}, {"jetbrains-idea", DestinationClass::CodeEditor},
      {"com.jetbrains.pycharm", DestinationClass::CodeEditor}, {"Signal Desktop", DestinationClass::Chat},
      {"firefox", DestinationClass::Writing},         {std::nullopt, DestinationClass::Writing},
      {"  ", DestinationClass::Writing},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_destination(c.id), c.expected) << c.id.value_or("(none)");
}

TEST(DictationDictionary, ParsesItsSubsetOfToml) {
  // "[Replacements]" differs in case and so opens a section whose entries are ignored, while
  // "[unterminated" is no header at all and leaves [snippets] open for sig2.
  auto dictionary = parse_dictionary(
      "key = ignored before a section\n"
      "[replacements]\r\n"
      "# comment\n"
      "key without equals\n"
      "= value\n"
      "york = Yorkshire\n"
      "\"New York\" = \"New York\"\n"
      "york = twice\n"
      "[Replacements]\n"
      "ignored = x\n"
      "[snippets]\n"
      "sig = \"first\"\n"
      "sig = \"a\\tb\\\"c\\\\n\" # kept\n"
      "[unterminated\n"
      "sig2 = \"x\"\n");
  // Three entries, since a repeated replacement key is kept rather than overwritten. An ASSERT,
  // because the lines below index into the list.
  ASSERT_EQ(dictionary.replacements.size(), 3u);
  // The longer key comes first although it stands later in the input; the two equal "york" keys
  // keep their input order.
  EXPECT_EQ(dictionary.replacements[0], (std::pair<std::string, std::string>{"new york", "New York"}));
  EXPECT_EQ(dictionary.replacements[1].second, "Yorkshire");
  EXPECT_EQ(dictionary.replacements[2].second, "twice");
  // For snippets the last duplicate wins. The trailing comment means the value does not end in a
  // quote, so it stays raw, with its quotes and escapes.
  EXPECT_EQ(dictionary.snippets.at("sig"), "\"a\\tb\\\"c\\\\n\" # kept");
  EXPECT_EQ(dictionary.snippets.at("sig2"), "x");
  EXPECT_EQ(parse_dictionary_value(" \"a\\tb\\\"c\\n\" "), "a\tb\"c\n");
  // An escaped backslash is not folded: both backslashes survive.
  EXPECT_EQ(parse_dictionary_value("\"a\\\\b\""), "a\\\\b");

  Dictionary ny;
  ny.replacements = {{"new york", "New York"}, {"york", "Yorkshire"}};
  // Replacements run one after another over the result so far: "new york" becomes "New York",
  // whose "York" then matches "york" and becomes "Yorkshire".
  EXPECT_EQ(apply_replacements("i love new york", ny), "i love New Yorkshire");
}

TEST(DictationDictionary, WritesTheDefaultOnceAndNeverRewritesAFile) {
  DictationEnvironment env;
  EXPECT_EQ(prepare_dictation("  My Email Signature ", std::nullopt), "Best,\n");
  EXPECT_EQ(read_text(env.dictionary()), kDefaultDictionary);
  struct stat st{};
  ASSERT_EQ(::stat(env.dictionary().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next call reads it.
  std::ofstream(env.dictionary()) << "[snippets]\nhi = \"custom\"\n";
  EXPECT_EQ(prepare_dictation("hi", std::nullopt), "custom");
  // A dangling link: its metadata cannot be read, yet nothing is written through it.
  std::remove(env.dictionary().c_str());
  ASSERT_EQ(::symlink((env.temp / "elsewhere.toml").c_str(), env.dictionary().c_str()), 0);
  // With no readable dictionary the snippet is unknown, so the words are merely capitalised.
  EXPECT_EQ(prepare_dictation("my email signature", std::nullopt), "My email signature");
  EXPECT_FALSE(std::filesystem::exists(env.temp / "elsewhere.toml"));
}

TEST(TranscriptHelpers, SplitWordsAndJoinSegments) {
  EXPECT_EQ(transcript_words("Don't STOP, me-now 42!"), (std::vector<std::string>{"don't", "stop", "me", "now", "42"}));
  EXPECT_TRUE(transcript_words("... -").empty());
  EXPECT_EQ(join_transcript_segments("  a ", " b"), "a b");
  EXPECT_EQ(join_transcript_segments(" ", "b "), "b");
  EXPECT_EQ(render_join("a", ""), "a");
  EXPECT_EQ(render_join("", "b"), "b");
}

}  // namespace shaper_test
}  // namespace
}  // namespace halvo::dictation
