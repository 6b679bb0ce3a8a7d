/*
 * Makes one write-then-read round trip with no retry; a missing item, an item without text and a
 * differing text all return false.
 */
#include "ui/clipboard/copy_verified.h"

#include <string>
#include <utility>

#include "glaze/platform/clipboard.h"
#include "glaze/platform/platform.h"

namespace halvo::clipboard {

bool copy_verified(glaze::Platform& platform, std::string_view text) {
  platform.write_to_clipboard(glaze::ClipboardItem::new_string(std::string(text)));
  const auto back = platform.read_from_clipboard();
  if (!back) return false;
  const auto held = back->text();
  return held && *held == text;
}

}  // namespace halvo::clipboard
