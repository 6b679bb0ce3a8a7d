/*
 * Converts an HTML page into bounded Markdown with a title and a list of links, and picks the
 * result links out of a search page. Both entry points parse through parse_bounded, which thins
 * over-deep nesting first. convert_html scores the containers to choose a root, then one Converter
 * walks it, writing blocks to an Output and collecting the inline pieces between them. Nested
 * Outputs share one State, so links and the truncation flag hold for the whole page. finish and
 * trim tidy the joined text last.
 */
#include "platform/tool_web/markdown.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "foundation/utf8.h"

namespace halvo::markdown {

std::size_t backtick_run(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] == '`') ++n;
  return n;
}

// Gives a fence one backtick longer than the longest run inside the code, and never shorter than
// three, so no run in the code can close the block. Code whose longest run is 3 gets a fence of 4;
// code with a run of 1 still gets 3.
std::string code_fence(std::string_view code) {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < code.size();) {
    if (code[i] != '`') {
      ++i;
      continue;
    }
    std::size_t run = backtick_run(code.substr(i));
    longest = std::max(longest, run);
    i += run;
  }
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

}  // namespace halvo::markdown

namespace halvo::tool_web {

// Builds an absolute address by cutting the base at the right place and joining the reference to
// it; none when the result does not parse. With a base path of /dir/page?q=1#top, the reference x
// gives /dir/x, /x gives /x, ?x gives /dir/page?x and #x gives /dir/page?q=1#x, each behind the
// base's scheme and host.
std::optional<Url> resolve_url(const Url& base, std::string_view raw) {
  std::string reference(raw);
  if (base.is_special()) std::replace(reference.begin(), reference.end(), '\\', '/');
  // A reference with its own scheme is absolute.
  std::size_t colon = reference.find(':');
  // A colon alone is not enough: in a/b:c the slash before it is no scheme character, and 12:30
  // does not begin with a letter, so both go on as relative references.
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(reference[0]))) {
    bool scheme = std::all_of(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    if (scheme) {
      auto url = Url::parse(reference);
      return url ? std::optional<Url>(std::move(*url)) : std::nullopt;
    }
  }
  if (base.opaque_path) return std::nullopt;
  std::string href = base.href();
  std::string without_fragment = href.substr(0, href.find('#'));
  std::string without_query = without_fragment.substr(0, without_fragment.find('?'));
  std::size_t authority = href.find("//");
  // Without an authority the path begins after the scheme's colon; with one, at the first slash
  // behind the host. When there is no such slash, the origin is everything before the query.
  std::size_t path_start = authority == std::string::npos ? href.find(':') + 1 : href.find('/', authority + 2);
  if (path_start == std::string::npos) path_start = without_query.size();
  std::string origin = without_query.substr(0, path_start);
  std::string joined;
  // Two slashes have to be tested before one, since a reference that names its own host also
  // begins with a single slash. An empty reference means the page itself without its fragment.
  if (reference.starts_with("//")) joined = base.scheme + ":" + reference;
  else if (reference.starts_with("/")) joined = origin + reference;
  else if (reference.starts_with("?")) joined = without_query + reference;
  else if (reference.starts_with("#")) joined = without_fragment + reference;
  else if (reference.empty()) joined = without_fragment;
  else joined = without_query.substr(0, without_query.rfind('/') + 1) + reference;
  auto url = Url::parse(joined);
  return url ? std::optional<Url>(std::move(*url)) : std::nullopt;
}

}  // namespace halvo::tool_web

namespace halvo::tool_web_markdown {
namespace {

// ---- Element sets ----------------------------------------------------------------------------

template <std::size_t N>
bool in(std::string_view tag, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), tag) != set.end();
}

constexpr std::array<std::string_view, 25> kSkipped = {
    "script", "style",  "noscript", "template", "svg",  "canvas", "iframe", "object", "embed",
    "form",   "button", "select",   "option",   "textarea", "input", "dialog", "link", "meta",
    "base",   "audio",  "video",    "track",    "source", "param", "map"};
// Besides being block-level, these are, apart from body, the elements that score may offer as the
// main content. Adding a name here therefore also changes which part of a page is chosen.
constexpr std::array<std::string_view, 8> kContainers = {"body", "div", "article", "main", "section", "td", "blockquote", "pre"};
constexpr std::array<std::string_view, 26> kBlockTags = {
    "h1", "h2", "h3", "h4", "h5", "h6", "p", "ul", "ol", "dl", "table", "hr", "figure",
    "figcaption", "dd", "dt", "address", "fieldset", "details", "hgroup", "picture", "center", "legend", "summary", "menu", "dir"};
// Dropped only while Context::skip_chrome is set, which convert_html does when it converts the
// whole body.
constexpr std::array<std::string_view, 4> kChrome = {"nav", "aside", "footer", "header"};
// Searched for as substrings of the lower-cased attributes, so homepage matches page. Each entry
// found adds 40 points in score, and overlapping entries add up: body-copy also contains body and
// so gives 80.
constexpr std::array<std::string_view, 17> kPositive = {"article", "content", "post", "entry", "main", "body",
                                                         "text", "story", "markdown", "prose", "read", "documentation",
                                                         "docs", "blog", "page", "rich-text", "body-copy"};
