/*
 * Checks how a connection file becomes a pending import: the file is read under limits on kind and
 * size, its text is reviewed as a session or an invitation, and import_connection joins these
 * steps to the outcome of the file picker. Files are written to a temporary directory and the
 * gateway origin is just a string to compare with. Most cases pin the message shown to the user,
 * because each refusal has its own wording.
 */
#include "platform/settings_account/connection_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/accounts/managed_session.h"
#include "testing/temp_dir.h"

namespace halvo::settings_account {
namespace {
namespace connection_file_test {

const std::string kGateway = "https://gateway.example.com";

// Returns the path so that the call can sit inside the read. The stream closes on return, so all
// bytes are on disk before the reader opens the file.
std::string write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return path;
}

// Success gives an empty string, so comparing with a message also proves that the read failed.
std::string message_of(const Result<SecretBytes>& result) { return result ? "" : result.error().message; }

std::string exported_session(double expires_in, std::string origin = kGateway) {
  ManagedSession session;
  session.version = 1;
  session.origin = std::move(origin);
  session.cookie_name = "__Host-halvo_session";
  session.value = std::string(43, 'v');
  // Moves Unix time to the epoch that sessions use. A negative expires_in gives an expired export.
  session.expires_at = now_unix_seconds() + expires_in - kReferenceEpochOffset;
  session.account_id = "acct-1";
  return std::string(session.encode()->view());
}

TEST(ConnectionFile, OnlyOneRegularFileOfAtMost16KiBIsRead) {
  halvo::testing::TempDir temp;
  // 16 KiB is 16 * 1024 = 16,384 bytes, which is still accepted, and one byte more is refused. The
  // content is not JSON, so this step evidently leaves the text unchecked.
  auto exact = read_connection_file(write_file(temp / "exact.json", std::string(16'384, 'x')));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), 16'384u);
  EXPECT_EQ(message_of(read_connection_file(write_file(temp / "over.json", std::string(16'385, 'x')))),
            "The connection file exceeds 16 KiB.");
  EXPECT_EQ(message_of(read_connection_file(temp.path())), "Choose one regular JSON file.");
  // A FIFO without a writer: opening it must neither block nor read.
  std::string fifo = temp / "pipe";
  // Mode 0600 lets the test open the pipe, so the refusal comes from the kind of file and not from
  // its permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(message_of(read_connection_file(fifo)), "Choose one regular JSON file.");
  EXPECT_EQ(message_of(read_connection_file(temp / "missing.json")), "The selected connection file could not be opened.");
}

// Cuts whatever stands before the first brace, such as the blank lead of the valid case.
std::string exported_session_body(const std::string& bytes) { return bytes.substr(bytes.find('{')); }

TEST(ConnectionFile, ExportedSessionsAreCheckedBeforeTheyArePending) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // empty: accepted
  };
  // The byte \xff never occurs in UTF-8, so that case fails before its JSON matters. A bare token
  // gets a message of its own, since it is an easy mix-up with an exported session.
  const std::vector<Case> cases = {
      {"valid", "  \n" + exported_session(3600), ""},
      {"bare token", std::string(43, 't') + "\n", std::string(kBearerNotSession)},
      {"not UTF-8", "{\"origin\":\"\xff\"}", std::string(kSessionInvalid)},
      {"expired", exported_session(-60), "The account session is expired"},
      {"another gateway", exported_session(3600, "https://other.example.com"), "The saved session belongs to another gateway"},
      {"no origin", R"({"version":1})", "The saved account session is invalid."},
  };
  for (const auto& c : cases) {
    auto pending = review_exported_session(c.bytes, kGateway);
    if (c.message.empty()) {
      ASSERT_TRUE(pending) << c.name << ": " << pending.error().message;
      EXPECT_EQ(pending->origin, kGateway);
      // The pending document starts at the brace: the surrounding blanks are accepted in the file
      // but not kept.
      EXPECT_EQ(pending->document.view(), exported_session_body(c.bytes));
    } else {
      ASSERT_FALSE(pending) << c.name;
      // Searches for a part of the message, because some cases list only its beginning.
      EXPECT_NE(pending.error().message.find(c.message), std::string::npos) << c.name << ": " << pending.error().message;
    }
  }
}

TEST(ConnectionFile, TheImportTakesExactlyOnePickedFile) {
  halvo::testing::TempDir temp;
  std::string good = write_file(temp / "session.json", exported_session(3600));
  // Gives an empty string for anything but a refusal, so a silent or successful outcome cannot
  // match an expected status.
  auto status_of = [](const ImportOutcome& outcome) {
    auto* refused = std::get_if<ImportRefused>(&outcome);
    return refused ? refused->status : std::string();
  };
  // Cancelling the picker is the user's choice and shows nothing, while a picker that failed is
  // reported.
  EXPECT_TRUE(std::holds_alternative<ImportSilent>(import_connection(ImportKind::account_session, PromptCancelled{}, kGateway)));
  EXPECT_EQ(status_of(import_connection(ImportKind::account_session, PromptFailed{}, kGateway)), std::string(kPickOneFile));
  // The same path twice still counts as two files; duplicates are not merged.
  EXPECT_EQ(status_of(import_connection(ImportKind::account_session, std::vector<std::string>{good, good}, kGateway)),
            std::string(kPickOneFile));
  EXPECT_EQ(status_of(import_connection(ImportKind::account_session, std::vector<std::string>{temp.path()}, kGateway)),
            std::string(kNotRegularFile));
  auto pending = import_connection(ImportKind::account_session, std::vector<std::string>{good}, kGateway);
  ASSERT_TRUE(std::holds_alternative<ImportedSession>(pending)) << status_of(pending);
  // The same good file is refused as an invitation, so the kind chosen by the caller picks the
  // review and the content is not used to guess it.
  EXPECT_EQ(status_of(import_connection(ImportKind::chat_invitation, std::vector<std::string>{good}, kGateway)),
            "Choose a valid gateway invitation JSON file.");
  EXPECT_EQ(connection_active_notice("Team gateway"), "Team gateway is active. Service health has not been checked.");
}

TEST(ConnectionFile, InvitationsUseTheChatClientsMessages) {
  auto invalid = review_chat_invitation("{}");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Choose a valid gateway invitation JSON file.");
}

}  // namespace connection_file_test
}  // namespace
}  // namespace halvo::settings_account
