#pragma once
// The text a paste puts into a multi-line field.

#include <string>
#include <string_view>

namespace halvo::input {

// CR LF and CR become LF; control characters but tab and LF (NUL, ESC, BEL, BS, DEL, C1) are
// left out and the rest of the text pasted.
std::string multiline_paste_text(std::string_view text);

}  // namespace halvo::input
