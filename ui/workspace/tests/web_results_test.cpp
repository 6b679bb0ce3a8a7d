#include "ui/workspace/web_results.h"

#include <gtest/gtest.h>

namespace halvo::workspace {
namespace {
namespace web_results_test {

tools::Tree answer(std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> rows) {
  tools::Tree::Array array;
  for (auto& [title, url] : rows) {
    tools::Tree row = tools::Tree::object();
    if (title) row.set("title", *title);
    if (url) row.set("url", *url);
    row.set("snippet", "ignored");
    array.push_back(std::move(row));
  }
  tools::Tree out = tools::Tree::object();
  out.set("suggestions", tools::Tree(std::move(array)));
  return out;
}

TEST(WebResults, AnswersDecodeWholeOrNotAtAll) {
  const auto two = decode_web_results(answer({{"One", "https://one.example/"}, {"Two", "https://two.example/"}}));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (std::vector<WebResult>{{"One", "https://one.example/"}, {"Two", "https://two.example/"}}));
  EXPECT_EQ(decode_web_results(answer({})), std::vector<WebResult>{});
  const std::unexpected<std::string> unreadable{std::string(kUnreadableResults)};
  EXPECT_EQ(decode_web_results(answer({{"One", "https://one.example/"}, {"No address", std::nullopt}})), unreadable);
  EXPECT_EQ(decode_web_results(tools::Tree::object()), unreadable);
  tools::Tree numbers = tools::Tree::object();
  numbers.set("suggestions", tools::Tree(tools::Tree::Array{tools::Tree(3)}));
  EXPECT_EQ(decode_web_results(numbers), unreadable);
}

}  // namespace web_results_test
}  // namespace
}  // namespace halvo::workspace
