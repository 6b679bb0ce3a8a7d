#include <gtest/gtest.h>

#include "domain/validators/validators.h"
#include "platform/records/project_records.h"
#include "platform/records/saved_link_records.h"
#include "platform/records/web_tool_records.h"

namespace halvo {
namespace {
namespace validators_test {

std::string message_of(const Status& status) { return status ? "ok" : status.error().message; }

TEST(GatewayBinding, AcceptsOnlyTheCanonicalOrigin) {
  const std::string good(gateway::kNonCanonicalBinding);
  const std::pair<std::string_view, std::string> cases[] = {
      {"https://gateway.example.com", "ok"},
      {"http://127.0.0.1:8080", "ok"},
      {"https://gateway.example.com:8443", "ok"},
      {"https://gateway.example.com/", good},
      {"https://Gateway.example.com", good},
      {"https://gateway.example.com:443", good},
      {"https://gateway.example.com/path", good},
      {"https://gateway.example.com?q=1", good},
      {"https://gateway.example.com#f", good},
      {"https://user:pw@gateway.example.com", good},
      {"https://gateway.example.com:0", good},
      {"http://localhost:8080", good},
      {"http://gateway.example.com", good},
      {"ftp://gateway.example.com", good},
      {"not a url", std::string(gateway::kInvalidOrigin)},
      {"https://", std::string(gateway::kInvalidOrigin)},
  };
  for (const auto& [origin, outcome] : cases)
    EXPECT_EQ(message_of(gateway::check_account_binding({std::string(origin), "account-1"})), outcome) << origin;
  // The text is 8 + 4090 + 4 = 4102 bytes, over the 4096 limit. It still parses, so the message is
  // the one for a refused binding.
  std::string long_origin = "https://" + std::string(4090, 'a') + ".com";
  EXPECT_EQ(message_of(gateway::check_account_binding({long_origin, "a"})), good);
}

TEST(GatewayBinding, ChecksTheAccountIdentity) {
  auto check = [](std::string identity) {
    return message_of(gateway::check_account_binding({"https://gateway.example.com", std::move(identity)}));
  };
  const std::string refused(gateway::kNonCanonicalBinding);
  EXPECT_EQ(check(std::string(256, 'a')), "ok");
  EXPECT_EQ(check(std::string(257, 'a')), refused);
  EXPECT_EQ(check(" leading"), refused);
  // Trimming leaves an inner tab alone, so this case depends on the separate control character
  // check.
  EXPECT_EQ(check("tab\tinside"), refused);
  EXPECT_EQ(check("   "), refused);
  EXPECT_EQ(check(""), refused);
  // The explicit length of 4 keeps the NUL in the string; without it the constructor would stop at
  // the NUL and pass a valid "nul".
  EXPECT_EQ(check(std::string("nul\0", 4)), refused);
}

// task_outcome_is_consistent reaches the enumerators by name, so their numeric values and order do
// not matter.
enum class Status7 { queued, running, awaiting_approval, interrupted, completed, failed, cancelled };

TEST(TaskOutcome, MatchesTheStatus) {
  using S = Status7;
  std::optional<std::string> none;
  EXPECT_TRUE(projects::task_outcome_is_consistent(S::completed, "done", none));
  EXPECT_FALSE(projects::task_outcome_is_consistent(S::completed, none, none));
  EXPECT_FALSE(projects::task_outcome_is_consistent(S::completed, "done", "err"));
  EXPECT_FALSE(projects::task_outcome_is_consistent(S::failed, none, none));
  EXPECT_TRUE(projects::task_outcome_is_consistent(S::interrupted, "partial", "stopped"));
  // An empty string is still a present error, and a present text must not be blank, so this fails
  // before the status rule is applied.
  EXPECT_FALSE(projects::task_outcome_is_consistent(S::queued, none, ""));
  EXPECT_TRUE(projects::task_outcome_is_consistent(S::running, none, none));
  EXPECT_FALSE(projects::task_outcome_is_consistent(S::failed, none, std::string(65'537, 'e')));
  EXPECT_TRUE(projects::task_outcome_is_consistent(S::failed, none, std::string(65'536, 'e')));
}

// recipe_is_valid reads the three texts and ignores post.
struct RecipeLike {
  std::string id, title, endpoint;
  bool post = false;
};
struct LinkLike {
  std::string title, url;
};
// reply_text puts pointers to value, text, formatted and url in one list, so those four must share
// a type. reply_links returns one deduced type, so suggestions and links must match as well.
struct ReplyLike {
  std::optional<std::string> value, error, text, url;
  std::optional<std::vector<LinkLike>> suggestions, links;
  std::optional<std::string> attribution, formatted;
};
struct ToolLike {
  std::string id;
  bool network = false;
};

TEST(MultiToolRules, ChecksSavedToolsAndEndpoints) {
  EXPECT_TRUE(multi_tool::recipe_is_valid(RecipeLike{"id", "Title", "https://api.example.com/v1"}));
  EXPECT_FALSE(multi_tool::recipe_is_valid(RecipeLike{"id", std::string(101, 't'), "https://api.example.com"}));
  EXPECT_TRUE(multi_tool::recipe_is_valid(RecipeLike{"id", std::string(100, 't'), "https://api.example.com"}));
  EXPECT_FALSE(multi_tool::recipe_is_valid(RecipeLike{"", "Title", "https://api.example.com"}));
  EXPECT_FALSE(multi_tool::recipe_is_valid(RecipeLike{std::string(65, 'i'), "Title", "https://api.example.com"}));
  EXPECT_FALSE(multi_tool::recipe_is_valid(RecipeLike{"id", "  ", "https://api.example.com"}));
  EXPECT_FALSE(multi_tool::is_safe_https_endpoint("http://api.example.com"));
  EXPECT_FALSE(multi_tool::is_safe_https_endpoint("https://api.example.com/?q=1"));
  EXPECT_FALSE(multi_tool::is_safe_https_endpoint("https://api.example.com/#f"));
  EXPECT_FALSE(multi_tool::is_safe_https_endpoint("https://u:p@api.example.com/"));
  // The prefix is 24 bytes long, so 8192 - 24 more reach the limit exactly and the extra x makes
  // 8193.
  EXPECT_FALSE(multi_tool::is_safe_https_endpoint("https://api.example.com/" + std::string(8192 - 24, 'p') + "x"));
  EXPECT_TRUE(multi_tool::is_safe_https_endpoint("https://api.example.com/" + std::string(8192 - 24, 'p')));
  std::vector<ToolLike> tools{{"translation"}, {"sha256"}};
  EXPECT_EQ(multi_tool::tool_or_default("sha256", tools), "sha256");
  // The fallback is returned even though it is not among the known tools.
  EXPECT_EQ(multi_tool::tool_or_default("weather", tools), "api_request");
}

TEST(MultiToolRules, PicksWhatToShowOfAReply) {
  ReplyLike formatted;
  formatted.url = "https://x";
  formatted.formatted = "shown";
  EXPECT_EQ(multi_tool::reply_text(formatted), "shown");
  ReplyLike empty_value;
  // Present but empty: the value still wins over the text, because the choice goes by presence and
  // not by content.
  empty_value.value = "";
  empty_value.text = "hidden";
  EXPECT_EQ(multi_tool::reply_text(empty_value), "");
  ReplyLike error_only;
  error_only.error = "failed";
  // reply_text does not look at error, so a caller that wants to show a failure has to read that
  // member itself.
  EXPECT_EQ(multi_tool::reply_text(error_only), "");
  ReplyLike both;
  both.suggestions = std::vector<LinkLike>{{"s", "u"}};
  both.links = std::vector<LinkLike>{{"l", "u"}, {"m", "u"}};
  // The lists differ in length, so a size of 1 shows that the suggestions were taken.
  EXPECT_EQ(multi_tool::reply_links(both).size(), 1u);
  // The result refers to a static empty list and not to the temporary reply, so it stays valid
  // after the call.
  EXPECT_TRUE(multi_tool::reply_links(ReplyLike{}).empty());
}

TEST(MultiToolRules, ReadsThePlatformRecords) {
  namespace web = records::web_tools;
  web::Reply reply;
  reply.text = "text";
  reply.links = std::vector<web::Link>{{"t", "https://x"}};
  EXPECT_EQ(multi_tool::reply_text(reply), "text");
  EXPECT_EQ(multi_tool::reply_links(reply).size(), 1u);
  EXPECT_TRUE(multi_tool::recipe_is_valid(records::Recipe{"id", "Title", "https://api.example.com", true}));
  EXPECT_EQ(multi_tool::tool_or_default("base64", std::vector<web::Descriptor>{{"base64", false}}), "base64");
  using records::projects::TaskStatus;
  EXPECT_TRUE(projects::task_outcome_is_consistent(TaskStatus::cancelled, std::nullopt, std::nullopt));
  // Waiting for approval allows no texts, so a result that is valid in itself is refused.
  EXPECT_FALSE(projects::task_outcome_is_consistent(TaskStatus::awaiting_approval, "r", std::nullopt));
}

TEST(WindowSizeKinds, GivesTheTargetOfEachKind) {
  EXPECT_EQ(window_size::for_kind(0), (std::pair<double, double>{440, 104}));
  // Kind 2 adds 40 to both sides of the content size, and kind 3 returns it unchanged.
  EXPECT_EQ(window_size::for_kind(2, 300, 200), (std::pair<double, double>{340, 240}));
  EXPECT_EQ(window_size::for_kind(3, 300, 200), (std::pair<double, double>{300, 200}));
  EXPECT_EQ(window_size::for_kind(5), (std::pair<double, double>{360, 200}));
}

}  // namespace validators_test
}  // namespace
}  // namespace halvo
