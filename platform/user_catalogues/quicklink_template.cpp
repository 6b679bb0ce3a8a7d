#include "platform/user_catalogues/quicklink_template.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "platform/user_catalogues/quicklink_dates.h"

namespace halvo::quicklink_template {

namespace {

// One code point at `at` (invalid bytes count as one code point of their own value).
char32_t decode_at(std::string_view text, std::size_t& at) {
  utf8proc_int32_t c = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &c);
  if (n <= 0) {
    c = static_cast<unsigned char>(text[at]);
    at += 1;
  } else {
    at += static_cast<std::size_t>(n);
  }
  return static_cast<char32_t>(c);
}

bool unicode_space(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85) return true;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::string trim_unicode(std::string_view text, bool leading, bool trailing) {
  std::size_t start = 0, end = text.size();
  if (leading) {
    while (start < end) {
      std::size_t next = start;
      if (!unicode_space(decode_at(text, next))) break;
      start = next;
    }
  }
  if (trailing) {
    std::size_t at = start, last = start;
    while (at < end) {
      const char32_t c = decode_at(text, at);
      if (!unicode_space(c)) last = at;
    }
    end = last;
  }
  return std::string(text.substr(start, end - start));
}

std::string map_case(std::string_view text, bool upper) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = decode_at(text, at);
    const auto mapped = upper ? utf8proc_toupper(static_cast<utf8proc_int32_t>(c)) : utf8proc_tolower(static_cast<utf8proc_int32_t>(c));
    append_utf8(out, static_cast<char32_t>(mapped));
  }
  return out;
}

std::string json_escape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string lower_ascii(std::string_view text) { return ascii_lowercase(text); }

std::optional<PlaceholderKind> kind_of(std::string_view word) {
  const std::string lower = lower_ascii(word);
  if (lower == "snippet") return PlaceholderKind::Snippet;
  if (lower == "argument") return PlaceholderKind::Argument;
  if (lower == "clipboard") return PlaceholderKind::Clipboard;
  if (lower == "selection" || lower == "selectedtext") return PlaceholderKind::Selection;
  if (lower == "date") return PlaceholderKind::Date;
  if (lower == "day") return PlaceholderKind::Day;
  if (lower == "time") return PlaceholderKind::Time;
  if (lower == "datetime") return PlaceholderKind::DateTime;
  if (lower == "uuid") return PlaceholderKind::Uuid;
  if (lower == "cursor") return PlaceholderKind::Cursor;
  return std::nullopt;
}

// Words of a placeholder's inner text: white space and "|" part words outside quotes; quotes
// keep everything up to their match, with \n, \t and \<c> escapes. None for an unclosed quote.
std::optional<std::vector<std::string>> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  auto end_word = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = decode_at(text, at);
    if (unicode_space(c)) {
      end_word();
    } else if (c == '|') {
      end_word();
      words.emplace_back("|");
    } else if (c == '"' || c == '\'') {
      bool closed = false;
      while (at < text.size()) {
        const char ch = text[at++];
        if (ch == static_cast<char>(c)) {
          closed = true;
          break;
        }
        if (ch == '\\') {
          if (at >= text.size()) return std::nullopt;
          const char escaped = text[at++];
          current.push_back(escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped);
        } else {
          current.push_back(ch);
        }
      }
      if (!closed) return std::nullopt;
    } else {
      current.append(text.substr(start, at - start));
    }
  }
  end_word();
  return words;
}

std::vector<std::string> split_list(std::string_view text, bool trim) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string piece(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (trim) piece = trim_unicode(piece, true, true);
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string input_key(const Placeholder& p) {
  switch (p.kind) {
    case PlaceholderKind::Clipboard: return "clipboard";
    case PlaceholderKind::Selection: return "selection";
    default: {
      const std::string* name = p.attribute("name");
      return name ? *name : std::string("argument");
    }
  }
}

std::string snippet_name(const Placeholder& p) {
  const std::string* name = p.attribute("name");
  return name ? *name : std::string();
}

std::expected<std::string, std::string> apply_modifiers(std::string value, const Placeholder& p, bool url_encode) {
  bool kept = false;
  for (const std::string& m : p.modifiers) {
    if (m == "uppercase") value = map_case(value, true);
    else if (m == "lowercase") value = map_case(value, false);
    else if (m == "trim") value = trim_unicode(value, true, true);
    else if (m == "percent-encode") value = percent_encode(value), kept = true;
    else if (m == "raw") kept = true;
    else if (m == "json-stringify") value = json_escape(value);
    else return std::unexpected(fmt::format("Unknown template modifier: {}", m));
  }
  if (url_encode && !kept) value = percent_encode(value);
  return value;
}

}  // namespace

