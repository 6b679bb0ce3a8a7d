/*
 * Checks the stored service records: virtual machines, projects, scheduled tasks, diagnostics,
 * dictation cleanup and saved links. Each test first fixes the written form with expect_golden,
 * which also reads that text back, and then tries altered texts against the exact refusal. The
 * tables differ in strictness and in key style, and the cases pin this down for each record.
 * Columns in the messages count from 1 within the given text, and a column of 0 means that nothing
 * had been consumed yet.
 */
#include <gtest/gtest.h>

#include "platform/records/diagnostics_records.h"
#include "platform/records/dictation_cleanup_record.h"
#include "platform/records/micro_vm_records.h"
#include "platform/records/project_records.h"
#include "platform/records/saved_link_records.h"
#include "platform/records/scheduled_task_records.h"
#include "platform/records/tests/record_test_support.h"

namespace halvo::records::test {
namespace {
namespace service_records_test {

using namespace micro_vm;

TEST(MicroVmRecords, RoundTripAndEdgeCases) {
  // The empty kernel and initramfs are written as "", but the first accepted text below leaves
  // both out.
  expect_golden(BoxRecord{"dev", "alpine", 2, "2G", "/run/c.sock", "", ""},
                R"({"name":"dev","box":"alpine","cpus":2,"memory":"2G","console":"/run/c.sock","kernel":"","initramfs":""})");
  Operation op{Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value(), OperationState::completed, "https://x/",
               Page{"https://x/", "X", "# X", true}, std::nullopt};
  expect_golden(op,
                R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","state":"completed","url":"https://x/",)"
                R"("result":{"url":"https://x/","title":"X","markdown":"# X","truncated":true},"error":null})");
  // Zero cpus decodes: the record checks only that the number fits a u8, so 256 fails at its last
  // digit, column 32. A sensible count has to be checked elsewhere.
  expect_errors<BoxRecord>({
      {R"({"name":"a","box":"b","cpus":0,"memory":"m","console":"c"})", "ok"},
      {R"({"name":"a","box":"b","cpus":1,"memory":"m"})", "missing field `console` at line 1 column 44"},
      {R"({"name":"a","box":"b","cpus":256,"memory":"m","console":"c"})",
       "invalid value: integer `256`, expected u8 at line 1 column 32"},
  });
  const std::string id = R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8")";
  // A state is also accepted as an object with the variant as its key and null as its value,
  // besides the plain string. A field missing from the nested result is reported at that object's
  // own closing brace, column 89. In the UUID message, "at 1" is the place within the id and
  // column 12 the place in the whole text.
  expect_errors<Operation>({
      {"{" + id + R"(,"state":"Completed"})",
       "unknown variant `Completed`, expected one of `reserved`, `dispatched`, `uncertain`, `completed`, `failed`, "
       "`cancelled` at line 1 column 64"},
      {"{" + id + R"(,"state":{"completed":null},"result":null})", "ok"},
      {"{" + id + R"(,"state":"failed","result":{"truncated":true}})", "missing field `markdown` at line 1 column 89"},
      {R"({"id":"nope","state":"failed"})",
       "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `n` at 1 at line 1 column 12"},
  });
  // A bare null reads as no operation, which is a success and not an error.
  EXPECT_FALSE(json::decode<std::optional<Operation>>("null").value().has_value());
  // The key is account_id here, while the project binding below writes accountId. The two are not
  // interchangeable.
  expect_golden(Owner{"https://gw", "acct"}, R"({"origin":"https://gw","account_id":"acct"})");
}

TEST(ProjectRecords, StrictTablesAndTheirMessages) {
  projects::Project project{"p1", "Name", "Goal", "/w", "c1", {"https://gw", "a1"}, false, 1, 2,
                            {projects::Bot{"b1", "Bot", "role", "do", {"t"}, {"src"}, "c2", true}},
                            {projects::ProjectTask{"t1", std::nullopt, "go", projects::TaskStatus::awaiting_approval,
                                                   std::nullopt, "boom", "a", 3, 4}}};
  expect_golden(std::vector<projects::Project>{project},
                R"([{"id":"p1","name":"Name","goal":"Goal","workspacePath":"/w","leadConversationId":"c1",)"
                R"("binding":{"origin":"https://gw","accountId":"a1"},"isPaused":false,"createdAt":1,"updatedAt":2,)"
                R"("bots":[{"id":"b1","name":"Bot","role":"role","instructions":"do","allowedToolIds":["t"],)"
                R"("relativePaths":["src"],"conversationId":"c2","enabled":true}],)"
                R"("tasks":[{"id":"t1","botId":null,"instruction":"go","status":"awaiting_approval","result":null,)"
                R"("error":"boom","attemptId":"a","createdAt":3,"updatedAt":4}]}])");
  // The planned task spells its key botID, while the stored task above writes botId; the table is
  // strict, so the near miss is refused at the end of the key, column 9. taskId may be left out.
  // The dependsOn numbers are unsigned, which rules out both -1 and 1.5. An object in place of the
  // list is refused at column 0, before any character is read.
  expect_errors<std::vector<projects::PlannedTask>>({
      {"[]", "ok"},
      {R"([{"botID":"b","instruction":"i","dependsOn":[]}])", "ok"},
      {R"([{"botId":"b"}])",
       "unknown field `botId`, expected one of `botID`, `instruction`, `dependsOn`, `taskId` at line 1 column 9"},
      {R"([{"botID":"b","instruction":"i","dependsOn":[-1]}])",
       "invalid value: integer `-1`, expected usize at line 1 column 47"},
      {R"([{"botID":"b","instruction":"i","dependsOn":[1.5]}])",
       "invalid type: floating point `1.5`, expected usize at line 1 column 48"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
  });
  // The stored status uses an underscore; the hyphenated spelling is not treated as the same
  // value.
  expect_errors<projects::ProjectTask>({
      {R"({"id":"t","instruction":"i","status":"awaiting-approval"})",
       "unknown variant `awaiting-approval`, expected one of `queued`, `running`, `awaiting_approval`, "
       "`interrupted`, `completed`, `failed`, `cancelled` at line 1 column 56"},
  });
  expect_errors<projects::Binding>({
      {R"({"origin":"o","account_id":"a"})",
       "unknown field `account_id`, expected `origin` or `accountId` at line 1 column 26"},
  });
  std::string text = json::encode(project).value();
  std::string without_created = text;
  // The text up to the comma is 14 characters long. The search finds the project's own createdAt,
  // whose value is 1, and not the task's, whose value is 3.
  without_created.replace(without_created.find(R"("createdAt":1,)"), 14, "");
  // Only the first 25 characters are compared, up to the field name, since the column depends on
  // the length of the whole project text.
  EXPECT_EQ(decode_error<projects::Project>(without_created).substr(0, 25), "missing field `createdAt`");
  std::string bot = R"({"id":"b1","name":"Bot","role":"role","instructions":"do","allowedToolIds":[],)"
                    R"("relativePaths":[],"conversationId":"c2","enabled":true,"extra":1})";
  // Cut at 23 characters, just before the list of expected fields, so a new bot field does not
  // disturb this case.
  EXPECT_EQ(decode_error<projects::Bot>(bot).substr(0, 23), "unknown field `extra`, ");
  EXPECT_EQ(json::decode<projects::RunPhase>(R"("synthesizing")").value(), projects::RunPhase::synthesizing);
}

TEST(ScheduledTaskRecords, StrictTablesAndTheirMessages) {
  scheduled::ScheduledTask task{"s1", 3, {"o", "a"}, "Backup", "make backup", scheduled::Cadence::daily, true,
                                "/home/u", {64769, 42}, std::nullopt, false};
  const std::string golden =
      R"({"id":"s1","revision":3,"binding":{"origin":"o","account_id":"a"},"name":"Backup","command":"make backup",)"
      R"("cadence":"Daily","enabled":true,"workspace":"/home/u","workspace_identity":{"device":64769,"inode":42},)"
      R"("last_run":null,"review_required":false})";
  expect_golden(task, golden);
  std::string without_last_run = golden;
  // Leaving out last_run gives the same task as writing null. The 16 characters include the
  // trailing comma, so the text stays valid.
  without_last_run.replace(without_last_run.find(R"("last_run":null,)"), 16, "");
  EXPECT_EQ(json::decode<scheduled::ScheduledTask>(without_last_run).value(), task);
  std::string daily = golden;
  // The cadence is stored capitalised and matched by case, unlike the lower-case project statuses.
  daily.replace(daily.find("Daily"), 5, "daily");
  EXPECT_EQ(decode_error<scheduled::ScheduledTask>(daily),
            "unknown variant `daily`, expected one of `Hourly`, `Daily`, `Weekly` at line 1 column 123");
  std::string camel = golden;
  // The reverse of the project binding: here account_id is the known key and accountId is refused.
  camel.replace(camel.find("account_id"), 10, "accountId");
  EXPECT_EQ(decode_error<scheduled::ScheduledTask>(camel),
            "unknown field `accountId`, expected `origin` or `account_id` at line 1 column 59");
  std::string no_revision = golden;
  no_revision.replace(no_revision.find(R"("revision":3,)"), 13, "");
  EXPECT_EQ(decode_error<scheduled::ScheduledTask>(no_revision).substr(0, 24), "missing field `revision`");

  // Has no exit_code and still decodes, so a receipt can stand for a command that gave none.
  const std::string receipt =
      R"({"id":"r","task_id":"s1","task_revision":3,"binding":{"origin":"o","account_id":"a"},"command":"c",)"
      R"("workspace":"/w","kind":"manual","started_at":5,"status":"NotLaunched","output":""})";
  EXPECT_EQ(decode_error<scheduled::Receipt>(receipt), "ok");
  std::string with_exit = receipt;
  // Inserting at size minus one puts the member just before the closing brace.
  with_exit.insert(with_exit.size() - 1, R"(,"exit_code":-1)");
  EXPECT_EQ(json::decode<scheduled::Receipt>(with_exit)->exit_code, -1);
  // One above the largest i32, 2147483647. The comparison below stops at 56 characters, before the
  // position.
  with_exit.replace(with_exit.find("-1"), 2, "2147483648");
  EXPECT_EQ(decode_error<scheduled::Receipt>(with_exit).substr(0, 56),
            "invalid value: integer `2147483648`, expected i32 at lin");
  EXPECT_EQ(decode_error<scheduled::WorkspaceIdentity>(R"({"device":1,"inode":-2})"),
            "invalid value: integer `-2`, expected u64 at line 1 column 22");
}

TEST(DiagnosticsRecords, LenientSnapshotWithRequiredPermissions) {
  // The fractions .25, 1.5 and 12.5 are exact in binary, so they come back unchanged and the
  // second encoding can match the golden text byte for byte.
  diagnostics::DiagnoseSnapshot snapshot{
      1700000000.25, "Debian 12", "1.0", "abc", diagnostics::Signals{1.5, 100, 12.5f, 8, 1, 2, 0}, std::nullopt,
      std::nullopt, diagnostics::PermissionState::granted, diagnostics::PermissionState::not_determined,
      diagnostics::PermissionState::unknown, std::nullopt,
      {{diagnostics::ErrorSource::volume, diagnostics::ErrorKind::timeout}},
      {{diagnostics::SiteKind::legacy_notes, "~/Notes", std::nullopt, 4096, 3, false, false}}};
  expect_golden(snapshot,
                R"({"captured_at":1700000000.25,"os":"Debian 12","app_version":"1.0","source_revision":"abc",)"
                R"("signals":{"captured_at":1.5,"boot_time":100,"cpu_percent":12.5,"logical_cores":8,)"
                R"("memory_used":1,"memory_total":2,"swap_used":0},"disk_available":null,"disk_total":null,)"
                R"("accessibility":"Granted","microphone":"NotDetermined","speech":"Unknown","search":null,)"
                R"("errors":[{"source":"Volume","kind":"Timeout"}],"sites":[{"kind":"LegacyNotes",)"
                R"("display_path":"~/Notes","exists":null,"bytes":4096,"entries":3,"partial":false,"unavailable":false}]})");
  // The unknown "newer" is skipped, null signals count as absent, and the disk figures may be left
  // out. The permissions have no such fallback: without speech the snapshot is refused.
  expect_errors<diagnostics::DiagnoseSnapshot>({
      {R"({"captured_at":1,"os":"","app_version":"","source_revision":"","signals":null,"search":null,)"
       R"("accessibility":"Denied","microphone":"Denied","speech":"Denied","errors":[],"sites":[],"newer":{"x":[1]}})",
       "ok"},
      {R"({"captured_at":1,"os":"","app_version":"","source_revision":"","accessibility":"Denied",)"
       R"("microphone":"Denied","errors":[],"sites":[]})",
       "missing field `speech` at line 1 column 133"},
  });
  expect_errors<diagnostics::CurrentError>({
      {R"({"source":"volume","kind":"Timeout"})",
       "unknown variant `volume`, expected one of `Search`, `Applications`, `Files`, `Content`, `SystemSampler`, "
       "`Volume` at line 1 column 18"},
  });
  // Null for exists is accepted, and bytes is missing too, but the refusal names entries: an
  // unknown size is allowed, an unknown count is not.
  expect_errors<diagnostics::SiteObservation>({
      {R"({"kind":"Caches","display_path":"p","exists":null,"partial":true,"unavailable":false})",
       "missing field `entries` at line 1 column 85"},
  });
  // cpu_percent is left out as well, yet the message is about swap_used.
  expect_errors<diagnostics::Signals>({
      {R"({"captured_at":1,"boot_time":1,"logical_cores":1,"memory_used":1,"memory_total":1})",
       "missing field `swap_used` at line 1 column 82"},
  });
}

TEST(DictationCleanupRecord, DigestsAreArraysOf32Numbers) {
  DictationCleanup cleanup{Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value(), {}, {}, {}};
  // A nonzero first byte shows that element 0 is written first and that bytes go out as plain
  // numbers from 0 to 255.
  cleanup.journal_sha256[0] = 255;
  // 31 zeros, one short of a digest, so each case supplies the first element itself or leaves it
  // out to get the wrong length.
  std::string zeros = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
  expect_golden(cleanup, R"({"token":"67e55044-10b1-426f-9247-bb680e5fe0c8","journal_sha256":[255,)" + zeros +
                             R"(],"baseline_sha256":[0,)" + zeros + R"(],"previous_baselines":[]})");
  // Ends in a comma so that each case can add journal_sha256 and the brace. The baseline comes
  // first here, which shows that keys may arrive in another order than they are written;
  // previous_baselines is left out.
  std::string base = R"({"token":"67e55044-10b1-426f-9247-bb680e5fe0c8","baseline_sha256":[0,)" + zeros + "],";
  // A digest as 64 characters of text is refused, although that is the usual hex form of 32 bytes.
  // With 31 numbers the error is at the closing bracket, column 212, and 256 fails as soon as it
  // is read, at column 153.
  expect_errors<DictationCleanup>({
      {base + R"("journal_sha256":[0,)" + zeros + "]}", "ok"},
      {base + R"("journal_sha256":")" + std::string(64, 'a') + "\"}",
       "invalid type: string \"" + std::string(64, 'a') + "\", expected an array of length 32 at line 1 column 215"},
      {base + R"("journal_sha256":[)" + zeros + "]}",
       "invalid length 31, expected an array of length 32 at line 1 column 212"},
      {base + R"("journal_sha256":[256,)" + zeros + "]}", "invalid value: integer `256`, expected u8 at line 1 column 153"},
  });
}

TEST(SavedLinkRecords, StrictListsOfLinksAndRecipes) {
  expect_golden(std::vector<Bookmark>{{"Home", "https://example.com/"}},
                R"([{"title":"Home","url":"https://example.com/"}])");
  expect_golden(std::vector<Recipe>{{"r1", "Weather", "https://api/x", true}},
                R"([{"id":"r1","title":"Weather","endpoint":"https://api/x","post":true}])");
  // White space after the list is fine, but any other character is not: the x at column 4 is
  // refused. The url is kept as plain text, so "not a url" decodes and whoever opens a link has to
  // check it.
  expect_errors<std::vector<Bookmark>>({
      {"[] \n", "ok"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[] x", "trailing characters at line 1 column 4"},
      {R"([{"title":"t","url":"u","icon":"i"}])", "unknown field `icon`, expected `title` or `url` at line 1 column 30"},
      {R"([{"title":"t"}])", "missing field `url` at line 1 column 14"},
      {R"([{"title":"t","url":"not a url"}])", "ok"},
  });
  // The word in quotes is a string, not a boolean, and is not converted.
  expect_errors<Recipe>({
      {R"({"id":"i","title":"t","endpoint":"e","post":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 50"},
  });
}

}  // namespace service_records_test
}  // namespace
}  // namespace halvo::records::test
