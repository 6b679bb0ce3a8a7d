#pragma once
// A name made fit for one line of the gallery: runs of white space become one space and the
// text is cut to a number of characters (whole UTF-8 characters, never half of one).
//
//   notes::display_text("Weekly\n\n  plans", 120) == "Weekly plans"

#include <cstddef>
#include <string>
#include <string_view>

namespace halvo::notes {

std::string display_text(std::string_view text, std::size_t max_characters);

}  // namespace halvo::notes
