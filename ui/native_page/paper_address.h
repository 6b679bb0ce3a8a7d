#pragma once
// What the Paper reader opens for the text submitted in its composer: an http or https
// address as it stands, anything else as a query to the reader's search page.

#include <string>
#include <string_view>

namespace halvo::ui::native_page {

// The search page the Paper reader sends a non-address text to; the query follows it.
inline constexpr std::string_view kPaperSearchPrefix = "https://html.duckduckgo.com/html/?q=";

// The address for `text`, which the caller has checked is neither blank nor over its limit.
std::string paper_address(std::string_view text);

}  // namespace halvo::ui::native_page
