#pragma once
// HTML to Markdown for the page reader: the page's main content is chosen, converted with fixed
// element rules into bounded Markdown, and the links it cites are collected. Scripts never run
// and nothing is loaded; text that is hidden from the reader of the page (skipped elements,
// hidden elements) never reaches the Markdown.
//
//   auto page = tool_web_markdown::convert_html(html, *Url::parse("https://example.com/a"));
//   page.markdown;   // "# Heading\n\nText with [a link](https://example.com/b)."
//   page.links;      // {{"a link", "https://example.com/b"}}

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/url/url.h"

namespace halvo::markdown {

// How many backticks follow one another from the start of `text` (0 when it starts otherwise).
std::size_t backtick_run(std::string_view text);
// The fence of a code block: one backtick more than the longest run inside `code`, at least three.
std::string code_fence(std::string_view code);

}  // namespace halvo::markdown

namespace halvo::tool_web_markdown {

inline constexpr int kMaxDepth = 96;
inline constexpr std::size_t kMaxOutputBytes = 2'000'000;
inline constexpr std::size_t kMaxLinks = 100;

struct LinkRecord {
  std::string text;
  std::string url;
  friend bool operator==(const LinkRecord&, const LinkRecord&) = default;
};

struct Conversion {
  std::string title;     // the first title element's text, white space collapsed
  std::string markdown;  // finished and trimmed
  std::vector<LinkRecord> links;
  bool truncated = false;
};

// Parses `html` with a tolerant HTML5 parser, chooses the root and converts it.
Conversion convert_html(std::string_view html, const Url& page_url);

// The built-in search page's hits: for every ".result" element, the href and collapsed text of
// its first ".result__title a" (elements without one, or whose anchor has no href, give none).
std::vector<LinkRecord> search_page_hits(std::string_view html);

// Every line without trailing white space, runs of blank lines as one, every line ending in "\n".
std::string finish(std::string_view text);

// White-space runs as one space, ends trimmed.
std::string collapse(std::string_view text);

}  // namespace halvo::tool_web_markdown

namespace halvo::tool_web {

// White-space runs as one space, ends trimmed (page titles and provider result titles).
inline std::string normalize_whitespace(std::string_view text) { return tool_web_markdown::collapse(text); }

// `reference` resolved against `base` as a browser resolves an href; none when it does not parse.
std::optional<Url> resolve_url(const Url& base, std::string_view reference);

}  // namespace halvo::tool_web
