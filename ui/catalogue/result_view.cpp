#include "ui/catalogue/result_view.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

#include "domain/validators/unicode_text.h"

namespace halvo::catalogue {
namespace {

// One character of a text: where its bytes lie and its full lower-case form.
struct Folded {
  std::size_t begin = 0, end = 0;
  std::string lower;
};

std::vector<Folded> fold(std::string_view text) {
  std::vector<Folded> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    Folded f{static_cast<std::size_t>(start), static_cast<std::size_t>(i), {}};
    if (c < 0) f.lower.assign(text.substr(f.begin, f.end - f.begin));  // an invalid byte matches itself
    else icu::UnicodeString(c).toLower(icu::Locale::getRoot()).toUTF8String(f.lower);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::string home_relative(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  if (home.empty() || home == "/") return std::string(path);
  if (path == home) return "~";
  if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/')
    return "~" + std::string(path.substr(home.size()));
  return std::string(path);
}

std::optional<TitleMatch> title_match(std::string_view title, std::string_view query) {
  if (unicode_text::trim(query).empty()) return std::nullopt;
  const auto t = fold(title);
  const auto q = fold(query);
  if (q.size() > t.size()) return std::nullopt;
  for (std::size_t start = 0; start + q.size() <= t.size(); ++start) {
    std::size_t n = 0;
    while (n < q.size() && t[start + n].lower == q[n].lower) ++n;
    if (n == q.size()) return TitleMatch{t[start].begin, t[start + q.size() - 1].end};
  }
  return std::nullopt;
}

}  // namespace halvo::catalogue