// An entry found here takes points away. A class of page-header gains 40 for page and loses 60 for
// header, so it ends 20 lower.
constexpr std::array<std::string_view, 48> kNegative = {
    "nav",       "menu",     "sidebar",  "side-bar", "comment",  "footer",   "header",    "promo",      "share",
    "related",   "advert",   "banner",   "subscribe", "newsletter", "social", "widget",   "meta",       "breadcrumb",
    "pagination", "pager",   "cookie",   "consent",  "popup",    "modal",    "overlay",   "skip",       "hidden",
    "offscreen", "off-screen", "screen-reader", "tags", "author", "byline",   "caption",   "credit",     "toolbar",
    "masthead",  "utility",  "recirc",   "trending", "signup",   "paywall",  "teaser",    "thumbnail",  "avatar",
    "timestamp", "sponsor",  "newsletter"};

// ---- Gumbo access ----------------------------------------------------------------------------

std::string tag_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  // Gumbo has no name for a tag outside its table, so the name is cut from the source text: up to
  // the first white space, slash or closing bracket, in lower case.
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name;
  for (std::size_t i = 0; i < piece.length; ++i) {
    char c = piece.data[i];
    if (c == ' ' || c == '/' || c == '>' || c == '\t' || c == '\n' || c == '\r' || c == '\f') break;
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return name;
}

const char* attribute(const GumboElement& element, const char* name) {
  const GumboAttribute* found = gumbo_get_attribute(&element.attributes, name);
  return found ? found->value : nullptr;
}

bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}
bool is_element(const GumboNode* node) { return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE; }

// Only for document, element and template nodes; a text node keeps other data in the same union
// and has no children to read.
const GumboVector& children_of(const GumboNode* node) {
  return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}
// Calls f on the direct children in document order. It cannot be stopped early, so the searches
// built on it carry a found flag and ignore the remaining calls.
template <class F>
void for_children(const GumboNode* node, F&& f) {
  const GumboVector& children = children_of(node);
  for (unsigned i = 0; i < children.length; ++i) f(static_cast<const GumboNode*>(children.data[i]));
}

// ---- Text helpers ----------------------------------------------------------------------------

// Unicode white space (the White_Space property); its length in bytes at `p`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Needs i below the size. Beyond ASCII only lead bytes can match, so when callers step through
  // the text byte by byte, the middle of another character is never taken for a space.
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c < 0x80) return 0;
  if (c == 0xc2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) == 0x85 || static_cast<unsigned char>(s[i + 1]) == 0xa0)) return 2;
  if (i + 2 < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i + 1]), d = static_cast<unsigned char>(s[i + 2]);
    if (c == 0xe1 && b == 0x9a && d == 0x80) return 3;  // U+1680
    // U+2000 to U+200A, U+2028, U+2029 and U+202F; the zero-width space U+200B ends in 0x8b and is
    // not counted.
    if (c == 0xe2 && b == 0x80 && (d <= 0x8a || d == 0xa8 || d == 0xa9 || d == 0xaf)) return 3;
    if (c == 0xe2 && b == 0x81 && d == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && b == 0x80 && d == 0x80) return 3;  // U+3000
  }
  return 0;
}

bool ends_with_space(std::string_view s) {
  if (s.empty()) return false;
  // The space found has to reach exactly to the end of the text. For a no-break space the last
  // byte alone fails and the last two match.
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back)
    if (space_at(s, s.size() - back) == back) return true;
  return false;
}

// Returns a view into s, so a caller that trims a temporary copies the result within the same
// expression. The search for back in the second loop needs no limit, because ends_with_space has
// just shown that a length of 1 to 3 fits.
std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n = space_at(s, start);
    if (n == 0) break;
    start += n;
  }
  s.remove_prefix(start);
  while (ends_with_space(s)) {
    std::size_t back = 1;
    while (space_at(s, s.size() - back) != back) ++back;
    s.remove_suffix(back);
  }
  return s;
}

// Puts a backslash before these five characters, so that page text does not start emphasis, a link
// or a code span by accident: a*b becomes a\*b.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '*' || c == '[' || c == '\\' || c == ']' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
}

// Collapses before it escapes, and loses the space at both ends, so text of white space alone
// becomes empty. Callers that join pieces add a separating space themselves.
std::string collapse_escape(std::string_view text) {
  std::string collapsed = collapse(text);
  std::string out;
  append_escaped(out, collapsed);
  return out;
}

bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Punctuation that closes a phrase sits directly behind the word before it. An opening bracket
// or an image keeps its space, as between blocks: "See [the guide](…)", not "See[the guide](…)".
constexpr std::string_view kClosingPunctuation = ".,;:!?)]}>%";

