/*
 * Turns the text a user types into a structured query request. parse_filter is the entry point: it
 * looks at the prefix of the query, has tokenize cut the rest into shell-like words, and writes
 * recognised key=value pairs into the request until a bare -- hands the remaining words over as
 * search text. Values that must be numbers or dates are checked on the way, and the first bad one
 * fails the whole parse. The white space helpers share one Unicode test, so splitting, trimming
 * and tokenizing agree on where a word ends.
 */
#include <unicode/uchar.h>

#include <charconv>

#include "platform/catalogue/folding.h"
#include "platform/catalogue_query/query.h"

namespace halvo::catalogue::query {
namespace {

// One optional sign, then digits: after a "+" no second sign may follow ("+-5").
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  // std::from_chars takes a minus sign but no plus sign, so a leading plus is cut off here: "+5"
  // gives 5 and "-5" gives -5.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  if (text.empty() || text[0] == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits sets the error, and "12x" stops before the end of the text;
  // both are refused rather than cut short.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Quotes may open in the middle of a token, so tag="a b" becomes the single token tag=a b. An
// empty pair of quotes adds no token of its own.
Result<std::vector<std::string>> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::string token;
  bool escape = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = decode_char(text, i);
    std::string_view bytes = text.substr(start, i - start);
    // Tested before quotes and white space, so a backslash makes the next character literal,
    // inside either kind of quote as well.
    if (escape) {
      token += bytes;
      escape = false;
    } else if (c == '\\') {
      escape = true;
    } else if (quote) {
      if (c == static_cast<char32_t>(quote))
        quote = 0;
      else
        token += bytes;
    } else if (c == '"' || c == '\'') {
      quote = static_cast<char>(c);
    } else if (is_white_space(c)) {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
    } else {
      token += bytes;
    }
  }
  if (escape || quote) return fail("Unclosed filter quote or escape");
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

}  // namespace

// Uses the Unicode White_Space property, so a no-break space or an ideographic space separates
// words just as a blank does.
bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::vector<std::string> split_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = decode_char(text, i);
    if (is_white_space(c)) {
      if (!current.empty()) terms.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  if (!current.empty()) terms.push_back(std::move(current));
  return terms;
}

std::string trim_white_space(std::string_view text) {
  // The text size stands for "nothing found yet". For " ab " the loop leaves first at 1 and last
  // at 3, which keeps the two bytes "ab".
  std::size_t first = text.size(), last = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = decode_char(text, i);
    if (!is_white_space(c)) {
      if (first == text.size()) first = start;
      last = i;
    }
  }
  if (first == text.size()) return {};
  return std::string(text.substr(first, last - first));
}

Status validate_journal_date(std::string_view value) {
  if (value.size() != 10 || value[4] != '-' || value[7] != '-') return fail("Journal date must be YYYY-MM-DD");
  // Digits are checked one by one because std::from_chars would take a part such as "-1" as a
  // number.
  for (std::size_t i = 0; i < 10; ++i)
    if (i != 4 && i != 7 && (value[i] < '0' || value[i] > '9')) return fail("Journal date must be YYYY-MM-DD");
  int year = 0, month = 0, day = 0;
  auto read = [](std::string_view part, int& out) {
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
    return error == std::errc{} && end == part.data() + part.size();
  };
  if (!read(value.substr(0, 4), year)) return fail("Invalid journal year");
  if (!read(value.substr(5, 2), month)) return fail("Invalid journal month");
  if (!read(value.substr(8, 2), day)) return fail("Invalid journal day");
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year == 0 || month < 1 || month > 12) return fail("Journal date is not a calendar date");
  // 2000 is a leap year and 1900 is not, so 2000-02-29 passes and 1900-02-29 fails.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int length = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > length) return fail("Journal date is not a calendar date");
  return {};
}

// As an example, ":: tag=work sort=name -- plan b" gives the tag work, the sort name and the query
// "plan b". Lists such as tags grow with each repeat and keep what the request already held, while
// for single values the last one wins.
Result<QueryRequest> parse_filter(QueryRequest request) {
  std::string_view text = request.query;
  if (text.starts_with("::literal ")) {
    request.query = std::string(text.substr(10));
    return request;
  }
  if (!text.starts_with(":: ")) return request;
  auto tokens = HALVO_TRY(tokenize(text.substr(3)));
  bool filters = true;
  std::vector<std::string> words;
  for (auto& token : tokens) {
    // Just the first -- ends the filters; a later one is an ordinary search word.
    if (filters && token == "--") {
      filters = false;
      continue;
    }
    if (!filters) {
      words.push_back(std::move(token));
      continue;
    }
    // Splits at the first equals sign, so tag=a=b has the value a=b.
    std::size_t equals = token.find('=');
    if (equals == std::string::npos) return fail("Expected filter=value or -- before " + token);
    std::string key = token.substr(0, equals);
    std::string value = token.substr(equals + 1);
    if (key == "tag") {
      request.tags.push_back(value);
    } else if (key == "type") {
      request.types.push_back(value);
    } else if (key == "location") {
      request.locations.push_back(value);
    } else if (key == "source") {
      auto id = signed_decimal(value);
      if (!id) return fail("Source must be an indexed source ID");
      request.sources.push_back(*id);
    } else if (key == "tag-mode") {
      if (value != "and" && value != "or") return fail("Unsupported catalogue filter: " + key);
      request.tag_mode = value;
    } else if (key == "modified-after" || key == "modified-before") {
      auto seconds = signed_decimal(value);
      if (!seconds) return fail("Modification date must be a Unix timestamp");
      (key == "modified-after" ? request.modified_after : request.modified_before) = *seconds;
    } else if (key == "journal-after" || key == "journal-before") {
      HALVO_TRY_STATUS(validate_journal_date(value));
      (key == "journal-after" ? request.journal_after : request.journal_before) = value;
    } else if (key == "sort") {
      if (value != "name" && value != "modified" && value != "journal") return fail("Unsupported catalogue filter: " + key);
      request.sort = value;
    } else {
      return fail("Unsupported catalogue filter: " + key);
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) joined += ' ';
    joined += words[i];
  }
  request.query = std::move(joined);
  return request;
}

}  // namespace halvo::catalogue::query
