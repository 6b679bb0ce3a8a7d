#include "domain/display/display_url.h"

#include <gtest/gtest.h>

namespace halvo::display {
namespace {
namespace display_url_test {

constexpr std::string_view kRefused = "Display URL must be credential-free loopback HTTP/HTTPS";
constexpr std::string_view kOutside = "Navigation outside this view\u2019s origin was blocked.";
constexpr std::string_view kNotDisplayable = "Only HTTP or HTTPS pages without embedded credentials can be displayed.";

std::string text_of(const Status& status) { return status ? "ok" : status.error().message; }

TEST(DisplayUrl, LoopbackRuleAcceptsOnlyCredentialFreeLoopbackHttp) {
  std::string long_ok = "http://localhost/" + std::string(8192 - 17, 'a');
  struct Case {
    std::string text;
    std::string_view result;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/app/page", "ok"},
      {"https://localhost/", "ok"},
      {"http://LOCALHOST:3000/", "ok"},
      {"http://127.1/", "ok"},
      {"http://[0:0:0:0:0:0:0:1]:9000/x", "ok"},
      {"http://localhost/a@b", "ok"},
      {long_ok, "ok"},
      {long_ok + "a", kRefused},
      {"http://192.168.1.10/", kRefused},
      {"http://localhost.example.com/", kRefused},
      {"ftp://localhost/", kRefused},
      {"file:///etc/passwd", kRefused},
      {"http://user@localhost/", kRefused},
      {"http://user:pass@127.0.0.1/", kRefused},
      {"localhost:8080", kRefused},
      {"http://local\thost/", kRefused},
      {"http://localhost/\n", kRefused},
      {"http://localhost/\u0085", kRefused},
      {"not a url", "Invalid absolute display URL"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(validate_display_url(c.text)), c.result) << c.text;
}

TEST(DisplayUrl, PageRuleAndOrigins) {
  auto origin = view_origin("https://Example.com/a");
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(*origin, (ViewOrigin{"https", "example.com", 443, true}));
  EXPECT_EQ(view_origin("mailto:x@y").error().message, "The page must be credential-free absolute HTTP or HTTPS.");
  EXPECT_EQ(view_origin("x").error().message, "The page URL is not an absolute HTTP address.");
  EXPECT_EQ(view_origin("https://u:p@example.com/").error().message,
            "The page must be credential-free absolute HTTP or HTTPS.");
  auto url = Url::parse("foo://h/").value();
  EXPECT_EQ(page_origin(url).error().message, "The page has no HTTP port.");
  EXPECT_EQ(page_origin(Url::parse("foo:x").value()).error().message, "The page has no HTTP host.");
}

TEST(DisplayUrl, PinnedViewsStayOnTheirOrigin) {
  ViewOrigin pinned{"https", "example.com", 443, false};
  struct Case {
    std::string_view target;
    std::string_view result;
  };
  const Case cases[] = {
      {"https://example.com:443/next", "ok"},
      {"https://example.com/next", "ok"},
      {"http://example.com/", kOutside},
      {"https://sub.example.com/", kOutside},
      {"https://example.com:8443/", kOutside},
      {"javascript:alert(1)", kNotDisplayable},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(check_navigation(pinned, c.target)), c.result) << c.target;
  ViewOrigin open{"https", "example.com", 443, true};
  EXPECT_EQ(text_of(check_navigation(open, "http://elsewhere.org:81/")), "ok");
  EXPECT_EQ(text_of(check_navigation(open, "https://u@elsewhere.org/")), kNotDisplayable);
}

}  // namespace display_url_test
}  // namespace
}  // namespace halvo::display
