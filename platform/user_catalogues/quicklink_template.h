#pragma once
// Quicklink links and snippet bodies are templates: literal text with placeholders in braces
// ("{argument name=q}", "{clipboard offset=1 | trim}", "{date format=yyyy}") filled when the link
// opens. Parsing never fails; collecting the inputs names what the form must ask for; rendering
// fills the values in, or fails with a sentence naming what is missing.
//
//   auto segments = quicklink_template::parse(link);
//   std::vector<TemplateInput> inputs;  // one form field each
//   HALVO_TRY(resolve_placeholders(segments, bodies, parsed, stack, seen, inputs));
//   auto text = expand_snippet(parsed, segments, values, /*url_encode=*/true, /*trim=*/true, stack);

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvo::quicklink_template {

enum class PlaceholderKind : std::uint8_t { Snippet, Argument, Clipboard, Selection, Date, Day, Time, DateTime, Uuid, Cursor };

struct Placeholder {
  PlaceholderKind kind = PlaceholderKind::Argument;
  // Keys lower-cased; a later word with the same key replaced the earlier value.
  std::map<std::string, std::string> attributes;
  std::vector<std::string> modifiers;
  const std::string* attribute(std::string_view key) const;
  friend bool operator==(const Placeholder&, const Placeholder&) = default;
};

using TemplateSegment = std::variant<std::string, Placeholder>;
using Segments = std::vector<TemplateSegment>;

// One field of the input form: an argument's name, or "clipboard" or "selection".
struct TemplateInput {
  std::string key;
  std::optional<std::string> default_text;
  std::vector<std::string> options;
  friend bool operator==(const TemplateInput&, const TemplateInput&) = default;
};

struct ExpansionInputs {
  std::map<std::string, std::string> values;  // argument names, "selection", "clipboard", "uuid"
  std::vector<std::string> clipboard_history;  // newest first
  std::string time_zone;                       // empty: the system's
  std::chrono::system_clock::time_point reference = std::chrono::system_clock::now();
};

using SnippetBodies = std::map<std::string, std::string>;
using ParsedSnippets = std::map<std::string, std::shared_ptr<const Segments>>;

inline constexpr std::size_t kMaxSnippetNesting = 16;

Segments parse(std::string_view text);
// The inside of one pair of braces; none when it names no placeholder kind.
std::optional<Placeholder> parse_placeholder(std::string_view inner);

// Appends every input the template and the snippets it reaches need, each key once in order of
// first appearance, and parses each reached snippet once into `parsed`.
std::expected<void, std::string> resolve_placeholders(const Segments& segments, const SnippetBodies& bodies,
                                                      ParsedSnippets& parsed, std::vector<std::string>& stack,
                                                      std::set<std::string>& seen, std::vector<TemplateInput>& inputs);

std::expected<std::string, std::string> expand_snippet(const ParsedSnippets& parsed, const Segments& segments,
                                                       const ExpansionInputs& inputs, bool url_encode, bool trim,
                                                       std::vector<std::string>& stack);

// The words of a text parted at Unicode white space (runs count once; none at the ends).
std::vector<std::string> split_white_space(std::string_view text);

// Every byte other than ASCII letters, digits, "-", ".", "_" and "~" as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace halvo::quicklink_template