// Repairs the spacing of joined inline pieces, which come with a space behind them: runs of white
// space shrink to one space, and none is kept at the ends or before closing punctuation. A word, a
// space and a full stop become the word with its full stop. The line break from a br counts as
// white space too and becomes a space.
std::string normalize_inline(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = space_at(text, i);
    if (n > 0) {
      pending_space = true;
      i += n;
      continue;
    }
    // "![" opens an image, not a sentence's end.
    const bool closing = one_of(text[i], kClosingPunctuation) && !text.substr(i).starts_with("![");
    if (pending_space && !out.empty() && !closing) out.push_back(' ');
    pending_space = false;
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// ---- Conversion ------------------------------------------------------------------------------

struct State {
  std::vector<LinkRecord> links;
  std::unordered_set<std::string> seen_urls;
  // Set on the first piece that does not fit and never cleared, not even by roll_back; it stops
  // the walk and further appends in every Output on this State.
  bool truncated = false;
};

struct Context {
  bool skip_chrome = false;
  const Url* page_url = nullptr;
};

// Collects Markdown under the size limit. A piece goes in whole or not at all, and the first
// refusal ends writing for the page, even when a smaller piece would still fit. The limit is
// measured on this Output's own text, while the truncated flag is shared, so an overflow in a
// nested conversion also stops its parent.
class Output {
 public:
  explicit Output(State& state) : state_(state) {}
  void append(std::string_view text) {
    if (state_.truncated || text_.size() + text.size() > kMaxOutputBytes) {
      state_.truncated = true;
      return;
    }
    text_.append(text);
  }
  void blank_line() {
    // After a block that ends in one newline this makes three; finish folds the extra blank line
    // later.
    if (!text_.empty() && !text_.ends_with("\n\n")) append("\n\n");
  }
  struct Checkpoint {
    std::size_t output;
    std::size_t links;
  };
  Checkpoint checkpoint() const { return {text_.size(), state_.links.size()}; }
  void roll_back(Checkpoint at) {
    text_.resize(at.output);
    if (state_.links.size() > at.links) {
      // Links recorded by a dropped block are forgotten, so a later block may record them again.
      for (std::size_t i = at.links; i < state_.links.size(); ++i) state_.seen_urls.erase(state_.links[i].url);
      state_.links.resize(at.links);
    }
  }
  const std::string& text() const { return text_; }

 private:
  State& state_;
  std::string text_;
};

// Walks the tree and writes Markdown. convert_children gathers inline pieces into a paragraph and
// hands block-level elements to convert_block, which either writes into the same Output or builds
// nested content in its own through sub_conversion. The depth passed along bounds the recursion at
// kMaxDepth.
class Converter {
 public:
  Converter(State& state, Context context) : state_(state), context_(context) {}

  void convert_children(const GumboNode* element, int depth, Output& out) {
    if (depth > kMaxDepth || state_.truncated) return;
    std::string buffer;
    Output::Checkpoint buffer_start = out.checkpoint();
    auto flush = [&] {
      std::string_view text = trim(buffer);
      if (!text.empty()) {
        // Pairs the present text size with the link count from before the paragraph, so a
        // paragraph that does not fit disappears together with the links it recorded.
        Output::Checkpoint before{out.checkpoint().output, buffer_start.links};
        out.blank_line();
        out.append(text);
        out.append("\n");
        if (state_.truncated) out.roll_back(before);
      }
      buffer.clear();
    };
    const GumboVector& children = children_of(element);
    for (unsigned i = 0; i < children.length && !state_.truncated; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (buffer.empty()) buffer_start = out.checkpoint();
      if (is_text(child)) {
        std::string text = collapse_escape(child->v.text.text);
        if (text.empty()) continue;
        if (one_of(text[0], kClosingPunctuation) && buffer.ends_with(' ')) buffer.pop_back();
        buffer += text;
        buffer += ' ';
        continue;
      }
      if (!is_element(child)) continue;
      std::string tag = tag_name(child->v.element);
      if (block_level(tag)) {
        flush();
        if (depth == kMaxDepth) continue;
        if (skipped_block(child, tag)) continue;
        Output::Checkpoint before = out.checkpoint();
        bool transparent = convert_block(child, tag, depth, out);
        // A container is not a block of its own: its children were written whole or not at all.
        if (state_.truncated && !transparent) out.roll_back(before);
        continue;
      }
      std::string text = inline_text(child, depth + 1);
      if (!text.empty()) {
        buffer += text;
        if (!ends_with_space(text)) buffer += ' ';
      }
    }
    flush();
  }

 private:
  static bool block_level(std::string_view tag) { return in(tag, kContainers) || in(tag, kBlockTags) || in(tag, kChrome); }

  bool skipped_block(const GumboNode* node, std::string_view tag) const {
    return in(tag, kSkipped) || (context_.skip_chrome && in(tag, kChrome)) || hidden(node->v.element);
  }

 public:
  static std::string attribute_text(const GumboElement& element) {
    std::string text;
    for (const char* name : {"class", "id", "role", "itemprop"})
      if (const char* value = attribute(element, name)) {
        if (!text.empty()) text.push_back(' ');
        text += value;
      }
    return ascii_lowercase(text);
  }

  static bool hidden(const GumboElement& element) {
    if (attribute(element, "hidden")) return true;
    if (const char* aria = attribute(element, "aria-hidden"); aria && std::strcmp(aria, "true") == 0) return true;
    if (const char* style = attribute(element, "style")) {
      // White space is taken out and letters are lowered, so Display : None is found as
      // display:none.
      std::string squeezed;
      for (const char* p = style; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) squeezed.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
      if (squeezed.find("display:none") != std::string::npos || squeezed.find("visibility:hidden") != std::string::npos)
        return true;
    }
    std::string words = attribute_text(element);
    for (std::string_view marker : {"sr-only", "visually-hidden", "screen-reader", "skip-link"})
      if (words.find(marker) != std::string::npos) return true;
    return false;
  }

 private:
  // Writes one block-level element; true for the containers written into the same output.
  bool convert_block(const GumboNode* node, const std::string& tag, int depth, Output& out) {
    if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') {
      std::string content = block_content(node, depth);
      if (!content.empty()) {
        out.blank_line();
        out.append(std::string(static_cast<std::size_t>(tag[1] - '0'), '#'));
        out.append(" ");
        out.append(content);
        out.append("\n");
      }
      return false;
    }
    if (tag == "p" || tag == "figcaption" || tag == "dd" || tag == "address" || tag == "legend" || tag == "summary" ||
        tag == "menu" || tag == "dir" || tag == "td") {
      std::string content = block_content(node, depth);
      if (!content.empty()) {
        out.blank_line();
        out.append(content);
        out.append("\n");
      }
      return false;
    }
    if (tag == "dt") {
      std::string content = block_content(node, depth);
      if (!content.empty()) {
        out.blank_line();
        out.append("**");
        out.append(content);
        out.append("**\n");
      }
      return false;
    }
    if (tag == "hr") {
      out.blank_line();
      out.append("---\n");
      return false;
    }
    if (tag == "pre") {
      write_pre(node, out);
      return false;
    }
    if (tag == "blockquote") {
      // The result is trimmed, so no empty quoted line trails it. An empty line inside is written
      // as a lone mark, which keeps two paragraphs in one quote instead of ending it.
      std::string quoted = sub_conversion(node, depth + 2);
      if (!quoted.empty()) {
        out.blank_line();
        for_lines(quoted, [&](std::string_view line) {
          if (line.empty()) {
            out.append(">\n");
          } else {
            out.append("> ");
            out.append(line);
            out.append("\n");
          }
        });
      }
      return false;
    }
    if (tag == "ul" || tag == "ol") {
      write_list(node, tag == "ol", depth, out);
      return false;
    }
    if (tag == "table") {
      write_table(node, out);
      return false;
    }
    // The children write into the caller's Output and undo their own cut blocks, so true tells
    // convert_children to keep what fitted.
    convert_children(node, depth + 1, out);
    return true;
  }

  template <class F>
  static void for_lines(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      f(text.substr(start, end - start));
      start = end + 1;
    }
  }

  std::string sub_conversion(const GumboNode* node, int depth) {
    // A fresh Output on the same State: its text can be trimmed, indented or quoted by the caller,
    // while links and truncation count for the page. When it is cut, the caller's appends are
    // refused and the enclosing block is rolled back.
    Output sub(state_);
    convert_children(node, depth, sub);
    return std::string(trim(finish(sub.text())));
  }

  bool has_block_child(const GumboNode* node) const {
    // Looks at direct children only and ignores the ones that would be dropped, so a hidden div
    // does not turn a plain paragraph into a nested conversion.
    bool found = false;
    for_children(node, [&](const GumboNode* child) {
      if (found || !is_element(child)) return;
      std::string tag = tag_name(child->v.element);
      if (block_level(tag) && !skipped_block(child, tag)) found = true;
    });
    return found;
  }

  // Content of a heading, a paragraph-like element or a list item.
  std::string block_content(const GumboNode* node, int depth) {
    if (has_block_child(node)) return sub_conversion(node, depth + 2);
    return std::string(trim(normalize_inline(inline_children(node, depth + 1))));
  }

  // Puts a space behind each piece and leaves the surplus for the caller's normalize_inline, so
  // the raw result is not to be used as it is.
  std::string inline_children(const GumboNode* node, int depth) {
    std::string out;
    for_children(node, [&](const GumboNode* child) {
      if (is_text(child)) {
        out += collapse_escape(child->v.text.text);
        out += ' ';
      } else if (is_element(child)) {
        std::string text = inline_text(child, depth + 1);
        if (!text.empty()) {
          out += text;
          if (!ends_with_space(text)) out += ' ';
        }
      }
    });
    return out;
  }

  // Every visible descendant text: skipped and hidden elements are left out, as everywhere else.
  void gather_text(const GumboNode* node, int depth, bool collapse_each, std::string& out) const {
    if (depth > kMaxDepth) return;
    for_children(node, [&](const GumboNode* child) {
      if (is_text(child)) {
        // Prose is collapsed and escaped piece by piece. Code takes the other branch unchanged,
        // since its line breaks matter and a backslash inside a code span or block would show.
        if (collapse_each) {
          out += collapse_escape(child->v.text.text);
          out += ' ';
        } else {
          out += child->v.text.text;
        }
      } else if (is_element(child)) {
        std::string tag = tag_name(child->v.element);
        if (in(tag, kSkipped) || hidden(child->v.element)) return;
        if (tag == "br") {
          out += collapse_each ? " " : "\n";
          return;
        }
        gather_text(child, depth + 1, collapse_each, out);
      }
    });
  }

  std::string plain_text(const GumboNode* node, int depth) const {
    std::string text;
    gather_text(node, depth, true, text);
    return std::string(trim(normalize_inline(text)));
  }

  std::string inline_text(const GumboNode* node, int depth) {
    if (state_.truncated || depth > kMaxDepth) return {};
    const GumboElement& element = node->v.element;
    std::string tag = tag_name(element);
    if (in(tag, kSkipped) || hidden(element)) return {};
    auto wrap = [&](std::string_view mark) {
      std::string inner = plain_text(node, depth);
      if (inner.empty()) return std::string();
      return std::string(mark) + inner + std::string(mark);
    };
    if (tag == "br") return "  \n";
    if (tag == "strong" || tag == "b") return wrap("**");
    if (tag == "em" || tag == "i" || tag == "cite" || tag == "dfn") return wrap("*");
    if (tag == "del" || tag == "s" || tag == "strike") return wrap("~~");
    if (tag == "code" || tag == "tt" || tag == "kbd" || tag == "samp") {
      std::string raw;
      gather_text(node, depth, false, raw);
      std::string text = collapse(raw);
      if (text.empty()) return {};
      // The fence is longer than every backtick run inside the code, so none of them closes the
      // span early, and code that begins or ends with a backtick is set off from the fence by a
      // space, which a Markdown reader takes away again.
      std::size_t longest = 0;
      for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '`') {
          const std::size_t run = markdown::backtick_run(std::string_view(text).substr(i));
          longest = std::max(longest, run);
          i += run - 1;
        }
      std::string fence(std::max<std::size_t>(2, longest + 1), '`');
      if (text.front() == '`' || text.back() == '`') return fence + " " + text + " " + fence;
      return fence + text + fence;
    }
    if (tag == "img") {
      const char* src = attribute(element, "src");
      std::string address;
      if (src) {
        address = src;
      } else if (const char* srcset = attribute(element, "srcset")) {
        // The first candidate's address: up to its white space (or the comma that ends it).
        std::string_view list = trim(srcset);
        std::size_t end = 0;
        while (end < list.size() && space_at(list, end) == 0) ++end;
        address = std::string(list.substr(0, end));
        if (address.ends_with(',')) address.pop_back();
      }
      auto url = resolve(address);
      const char* alt = attribute(element, "alt");
      std::string alt_text = alt ? collapse(alt) : std::string();
      if (!url || alt_text.empty()) return {};
      std::string out = "![";
      append_escaped(out, alt_text);
      return out + "](" + *url + ")";
    }
    if (tag == "a") {
      std::string text = plain_text(node, depth);
      const char* href = attribute(element, "href");
      auto url = href ? resolve(href) : std::nullopt;
      if (!url) return text;
      if (text.empty()) return {};
      // The insert comes first, so an address counts as seen even when the list is full. Repeated
      // or surplus links are still written in the text; only their record is left out.
      if (state_.seen_urls.insert(*url).second && state_.links.size() < kMaxLinks) state_.links.push_back({text, *url});
      return "[" + text + "](" + *url + ")";
    }
    if (tag == "sup" || tag == "sub") return {};
    if (block_level(tag)) return {};
    return normalize_inline(inline_children(node, depth));
  }

  std::optional<std::string> resolve(std::string_view raw) const {
    std::string_view text = trim(raw);
    if (text.empty() || text.front() == '#') return std::nullopt;
    auto url = tool_web::resolve_url(*context_.page_url, text);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
    return url->href();
  }

  void write_pre(const GumboNode* node, Output& out) const {
    std::string language;
    // The language comes from the class of the first code element: language-cpp gives cpp and
    // lang-js gives js. Without such a word the fence carries no language.
    if (const GumboNode* code = first_descendant(node, "code", 0)) {
      if (const char* classes = attribute(code->v.element, "class")) {
        std::string_view words = classes;
        std::size_t i = 0;
        while (i < words.size()) {
          while (i < words.size() && std::isspace(static_cast<unsigned char>(words[i]))) ++i;
          std::size_t end = i;
          while (end < words.size() && !std::isspace(static_cast<unsigned char>(words[end]))) ++end;
          std::string_view word = words.substr(i, end - i);
          if (word.starts_with("language-")) {
            language = word.substr(9);
            break;
          }
          if (word.starts_with("lang-")) {
            language = word.substr(5);
            break;
          }
          i = end;
        }
      }
    }
    std::string raw;
    gather_text(node, 0, false, raw);
    // Only line ends come off the front, because spaces there are the indentation of the first
    // code line.
    std::string_view code = raw;
    while (!code.empty() && (code.front() == '\n' || code.front() == '\r')) code.remove_prefix(1);
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.remove_suffix(1);
    if (trim(code).empty()) return;
    // Whole characters come off the end, so a trailing no-break or ideographic space never
    // leaves half of its bytes behind.
    while (ends_with_space(code)) {
      std::size_t back = 1;
      while (space_at(code, code.size() - back) != back) ++back;
      code.remove_suffix(back);
    }
    std::string fence = markdown::code_fence(code);
    out.blank_line();
    out.append(fence);
    out.append(language);
    out.append("\n");
    out.append(code);
    out.append("\n");
    out.append(fence);
    out.append("\n");
  }

  static const GumboNode* first_descendant(const GumboNode* node, std::string_view tag, int depth) {
    if (depth > kMaxDepth) return nullptr;
    const GumboNode* found = nullptr;
    for_children(node, [&](const GumboNode* child) {
      if (found || !is_element(child)) return;
      if (tag_name(child->v.element) == tag) found = child;
      else found = first_descendant(child, tag, depth + 1);
    });
    return found;
  }

  void write_list(const GumboNode* node, bool ordered, int depth, Output& out) {
    std::vector<std::pair<std::string, std::string>> items;  // marker, content
    std::size_t number = 0;
    for_children(node, [&](const GumboNode* child) {
      if (!is_element(child) || tag_name(child->v.element) != "li") return;
      // Counted before the empty check, so the numbers follow the positions in the page: when the
      // second of three items is empty, the list shows 1 and 3.
      ++number;
      std::string content = block_content(child, depth);
      if (content.empty()) return;
      items.emplace_back(ordered ? std::to_string(number) + "." : "-", std::move(content));
    });
    if (items.empty()) return;
    out.blank_line();
    for (const auto& [marker, content] : items) {
      bool first = true;
      for_lines(content, [&](std::string_view line) {
        if (first) {
          out.append(marker);
          out.append(" ");
        } else {
          out.append("  ");
        }
        out.append(line);
        out.append("\n");
        first = false;
      });
    }
  }

  void collect_rows(const GumboNode* node, int depth, std::vector<std::vector<std::string>>& rows) {
    if (depth > kMaxDepth) return;
    for_children(node, [&](const GumboNode* child) {
      if (!is_element(child)) return;
      std::string tag = tag_name(child->v.element);
      if (in(tag, kSkipped)) return;
      if (tag != "tr") {
        // Goes down through thead, tbody and other wrappers to the rows. It does not go into a
        // row's cells, so the rows of a nested table are not mixed in.
        collect_rows(child, depth + 1, rows);
        return;
      }
      std::vector<std::string> cells;
      for_children(child, [&](const GumboNode* cell) {
        if (!is_element(cell)) return;
        std::string cell_tag = tag_name(cell->v.element);
        if (cell_tag != "td" && cell_tag != "th") return;
        std::string text = normalize_inline(inline_children(cell, depth + 2));
        for (auto& c : text)
          if (c == '\n' || c == '|') c = ' ';
        cells.emplace_back(trim(text));
      });
      if (!cells.empty()) rows.push_back(std::move(cells));
    });
  }

  void write_table(const GumboNode* node, Output& out) {
    std::vector<std::vector<std::string>> rows;
    collect_rows(node, 0, rows);
    // The widest row sets the column count, and shorter rows are filled up: with 3 columns, a row
    // of a and b still gets a third, empty cell.
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    if (rows.empty() || columns == 0) return;
    auto write_row = [&](const std::vector<std::string>& row) {
      std::string line = "| ";
      for (std::size_t i = 0; i < columns; ++i) {
        line += i < row.size() ? row[i] : std::string();
        line += i + 1 < columns ? " | " : " |\n";
      }
      out.append(line);
    };
    out.blank_line();
    write_row(rows[0]);
    std::string rule = "|";
    for (std::size_t i = 0; i < columns; ++i) rule += " --- |";
    out.append(rule + "\n");
    for (std::size_t i = 1; i < rows.size(); ++i) write_row(rows[i]);
  }

  State& state_;
  Context context_;
};

