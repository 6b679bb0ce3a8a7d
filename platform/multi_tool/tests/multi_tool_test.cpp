/*
 * Tests the adapter from request text to display text. The fixture runs a scripted chat server and
 * real web tools with an empty credential store, so routing, web reading, forecasts and DNS
 * answers go through `run_request` without outside services. The later tests need no server: they
 * parse small JSON trees and call the formatting and currency functions directly. Expected strings
 * are compared whole, so member order, number spelling and dashes for missing values are all part
 * of what is fixed.
 */
#include "platform/multi_tool/multi_tool.h"

#include <gtest/gtest.h>

#include "testing/chat_server/chat_server.h"
#include "tools/network.h"

namespace halvo::multi_tool {
namespace {
namespace multi_tool_test {

using tools::Tree;

// Finds no credential under any name and accepts writes without keeping them, so results cannot
// depend on secrets held on the machine.
class NoStore : public CredentialStore {
 public:
  ServiceResult<std::optional<SecretBytes>> get(std::string_view) const override { return std::optional<SecretBytes>(); }
  ServiceResult<void> put(std::string_view, std::string_view) const override { return {}; }
  ServiceResult<void> remove(std::string_view) const override { return {}; }
};

class MultiTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Serves any path without its own route. The page is read from `article_` when a request
    // arrives, and members are initialised before `SetUp` runs, so its place further down the
    // class does no harm.
    server_.fallback([this](const testing::ServerRequest& request) {
      testing::ScriptedResponse response;
      response.headers.push_back({"Content-Type", "text/html"});
      response.pieces.push_back({request.path == "/article.html" ? article_ : "<p>plain</p>", {}, {}});
      response.chunked = false;
      return response;
    });
    web_ = *tool_web::WebTools::create(std::make_shared<NoStore>(), {});
  }
  // Gives `(none)` when a request succeeds, so an unexpected success shows up as a plain mismatch.
  std::string error(std::string request) { return run_request(std::move(request), *web_).error.value_or("(none)"); }

  testing::ChatServer server_;
  std::shared_ptr<tool_web::WebTools> web_;
  std::string article_ =
      "<title>Notes</title><article><h1>Notes</h1><p>" + std::string(40, 'x') + " " + std::string(200, 'y') +
      ", see <a href=\"/next\">the next note</a>.</p></article>";
};

TEST_F(MultiTool, RoutesAndRefusals) {
  // The order of the checks shows in the errors: size, then a readable `op`, then the web members,
  // then the length and zero byte of the text. `Web_Read` is not a web operation, since names are
  // compared exactly, so its refusal comes from the tool library. The last case passes despite its
  // extra member and is refused only by the web tools.
  struct Case {
    std::string request, error;
  } cases[] = {
      {std::string(kMaxRequestBytes + 1, '{'), "Tool request is too large."},
      {R"({"op":"uuid","op":"uuid"})", "Invalid tool request."},
      {R"({"op":"uuid"} x)", "Invalid tool request."},
      {R"(["translate","hi"])", "Invalid tool request."},
      {R"(["web_read","x"])", "Invalid tool request."},
      {R"({"text":"x"})", "Invalid tool request."},
      {R"({"op":1})", "Invalid tool request."},
      {R"({"op":"web_read"})", "Invalid web request."},
      {R"({"op":"web_read","text":")" + std::string(8193, 'a') + "\"}", "Web input is too long or invalid."},
      {R"({"op":"web_read","text":"a\u0000b"})", "Web input is too long or invalid."},
      {R"({"op":"calculate"})", "Open this tool's existing view through Commands."},
      {R"({"op":"passwords","action":{"kind":"list"}})", "Open this tool's existing view through Commands."},
      {R"({"op":"Web_Read","text":"x"})", "Invalid tool request."},
      {R"({"op":"web_read","text":"x","extra":1})", "Only HTTP and HTTPS sites without inline credentials are supported."},
  };
  // Only the first 60 characters are printed, as one request is over 131072 bytes long.
  for (const auto& c : cases) EXPECT_EQ(error(c.request), c.error) << c.request.substr(0, 60);
  auto uuid = run_request(R"(["uuid"])", *web_);
  ASSERT_TRUE(uuid.value);
  EXPECT_EQ(uuid.value->size(), 36u);
  // The version digit follows 8 digits, a dash, 4 digits and a dash, which puts it at index 14; 4
  // means a random UUID.
  EXPECT_EQ((*uuid.value)[14], '4');
}

