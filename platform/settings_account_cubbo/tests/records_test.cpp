/*
 * Checks the decoding of replies and the user-facing messages without any server, by passing
 * status codes and JSON text straight to decode_reply. The tests cover accepted operations,
 * refused 2xx bodies, the mapping of failure replies and the wording of errors. Errors are
 * compared as whole values, kind and carried text together.
 */
#include "platform/settings_account_cubbo/records.h"

#include <gtest/gtest.h>

namespace halvo::cubbo {
namespace {
namespace records_test {

constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The operation text is inserted unchanged, so a case can pass an object, an array or something
// broken.
std::string reply(const std::string& operation) { return R"({"ok":true,"operation":)" + operation + "}"; }

TEST(CubboRecordsTest, DecodesOperationsAndRefusesBrokenOnesAsInvalidOperation) {
  // Only id and state are given: a missing url reads as empty text, and result and error stay
  // unset.
  auto bare = decode_reply(200, reply(std::string(R"({"id":")") + kId + R"(","state":"reserved"})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->id.to_string(), kId);
  EXPECT_EQ(bare->url, "");
  EXPECT_FALSE(bare->result);
  EXPECT_FALSE(bare->error);

  // "worker" is not a member of the record and is ignored, and a null error is accepted. Within
  // the result only markdown is given; title falls back to empty and truncated to false.
  auto full = decode_reply(200, reply(std::string(R"({"id":")") + kId +
                                      R"(","state":"completed","worker":7,"url":"https://a.example/",)"
                                      R"("result":{"markdown":"# A"},"error":null})"));
  ASSERT_TRUE(full);
  ASSERT_TRUE(full->result);
  EXPECT_EQ(full->result->markdown, "# A");
  EXPECT_EQ(full->result->title, "");
  EXPECT_FALSE(full->result->truncated);

  // A record may also come as an array, with its members by position: id, state, url, result,
  // error. The null in fourth place means no result.
  auto array_form = decode_reply(200, reply(std::string("[\"") + kId + R"(","failed","u",null,"worker_deadline_exceeded"])"));
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form->error, "worker_deadline_exceeded");

  // Each body is sent with status 200, so the refusal comes from decoding or from the ok check and
  // not from failure_reply. State names are case-sensitive, a repeated key is refused even when
  // both values are valid, and "ok" may be neither false nor absent.
  const std::string invalid[] = {
      reply(std::string(R"({"id":")") + kId + R"(","state":"Completed"})"),
      reply(std::string(R"({"id":")") + kId + R"(","state":"paused"})"),
      reply(R"({"id":"not-a-uuid","state":"reserved"})"),
      reply(R"({"id":5,"state":"reserved"})"),
      reply(R"({"state":"reserved"})"),
      reply(std::string(R"({"id":")") + kId + R"("})"),
      reply(std::string(R"({"id":")") + kId + R"(","state":"completed","result":{"title":"no markdown"}})"),
      reply(std::string(R"({"id":")") + kId + R"(","state":"reserved","state":"failed"})"),
      std::string(R"({"ok":false,"operation":{"id":")") + kId + R"(","state":"reserved"}})",
      std::string(R"({"operation":{"id":")") + kId + R"(","state":"reserved"}})",
      R"({"ok":true})",
      "not json",
  };
  for (const auto& body : invalid) {
    auto decoded = decode_reply(200, body);
    ASSERT_FALSE(decoded) << body;
    EXPECT_EQ(decoded.error(), CubboError::invalid_operation()) << body;
  }
}

TEST(CubboRecordsTest, FailureRepliesByStatusThenCode) {
  struct Case {
    std::uint16_t status;
    std::string body;
    CubboError error;
  };
  // The first row shows that status 401 wins over a code that would otherwise mean pending_limit.
  // In the other rows the code decides: both 403 replies lead to sign_in_again, and the two 400
  // replies differ because the number 7 is not a string and counts as no code.
  const Case cases[] = {
      {401, R"({"code":"cubbo_pending_limit"})", CubboError::sign_in_again()},
      {403, R"({"code":"missing_session"})", CubboError::sign_in_again()},
      {403, R"({"code":"unauthorized"})", CubboError::sign_in_again()},
      {429, R"({"code":"cubbo_pending_limit"})", CubboError::pending_limit()},
      {409, R"({"code":"cubbo_tenant_not_provisioned"})", CubboError::not_provisioned()},
      {400, R"({"code":"invalid_request","message":"shown never"})", CubboError::invalid_address()},
      {500, "", CubboError::unavailable()},
      {502, "<html>", CubboError::unavailable()},
      {400, R"({"code":7})", CubboError::unavailable()},
  };
  for (const auto& c : cases) {
    auto decoded = decode_reply(c.status, c.body);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error) << c.status << " " << c.body;
  }
}

TEST(CubboRecordsTest, Messages) {
  EXPECT_EQ(CubboError::worker_failed("javascript_unavailable").message(),
            "This page requires JavaScript rendering, which the worker does not currently provide.");
  EXPECT_EQ(CubboError::worker_failed("worker_deadline_exceeded").message(),
            "The worker could not load this page before its deadline.");
  EXPECT_EQ(CubboError::worker_failed("cancelled").message(), "The server cancelled this extraction.");
  // The capital letter makes this an unknown code, so it gets the same general sentence as the
  // empty code below.
  EXPECT_EQ(CubboError::worker_failed("Cancelled").message(), "Cubbo could not extract this page.");
  EXPECT_EQ(CubboError::worker_failed("").message(), "Cubbo could not extract this page.");
  EXPECT_EQ(CubboError::receipt("carried text").message(), "carried text");
  EXPECT_EQ(status_line(OperationState::uncertain), "Worker outcome uncertain; reconciling…");
}

}  // namespace records_test
}  // namespace
}  // namespace halvo::cubbo