// ---- Main content ----------------------------------------------------------------------------

struct Counts {
  // Sizes in bytes after collapsing white space; link is the part of text that lies inside links,
  // so link / text stays between 0 and 1.
  double text = 0, link = 0, punctuation = 0;
};

struct Candidate {
  const GumboNode* element;
  double score;
  double text;
};

// Adds up text, link text and punctuation from the leaves upward and appends a candidate for each
// container on the way. An element is appended after its descendants, and convert_html relies on
// that order when scores are equal. Skipped elements and anything below kMaxDepth count for
// nothing.
Counts score(const GumboNode* node, int depth, bool inside_link, std::vector<Candidate>& candidates) {
  Counts counts;
  if (depth > kMaxDepth) return counts;
  std::string tag = tag_name(node->v.element);
  if (in(tag, kSkipped)) return counts;
  if (tag == "a") inside_link = true;
  for_children(node, [&](const GumboNode* child) {
    if (is_element(child)) {
      Counts c = score(child, depth + 1, inside_link, candidates);
      counts.text += c.text, counts.link += c.link, counts.punctuation += c.punctuation;
    } else if (is_text(child)) {
      std::string_view raw = child->v.text.text;
      double bytes = static_cast<double>(collapse(raw).size());
      counts.text += bytes;
      if (inside_link) counts.link += bytes;
      counts.punctuation += static_cast<double>(std::count_if(raw.begin(), raw.end(), [](char c) { return one_of(c, ".,?!:;"); }));
    }
  });
  if (in(tag, kContainers) && tag != "body") {
    double value = 0;
    if (counts.text > 0) {
      double density = counts.link / counts.text;
      std::string words = Converter::attribute_text(node->v.element);
      int positive = 0, negative = 0;
      for (auto word : kPositive) positive += words.find(word) != std::string::npos;
      for (auto word : kNegative) negative += words.find(word) != std::string::npos;
      // Example: 1000 bytes of text with 100 in links, 20 punctuation marks and a class of
      // post-content give 0.9 * 1000 + 4 * 20 + 40 * 2 = 1060.
      value = (1 - density) * counts.text + 4 * counts.punctuation + 40.0 * positive - 60.0 * negative;
      // More than nine tenths link text suggests a list of links rather than prose; such a block
      // keeps a fifth of its score.
      if (density > 0.9) value *= 0.2;
    }
    candidates.push_back({node, value, counts.text});
  }
  return counts;
}

