#pragma once
// One way to copy text for every panel: write it to the clipboard, read the clipboard back and
// compare. A clipboard manager or another owner may take the selection and rewrite it; only a
// clipboard that holds exactly the text counts as copied, so no panel reports a copy that the
// user cannot paste.

#include <string_view>

namespace glaze {
class Platform;
}

namespace halvo::clipboard {

// True when the text was written and reading the clipboard back returns the same text.
bool copy_verified(glaze::Platform& platform, std::string_view text);

}  // namespace halvo::clipboard
