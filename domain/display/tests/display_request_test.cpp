#include "domain/display/display_request.h"

#include <gtest/gtest.h>

namespace halvo::display {
namespace {
namespace display_request_test {

std::string envelope(std::string_view operation, std::string_view payload, std::string_view id = "r1") {
  return std::string(R"({"version":1,"requestId":")") + std::string(id) + R"(","operation":")" +
         std::string(operation) + R"(","payload":)" + std::string(payload) + "}";
}

std::string parse_text(std::string_view line) {
  auto request = parse_request(line);
  return request ? "ok" : request.error().message;
}

TEST(DisplayRequest, ChecksRunInProtocolOrder) {
  struct Case {
    std::string line;
    std::string_view result;
  };
  const std::string show_ok = R"({"url":"http://localhost:1/","project":"p"})";
  const Case cases[] = {
      {std::string(65537, ' '), "Display frame exceeds 64 KiB or contains a line break"},
      {"{\"version\":1,\n\"requestId\":\"r\",\"operation\":\"list\",\"payload\":{}}",
       "Display frame exceeds 64 KiB or contains a line break"},
      {envelope("list", "{}") + "\r", "ok"},
      {R"({"version":1,"requestId":"r","operation":"list","payload":{},"extra":1})", "Malformed display request"},
      {R"({"version":1,"requestId":"r","operation":"list"})", "Malformed display request"},
      {R"({"version":-1,"requestId":"r","operation":"list","payload":{}})", "Malformed display request"},
      {R"({"version":1,"requestId":"r","requestId":"r","operation":"list","payload":{}})", "Malformed display request"},
      {R"({"version":2,"requestId":"r","operation":"list","payload":{}})", "Invalid display version or payload"},
      {envelope("list", "null"), "Invalid display version or payload"},
      {envelope("list", "[]"), "Invalid display version or payload"},
      {envelope("nope", "{}", ""), "Invalid Request ID"},
      {envelope("show", R"({"url":null,"project":"p"})"), "url must be a string"},
      {envelope("show", R"({"url":"http://localhost/","project":"p","message":5})"), "message must be a string"},
      {envelope("show", R"({"url":"http://localhost/","project":"p","preset":"WIDE"})"), "Malformed display payload"},
      {envelope("show", R"({"url":"http://localhost/","project":"p","ttlSeconds":0})"),
       "Display TTL must be positive and at most 86400 seconds"},
      {envelope("show", R"({"url":"http://localhost/"})"), "Malformed display payload"},
      {envelope("list", R"({"url":5})"), "ok"},
      {envelope("report", R"({"id":"v","status":"loaded","expectedGeneration":0})"),
       "expectedGeneration must be a positive unsigned integer"},
      {envelope("report", R"({"id":"v","status":"loaded","expectedGeneration":-1})"),
       "expectedGeneration must be a positive unsigned integer"},
      {envelope("report", R"({"id":"v","status":"loaded","expectedGeneration":1.5})"),
       "expectedGeneration must be a positive unsigned integer"},
      {envelope("report", R"({"id":"v","status":"loaded","expectedGeneration":"1"})"),
       "expectedGeneration must be a positive unsigned integer"},
      {envelope("report", R"({"id":"v","status":"registered"})"), "Invalid display report status"},
      {envelope("report", R"({"id":"v","status":"loaded","ttlSeconds":"1"})"), "ttlSeconds must be a number"},
      {envelope("report", R"({"id":"v","status":"done"})"), "Malformed report payload"},
      {envelope("update", R"({"url":"http://localhost/"})"), "Malformed update payload"},
      {envelope("close", R"({})"), "Malformed close payload"},
      {envelope("spotify", R"({"preset":"tall"})"), "Malformed Music display payload"},
      {envelope("subscribe", R"({"role":"Viewer"})"), "Unknown display operation or viewer role"},
      {envelope("subscribe", R"({})"), "Unknown display operation or viewer role"},
      {envelope("subscribe", R"({"role":1})"), "Unknown display operation or viewer role"},
      {envelope("subscribe", R"({"role":"viewer","x":1})"), "ok"},
      {envelope("Show", show_ok), "Unknown display operation or viewer role"},
      {R"([1,"r","list",{}])", "ok"},
      {R"([1,"r","list"])", "Malformed display request"},
      {R"([1,"r","list",{},5])", "Malformed display request"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.line), c.result) << c.line.substr(0, 200);
}

TEST(DisplayRequest, ReadsPayloadsWithTheirDefaults) {
  auto show = parse_request(envelope("show", R"({"url":"http://localhost:1/","url":"http://127.0.0.1/","project":"p"})"));
  ASSERT_TRUE(show.has_value()) << show.error().message;
  EXPECT_EQ(std::get<ShowView>(show->kind), (ShowView{"http://127.0.0.1/", "p", DisplayPreset::wide, 900}));
  auto music = parse_request(envelope("spotify", "{}"));
  ASSERT_TRUE(music.has_value());
  EXPECT_EQ(std::get<Music>(music->kind), (Music{}));
}

TEST(DisplayRequest, EncodesPayloadMembersInOrderAndReadsThemBack) {
  struct Case {
    DisplayRequest request;
    std::string_view frame;
  };
  const Case cases[] = {
      {{"r", UpdateView{"v", {}, {}, {}, {}}},
       R"({"version":1,"requestId":"r","operation":"update","payload":{"id":"v"}})"},
      {{"r", ListViews{}}, R"({"version":1,"requestId":"r","operation":"list","payload":{}})"},
      {{"r", ShowView{"http://localhost/", "p", DisplayPreset::square, 900}},
       R"({"version":1,"requestId":"r","operation":"show","payload":{"url":"http://localhost/","project":"p","preset":"square","ttlSeconds":900.0}})"},
      {{"r", ReportView{"v", ViewStatus::failed, "boom", "http://[::1]/", 3}},
       R"({"version":1,"requestId":"r","operation":"report","payload":{"id":"v","status":"failed","message":"boom","expectedUrl":"http://[::1]/","expectedGeneration":3}})"},
      {{"r", Subscribe{}}, R"({"version":1,"requestId":"r","operation":"subscribe","payload":{"role":"viewer"}})"},
      {{"r", Music{DisplayPreset::compact, 60}},
       R"({"version":1,"requestId":"r","operation":"spotify","payload":{"preset":"compact","ttlSeconds":60.0}})"},
      {{"r", ViewId{"v"}}, R"({"version":1,"requestId":"r","operation":"close","payload":{"id":"v"}})"},
  };
  for (const auto& c : cases) {
    auto frame = encode_request(c.request);
    ASSERT_TRUE(frame.has_value()) << c.frame;
    EXPECT_EQ(*frame, std::string(c.frame) + "\n");
    auto back = parse_request(std::string_view(*frame).substr(0, frame->size() - 1));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.request);
  }
  EXPECT_EQ(encode_request({"r", ShowView{"http://example.com/", "p"}}).error().message,
            "Display URL must be credential-free loopback HTTP/HTTPS");
}

}  // namespace display_request_test
}  // namespace
}  // namespace halvo::display