const std::string* Placeholder::attribute(std::string_view key) const {
  auto it = attributes.find(std::string(key));
  return it == attributes.end() ? nullptr : &it->second;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::optional<Placeholder> parse_placeholder(std::string_view inner) {
  auto split = split_words(inner);
  if (!split || split->empty()) return std::nullopt;
  std::vector<std::string>& words = *split;
  Placeholder p;
  const std::string& first = words.front();
  if (lower_ascii(first).starts_with("snippet:")) {
    p.kind = PlaceholderKind::Snippet;
    p.attributes["name"] = first.substr(8);
  } else if (auto kind = kind_of(first)) {
    p.kind = *kind;
  } else {
    return std::nullopt;
  }
  // Join "key = value", "key =value" and "key= value" into one word.
  std::vector<std::string> joined;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string word = words[i];
    const bool more = i + 1 < words.size();
    if (word == "|") {
    } else if (more && words[i + 1] == "=") {
      word += "=";
      i += 1;
      if (i + 1 < words.size() && words[i + 1] != "|") word += words[++i];
    } else if (more && words[i + 1].starts_with('=')) {
      word += words[++i];
    } else if (more && word.ends_with('=') && words[i + 1] != "|") {
      word += words[++i];
    }
    joined.push_back(std::move(word));
  }
  bool modifier_mode = false;
  for (const std::string& word : joined) {
    if (word == "|") {
      modifier_mode = true;
      continue;
    }
    if (modifier_mode) {
      p.modifiers.push_back(word);
      continue;
    }
    if (const std::size_t eq = word.find('='); eq != std::string::npos) {
      p.attributes[lower_ascii(word.substr(0, eq))] = word.substr(eq + 1);
    } else if (p.kind == PlaceholderKind::Argument && !p.attribute("name")) {
      p.attributes["name"] = word;
    }
  }
  if (const std::string* more = p.attribute("modifier"))
    for (std::string piece : split_list(*more, false)) p.modifiers.push_back(std::move(piece));
  return p;
}

Segments parse(std::string_view text) {
  Segments out;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) out.emplace_back(std::move(literal));
    literal.clear();
  };
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
    if (close == std::string_view::npos) {
      literal.append(text.substr(at));
      break;
    }
    if (auto placeholder = parse_placeholder(text.substr(open + 1, close - open - 1))) {
      literal.append(text.substr(at, open - at));
      flush();
      out.emplace_back(std::move(*placeholder));
    } else {
      literal.append(text.substr(at, close + 1 - at));
    }
    at = close + 1;
  }
  flush();
  return out;
}

std::expected<void, std::string> resolve_placeholders(const Segments& segments, const SnippetBodies& bodies,
                                                      ParsedSnippets& parsed, std::vector<std::string>& stack,
                                                      std::set<std::string>& seen, std::vector<TemplateInput>& inputs) {
  for (const TemplateSegment& segment : segments) {
    const auto* p = std::get_if<Placeholder>(&segment);
    if (!p) continue;
    switch (p->kind) {
      case PlaceholderKind::Argument:
      case PlaceholderKind::Clipboard:
      case PlaceholderKind::Selection: {
        std::string key = input_key(*p);
        if (!seen.insert(key).second) break;
        TemplateInput input{std::move(key), {}, {}};
        if (const std::string* d = p->attribute("default")) input.default_text = *d;
        if (const std::string* o = p->attribute("options")) input.options = split_list(*o, true);
        inputs.push_back(std::move(input));
        break;
      }
      case PlaceholderKind::Snippet: {
        const std::string name = snippet_name(*p);
        if (stack.size() >= kMaxSnippetNesting || std::find(stack.begin(), stack.end(), name) != stack.end())
          return std::unexpected(fmt::format("Recursive snippet: {}", name));
        auto body = bodies.find(name);
        if (body == bodies.end()) break;
        auto& shared = parsed[name];
        if (!shared) shared = std::make_shared<const Segments>(parse(body->second));
        stack.push_back(name);
        auto inner = resolve_placeholders(*shared, bodies, parsed, stack, seen, inputs);
        stack.pop_back();
        if (!inner) return inner;
        break;
      }
      default: break;
    }
  }
  return {};
}

