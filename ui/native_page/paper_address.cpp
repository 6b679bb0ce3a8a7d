#include "ui/native_page/paper_address.h"

#include <fmt/format.h>

#include "foundation/url/url.h"

namespace halvo::ui::native_page {

namespace {

// Left as they stand in the query; every other byte is percent-encoded, so the text can only
// ever be the query and never a second parameter or a fragment.
bool kept(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$'()*+,;:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

bool web_address(std::string_view text) {
  auto parsed = Url::parse(text);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

}  // namespace

std::string paper_address(std::string_view text) {
  if (web_address(text)) return std::string(text);
  std::string out(kPaperSearchPrefix);
  for (unsigned char c : text) {
    if (kept(c)) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace halvo::ui::native_page
