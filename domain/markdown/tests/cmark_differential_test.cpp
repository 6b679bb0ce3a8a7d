// Differential test: a few hundred generated inline texts read by cmark (the CommonMark reference
// program) and by our parser must give the same styled runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain/markdown/markdown.h"
#include "testing/run_program.h"

namespace halvo::markdown {
namespace {
namespace cmark_differential_test {

constexpr int kCaseCount = 400;

// Undoes the escapes listed here; any other entity is copied unchanged. Expects each "&" to be
// closed by a ";", as in well-formed XML.
std::string xml_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    auto end = s.find(';', i);
    std::string_view name = s.substr(i + 1, end - i - 1);
    if (name == "lt") out.push_back('<');
    else if (name == "gt") out.push_back('>');
    else if (name == "amp") out.push_back('&');
    else if (name == "quot") out.push_back('"');
    else if (name == "#39") out.push_back('\'');
    else out.append(s.substr(i, end - i + 1));
    // Moves onto the semicolon, and the loop then steps past it. The decoded character is not read
    // again, so "&amp;lt;" gives "&lt;" and not "<".
    i = end;
  }
  return out;
}

// The end of the value is sought in the escaped text, where a quote inside the value still reads
// "&quot;". Unescaping first would cut such a value short.
std::string attribute(std::string_view line, std::string_view name) {
  auto at = line.find(std::string(name) + "=\"");
  if (at == std::string_view::npos) return {};
  at += name.size() + 2;
  return xml_unescape(line.substr(at, line.find('"', at) - at));
}

// The first ">" ends the opening tag with its attributes, and the last "</" starts the closing
// tag.
std::string element_text(std::string_view line) {
  auto open = line.find('>');
  auto close = line.rfind("</");
  return xml_unescape(line.substr(open + 1, close - open - 1));
}

// cmark's XML, one paragraph per case, as styled runs.
std::vector<Spans> read_cmark_xml(const std::string& xml) {
  std::vector<Spans> paragraphs;
  // The top entry is the style in force. An opening tag pushes a copy with its own style added and
  // a closing tag pops it, so nested styles add up.
  std::vector<SpanStyle> styles;
  ParseBudget budget;
  // Raised far beyond what the generated texts need, so the results of push_span can be ignored
  // below.
  budget.spans = 1 << 30;
  budget.work_units = budget.link_bytes = 1LL << 40;
  std::size_t start = 0;
  while (start < xml.size()) {
    std::size_t end = xml.find('\n', start);
    std::string_view line = std::string_view(xml).substr(start, end - start);
    start = end == std::string::npos ? xml.size() : end + 1;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    SpanStyle current = styles.empty() ? SpanStyle{} : styles.back();
    if (line.starts_with("<paragraph>")) {
      paragraphs.emplace_back();
      styles = {SpanStyle{}};
    } else if (line.starts_with("<emph>")) {
      current.emphasis = true;
      styles.push_back(current);
    } else if (line.starts_with("<strong>")) {
      current.strong = true;
      styles.push_back(current);
    } else if (line.starts_with("<link ")) {
      current.link = attribute(line, "destination");
      styles.push_back(current);
    } else if (line.starts_with("<image ")) {
      // Pushes the surrounding style unchanged: the alternative text takes it, and the closing
      // image tag has an entry to pop.
      styles.push_back(current);
    } else if (line.starts_with("</emph>") || line.starts_with("</strong>") || line.starts_with("</link>") ||
               line.starts_with("</image>")) {
      styles.pop_back();
    } else if (line.starts_with("<text")) {
      (void)push_span(paragraphs.back(), element_text(line), current, budget);
    } else if (line.starts_with("<code")) {
      // Code is a single element with no closing line to match, so only the local copy changes and
      // nothing is pushed.
      current.code = true;
      (void)push_span(paragraphs.back(), element_text(line), current, budget);
    } else if (line.starts_with("<softbreak") || line.starts_with("<linebreak")) {
      (void)push_span(paragraphs.back(), "\n", current, budget);
    }
  }
  return paragraphs;
}

std::vector<std::string> generate_cases() {
  // No token holds a tilde: strikethrough lies outside CommonMark, so cmark would keep as text
  // what our parser styles.
  const std::string_view tokens[] = {
      "a",   "word", " ",     " ",        "*",      "**",       "_",      "__",       "`",        "``",
      "\\*", "\\_",  "&amp;", "&copy;",   "&#65;",  "&#x42;",   "[l](http://a.b/c)",   "[",        "]",
      "<http://x.y/z>",  "<u@v.w>",  "![i](http://a.b/i.png)", ".",  ",",  "é",  "\"",  "!",  "x_y",  "***",
  };
  // The fixed seed gives the same cases on each run. It must not be zero, because xorshift never
  // leaves zero.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<std::string> cases;
  for (int i = 0; i < kCaseCount; ++i) {
    std::string text = "x ";  // never a block marker at the start
    int length = 2 + static_cast<int>(next() % 10);
    for (int t = 0; t < length; ++t) text += tokens[next() % std::size(tokens)];
    while (!text.empty() && (text.back() == ' ' || text.back() == '\\')) text.pop_back();
    text += " z";
    cases.push_back(std::move(text));
  }
  return cases;
}

TEST(MarkdownDifferential, AgreesWithCmarkOnGeneratedInlineText) {
  auto cases = generate_cases();
  std::string document;
  // The blank line ends the paragraph, so paragraph i of the output belongs to case i.
  for (const auto& c : cases) document += c + "\n\n";
  testing::ProgramOptions options;
  options.args = {"-t", "xml"};
  options.input = document;
  auto run = testing::run_program("/usr/bin/cmark", options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto expected = read_cmark_xml(run.out);
  ASSERT_EQ(expected.size(), cases.size());
  int differences = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto budget = ParseBudget::for_document(cases[i].size());
    auto ours = parse_inline(cases[i], SpanStyle{}, budget);
    ASSERT_TRUE(ours.has_value()) << cases[i];
    if (*ours != expected[i]) {
      // Counts and carries on, so one run reports every differing case.
      ++differences;
      ADD_FAILURE() << "case: " << cases[i];
    }
  }
  EXPECT_EQ(differences, 0);
  // The corpus must exercise the interesting constructs, not only plain text.
  int styled = 0;
  // Counts styled runs in cmark's output, not cases; more than 200 are needed.
  for (const auto& spans : expected)
    for (const auto& span : spans) styled += span.strong || span.emphasis || span.code || span.link.has_value();
  EXPECT_GT(styled, kCaseCount / 2);
}

}  // namespace cmark_differential_test
}  // namespace
}  // namespace halvo::markdown
