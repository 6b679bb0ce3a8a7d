/*
 * Compares the URL parser's serialised output with a fixed table, and then with Node.js over a
 * corpus of URLs. Both tests turn a URL into one string, its href or the word "failure", so
 * accepted and refused input are checked in the same way. The corpus test is skipped where Node.js
 * is not installed.
 */
#include "foundation/url/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/json/value.h"
#include "testing/run_program.h"

namespace halvo {
namespace {

// The word cannot be mistaken for a parsed URL, since a serialised URL has a scheme and a colon.
std::string href(std::string_view text) {
  auto url = Url::parse(text);
  return url ? url->href() : "failure";
}

TEST(Url, NormalisesSchemeHostPortAndPath) {
  struct Case {
    std::string_view text;
    std::string_view href;
  };
  const Case cases[] = {
      {"HTTP://LocalHost:80/a/../b?q#f", "http://localhost/b?q#f"},
      {"http://127.1:8080/x", "http://127.0.0.1:8080/x"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"https://bücher.de/", "https://xn--bcher-kva.de/"},
      {"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
      {"localhost:8080", "localhost:8080"},
      {"file:///C:/x/../..", "file:///C:/"},
      {"http://h/a b/%2e%2E/é?q r#s t", "http://h/%C3%A9?q%20r#s%20t"},
      {"http://256.0.0.1/", "failure"},
      {"http://[1::2::3]/", "failure"},
      {"http://h:65536/", "failure"},
      {"http://u@/", "failure"},
      {"//no-scheme", "failure"},
  };
  for (const auto& c : cases) EXPECT_EQ(href(c.text), c.href) << c.text;
  auto url = Url::parse("https://localhost/app");
  ASSERT_TRUE(url.has_value());
  // A default port is not stored, so `port` stays empty and port_or_default takes 443 from the
  // scheme; an unknown scheme has none to give.
  EXPECT_EQ(url->port, std::nullopt);
  EXPECT_EQ(url->port_or_default(), 443);
  EXPECT_EQ(Url::parse("ftp://h/")->port_or_default(), 21);
  EXPECT_EQ(Url::parse("foo://h/")->port_or_default(), std::nullopt);
}

// Hosts that libidn2 refuses by the IDNA2008 code point and bidi rules, where browsers map
// them by UTS #46 alone. Refusing them is the safe side of the difference.
constexpr std::string_view kStricterThanBrowsers[] = {"http://\u2603.net/", "http://\u0661.com/"};

// Every URL of the corpus parses to what Node.js's WHATWG parser gives, or fails where it fails.
TEST(Url, AgreesWithNodeOnTheCorpus) {
  const std::string node = "/usr/bin/node";
  if (!std::filesystem::exists(node)) GTEST_SKIP() << "Node.js is not installed";
  std::ifstream file(HALVO_URL_CORPUS);
  std::vector<std::string> corpus;
  // Each line is one JSON string, so a URL with a line break or control character still fits on a
  // single line.
  for (std::string line; std::getline(file, line);) {
    auto value = json::parse(line);
    ASSERT_TRUE(value.has_value()) << line;
    corpus.push_back(value->as_string());
  }
  // If the corpus could not be opened, the loop would read nothing and the comparison would pass
  // without testing anything.
  ASSERT_GT(corpus.size(), 300u);
  testing::ProgramOptions options;
  // With `-e` there is no script path, so the corpus path is argv[1]. The script prints one JSON
  // value per URL, and null where parsing throws.
  options.args = {"-e",
                  "const lines = require('fs').readFileSync(process.argv[1], 'utf8').split('\\n').filter(Boolean);"
                  "for (const l of lines) { let out = null; try { out = new URL(JSON.parse(l)).href; } catch (e) {}"
                  " console.log(JSON.stringify(out)); }",
                  HALVO_URL_CORPUS};
  auto run = testing::run_program(node, options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::istringstream answers(run.out);
  std::size_t disagreements = 0;
  for (const auto& text : corpus) {
    std::string line;
    // Answers are matched to URLs by position alone, so each URL must take exactly one line, even
    // when it was refused.
    ASSERT_TRUE(std::getline(answers, line));
    auto expected = json::parse(line).value();
    std::string want = expected.is_null() ? "failure" : expected.as_string();
    std::string got = href(text);
    // For these hosts Node's answer is replaced, so accepting one of them counts as a disagreement
    // too.
    if (std::find(std::begin(kStricterThanBrowsers), std::end(kStricterThanBrowsers), text) !=
        std::end(kStricterThanBrowsers))
      want = "failure";
    if (got != want) {
      ++disagreements;
      // Records the failure without stopping, so one run lists each URL that differs.
      ADD_FAILURE() << "URL " << text << "\n  node: " << want << "\n  ours: " << got;
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

}  // namespace
}  // namespace halvo