const GumboNode* find_first(const GumboNode* node, std::string_view tag, int depth) {
  if (depth > kMaxDepth + 8) return nullptr;
  const GumboNode* found = nullptr;
  for_children(node, [&](const GumboNode* child) {
    if (found || !is_element(child)) return;
    if (tag_name(child->v.element) == tag) found = child;
    else found = find_first(child, tag, depth + 1);
  });
  return found;
}


// ---- Parser input bound -----------------------------------------------------------------------

// The HTML5 tree builder looks through its stack of open elements for every tag, so its time
// grows with the square of the nesting: a 1.5 MB page of unclosed tags would take hours. Start
// tags that would open an element more than this deep (by an estimate of the tree builder's
// stack) are left out, with their end tags, before parsing; the conversion reads only 96 levels.
constexpr std::size_t kParseDepth = 512;

constexpr std::array<std::string_view, 19> kVoid = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                                                    "param", "source", "track", "wbr", "keygen", "basefont", "bgsound", "frame", "image"};
constexpr std::array<std::string_view, 9> kRawText = {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"};
// Elements that close an open element of the same name when they start (li after li, ...).
constexpr std::array<std::string_view, 11> kSelfClosing = {"p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup", "rt", "rp"};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The input with over-deep start tags (and their end tags) removed; none when nothing is removed.
std::optional<std::string> bound_nesting(std::string_view html) {
  std::vector<std::string> stack;
  // Start tags left out so far by name, less the end tags already left out for them.
  std::vector<std::pair<std::string, std::size_t>> dropped;  // name, count
  std::string out;
  bool changed = false;
  // Input before this position is already copied to out or left out; kept text is copied only at
  // the next cut or at the end.
  std::size_t copied = 0;
  auto drop_count = [&](const std::string& name) -> std::size_t* {
    for (auto& entry : dropped)
      if (entry.first == name) return &entry.second;
    return nullptr;
  };
  std::size_t i = 0;
  const std::size_t n = html.size();
  while (i < n) {
    std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    i = lt;
    if (html.compare(i, 4, "<!--") == 0) {
      std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (i + 1 < n && (html[i + 1] == '!' || html[i + 1] == '?')) {
      std::size_t end = html.find('>', i);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    bool closing = i + 1 < n && html[i + 1] == '/';
    std::size_t j = i + 1 + (closing ? 1 : 0);
    if (j >= n || !ascii_alpha(html[j])) {
      ++i;
      continue;
    }
    std::string name;
    while (j < n && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '-' || html[j] == ':'))
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(html[j++]))));
    char quote = 0;
    // A greater-than sign inside a quoted attribute value does not end the tag.
    while (j < n && (quote || html[j] != '>')) {
      if (quote && html[j] == quote) quote = 0;
      else if (!quote && (html[j] == '"' || html[j] == '\'')) quote = html[j];
      ++j;
    }
    std::size_t tag_end = j < n ? j + 1 : n;
    bool drop = false;
    if (closing) {
      // Left-out elements lie deeper than everything on the stack, so the next end tag of that
      // name is taken as theirs. With 600 nested divs, 512 stay open and 88 are left out; the
      // first 88 end tags go as well and the other 512 close the stack.
      if (std::size_t* count = drop_count(name); count && *count > 0) {
        --*count;
        drop = true;
      } else {
        // Closes the nearest open element of this name and everything inside it; an end tag
        // without a match changes nothing and stays in the text.
        for (std::size_t k = stack.size(); k > 0; --k)
          if (stack[k - 1] == name) {
            stack.resize(k - 1);
            break;
          }
      }
    } else if (!in(name, kVoid) && !(tag_end >= 2 && html[tag_end - 2] == '/')) {
      // A block-level start tag ends an open paragraph in HTML. Without this a page that never
      // closes its paragraphs would seem to nest ever deeper and lose tags.
      if (!stack.empty() && stack.back() == "p" && (in(name, kBlockTags) || in(name, kContainers) || in(name, kChrome) || name == "li"))
        stack.pop_back();
      // A hundred li in a row without end tags count as one level, not a hundred; td and th also
      // close each other.
      if (!stack.empty() && in(name, kSelfClosing) && (stack.back() == name || ((name == "td" || name == "th") && (stack.back() == "td" || stack.back() == "th"))))
        stack.pop_back();
      if (stack.size() >= kParseDepth) {
        if (std::size_t* count = drop_count(name)) ++*count;
        else dropped.emplace_back(name, 1);
        drop = true;
      } else {
        stack.push_back(name);
      }
      if (!drop && in(name, kRawText)) {
        // Their text holds no tags: skip to the end tag of the same name.
        std::size_t k = tag_end;
        // Markup inside a script string must not be counted. The search stops at the matching end
        // tag without taking it, so the main loop reads it next and closes the element.
        for (;;) {
          k = html.find("</", k);
          if (k == std::string_view::npos || (k + 2 + name.size() <= n &&
                                               equals_ignoring_ascii_case(html.substr(k + 2, name.size()), name)))
            break;
          k += 2;
        }
        tag_end = k == std::string_view::npos ? n : k;
      }
    }
    if (drop) {
      out.append(html.substr(copied, i - copied));
      copied = tag_end;
      changed = true;
    }
    i = tag_end;
  }
  if (!changed) return std::nullopt;
  out.append(html.substr(copied));
  return out;
}

