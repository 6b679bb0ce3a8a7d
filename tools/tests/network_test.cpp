/*
 * Runs the network operations end to end against a local gateway. The fixture starts the gateway
 * and makes it the process-wide service hosts; a request text then goes through execute_json to
 * the gateway's handler, and the tests compare both the answer and the requests the gateway
 * recorded. A test has to call serve before it runs a request or asks for the origin, and TearDown
 * puts the default hosts back. The last test needs no server and calls the input checks directly.
 */
#include "tools/network.h"

#include <gtest/gtest.h>

#include "testing/chat_server/stand_in_gateway.h"
#include "tools/invocation.h"

namespace halvo::tools {
namespace {
namespace network_test {

using testing::RecordedRequest;
using testing::StandInGateway;
using testing::StandInReply;

// The body is sent as given, so a test can also return JSON of the wrong shape or size.
StandInReply json_reply(std::string body, int status = 200) {
  return StandInReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// Points every service of the library at one stand-in for the length of a test.
class ToolNetwork : public ::testing::Test {
 protected:
  // Must come first in a test: requests() and origin() use server_, which is null until then, and
  // without new hosts the operations would address the real services.
  void serve(StandInGateway::Handler handler) {
    server_ = std::make_unique<StandInGateway>(std::move(handler));
    ServiceHosts hosts;
    hosts.geocoding_public = hosts.forecast_public = hosts.dns_over_https = server_->origin();
    // The same port under the name localhost, so the Host header reveals whether an operation
    // chose the customer host or the public one.
    hosts.geocoding_customer = hosts.forecast_customer = "http://localhost:" + std::to_string(server_->port());
    // A bare host name without scheme or port. An endpoint on localhost is therefore handled as
    // DeepL, while one built from origin() gets the general translator form.
    hosts.deepl_hosts = {"localhost"};
    set_service_hosts(hosts);
  }
  // The hosts are shared by the whole process; left in place, they would send later tests to a
  // server that is gone. An empty initializer brings back the defaults declared in ServiceHosts.
  void TearDown() override { set_service_hosts({}); }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  std::string origin() const { return server_->origin(); }
  // Returns the answer as compact text, so a comparison also covers member order and number
  // spelling, such as 21.0 rather than 21.
  std::string run(const std::string& request) { return *write_compact(execute_json(request)); }

  std::unique_ptr<StandInGateway> server_;
};

TEST_F(ToolNetwork, ForecastAsksInTheFixedOrderAndKeepsTheReply) {
  // The reply leaves out daily and daily_units and puts timezone first, to show below that the
  // answer fills gaps with null and uses its own member order.
  serve([](const RecordedRequest&) {
    return json_reply(R"({"timezone":"Europe/Berlin","current":{"time":"2024-05-01T12:00","temperature_2m":21.0},)"
                      R"("current_units":{"temperature_2m":"°C"}})");
  });
  EXPECT_EQ(run(R"({"op":"weather","latitude":52.52,"longitude":13})"),
            R"({"current":{"time":"2024-05-01T12:00","temperature_2m":21.0},"current_units":{"temperature_2m":"°C"},)"
            R"("daily":null,"daily_units":null,"timezone":"Europe/Berlin","attribution":"Open-Meteo"})");
  // The key selects the customer host and is added as the last query parameter. A longitude of
  // -180 is the lowest valid value and must still be sent.
  run(R"({"op":"weather","latitude":-0.1,"longitude":-180,"fahrenheit":true,"api_key":"k"})");
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  // The whole target is compared, so reordering the parameters fails the test. Commas inside a
  // value are sent as %2C, and 13 stays 13 without a decimal part.
  EXPECT_EQ(seen[0].target,
            "/v1/forecast?latitude=52.52&longitude=13&current=temperature_2m%2Capparent_temperature%2C"
            "relative_humidity_2m%2Cweather_code%2Cwind_speed_10m&daily=weather_code%2Ctemperature_2m_max%2C"
            "temperature_2m_min%2Cprecipitation_probability_max&forecast_days=3&timezone=auto&"
            "temperature_unit=celsius&wind_speed_unit=kmh");
  EXPECT_TRUE(seen[1].target.ends_with("&temperature_unit=fahrenheit&wind_speed_unit=mph&apikey=k"));
  EXPECT_EQ(seen[1].headers.at("host"), "localhost:" + std::to_string(server_->port()));  // the customer host
  EXPECT_EQ(seen[0].headers.at("user-agent"), "Halvo/1.0");
  // Latitude ends at 90, so 90.5 is refused.
  EXPECT_EQ(run(R"({"op":"weather","latitude":90.5,"longitude":0})"), R"({"error":"Enter valid latitude and longitude."})");
}

TEST_F(ToolNetwork, PlacesAreCheckedMemberByMember) {
  std::string body;
  // The handler captures body by reference, so each assignment below sets the reply to the next
  // request.
  serve([&](const RecordedRequest&) { return json_reply(body); });
  // The member admin1 comes back as region, and members the answer has no place for, such as id,
  // are dropped.
  body = R"({"results":[{"name":"Berlin","latitude":52.5,"longitude":13.4,"country":"Germany","admin1":"Land","id":1}]})";
  EXPECT_EQ(run(R"({"op":"weather_places","city":" Berlin "})"),
            R"({"places":[{"name":"Berlin","region":"Land","country":"Germany","latitude":52.5,"longitude":13.4}],)"
            R"("attribution":"Open-Meteo / GeoNames"})");
  EXPECT_EQ(requests()[0].target, "/v1/search?name=Berlin&count=5&language=en&format=json");
  // A reply without results means that nothing was found and gives an empty list, not an error.
  body = "{}";
  EXPECT_EQ(run(R"({"op":"weather_places","city":"Xy"})"), R"({"places":[],"attribution":"Open-Meteo / GeoNames"})");
  // A country of null is not treated as a missing one: the answer becomes an error.
  body = R"({"results":[{"name":"B","latitude":1,"longitude":2,"country":null}]})";
  EXPECT_EQ(run(R"({"op":"weather_places","city":"Xy"})"), R"({"error":"The weather API returned invalid places."})");
  // White space is trimmed before the length check, so " x " counts as one character.
  EXPECT_EQ(run(R"({"op":"weather_places","city":" x "})"), R"({"error":"Enter a city name, at least two characters."})");
}

TEST_F(ToolNetwork, TranslationFormsAndRefusals) {
  // The Authorization header tells the two request forms apart: with it the handler answers in
  // DeepL's shape, without it in the general one.
  serve([](const RecordedRequest& r) {
    if (r.headers.count("authorization")) return json_reply(R"({"translations":[{"text":""}]})");
    return json_reply(R"({"translatedText":"hallo"})");
  });
  std::string deepl = "http://localhost:" + std::to_string(server_->port()) + "/v2";
  // With source auto, neither the request body nor the answer names a source language. The target
  // is upper-cased for DeepL but returned as typed, and an empty translation is a valid value.
  EXPECT_EQ(run(R"({"op":"translate","text":"hi","source":"auto","target":"en-gb","endpoint":")" + deepl +
                R"(","api_key":"k1"})"),
            R"({"value":"","target":"en-gb"})");
  EXPECT_EQ(run(R"({"op":"translate","text":"hi","source":"de","target":"en","endpoint":")" + origin() + R"("})"),
            R"({"value":"hallo","source":"de","target":"en"})");
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v2/translate");
  EXPECT_EQ(seen[0].headers.at("authorization"), "DeepL-Auth-Key k1");
  EXPECT_EQ(seen[0].body, R"({"text":["hi"],"target_lang":"EN-GB"})");
  EXPECT_EQ(seen[1].target, "/translate");
  EXPECT_EQ(seen[1].body, R"({"q":"hi","source":"de","target":"en","format":"text"})");
  // A path that ends with translate is sent as typed, trailing slashes included; others get it.
  for (const auto& [path, sent] : std::vector<std::pair<std::string, std::string>>{
           {"/translate/", "/translate/"}, {"/api/translate//", "/api/translate//"}, {"/translate", "/translate"},
           {"/v2/", "/v2/translate"}, {"/", "/translate"}}) {
    EXPECT_EQ(run(R"({"op":"translate","text":"hi","source":"de","target":"en","endpoint":")" + origin() + path + R"("})"),
              R"({"value":"hallo","source":"de","target":"en"})");
    EXPECT_EQ(requests().back().target, sent) << path;
  }
  // Baseline for the check after the table, which proves that the refusals happen before a request
  // goes out.
  const std::size_t sent_before = requests().size();