TEST_F(MultiTool, CatalogueEndsWithTheAdaptersTools) {
  auto reply = run_request(R"({"op":"catalogue"})", *web_);
  ASSERT_TRUE(reply.tools);
  std::string ids;
  // A plus sign after the name marks a tool that uses the network, so one string fixes both the
  // order and the flags. The first twelve names come from the library and the last five from the
  // adapter.
  for (const auto& d : *reply.tools) ids += d.id + (d.network ? "+ " : " ");
  EXPECT_EQ(ids,
            "passwords translation+ weather+ dns+ api_request+ site_inspect+ uuid base64 json_format url_encode "
            "url_decode sha256 calculator bookmarks web_search+ web_read+ web_resolve+ ");
  EXPECT_FALSE(reply.error);
}

TEST_F(MultiTool, ReplyReading) {
  // Column 16 is the closing quote of the second `"url"`, so the duplicate is reported once the
  // key has been read.
  EXPECT_EQ(read_reply(R"({"url":"a","url":"a"})").error().message, "duplicate field `url` at line 1 column 16");
  EXPECT_TRUE(read_reply(R"({"url":"a","text":"b"})"));
  EXPECT_FALSE(read_reply(R"({"value":5})"));
  EXPECT_FALSE(read_reply(R"("bare")"));
  // A tool entry with only an `id` is not enough to be read.
  EXPECT_FALSE(read_reply(R"({"tools":[{"id":"x"}]})"));
  auto only_value = read_reply(R"({"value":"abc","extra":{}})");
  EXPECT_EQ(*only_value, (Reply{.value = "abc"}));
  // An explicit null reads the same as an absent member.
  EXPECT_EQ(*read_reply(R"({"value":null})"), Reply{});
}

TEST_F(MultiTool, WebReadReturnsTheArticleWithItsLinks) {
  auto reply = run_request(R"({"op":"web_read","text":")" + server_.base_url() + "/article.html\"}", *web_);
  ASSERT_FALSE(reply.error) << *reply.error;
  // The link `/next` is relative in the page and must come back resolved against the server's
  // address, both in the text and in the list of links.
  EXPECT_EQ(*reply.text, std::string(40, 'x') + " " + std::string(200, 'y') + ", see [the next note](" +
                             server_.base_url() + "/next).");
  EXPECT_EQ(*reply.url, server_.base_url() + "/article.html");
  ASSERT_TRUE(reply.links);
  EXPECT_EQ(reply.links->at(0).url, server_.base_url() + "/next");
  EXPECT_FALSE(reply.formatted);
}

// The rain column has two values for three days, so the last day must show a dash. The values 11
// and 12.0 check that each number keeps its own spelling.
constexpr const char* kForecast =
    R"({"latitude":52.5,"current":{"time":"2024-05-01T12:00","temperature_2m":21.3,"apparent_temperature":20.1,)"
    R"("relative_humidity_2m":40,"wind_speed_10m":12.5},)"
    R"("current_units":{"temperature_2m":"°C","apparent_temperature":"°C","wind_speed_10m":"km/h"},)"
    R"("daily":{"time":["2024-05-01","2024-05-02","2024-05-03"],"temperature_2m_min":[10.2,11,12.0],)"
    R"("temperature_2m_max":[22.4,23.5,21.0],"precipitation_probability_max":[20,35]},)"
    R"("daily_units":{},"timezone":"Europe/Berlin"})";

TEST_F(MultiTool, ForecastAndDnsThroughTheAdapter) {
  server_.route("GET", "/v1/forecast", [](const testing::ServerRequest&) { return testing::ChatServer::json(200, kForecast); });
  server_.route("GET", "/dns-query", [](const testing::ServerRequest&) {
    return testing::ChatServer::json(200, R"({"Status":0,"Answer":[{"name":"example.com","TTL":60,"data":"1.2.3.4"}]})");
  });
  tools::ServiceHosts hosts;
  // Both services are sent to the scripted server, whose two routes stand for the forecast and the
  // DNS lookup.
  hosts.forecast_public = hosts.dns_over_https = server_.base_url();
  tools::set_service_hosts(hosts);
  auto forecast = run_request(R"({"op":"weather","latitude":52.5,"longitude":13.4})", *web_);
  auto dns = run_request(R"({"op":"dns","name":"example.com"})", *web_);
  // The hosts are reset before the first assertion, because a failing ASSERT returns from the test
  // at once and would leave later tests with these addresses.
  tools::set_service_hosts({});
  ASSERT_TRUE(forecast.formatted) << forecast.error.value_or("");
  EXPECT_EQ(*forecast.formatted,
            "21.3 °C\nFeels like 20.1 °C\nHumidity 40%\nWind 12.5 km/h\nUpdated 2024-05-01T12:00 · Europe/Berlin\n"
            "2024-05-01: 10.2–22.4 °C · Rain 20%\n2024-05-02: 11–23.5 °C · Rain 35%\n2024-05-03: 12.0–21.0 °C · Rain —%");
  EXPECT_EQ(*forecast.attribution, "Open-Meteo");
  ASSERT_TRUE(dns.formatted);
  // The whole answer is printed, since it has `answers` but no `data` member.
  EXPECT_EQ(*dns.formatted,
            "{\n  \"answers\": [\n    {\n      \"name\": \"example.com\",\n      \"TTL\": 60,\n      \"data\": \"1.2.3.4\"\n"
            "    }\n  ],\n  \"attribution\": \"Cloudflare DNS\"\n}");
}

