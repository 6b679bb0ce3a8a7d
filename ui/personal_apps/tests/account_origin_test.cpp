// Which account origins personal apps may be loaded for, and the sentence each refusal gives.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ui/personal_apps/account_link.h"

namespace halvo::ui::personal_apps {
namespace {
namespace account_origin_test {

constexpr const char* kNotCanonical = "The personal-app account origin is not canonical.";
constexpr const char* kNotBound = "Bind a signed-in native account before loading personal apps.";

TEST(AccountOrigin, AcceptsOnlyACanonicalPublicHttpsOrigin) {
  struct Case {
    const char* origin;
    const char* account;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"https://halvo.example", "acct-1", std::nullopt},
      {"https://halvo.example:8443", "acct-1", std::nullopt},
      {"https://Halvo.Example", "acct-1", kNotCanonical},
      {"https://halvo.example/", "acct-1", kNotCanonical},
      {"https://halvo.example:443", "acct-1", kNotCanonical},
      {"http://halvo.example", "acct-1", kNotBound},
      {"https://localhost", "acct-1", kNotBound},
      {"https://LOCALHOST", "acct-1", kNotBound},
      {"https://127.0.0.1", "acct-1", kNotBound},
      {"https://[::1]", "acct-1", kNotBound},
      {"https://0.0.0.0", "acct-1", kNotBound},
      {"https://user@halvo.example", "acct-1", kNotBound},
      {"https://halvo.example/base", "acct-1", kNotBound},
      {"https://halvo.example?x=1", "acct-1", kNotBound},
      {"https://halvo.example#top", "acct-1", kNotBound},
      {"https://halvo.example", "", kNotBound},
      {"halvo.example", "acct-1", "Invalid personal-app account origin."},
  };
  for (const auto& c : cases) EXPECT_EQ(check_account_origin(c.origin, c.account), c.refusal) << c.origin;
}

}  // namespace account_origin_test
}  // namespace
}  // namespace halvo::ui::personal_apps