  // A translation endpoint may not carry a query, although api_request accepts one. In the bearer
  // case the JSON escape \n becomes a real line feed, which a credential may not contain. The last
  // endpoint has 10 + 8,200 bytes and so exceeds the bound of 8,192.
  struct Case {
    std::string request, error;
  } refused[] = {
      {R"({"op":"translate","text":"hi","source":"en","target":"de","endpoint":")" + origin() + R"(/t?x=1"})",
       "Keep API keys out of the endpoint URL."},
      {R"({"op":"translate","text":"hi","source":"en","target":"de","endpoint":")" + deepl + R"("})",
       "Enter your DeepL API key."},
      {R"({"op":"translate","text":"hi","source":"en","target":"auto","endpoint":")" + origin() + R"("})",
       "Enter language codes such as en, es or de."},
      {R"({"op":"translate","text":"   ","source":"en","target":"de","endpoint":")" + origin() + R"("})",
       "Enter up to 16 KiB of text."},
      {R"({"op":"translate","text":"hi","source":"en","target":"de","endpoint":"http://example.com/"})",
       "Use HTTPS, or HTTP on localhost for a local translator."},
      {R"({"op":"api_request","endpoint":"http://example.com/"})",
       "Use HTTPS, or HTTP on localhost for a local translator."},
      {R"({"op":"api_request","endpoint":")" + origin() + R"(","bearer":"a\nb"})", "Invalid API credential."},
      {R"({"op":"api_request","endpoint":""})", "Enter an API URL."},
      {R"({"op":"api_request","endpoint":"https://a/)" + std::string(8200, 'x') + R"("})", "Invalid API URL."},
  };
  for (const auto& c : refused) EXPECT_EQ(run(c.request), R"({"error":")" + c.error + R"("})") << c.request.substr(0, 90);
  EXPECT_EQ(requests().size(), sent_before);  // nothing more was sent
}

TEST_F(ToolNetwork, DnsSiteInspectionAndApiReplies) {
  serve([](const RecordedRequest& r) {
    // Has to stand before the general /dns-query line, whose prefix would match this target as
    // well.
    if (r.target.starts_with("/dns-query?name=missing.example")) return json_reply(R"({"Status":3})");
    if (r.target.starts_with("/dns-query")) return json_reply(R"({"Status":0,"Answer":[{"name":"a","data":"1.2.3.4"}]})");
    if (r.target == "/moved") return StandInReply{301, {{"Location", "https://example.com/new"}}, ""};
    // Two quotes plus kMaxReplyBytes - 2 letters make a reply of exactly 262,144 bytes; /over is
    // one byte longer.
    if (r.target == "/exact") return json_reply("\"" + std::string(kMaxReplyBytes - 2, 'a') + "\"");
    if (r.target == "/over") return json_reply("\"" + std::string(kMaxReplyBytes - 1, 'a') + "\"");
    if (r.target == "/empty") return StandInReply{204, {}, ""};
    if (r.target == "/fail") return json_reply("{}", 500);
    // Echoes the request body inside the reply, or an empty string when there was none, so that
    // the reply stays valid JSON.
    return json_reply(R"({"ok":true,"echo":)" + (r.body.empty() ? std::string("\"\"") : r.body) + "}");
  });
  // Surrounding spaces and the final dot are removed and the record type is upper-cased, while the
  // name keeps its capitals.
  EXPECT_EQ(run(R"({"op":"dns","name":" Example.COM. ","record_type":"mx"})"),
            R"({"answers":[{"name":"a","data":"1.2.3.4"}],"attribution":"Cloudflare DNS"})");
  EXPECT_EQ(requests()[0].target, "/dns-query?name=Example.COM&type=MX");
  EXPECT_EQ(requests()[0].headers.at("accept"), "application/dns-json");
  // The DNS status inside the reply counts, even though the HTTP status is 200.
  EXPECT_EQ(run(R"({"op":"dns","name":"missing.example"})"), R"({"error":"DNS lookup returned code 3."})");
  EXPECT_EQ(run(R"({"op":"dns","name":"x.example","record_type":"PTR"})"), R"({"error":"Unsupported DNS record type."})");
  EXPECT_EQ(run(R"({"op":"dns","name":"-a.example"})"), R"({"error":"Enter a DNS name such as example.com."})");
  // A DNS label may have 63 characters at most; this one has 64.
  EXPECT_EQ(run(R"({"op":"dns","name":")" + std::string(64, 'a') + R"(.example"})"),
            R"({"error":"Enter a DNS name such as example.com."})");

  // Inspection reports the redirect instead of following it, and a header that is missing becomes
  // an empty string.
  EXPECT_EQ(run(R"({"op":"site_inspect","url":")" + origin() + R"(/moved"})"),
            R"({"status":301,"content_type":"","content_length":"0","server":"","redirect":"https://example.com/new"})");
  // For api_request the same 301 is an error, since a status outside 200-299 is refused.
  EXPECT_EQ(run(R"({"op":"api_request","endpoint":")" + origin() + R"(/moved"})"), R"({"error":"The API returned HTTP 301."})");
  EXPECT_EQ(run(R"({"op":"api_request","endpoint":")" + origin() + R"(/fail"})"), R"({"error":"The API returned HTTP 500."})");
  // Status 204 passes the status check, but an empty body is not JSON.
  EXPECT_EQ(run(R"({"op":"api_request","endpoint":")" + origin() + R"(/empty"})"),
            R"({"error":"The API returned invalid JSON."})");
  // The quotes count toward the reply's size but not toward the decoded string, hence the 2.
  EXPECT_EQ(execute_json(R"({"op":"api_request","endpoint":")" + origin() + R"(/exact"})")["data"].as_string().size(),
            kMaxReplyBytes - 2);
  EXPECT_EQ(run(R"({"op":"api_request","endpoint":")" + origin() + R"(/over"})"), R"({"error":"API response is too large."})");
  // The endpoint's query is kept, and the body arrives with its member order and its null intact.
  EXPECT_EQ(run(R"({"op":"api_request","endpoint":")" + origin() + R"(/q?a=1&b=2","method":"post","body":{"z":null,"a":1},"bearer":"tok"})"),
            R"({"data":{"ok":true,"echo":{"z":null,"a":1}}})");
  auto last = requests().back();
  EXPECT_EQ(last.target, "/q?a=1&b=2");
  EXPECT_EQ(last.headers.at("authorization"), "Bearer tok");
  EXPECT_EQ(last.headers.at("content-type"), "application/json");
  // The method defaults to get, and then the given body is not sent; without a bearer there is no
  // Authorization header.
  run(R"({"op":"api_request","endpoint":")" + origin() + R"(/get","body":[1]})");
  EXPECT_EQ(requests().back().body, "");
  EXPECT_EQ(requests().back().headers.count("authorization"), 0u);
}

TEST(ToolChecks, CredentialsLanguagesAndEndpoints) {
  EXPECT_TRUE(check_credential(std::string(4096, 'k')));
  EXPECT_FALSE(check_credential(std::string(4097, 'k')));
  EXPECT_FALSE(check_credential("a\tb"));
  // An empty credential passes, so an operation that requires a key has to test for that itself.
  EXPECT_TRUE(check_credential(""));
  EXPECT_TRUE(is_language_code("auto", true));
  EXPECT_FALSE(is_language_code("auto", false));
  // The special word is the lower-case "auto" alone; in capitals it passes as an ordinary
  // four-letter code.
  EXPECT_TRUE(is_language_code("AUTO", false));
  EXPECT_TRUE(is_language_code("zh-Hans", false));
  // Too short, an underscore, a digit, and 17 letters, in that order.
  for (const char* code : {"e", "en_US", "e1", "abcdefghijklmnopq"}) EXPECT_FALSE(is_language_code(code, false)) << code;
  // Plain HTTP is accepted for loopback hosts on whatever port. A query is accepted here, so
  // translate has to refuse it separately.
  for (const char* ok : {"http://localhost/x", "http://127.0.0.1:9/", "http://[::1]:8/", "https://a.example/?q=1"})
    EXPECT_TRUE(parse_endpoint(ok)) << ok;
  // User information and fragments are refused even over HTTPS, and the one message serves for all
  // these cases.
  for (const char* refused : {"http://example.com/", "ftp://localhost/", "https://u@a.example/", "https://a.example/#f"})
    EXPECT_EQ(parse_endpoint(refused).error().message, "Use HTTPS, or HTTP on localhost for a local translator.") << refused;
}

}  // namespace network_test
}  // namespace
}  // namespace halvo::tools