// The tree points into the text it was parsed from: `storage` keeps a rewritten text alive.
GumboOutput* parse_bounded(std::string_view html, std::string& storage) {
  auto bounded = bound_nesting(html);
  if (bounded) storage = std::move(*bounded);
  // The caller has to keep storage, or html when nothing was rewritten, until the tree is
  // destroyed. Both callers declare storage before the owning pointer, so it is destroyed after
  // it.
  std::string_view text = bounded ? std::string_view(storage) : html;
  return gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size());
}

struct GumboDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

}  // namespace

// Shrinks each run of white space to one space and drops it at both ends. A space is written only
// when another character follows, so the end needs no trimming.
std::string collapse(std::string_view text) {
  std::string out;
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = space_at(text, i);
    if (n > 0) {
      pending = true;
      i += n;
      continue;
    }
    if (pending && !out.empty()) out.push_back(' ');
    pending = false;
    out.push_back(text[i++]);
  }
  return out;
}

// Strips white space from each line's end and keeps one blank line of each run, fenced code
// included. The last line gets a newline even when the text had none, so callers trim the result.
std::string finish(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  bool previous_blank = false;
  bool any = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (ends_with_space(line)) {
      std::size_t back = 1;
      while (space_at(line, line.size() - back) != back) ++back;
      line.remove_suffix(back);
    }
    bool blank = line.empty();
    if (!(blank && previous_blank && any)) {
      out.append(line);
      out.push_back('\n');
    }
    previous_blank = blank;
    any = true;
    start = end + 1;
  }
  return out;
}

