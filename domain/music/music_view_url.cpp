#include "domain/music/music.h"
#include "foundation/url/url.h"

namespace halvo::music {

bool is_music_view_url(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed || !parsed->host) return false;
  return *parsed->host == "127.0.0.1" && !parsed->opaque_path && parsed->pathname() == "/spotify";
}

}  // namespace halvo::music
