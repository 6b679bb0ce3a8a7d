#include "jux/supervisor_records/execution_record.h"

#include <gtest/gtest.h>

namespace jux::supervisor_records {
namespace {
namespace execution_record_test {

TEST(TolvExecutionRecord, StoresOnlyWhatWasPersisted) {
  FoundationState state;
  std::mutex lock;
  int bound = 0;
  AssociateGroup associate = [&](const SessionExecution&, std::uint32_t) -> std::expected<void, tolv_records::ProtocolError> {
    ++bound;
    return {};
  };
  PersistState ok = [](const FoundationState&) -> halvo::Status { return {}; };
  PersistState failing = [](const FoundationState&) -> halvo::Status { return halvo::fail("disk full"); };

  SessionExecution plain{"", "agent", "owner", "task", std::nullopt, std::nullopt};
  EXPECT_TRUE(record_session_execution(state, lock, "s1", plain, std::nullopt, associate, ok));
  EXPECT_EQ(bound, 0);

  SessionExecution leased{"", "agent", "owner", "task", "w1", 7};
  auto refused = record_session_execution(state, lock, "s2", leased, std::nullopt, associate, ok);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "shared TOLV backend omitted valid PTY process identity");
  EXPECT_FALSE(state.session_executions.contains("s2"));

  SessionExecution replacement = plain;
  replacement.agent = "other";
  auto lost = record_session_execution(state, lock, "s1", replacement, 42, associate, failing);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "disk full");
  EXPECT_EQ(state.session_executions.at("s1").agent, "agent");
  EXPECT_FALSE(record_session_execution(state, lock, "s3", plain, 42, associate, failing));
  EXPECT_FALSE(state.session_executions.contains("s3"));
}

TEST(TolvExecutionRecord, AFailedBindingReachesTheClientWithItsOwnCode) {
  using tolv_records::ProtocolError;
  const ProtocolError failures[] = {ProtocolError::not_found("workspace not found"),
                                    ProtocolError::bad_request("execution process is not live"),
                                    ProtocolError::conflict("cannot associate execution group")};
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.message);
    FoundationState state;
    std::mutex lock;
    AssociateGroup refusing = [&](const SessionExecution&, std::uint32_t) -> std::expected<void, ProtocolError> {
      return std::unexpected(failure);
    };
    PersistState ok = [](const FoundationState&) -> halvo::Status { return {}; };
    SessionExecution leased{"", "agent", "owner", "task", "w1", 7};
    auto refused = record_session_execution(state, lock, "s1", leased, 42, refusing, ok);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, failure.code);
    EXPECT_EQ(refused.error().message, failure.message);
    EXPECT_TRUE(state.session_executions.empty());
  }
}

TEST(TolvExecutionRecord, NamesJournalsAndStagingFiles) {
  EXPECT_EQ(journal_file_stem("ab/c.d"), "ab_c_d");
  EXPECT_EQ(journal_file_stem("h\xc3\xa9llo-\xe2\x82\xac"), "h_llo-_");
  EXPECT_EQ(keep_state_staging_names({".state-1", "registry.json", ".statefoo", ".state-"}),
            (std::vector<std::string>{".state-1", ".state-"}));
}

}  // namespace execution_record_test
}  // namespace
}  // namespace jux::supervisor_records