namespace {

// Compares whole words of the class list: an element of class result__title is not one of class
// result, which search_page_hits depends on.
bool has_class(const GumboElement& element, std::string_view name) {
  const char* classes = attribute(element, "class");
  if (!classes) return false;
  std::string_view words = classes;
  std::size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && std::isspace(static_cast<unsigned char>(words[i]))) ++i;
    std::size_t end = i;
    while (end < words.size() && !std::isspace(static_cast<unsigned char>(words[end]))) ++end;
    if (words.substr(i, end - i) == name) return true;
    i = end;
  }
  return false;
}

template <class F>
void walk_elements(const GumboNode* node, int depth, F&& f) {
  if (depth > kMaxDepth + 8) return;
  for_children(node, [&](const GumboNode* child) {
    if (!is_element(child)) return;
    f(child);
    walk_elements(child, depth + 1, f);
  });
}

// The first `a` inside an element of class `result__title` inside `result`.
const GumboNode* title_anchor(const GumboNode* result) {
  const GumboNode* found = nullptr;
  walk_elements(result, 0, [&](const GumboNode* node) {
    if (found || !has_class(node->v.element, "result__title")) return;
    walk_elements(node, 0, [&](const GumboNode* inner) {
      if (!found && inner->v.element.tag == GUMBO_TAG_A) found = inner;
    });
  });
  return found;
}