Tree parse(std::string_view text) { return *tools::parse_tree(text); }

TEST(ReplyText, ForecastLines) {
  auto forecast = parse(R"({"current":{"time":"2024-05-01T12:00","temperature_2m":21.3,"apparent_temperature":20.1,)"
                        R"("relative_humidity_2m":40,"wind_speed_10m":12.5},)"
                        R"("current_units":{"temperature_2m":"°C","apparent_temperature":"°C","wind_speed_10m":"km/h"},)"
                        R"("daily":{"time":["2024-05-01","2024-05-02","2024-05-03"],"temperature_2m_min":[10.2,11,12.0],)"
                        R"("temperature_2m_max":[22.4,23.5,21.0],"precipitation_probability_max":[20,35]},)"
                        R"("daily_units":{},"timezone":"Europe/Berlin","attribution":"Open-Meteo"})");
  EXPECT_EQ(format_weather(forecast),
            "21.3 °C\nFeels like 20.1 °C\nHumidity 40%\nWind 12.5 km/h\nUpdated 2024-05-01T12:00 · Europe/Berlin\n"
            "2024-05-01: 10.2–22.4 °C · Rain 20%\n2024-05-02: 11–23.5 °C · Rain 35%\n2024-05-03: 12.0–21.0 °C · Rain —%");
  // Only the temperature is given, so the remaining values and units fall back to dashes, and no
  // daily lines follow.
  EXPECT_EQ(format_weather(parse(R"({"current":{"temperature_2m":21.3}})")),
            "21.3 —\nFeels like — —\nHumidity —%\nWind — —\nUpdated — · —");
  Tree::Array twenty(20, Tree("d"));
  Tree many = parse(R"({"current":{"temperature_2m":1}})");
  Tree daily = Tree::object();
  daily.set("time", Tree(twenty));
  many.set("daily", daily);
  std::string text = format_weather(many);
  // Twenty days are cut to 16. With the five opening lines that makes 21 lines, joined by 20 line
  // breaks.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5 + 16 - 1);
}

TEST(ReplyText, DataAnswersAndOrder) {
  Reply reply;
  // `z` stays ahead of `a`: members are printed in their order in the answer, not sorted.
  apply_reply_text(parse(R"({"data":{"z":1,"a":[true,null,"é"]}})"), reply);
  EXPECT_EQ(*reply.formatted, "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null,\n    \"é\"\n  ]\n}");
  apply_reply_text(parse(R"({"status":301,"redirect":"x"})"), reply);
  EXPECT_EQ(*reply.formatted, "{\n  \"status\": 301,\n  \"redirect\": \"x\"\n}");
  apply_reply_text(parse(R"({"data":null})"), reply);
  EXPECT_EQ(*reply.formatted, "null");
  apply_reply_text(parse(R"({"data":{}})"), reply);
  EXPECT_EQ(*reply.formatted, "{}");
  // The temperature is a string, so the answer counts neither as a forecast nor as data, and the
  // earlier text must survive.
  Reply untouched{.formatted = "kept"};
  apply_reply_text(parse(R"({"current":{"temperature_2m":"warm"}})"), untouched);
  EXPECT_EQ(*untouched.formatted, "kept");
  Reply both;
  apply_reply_text(parse(R"({"current":{"temperature_2m":2},"data":1})"), both);
  // The missing unit becomes a dash, and the weather text wins although `data` is present.
  EXPECT_TRUE(both.formatted->starts_with("2 —"));
  EXPECT_EQ(value_text(parse("21.0")), "21.0");
  EXPECT_EQ(value_text(parse("40")), "40");
  EXPECT_EQ(value_text(parse("null")), "—");
}

TEST(CurrencyMention, Table) {
  // These cover a code after a space, a code joined to its number, a sign before the digits and a
  // no-break space as the separator. In `5+3 EUR` the code is found as a word of its own.
  for (const char* yes : {"12 usd", "12usd", "-4.5chf", "5+3 EUR", "€5", "£ 3", "$4", "3\u00a0gbp"}) EXPECT_TRUE(mentions_currency(yes)) << yes;
  // `usd` fails for want of a digit, `dollars` and `usdt` are not three letters long, and `5 + 3`
  // names no currency.
  for (const char* no : {"usd", "12 dollars", "12 usdt", "5 + 3"}) EXPECT_FALSE(mentions_currency(no)) << no;
}

}  // namespace multi_tool_test
}  // namespace
}  // namespace halvo::multi_tool
