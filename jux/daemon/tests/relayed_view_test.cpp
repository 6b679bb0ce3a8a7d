#include <gtest/gtest.h>

#include <string>

#include "foundation/json/value.h"
#include "jux/daemon/relayed_view.h"

namespace jux::daemon {
namespace {
namespace relayed_view_test {

using halvo::json::Value;
using tolv_records::ProtocolError;

std::expected<void, ProtocolError> add_execution(Value& session) {
  session.set("execution", Value::object({{"owner", "ann"}}));
  return {};
}

// The relayed look is what reading the reply whole, annotating its session and writing it out
// again gives, byte for byte; the cells are copied, not rewritten.
TEST(RelayedView, AnnotatesOnlyTheSessionOfTheBackendsLook) {
  const std::string data =
      R"({"cells":[[{"c":"a","fg":[1,2,3]},{"c":"é"}]],"seq":4,"session":{"id":"s1","name":"Shell"}})";
  auto relayed = relayed_view_data(R"({"v":1,"id":"v1","ok":true,"data":)" + data + "}\n", "v1", add_execution);
  ASSERT_TRUE(relayed && *relayed);
  Value whole = halvo::json::parse(data).value();
  Value session = *whole.find("session");
  ASSERT_TRUE(add_execution(session));
  whole.set("session", std::move(session));
  EXPECT_EQ(**relayed, halvo::json::write(whole).value());
  EXPECT_NE((*relayed)->find(R"([[{"c":"a","fg":[1,2,3]},{"c":"é"}]])"), std::string::npos) << **relayed;

  // Data without a session is passed on as it came; a refusal or another id is not relayed
  // here; an annotation that fails is the answer.
  auto plain = relayed_view_data(R"({"v":1,"id":"v1","ok":true,"data":{"seq":4,"unchanged":true}})", "v1", add_execution);
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ(**plain, R"({"seq":4,"unchanged":true})");
  EXPECT_FALSE(relayed_view_data(R"({"v":1,"id":"v1","ok":false,"error":{"code":"conflict","message":"busy"}})", "v1",
                                 add_execution));
  EXPECT_FALSE(relayed_view_data(R"({"v":1,"id":"v2","ok":true,"data":)" + data + "}", "v1", add_execution));
  auto refused = relayed_view_data(R"({"v":1,"id":"v1","ok":true,"data":)" + data + "}", "v1",
                                   [](Value&) -> std::expected<void, ProtocolError> {
                                     return std::unexpected(ProtocolError::internal("store unreadable"));
                                   });
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().message, "store unreadable");
}

}  // namespace relayed_view_test
}  // namespace
}  // namespace jux::daemon
