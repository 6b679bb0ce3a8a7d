#include "domain/display/display_records.h"

#include <gtest/gtest.h>

#include <limits>

#include "domain/display/display_registry.h"
#include "domain/display/payload_cookie.h"

namespace halvo::display {
namespace {
namespace display_records_test {

DisplaySession session() {
  return DisplaySession{"view-1", "proj", "http://localhost:8080/", DisplayPreset::portrait, 1700000000.5,
                        ViewStatus::loaded, 0, std::nullopt};
}

TEST(DisplayRecords, SessionsOmitZeroGenerationAndNoMessage) {
  auto text = json::encode(session()).value();
  EXPECT_EQ(text,
            R"({"id":"view-1","project":"proj","url":"http://localhost:8080/","preset":"portrait","expiresAt":1700000000.5,"status":"loaded"})");
  EXPECT_EQ(json::decode<DisplaySession>(text).value(), session());
  auto full = session();
  full.generation = 7;
  full.message = "ok";
  auto full_text = json::encode(full).value();
  EXPECT_TRUE(full_text.ends_with(R"(,"generation":7,"message":"ok"})")) << full_text;
  EXPECT_EQ(json::decode<DisplaySession>(full_text).value(), full);
  EXPECT_FALSE(json::decode<DisplaySession>(R"({"id":"v","project":"p","url":"u","preset":"wide","expiresAt":1})"));

  DisplayEvent event{1, DisplayEventKind::expired, session()};
  auto event_text = json::encode(event).value();
  EXPECT_EQ(event_text.substr(0, 37), R"({"version":1,"event":"expired","view")");
  EXPECT_EQ(json::decode<DisplayEvent>(event_text).value(), event);
  EXPECT_EQ(json::encode(std::vector<DisplaySession>{session()}).value(), "[" + text + "]");
}

TEST(DisplayRecords, SessionValidationOrder) {
  auto bad = session();
  bad.id = "";
  bad.project = " ";
  EXPECT_EQ(validate_session(bad).error().message, "Invalid View ID");
  bad = session();
  bad.expires_at = 0;
  EXPECT_EQ(validate_session(bad).error().message, "Invalid display expiration");
  bad.url = "http://example.com/";
  EXPECT_EQ(validate_session(bad).error().message, "Display URL must be credential-free loopback HTTP/HTTPS");
  EXPECT_TRUE(validate_session(session()));
}

TEST(DisplayRegistry, IssuesGenerationsAboveEveryOneSeen) {
  DisplayRegistry registry;
  EXPECT_EQ(registry.next_generation().value(), 1u);
  registry.last_generation = 5;
  registry.current = session();
  registry.current->generation = 7;
  EXPECT_EQ(registry.next_generation().value(), 8u);
  EXPECT_EQ(registry.views().size(), 1u);
  EXPECT_EQ(registry.view("VIEW-1").error().message, "Unknown view ID");
  EXPECT_EQ(registry.view("view-1")->id, "view-1");
  registry.current.reset();
  registry.last_generation = 7;
  EXPECT_EQ(registry.next_generation().value(), 8u);
  EXPECT_TRUE(registry.views().empty());
  registry.last_generation = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(registry.next_generation().error().message, "Display registration generation exhausted");
  EXPECT_TRUE(validate_clock(0));
  for (double bad : {-0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(validate_clock(bad).error().message, "Invalid display service clock");
}

TEST(PayloadCookie, StrictWithOptionalMembersAndArrayForm) {
  auto minimal = json::decode<std::vector<PayloadCookie>>(R"([{"name":"a","value":"b"}])");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ((*minimal)[0], (PayloadCookie{"a", "b"}));
  auto array_form = json::decode<PayloadCookie>(R"(["a","b",".x.org","/",true,null,1.5])");
  ASSERT_TRUE(array_form.has_value()) << array_form.error().message;
  EXPECT_EQ(array_form->secure, true);
  EXPECT_EQ(array_form->expires, 1.5);
  EXPECT_FALSE(json::decode<PayloadCookie>(R"({"name":"a","value":"b","sameSite":"lax"})"));
  EXPECT_FALSE(json::decode<PayloadCookie>(R"({"name":"a","value":"b","secure":"yes"})"));
  EXPECT_FALSE(json::decode<PayloadCookie>(R"({"name":"a"})"));
}

}  // namespace display_records_test
}  // namespace
}  // namespace halvo::display
