// The key trace's line: modifiers, the action and the contexts, and never the text a key types.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ui/actions/actions.h"
#include "ui/workspace/key_trace.h"

namespace halvo::workspace {
namespace {
namespace key_trace_test {

// Builds the event a key press would deliver. `typed` is the text the key produces, nullopt when
// it produces none, and a null `action` stands for a key that triggers nothing. The event keeps
// the caller's action pointer, so the action must outlive it, as `choose` does below.
glaze::KeystrokeEvent event(glaze::Modifiers modifiers, std::string key, std::optional<std::string> typed,
                            const glaze::Action* action, std::vector<std::string_view> contexts) {
  glaze::KeystrokeEvent e;
  e.keystroke = glaze::Keystroke{modifiers, std::move(key), std::move(typed)};
  e.action = action;
  for (std::string_view c : contexts) e.context_stack.push_back(glaze::KeyContext::parse(c));
  return e;
}

TEST(KeyTrace, LinesNameModifiersActionAndContexts) {
  const actions::workspace::ChooseMode choose;
  EXPECT_EQ(key_trace_line(event({.control = true, .shift = true}, "k", std::nullopt, &choose, {"Halvo", "TextInput"})),
            "halvo-key ctrl-shift-k -> Some(\"halvo::ChooseMode\") contexts=[\"Halvo\", \"TextInput\"]");
  // Function comes after alt among the fields, yet fn is printed ahead of alt: the printed order
  // is not the fields' order.
  EXPECT_EQ(key_trace_line(event({.alt = true, .function = true}, "f5", std::nullopt, nullptr, {"Editor mode=full"})),
            "halvo-key fn-alt-f5 -> None contexts=[\"Editor mode=full\"]");
  EXPECT_EQ(key_trace_line(event({.platform = true}, "escape", std::nullopt, nullptr, {})),
            "halvo-key super-escape -> None contexts=[]");
}

TEST(KeyTrace, TypedKeysArePlaceholders) {
  // Typing into a secret field must not put its characters into the log.
  for (auto [key, typed] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"s", "s"}, {"S", "S"}, {"1", "1"}, {"space", " "}, {"é", "é"}, {"/", std::nullopt}}) {
    // Shift goes with the capital only. The slash carries no typed text and must still be hidden,
    // so the key's name counts too; é takes two bytes in UTF-8, so a check for one-byte names
    // would let it through.
    const std::string line = key_trace_line(event({.shift = key == "S"}, key, typed, nullptr, {"TextInput"}));
    EXPECT_EQ(line.find(" " + key + " "), std::string::npos) << line;
    EXPECT_NE(line.find("<typed>"), std::string::npos) << line;
  }
  // Named keys and command chords still show.
  EXPECT_NE(key_trace_line(event({}, "backspace", std::nullopt, nullptr, {})).find("backspace"), std::string::npos);
  // Control makes this a command, so the key is shown even though the event carries typed text.
  EXPECT_NE(key_trace_line(event({.control = true}, "v", "v", nullptr, {})).find("ctrl-v"), std::string::npos);
}

TEST(KeyTrace, TheMarkerSwitchesTheLinesOnAndOff) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "halvo-key-trace-marker";
  std::filesystem::create_directories(folder);
  const std::string marker = (folder / "key-trace").string();
  const auto traced = [&](const std::optional<std::string>& path) {
    ::testing::internal::CaptureStderr();
    trace_keystroke(path, event({.control = true}, "k", std::nullopt, nullptr, {"Halvo"}));
    return ::testing::internal::GetCapturedStderr();
  };
  // An empty file is enough to switch the trace on. The line printed then ends in a newline, which
  // key_trace_line does not return.
  std::ofstream(marker).close();
  EXPECT_EQ(traced(marker), "halvo-key ctrl-k -> None contexts=[\"Halvo\"]\n");
  // Removed while the program runs: the next keystroke prints nothing; no path never prints.
  std::filesystem::remove(marker);
  EXPECT_EQ(traced(marker), "");
  EXPECT_EQ(traced(std::nullopt), "");
  std::filesystem::remove_all(folder);
}

}  // namespace key_trace_test
}  // namespace
}  // namespace halvo::workspace
