/*
 * Checks the local model client at the levels of reply parsing, record reading, directory lookup,
 * request building and live loopback traffic. The first tests hand text, files or environment
 * values straight to the function under test, so no server is involved. The last one scripts a
 * chat server with routes that stall, overrun the size limit or answer badly, then follows the
 * resulting error up to the transcription call. The multipart boundary ties two tests together:
 * the body built in one must use the boundary that the request header announces in the other.
 */
#include "platform/local_models/service_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>

#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"

namespace halvo::local_models {
namespace {
namespace service_client_test {

TEST(HttpReplyFraming, FollowsTheStatusAndChunkRules) {
  struct Case {
    std::string reply;
    // With no status, the loop checks only the error message, so `body` is ignored for such a
    // case.
    std::optional<std::uint16_t> status;  // none: malformed
    std::string body;
  };
  // Chunk sizes are hexadecimal: the `1a` in the second reply means 1*16 + 10 = 26 bytes, the
  // length of this string. The `;ext=1` after it is a chunk extension, which must not disturb the
  // size.
  const std::string chunk26(26, 'x');
  // The accepted replies pin the lenient side: header names in any case, `chunked` as the last of
  // several codings, and a plus sign before the status. The refused ones lack the blank line after
  // the headers, spell the status with letter Os, exceed the 65535 that fits a 16-bit status, have
  // no status, promise 9 chunk bytes but deliver fewer, or give a size that is not hexadecimal.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200, "hello"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, chunked\r\n\r\n1a;ext=1\r\n" + chunk26 + "\r\n0\r\n\r\n", 200,
       chunk26},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", 404, "{}"},
      {"HTTP/1.1 +200 OK\r\n\r\nbody", 200, "body"},
      {"HTTP/1.1 200 OK\r\n", std::nullopt, ""},
      {"HTTP/1.1 2OO OK\r\n\r\n", std::nullopt, ""},
      {"HTTP/1.1 70000 OK\r\n\r\n", std::nullopt, ""},
      {"HTTP/1.1\r\n\r\n", std::nullopt, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nshort\r\n", std::nullopt, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_http_reply(c.reply);
    if (!c.status) {
      ASSERT_FALSE(parsed.has_value()) << c.reply;
      EXPECT_EQ(parsed.error().message, "malformed HTTP response");
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.reply;
      EXPECT_EQ(parsed->status, *c.status);
      EXPECT_EQ(parsed->body, c.body);
    }
  }
}

TEST(ServiceRecordReading, AcceptsOnlyWellFormedLoopbackRecords) {
  testing::TempDir dir;
  // The closing brace is left off on purpose, so a case can append further members before ending
  // the object.
  const std::string good =
      R"({"schema":"halvo.local-model.v1","pid":1,"port":8080,"model":"m","modelSHA256":"d","endpoint":"http://127.0.0.1:1","startedAt":"t")";
  struct Case {
    std::string text;
    bool accepted;
  };
  // An unknown member is tolerated and an array in member order is read like an object. A missing
  // member, another schema version, an endpoint on `[::1]`, a repeated `pid` or 5000 bytes of
  // padding in otherwise valid JSON is refused. The accepted records give port 8080 beside an
  // endpoint on port 1, so the two need not agree.
  const Case cases[] = {
      {good + "}", true},
      {good + R"(,"note":"extra"})", true},
      {R"(["halvo.local-model.v1",1,8080,"m","d","http://127.0.0.1:1","t"])", true},
      {R"({"schema":"halvo.local-model.v1","pid":1,"port":8080,"model":"m","modelSHA256":"d","endpoint":"http://127.0.0.1:1"})",
       false},
      {R"({"schema":"halvo.local-model.v2","pid":1,"port":8080,"model":"m","modelSHA256":"d","endpoint":"http://127.0.0.1:1","startedAt":"t"})",
       false},
      {R"({"schema":"halvo.local-model.v1","pid":1,"port":8080,"model":"m","modelSHA256":"d","endpoint":"http://[::1]:8080","startedAt":"t"})",
       false},
      {good + R"(,"pid":2})", false},
      {"{" + std::string(5000, ' ') + good.substr(1) + "}", false},
  };
  for (const auto& c : cases) {
    auto path = dir.write("local-model.json", c.text, 0600);
    auto record = read_service_record(path, kLocalModelSchema);
    EXPECT_EQ(record.has_value(), c.accepted) << c.text;
    if (record) { EXPECT_EQ(record->port, 8080); }
  }
  auto target = dir.write("elsewhere.json", good + "}", 0600);
  // A symbolic link to a well-formed record is followed rather than refused.
  auto link = dir / "linked.json";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(read_service_record(link, kLocalModelSchema).has_value());
}

TEST(ServiceStateDirectory, FollowsTheEnvironment) {
  ::setenv("TOLV_SOCKET", "/run/user/1000/sock/tolv.sock", 1);
  // The socket path wins over the other variables, and the directory is what precedes its last
  // slash.
  EXPECT_EQ(state_dir(), "/run/user/1000/sock");
  ::setenv("TOLV_SOCKET", "tolv.sock", 1);
  EXPECT_EQ(state_dir(), "") << "a bare name means the working directory";
  ::unsetenv("TOLV_SOCKET");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  // Each later step first removes the variable that took precedence, so the next source becomes
  // visible: the runtime directory, then the home directory.
  EXPECT_EQ(state_dir(), "/run/user/1000/tolv");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(state_dir(), "/home/someone/.local/state/tolv");
}

TEST(TranscriptionRequest, BuildsTheMultipartBodyByteForByte) {
  // Each part opens with two dashes and the boundary, and the final delimiter carries two more
  // dashes at its end. A blank line separates part headers from content, so a missing CRLF would
  // change how a server splits the body.
  const std::string expected =
      "--halvovoiceboundary7f3a\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n"
      "--halvovoiceboundary7f3a\r\nContent-Disposition: form-data; name=\"temperature\"\r\n\r\n0.0\r\n"
      "--halvovoiceboundary7f3a\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\nHalvo, GLAZE\r\n"
      "--halvovoiceboundary7f3a\r\nContent-Disposition: form-data; name=\"file\"; filename=\"speech.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\nRIFF....\r\n--halvovoiceboundary7f3a--\r\n";
  EXPECT_EQ(transcription_body("RIFF....", "Halvo, GLAZE"), expected);
}

TEST(LoopbackClient, FailsAtOnceWhereNothingListens) {
  // A port just released by the system is free.
  auto reply = http_request({.port = 1, .method = "GET", .path = "/", .timeout_seconds = 1});
  ASSERT_FALSE(reply.has_value());
  // On Linux 111 is ECONNREFUSED, which shows that the connection was refused and did not run into
  // the one second timeout.
  EXPECT_NE(reply.error().message.find("(os error 111)"), std::string::npos) << reply.error().message;
}

TEST(LoopbackClient, BoundsTheWaitAndTheReply) {
  testing::ChatServer server;
  testing::ScriptedResponse silent;
  silent.chunked = false;
  // Ten bytes are announced but none is scripted, so the client is left waiting for a body.
  silent.announced_length = 10;
  silent.ending = testing::ScriptedResponse::Ending::stall;
  server.route("GET", "/silent", [silent](const auto&) { return silent; });
  const auto start = std::chrono::steady_clock::now();
  auto stalled = http_request({.port = server.port(), .method = "GET", .path = "/silent", .timeout_seconds = 1});
  ASSERT_FALSE(stalled.has_value());
  // The limit of five seconds leaves room for a slow machine while still proving that the one
  // second timeout ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  server.release_stalls();

  // One byte over the limit, 1048577 in total, is the smallest body that must be refused.
  server.route("GET", "/big", [](const auto&) { return testing::ChatServer::json(200, std::string(kMaxReplyBytes + 1, 'x')); });
  auto big = http_request({.port = server.port(), .method = "GET", .path = "/big", .timeout_seconds = 5});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message, "The local model server's reply exceeds its limit of 1048576 bytes.");
  // The same route with a smaller limit shows that the bound and the number in the message come
  // from the request, not from the default.
  auto probe = http_request({.port = server.port(), .method = "GET", .path = "/big", .timeout_seconds = 5,
                             .max_reply_bytes = kMaxProbeReplyBytes});
  ASSERT_FALSE(probe.has_value());
  EXPECT_EQ(probe.error().message, "The local model server's reply exceeds its limit of 65536 bytes.");

  // The expected text has its ends trimmed and the inner run of three spaces reduced to one.
  server.route("POST", "/inference", [](const auto&) { return testing::ChatServer::json(200, R"({"text":"  hello   world \n"})"); });
  EXPECT_EQ(transcribe(server.port(), "RIFF", "", 5).value(), "hello world");
  server.route("POST", "/inference", [](const auto&) { return testing::ChatServer::json(200, R"({"other":1})"); });
  EXPECT_EQ(transcribe(server.port(), "RIFF", "", 5).error().message, "speech service returned no text");
  // The body has no `text` either, yet the error names the status, so the status is judged before
  // the body.
  server.route("POST", "/inference", [](const auto&) { return testing::ChatServer::json(503, "{}"); });
  EXPECT_EQ(transcribe(server.port(), "RIFF", "", 5).error().message, "speech service returned 503");
  // The last recorded request is the transcription answered with 503; its headers are checked
  // here.
  auto request = server.requests().back();
  EXPECT_EQ(request.header("content-type"), "multipart/form-data; boundary=halvovoiceboundary7f3a");
  EXPECT_EQ(request.header("connection"), "close");
  EXPECT_EQ(request.header("host"), fmt::format("127.0.0.1:{}", server.port()));
}

}  // namespace service_client_test
}  // namespace
}  // namespace halvo::local_models