void all_text(const GumboNode* node, int depth, std::string& out) {
  if (depth > kMaxDepth + 8) return;
  for_children(node, [&](const GumboNode* child) {
    if (is_text(child)) out += child->v.text.text;
    else if (is_element(child)) all_text(child, depth + 1, out);
  });
}

}  // namespace

// Returns hits in page order, with repeats. A result without a title link or without an href is
// passed over; the address is the attribute as written, neither resolved nor checked.
std::vector<LinkRecord> search_page_hits(std::string_view html) {
  std::vector<LinkRecord> hits;
  std::string storage;
  std::unique_ptr<GumboOutput, GumboDeleter> parsed(parse_bounded(html, storage));
  if (!parsed) return hits;
  walk_elements(parsed->document, 0, [&](const GumboNode* node) {
    if (!has_class(node->v.element, "result")) return;
    const GumboNode* anchor = title_anchor(node);
    if (!anchor) return;
    const char* href = attribute(anchor->v.element, "href");
    if (!href) return;
    std::string text;
    all_text(anchor, 0, text);
    hits.push_back({collapse(text), href});
  });
  return hits;
}

// Gives an empty result when parsing yields no tree, and at most the title when there is no body.
// The title is collapsed but not escaped, being plain text and not Markdown.
Conversion convert_html(std::string_view html, const Url& page_url) {
  Conversion result;
  std::string storage;
  std::unique_ptr<GumboOutput, GumboDeleter> parsed(parse_bounded(html, storage));
  if (!parsed) return result;
  if (const GumboNode* title = find_first(parsed->document, "title", 0)) {
    std::string text;
    for_children(title, [&](const GumboNode* child) {
      if (is_text(child)) text += child->v.text.text;
    });
    result.title = collapse(text);
  }
  const GumboNode* body = find_first(parsed->document, "body", 0);
  if (!body) return result;

  std::vector<Candidate> candidates;
  Counts total_counts = score(body, 0, false, candidates);
  double total = std::max(1.0, total_counts.text);
  const Candidate* best = nullptr;
  for (const auto& candidate : candidates) {
    // Small blocks are out: on a page of 10000 bytes a candidate needs 1500, and on one of 1000
    // bytes the floor of 200 applies.
    if (candidate.text < 200 || candidate.text / total < 0.15) continue;
    // On equal scores the later candidate wins, which for nested containers is the outer one. The
    // pointer stays valid because candidates no longer grows.
    if (!best || candidate.score >= best->score) best = &candidate;
  }
  const GumboNode* root = body;
  Context context{true, &page_url};
  // Inside a chosen root, header and footer are taken as part of the content and kept; with body
  // as root they are dropped. This has to be settled before the Converter is built, since it
  // copies the context.
  if (best && best->score > 0) {
    root = best->element;
    context.skip_chrome = false;
  }

  State state;
  Converter converter(state, context);
  Output out(state);
  converter.convert_children(root, 0, out);
  result.markdown = std::string(trim(finish(out.text())));
  result.links = std::move(state.links);
  result.truncated = state.truncated;
  return result;
}

}  // namespace halvo::tool_web_markdown
