#include <string>

#include "domain/music/music.h"

namespace halvo::music {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// An absolute URL whose authority names the host 127.0.0.1 and whose path is exactly /spotify.
// Host spellings that only a full URL parser would turn into 127.0.0.1 are not recognised, which
// errs on the side of not treating a page as the music view.
bool is_music_view_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = lower(url[i]);
    bool letter = c >= 'a' && c <= 'z';
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!(letter || (i > 0 && other))) return false;
  }
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (auto port = authority.rfind(':'); port != std::string_view::npos) {
    for (char c : authority.substr(port + 1))
      if (c < '0' || c > '9') return false;
    host = authority.substr(0, port);
  }
  if (host != "127.0.0.1") return false;
  std::string_view path = after.substr(0, after.find_first_of("?#"));
  return path == "/spotify";
}

}  // namespace halvo::music