std::expected<std::string, std::string> expand_snippet(const ParsedSnippets& parsed, const Segments& segments,
                                                       const ExpansionInputs& inputs, bool url_encode, bool trim,
                                                       std::vector<std::string>& stack) {
  if (stack.size() > kMaxSnippetNesting - 1) return std::unexpected(std::string("Snippet nesting exceeds 16 levels."));
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (const auto* literal = std::get_if<std::string>(&segments[i])) {
      out += trim ? trim_unicode(*literal, i == 0, i + 1 == segments.size()) : *literal;
      continue;
    }
    const auto& p = std::get<Placeholder>(segments[i]);
    std::string value;
    switch (p.kind) {
      case PlaceholderKind::Snippet: {
        const std::string name = snippet_name(p);
        auto body = parsed.find(name);
        if (std::find(stack.begin(), stack.end(), name) != stack.end() || body == parsed.end() || !body->second)
          return std::unexpected(fmt::format("Unknown or recursive snippet: {}", name));
        stack.push_back(name);
        auto rendered = expand_snippet(parsed, *body->second, inputs, url_encode, false, stack);
        stack.pop_back();
        if (!rendered) return rendered;
        out += *rendered;
        continue;
      }
      case PlaceholderKind::Argument: {
        const std::string key = input_key(p);
        if (auto v = inputs.values.find(key); v != inputs.values.end()) value = v->second;
        else if (const std::string* d = p.attribute("default")) value = *d;
        else return std::unexpected(fmt::format("Enter a value for {}.", key));
        break;
      }
      case PlaceholderKind::Clipboard: {
        const std::string* written = p.attribute("offset");
        const std::string text = written ? *written : "0";
        long long offset = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), offset);
        if (ec != std::errc() || end != text.data() + text.size() || text.empty() || offset < 0)
          return std::unexpected(std::string("Clipboard offset must be zero or greater."));
        if (static_cast<unsigned long long>(offset) < inputs.clipboard_history.size()) {
          value = inputs.clipboard_history[static_cast<std::size_t>(offset)];
        } else if (auto v = inputs.values.find("clipboard"); offset == 0 && v != inputs.values.end()) {
          value = v->second;
        } else {
          return std::unexpected(fmt::format("Enter a value for clipboard offset {}.", offset));
        }
        break;
      }
      case PlaceholderKind::Selection: {
        auto v = inputs.values.find("selection");
        if (v == inputs.values.end()) return std::unexpected(std::string("Enter a value for selection."));
        value = v->second;
        break;
      }
      case PlaceholderKind::Date:
      case PlaceholderKind::Day:
      case PlaceholderKind::Time:
      case PlaceholderKind::DateTime: {
        auto formatted = quicklink_dates::format_placeholder(inputs, p.kind, p.attributes);
        if (!formatted) return std::unexpected(formatted.error());
        value = std::move(*formatted);
        break;
      }
      case PlaceholderKind::Uuid: {
        if (auto v = inputs.values.find("uuid"); v != inputs.values.end()) {
          value = v->second;
        } else {
          auto id = Uuid::random_v4();
          if (!id) return std::unexpected(id.error().message);
          value = map_case(id->to_string(), true);
        }
        break;
      }
      case PlaceholderKind::Cursor: break;
    }
    auto modified = apply_modifiers(std::move(value), p, url_encode);
    if (!modified) return modified;
    out += *modified;
  }
  return out;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (unicode_space(decode_at(text, at))) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, at - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

}  // namespace halvo::quicklink_template
