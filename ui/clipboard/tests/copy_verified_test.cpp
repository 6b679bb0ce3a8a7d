// A copy counts only when the clipboard reads back exactly the written text.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "glaze/platform/clipboard.h"
#include "testing/glaze/test_platform.h"
#include "ui/clipboard/copy_verified.h"

namespace halvo::clipboard {
namespace {

using glaze::ClipboardImage;
using glaze::ClipboardItem;
using glaze::ClipboardString;
using Owner = std::function<std::optional<ClipboardItem>(ClipboardItem)>;

ClipboardItem text_item(std::string text) { return ClipboardItem{{ClipboardString{std::move(text), std::nullopt}}}; }

struct CopyCase {
  const char* name;
  std::string text;
  // Plays another program that takes the selection: it receives the written item and returns what
  // a read then finds, or nullopt for nothing. A null function leaves the written item alone.
  Owner owner;
  bool copied;
};

TEST(CopyVerified, CountsOnlyAnExactReadBack) {
  const CopyCase cases[] = {
      {"plain result", "12.5", nullptr, true},
      {"multi-byte text", "10 USD = 9,21 € · ±", nullptr, true},
      {"empty text", "", nullptr, true},
      {"owner appends a newline", "12.5", [](ClipboardItem) { return std::optional(text_item("12.5\n")); }, false},
      {"owner trims to a prefix", "12.5", [](ClipboardItem) { return std::optional(text_item("12")); }, false},
      {"owner drops the selection", "12.5", [](ClipboardItem) { return std::optional<ClipboardItem>(); }, false},
      {"owner keeps only an image", "12.5",
       [](ClipboardItem) { return std::optional(ClipboardItem{{ClipboardImage{}}}); }, false},
      {"owner splits the text into two entries", "12.5",
       [](ClipboardItem) {
         // The text of an item joins its string entries, here "12" and ".5" into "12.5". The
         // comparison is on that joined text, so a different split into entries still counts as
         // copied.
         return std::optional(ClipboardItem{{ClipboardString{"12", std::nullopt}, ClipboardString{".5", std::nullopt}}});
       },
       true},
  };
  // A new platform for each case keeps one case's clipboard contents and owner out of the next.
  for (const auto& c : cases) {
    glaze::testing::TestPlatform platform;
    platform.clipboard_owner = c.owner;
    EXPECT_EQ(copy_verified(platform, c.text), c.copied) << c.name;
  }
}

TEST(CopyVerified, ReplacesWhatTheClipboardHeldBefore) {
  glaze::testing::TestPlatform platform;
  // An older value is put there first, so a read that returned the earlier contents would fail the
  // comparison.
  platform.write_to_clipboard(text_item("older"));
  ASSERT_TRUE(copy_verified(platform, "newer"));
  EXPECT_EQ(platform.read_from_clipboard()->text(), "newer");
}

}  // namespace
}  // namespace halvo::clipboard
