// The Symbols panel in the program as a user runs it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan. Alt+E opens Symbols; typing "arrow" filters the catalogue to arrows; Enter
// inserts the selected one, which on Linux ends on the clipboard (the native insertion declines)
// where xclip reads it back; the receipt lists it among the recents, also after a restart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::symbols {
namespace {

using namespace std::chrono_literals;

// The receipt's "symbols" member, once `ready` holds for it (none after a minute).
std::optional<json::Value> symbols_member(const testing::WorkspaceProgram& program,
                                          const std::function<bool(const json::Value&)>& ready) {
  std::optional<json::Value> member;
  // The condition also holds once the program has ended, so a crash stops the wait early. The
  // member stays empty then, which is what the callers assert on.
  testing::wait_for(
      [&] {
        auto parsed = json::parse(program.receipt());
        // A receipt that does not parse, or has no symbols object yet, is tried again half a
        // second later.
        if (!parsed || !parsed->is_object()) return program.ended();
        const auto* symbols = parsed->find("symbols");
        if (!symbols || !symbols->is_object() || !ready(*symbols)) return program.ended();
        // Copied out, because the parsed document goes away with this call.
        member = *symbols;
        return true;
      },
      60s, 500ms);
  return member;
}

// A missing or non-string member reads as empty, so a bad receipt fails a comparison instead of
// crashing the test.
std::string text_of(const json::Value& member, std::string_view key) {
  const auto* value = member.find(key);
  return value && value->is_string() ? value->as_string() : std::string();
}

std::vector<std::string> recent_of(const json::Value& member) {
  std::vector<std::string> out;
  if (const auto* recent = member.find("recent"))
    for (const auto& glyph : recent->as_array()) out.push_back(glyph.as_string());
  return out;
}

// xclip has to be pointed at the program's private display, or it would not read the clipboard the
// program wrote.
std::string clipboard(const testing::WorkspaceProgram& program) {
  return testing::run_program("/usr/bin/xclip", {.args = {"-o", "-selection", "clipboard"},
                                                  .env = {{"DISPLAY", program.display()}},
                                                  .deadline = 5s})
      .out;
}

TEST(SymbolsWindow, ArrowsFilterAndEnterCopiesTheSymbolWhichStaysRecentAfterARestart) {
  testing::TempDir home;
  // Declared outside the block, as the second run compares with it. The first program lives
  // inside, so it is gone before another opens the same home.
  std::string glyph;
  {
    testing::WorkspaceProgram program({.root = home.path(), .deadline = 180s});
    ASSERT_TRUE(program.shown()) << program.errors();
    program.key("alt+e");
    program.type("arrow");
    // All three conditions are needed: the query shows that the typing arrived, loading that the
    // catalogue is in, and the count that there is something to select.
    auto filtered = symbols_member(program, [](const json::Value& s) {
      return text_of(s, "query") == "arrow" && !s.find("loading")->as_bool() && s.find("result_count")->as_unsigned() > 0;
    });
    ASSERT_TRUE(filtered) << program.errors();
    const auto& shown = filtered->find("shown")->as_array();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(text_of(shown.front(), "category"), "ar");
    for (const auto& entry : shown) {
      std::string name = text_of(entry, "name");
      // tolower() is undefined for negative values, which a plain char of a UTF-8 name can have,
      // hence the unsigned char.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      EXPECT_NE(name.find("arrow"), std::string::npos) << name;
    }
    glyph = text_of(*filtered, "selected");
    ASSERT_EQ(glyph, text_of(shown.front(), "glyph"));

    program.key("Return");
    std::string copied;
    // The clipboard changes some time after Enter, so each try runs xclip anew. The wait also ends
    // when the program does, which is why the comparison is made again below.
    EXPECT_TRUE(testing::wait_for([&] { return (copied = clipboard(program)) == glyph || program.ended(); }, 30s, 300ms))
        << "clipboard: " << copied << "\n" << program.errors();
    EXPECT_EQ(copied, glyph);
    auto settled = symbols_member(program, [](const json::Value& s) { return text_of(s, "insertion") == "Copied"; });
    ASSERT_TRUE(settled) << program.errors();
    EXPECT_EQ(text_of(*settled, "insertion_base_glyph"), glyph);
    EXPECT_EQ(recent_of(*settled), std::vector<std::string>{glyph});
    // The quit has to succeed, as the second program's recents come from what this one stored.
    EXPECT_TRUE(program.quit()) << program.errors();
    EXPECT_EQ(program.run().exit_code, 0) << program.errors();
  }

  testing::WorkspaceProgram again({.root = home.path(), .deadline = 180s});
  ASSERT_TRUE(again.shown()) << again.errors();
  again.key("alt+e");
  // A positive count shows that the catalogue is loaded before the recents are read.
  auto reopened = symbols_member(again, [](const json::Value& s) { return s.find("catalog_count")->as_unsigned() > 0; });
  ASSERT_TRUE(reopened) << again.errors();
  EXPECT_EQ(recent_of(*reopened), std::vector<std::string>{glyph});
  EXPECT_TRUE(again.quit()) << again.errors();
}

}  // namespace
}  // namespace halvo::symbols
