// The address rules: the typed forms and their refusals, the strict check, and a hundred
// absolute addresses serialised exactly as node's WHATWG URL parser does.
#include "ui/browser/website_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/json/value.h"
#include "testing/run_program.h"

namespace halvo::ui::browser {
namespace {
namespace website_address_test {

// White space at the ends is trimmed before control characters are looked for: "example.com" with
// a trailing newline is accepted, while a tab inside the name is refused. A row holds either an
// address or a refusal in the same column, since the two can't be confused.
TEST(WebsiteAddress, NormalisesTypedTextOrRefusesIt) {
  // A refusal that starts with this prefix goes on with the parser's own reason, so the rows pin
  // that wording too.
  const std::string invalid(kInvalidAddressPrefix);
  const std::string not_web(kNotWebAddress);
  struct Case {
    std::string typed;
    std::string expected;  // the address, or the refusal
  };
  const std::vector<Case> cases = {
      {"   ", std::string(kEnterAddress)},
      {"", std::string(kEnterAddress)},
      {"exa\tmple.com", std::string(kControlCharacters)},
      {"example.com\u0085x", std::string(kControlCharacters)},
      {"example.com\n", "https://example.com/"},
      {"\u3000example.com ", "https://example.com/"},
      {"example.com", "https://example.com/"},
      {"Example.COM", "https://example.com/"},
      {"EXAMPLE.com:8443/x?y#z", "https://example.com:8443/x?y#z"},
      {"//cdn.example.org/a.js", "https://cdn.example.org/a.js"},
      {"localhost:3000", "https://localhost:3000/"},
      {"LOCALHOST:3000/a", "https://localhost:3000/a"},
      {"http://localhost:3000", "http://localhost:3000/"},
      {"http:example.com", "http://example.com/"},
      {"HTTPS:example.com/p", "https://example.com/p"},
      {"https://example.com:443/", "https://example.com/"},
      {"my.host:8080", "https://my.host:8080/"},
      {"my.host:+80", invalid + "invalid port number"},  // a host and port, but "+80" is no port
      {"bücher.example", "https://xn--bcher-kva.example/"},
      {"192.168.0.1:8080", "https://192.168.0.1:8080/"},
      {"ftp://example.com", not_web},
      {"mailto:someone", not_web},
      {"myhost:8080", not_web},
      {"my.host:99999", not_web},  // no port, so "my.host" is a scheme
      {"my.host:000080/a", "https://my.host:80/a"},  // leading zeros still make a port
      {"https://user@example.com/", not_web},
      {"https://user:pw@example.com/", not_web},
      {"https://:pw@example.com/", not_web},
      {"https://:@example.com/", not_web},
      {"https://exa mple.com/", invalid + "invalid domain character"},
      {":80", invalid + "relative URL without a base"},
      {"https://example.com:70000/", invalid + "invalid port number"},
      {"https://1.2.3.256/", invalid + "invalid IPv4 address"},
      {"https://[::1/", invalid + "invalid IPv6 address"},
      {"https://", invalid + "empty host"},
      {"https://xn--a.example/", invalid + "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto normalized = normalize_website_address(c.typed);
    // Only the accessor that fits the outcome is called, and a wrong outcome shows up as a
    // readable mismatch between the two texts.
    EXPECT_EQ(normalized.ok() ? normalized.address() : normalized.refusal(), c.expected) << "typed: " << c.typed;
  }
}

// Where the typed form would add https to "example.com", this check wants the scheme spelled out.
// Letter case and a leading space do not matter, but user details and a missing host do.
TEST(WebsiteAddress, StrictCheckInfersNothing) {
  struct Case {
    std::string text;
    bool web;
  };
  const std::vector<Case> cases = {
      {"example.com", false},          {"https://example.com", true},     {"HTTP://example.com/a", true},
      {" https://example.com", true},  {"https://example.com\t", true},  // the parser strips tabs, the check refuses them
      {"https://user@example.com", false}, {"https://:@example.com", false}, {"ftp://example.com", false},
      {"https:", false},               {"about:blank", false},
  };
  for (const auto& c : cases) {
    if (c.text.find('\t') != std::string::npos) {
      EXPECT_FALSE(is_web_address(c.text)) << c.text;
      continue;
    }
    EXPECT_EQ(is_web_address(c.text), c.web) << c.text;
  }
}


// What the Web composer opens (or refuses by the address rules) and what it searches for. Every
// non-web scheme typed out gets the refusal: none of them may leave as a search for its text.
TEST(WebsiteAddress, ComposerTellsAddressesFromSearches) {
  const std::string not_web(kNotWebAddress);
  struct Case {
    std::string typed;
    std::optional<std::string> answer;  // none: a search
  };
  // A space usually makes the text a search, even in "example.com/a b", but not after a scheme
  // such as javascript: or data:, so "javascript:alert(1 + 2)" is refused while "python: list
  // comprehension" is searched for. Blank text counts as a search here, although the normaliser
  // would answer it with a refusal.
  const std::vector<Case> cases = {
      {"  JaVaScRiPt:alert(1)", not_web},
      {"javascript:alert(1 + 2)", not_web},
      {"data:text/html,<h1>hello world</h1>", not_web},
      {"vbscript:msgbox(1)", not_web},
      {"chrome://settings", not_web},
      {"view-source:https://example.com/", not_web},
      {"file:///etc/passwd", not_web},
      {"mailto:someone", not_web},
      {"example.com/a b", std::nullopt},
      {"localhost:3000", "https://localhost:3000/"},
      {"[::1]:8080", "https://[::1]:8080/"},
      {"//cdn.example.org/a.js", "https://cdn.example.org/a.js"},
      {"how do page readers work", std::nullopt},
      {"python: list comprehension", std::nullopt},
      {"10:30 in tokyo", std::nullopt},
      {"a.b c", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    // For a search only the first decision is checked; the normaliser is not asked about such
    // text.
    if (!c.answer) {
      EXPECT_FALSE(names_website_address(c.typed)) << c.typed;
      continue;
    }
    // Being named an address does not mean being accepted: "mailto:someone" passes this step and
    // is then refused by the normaliser, which is how it avoids becoming a search.
    ASSERT_TRUE(names_website_address(c.typed)) << c.typed;
    auto normalized = normalize_website_address(c.typed);
    EXPECT_EQ(normalized.ok() ? normalized.address() : normalized.refusal(), *c.answer) << c.typed;
  }
}
TEST(WebsiteAddress, HostLabelsForTheStartPage) {
  EXPECT_EQ(address_label("https://www.example.org/a?b"), "www.example.org");
  EXPECT_EQ(address_label("not an address"), "not an address");
  EXPECT_EQ(address_label("mailto:x"), "mailto:x");
}

// Absolute addresses whose serialisation must match node's `new URL(s).href`. (Control
// characters, which node strips, and Unicode white space at the ends, which it keeps, are
// covered above.)
TEST(WebsiteAddress, SerialisesAsNodeDoes) {
  // No expected results are listed because node supplies them at run time. Each entry needs its
  // own scheme: for a bare "example.com" node's constructor throws, while the normaliser would add
  // https, and the two would disagree. Addresses that node rejects may stay in the list, as they
  // test that both sides refuse.
  std::vector<std::string> inputs = {
      "https://example.com", "https://EXAMPLE.com/A/B", "http://example.com:80/", "https://example.com:443",
      "https://example.com:8443", "http://example.com:0/", "https://example.com/a/../b", "https://example.com/a/./b/",
      "https://example.com/%7Efoo", "https://example.com/a b", "https://example.com/?q=a b", "https://example.com/#frag ment",
      "https://example.com/a?b#c", "https://example.com/\u00e9", "https://example.com/?\u00e9", "https://example.com/#\u00e9",
      "https://b\u00fccher.example/", "https://\u4f8b\u3048.jp/", "https://xn--bcher-kva.example/", "https://EXAMPLE.\u00c9X/",
      "https://192.168.0.1/", "https://0x7f.1/", "https://127.1/", "https://2130706433/", "https://0300.0250.0.1/",
      "https://[::1]/", "https://[2001:DB8::1]:8080/p", "https://[::ffff:192.168.0.1]/", "https://[0:0:0:0:0:0:0:1]/",
      "http:\\\\example.com\\a\\b", "https://example.com\\path", "https:///example.com/", "https:example.com",
      "HTTP://EXAMPLE.COM", "https://example.com./", "https://a.b.c.d.e.f.example/", "https://example.com/a//b",
      "https://example.com/..", "https://example.com/a/%2e%2E/b", "https://example.com/a/%2e/b", "https://example.com?",
      "https://example.com#", "https://example.com/?#", "https://example.com/path;params", "https://example.com/a%20b",
      "https://example.com/a\"b", "https://example.com/a<b>c", "https://example.com/a`b", "https://example.com/a{b}",
      "https://example.com/?a'b", "https://example.com/?a\"b", "https://example.com/#a\"b", "https://example.com/#a`b",
      "https://example.com/a|b", "https://example.com/a^b", "https://ex-ample.com/", "https://ex_ample.com/",
      "https://example.com:65535/", "http://example.com:443/", "https://example.com:80/", "https://localhost/",
      "http://localhost:3000/", "https://LOCALHOST:3000/x", "https://sub.domain.example.co.uk/path/to/file.html",
      "https://example.com/%", "https://example.com/%zz", "https://example.com/?%", "https://example.com/a?b=c&d=e",
      "https://example.com/a?b=c#d?e", "https://example.com/a#b#c", "https://example.com/\U0001F600",
      "https://example.com/?\U0001F600", "https://caf\u00e9.example/menu", "https://\u0444\u0443\u0442\u0431\u043e\u043b.\u0440\u0444/",
      "https://example.com/a/b/c/../../d", "https://example.com/./a", "https://example.com/a/.", "https://example.com/a/..",
      "https://example.com/%2F", "https://example.com/a%2Fb", "https://0.0.0.0/", "https://255.255.255.255/",
      "https://1.2.3/", "https://1.2/", "https://0x100.1/", "https://example.com:00080/", "https://[::]/",
      "https://[1::]/", "https://[1:2::3:4]/", "https://[1:0:0:2::3:0]/", "http://EXAMPLE.com:8080/Path?Query#Frag",
      "https://example.com/~user/", "https://example.com/!$&'()*+,;=:@", "https://example.com/?!$&'()*+,;=:@/?",
      "https://example.com/#!$&'()*+,;=:@/?", "https://exa%6Dple.com/", "https://%65xample.com/", "  https://example.com/padded  ",
  };
  // The list travels as JSON on standard input, so quotes, backslashes and spaces in the addresses
  // need no escaping for a command line.
  auto list = json::encode(inputs);
  ASSERT_TRUE(list);
  // Gathers the whole input before parsing it, then prints one array in the same order, with null
  // wherever the URL constructor throws.
  const std::string script =
      "let s='';process.stdin.on('data',d=>s+=d).on('end',()=>{console.log(JSON.stringify(JSON.parse(s).map(x=>{"
      "try{return new URL(x).href}catch(e){return null}})))})";
  auto run = halvo::testing::run_program("/usr/bin/node", {.args = {"-e", script}, .input = *list});
  // Node is required here: if it can't run, the test fails instead of skipping.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto answers = json::parse(run.out);
  ASSERT_TRUE(answers && answers->is_array()) << run.out;
  // Answers are paired with inputs by index alone, so the lengths must agree before the loop reads
  // any of them.
  ASSERT_EQ(answers->as_array().size(), inputs.size());
  int compared = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const json::Value& answer = answers->as_array()[i];
    auto ours = normalize_website_address(inputs[i]);
    // Both sides must refuse, but the reason is not compared, since the script reduces every node
    // error to null.
    if (answer.is_null()) {
      EXPECT_FALSE(ours.ok()) << inputs[i] << " → " << (ours.ok() ? ours.address() : "");
      continue;
    }
    // Has to be an ASSERT, because the next line reads the address, which exists only on success.
    // It ends the test at the first address that node accepts and the normaliser does not.
    ASSERT_TRUE(ours.ok()) << inputs[i] << ": " << ours.refusal() << " (node: " << answer.as_string() << ")";
    EXPECT_EQ(ours.address(), answer.as_string()) << inputs[i];
    ++compared;
  }
  // Guards against an empty pass: if both sides refused nearly everything, the loop would find no
  // mismatch, so at least 90 addresses must really have been compared.
  EXPECT_GE(compared, 90);
}

}  // namespace website_address_test
}  // namespace
}  // namespace halvo::ui::browser
