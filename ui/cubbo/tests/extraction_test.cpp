/*
 * Calls the extraction directly against a scripted gateway and compares three records of the same
 * run: the messages it sends, the receipt file it leaves and the requests the server saw. The run
 * is synchronous here, so a test can check all of them as soon as it returns. The cases cover
 * normal completion, refused replies, stopping, the deadline, a competing process and one that is
 * killed. The rest checks the limits on restoring receipts and the helpers for display lines, file
 * names and saving Markdown.
 */
#include "ui/cubbo/extraction.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "platform/cubbo/private_files.h"
#include "platform/settings_account_cubbo/tests/cubbo_gateway_fixture.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"

namespace halvo::cubbo {
namespace {
namespace extraction_test {

using testing::ChatServer;
using testing::operation_reply;
using testing::ScriptedResponse;
using testing::ServerRequest;
using namespace std::chrono_literals;

// Replies within a run have to name the same operation. The "another operation" case below shows
// that a different identifier is refused.
constexpr const char* kOperationId = "00000000-0000-4000-8000-0000000000aa";

// The arguments are pasted into the JSON as they are, so they must already be escaped: "\\n" in
// the source is the two characters \n in the reply and becomes a line break when decoded. The
// result has no address, which leaves it to the extraction to fill one in.
std::string completed_reply(std::string_view markdown = "# Hello\\nworld", std::string_view title = "Hello") {
  return operation_reply(kOperationId, "completed",
                         fmt::format(R"(,"result":{{"title":"{}","markdown":"{}","truncated":false}})", title, markdown));
}

// Sorted because directory iteration has no fixed order. A directory that does not exist gives an
// empty list, and names starting with a dot are included.
std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(directory)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct ExtractionTest : ::testing::Test {
  testing::CubboGatewayFixture fixture;
  // Shared by every run of a test. A cancelled signal stays cancelled, so a test that stops one
  // run has to make a new one before the next.
  std::shared_ptr<CancelSignal> stop = CancelSignal::make();
  std::vector<ExtractionMessage> messages;

  void SetUp() override { fixture.sign_in(); }

  // Built from the origin and the account, and must name the account the fixture signs in, or the
  // tests would look in the wrong place.
  std::string directory() const {
    return fixture.gateway()->receipts_root + "/" + receipt_directory_name(fixture.origin(), "acct-1");
  }
  // The replies to POST and to each GET in turn (the last one repeats).
  void script(std::string post, std::vector<ScriptedResponse> gets) {
    // Held through a shared pointer so that copies of the handler count together, and atomic so
    // that requests on different threads each get their own position.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    fixture.script([post, gets, next](const ServerRequest& request) {
      if (request.method == "POST") return ChatServer::json(200, post);
      // Stays on the last reply once the list is used up: with two replies the positions are 0, 1,
      // 1, 1. For an empty list size() - 1 wraps round, so an empty list suits only runs that make
      // no GET.
      std::size_t at = std::min(next->fetch_add(1), gets.size() - 1);
      return gets[at];
    });
  }
  // Returns the error carried by the final message, or none on success. It also checks in every
  // test that a run reports at least one message and ends with the finished one.
  std::optional<CubboError> run(std::string address, std::optional<Receipt> pending = std::nullopt,
                                std::chrono::milliseconds deadline = kExtractionDeadline) {
    messages.clear();
    ExtractionRequest request;
    request.address = std::move(address);
    request.pending = std::move(pending);
    request.gateway = fixture.gateway();
    request.stop = stop;
    request.send = [this](ExtractionMessage message) { messages.push_back(std::move(message)); };
    request.deadline = deadline;
    run_extraction(std::move(request));
    EXPECT_FALSE(messages.empty());
    EXPECT_TRUE(std::holds_alternative<ExtractionFinished>(messages.back()));
    return std::get<ExtractionFinished>(messages.back()).error;
  }
  std::vector<Receipt> progress() const {
    std::vector<Receipt> out;
    for (const auto& message : messages)
      if (auto* p = std::get_if<ExtractionProgress>(&message)) out.push_back(p->receipt);
    return out;
  }
  // Reads back the file named by the last progress message, so the run must have sent at least
  // one. Going through decode_receipt also checks that what was written can be read again.
  Receipt stored() const {
    auto receipts = progress();
    std::ifstream in(directory() + "/" + receipts.back().file_name());
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return *decode_receipt(text);
  }
};

TEST_F(ExtractionTest, ReservedDispatchedCompletedWritesEveryStepPrivately) {
  script(operation_reply(kOperationId, "reserved"),
         {ChatServer::json(200, operation_reply(kOperationId, "dispatched")), ChatServer::json(200, completed_reply())});
  EXPECT_EQ(run("  example.com/page "), std::nullopt);
  auto receipts = progress();
  // One receipt before the submission and one for each state after it: reserved, dispatched and
  // completed.
  ASSERT_EQ(receipts.size(), 4u);
  EXPECT_FALSE(receipts[0].operation);
  EXPECT_EQ(receipts[0].url, "https://example.com/page");
  EXPECT_EQ(receipts[1].operation->state, OperationState::reserved);
  EXPECT_EQ(receipts[2].operation->state, OperationState::dispatched);
  EXPECT_EQ(receipts[3].operation->state, OperationState::completed);
  EXPECT_EQ(receipts[3].operation->result->url, "https://example.com/");  // the operation's, filled in
  EXPECT_EQ(std::get<ExtractionProgress>(messages[3]).lines, (std::vector<std::string>{"# Hello", "world"}));
  // The file holds what the last message reported, so a restart would find the same state that was
  // shown.
  EXPECT_EQ(stored(), receipts[3]);
  EXPECT_FALSE(stored().waiting_stopped);

  // All four steps went into one file, named after the request, and no temporary file is left
  // behind. The lock file stays after the run.
  EXPECT_EQ(names_in(directory()), (std::vector<std::string>{".operation.lock", receipts[0].file_name()}));
  struct stat status {};
  ASSERT_EQ(::stat((directory() + "/" + receipts[0].file_name()).c_str(), &status), 0);
  // Readable and writable by the owner alone, with a single link, so no second name for the file
  // remains.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_nlink, 1u);

  auto requests = fixture.operation_requests();
  // One POST and two polls: the completed reply ends the polling.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, R"({"url":"https://example.com/page","mainOnly":true,"javascript":false})");
  // The key is the receipt's own request id, so a resumed run can repeat the submission under the
  // same key.
  EXPECT_EQ(requests[0].header("idempotency-key"), receipts[0].request_id.to_string());
  EXPECT_EQ(requests[1].path, std::string(settings_account_cubbo::kOperationsPath) + "/" + kOperationId);

  // A resolved receipt cannot be resumed; restore finds it.
  EXPECT_EQ(run("", receipts[3]), CubboError::sign_in_again());
  auto latest = load_latest_receipt(*fixture.gateway(), *stop);
  ASSERT_TRUE(latest);
  // The first dereference unwraps the result and the second the optional receipt in it.
  EXPECT_EQ(**latest, receipts[3]);
}

TEST_F(ExtractionTest, OutcomesAndWhatTheReceiptKeeps) {
  struct Case {
    const char* what;
    std::vector<ScriptedResponse> gets;
    CubboError error;
    // False when the gateway itself reported a final state. True when its reply was refused, in
    // which case the file keeps the last state that was accepted, here reserved.
    bool waiting_stopped;
    OperationState kept;
  };
  // One byte over the limit, the smallest title that has to be refused.
  std::string big_title(kMaxPageTitleBytes + 1, 't');
  Case cases[] = {
      {"worker failure", {ChatServer::json(200, operation_reply(kOperationId, "failed", R"(,"error":"javascript_unavailable")"))},
       CubboError::worker_failed("javascript_unavailable"), false, OperationState::failed},
      {"server cancel", {ChatServer::json(200, operation_reply(kOperationId, "cancelled"))},
       CubboError::worker_failed("cancelled"), false, OperationState::cancelled},
      {"oversize title", {ChatServer::json(200, completed_reply("x", big_title))}, CubboError::invalid_operation(), true,
       OperationState::reserved},
      {"private result address",
       {ChatServer::json(200, operation_reply(kOperationId, "completed",
                                              R"(,"result":{"url":"https://10.0.0.1/","markdown":"x"})"))},
       CubboError::invalid_operation(), true, OperationState::reserved},
      {"another operation", {ChatServer::json(200, operation_reply("00000000-0000-4000-8000-0000000000bb", "dispatched"))},
       CubboError::invalid_operation(), true, OperationState::reserved},
      {"redirect", {ChatServer::redirect(302, "https://example.com/")}, CubboError::invalid_operation(), true,
       OperationState::reserved},
  };
  // The later cases leave unresolved receipts behind and the next run still starts. Refusing a new
  // extraction for that reason is the panel's rule, not this function's.
  for (auto& c : cases) {
    script(operation_reply(kOperationId, "reserved"), c.gets);
    EXPECT_EQ(run("https://example.com/"), c.error) << c.what;
    Receipt last = stored();
    EXPECT_EQ(last.waiting_stopped, c.waiting_stopped) << c.what;
    EXPECT_EQ(last.operation->state, c.kept) << c.what;
    // A rejection is kept for a refused submission. Here the POST was accepted each time, so the
    // field stays empty even when the operation failed.
    EXPECT_FALSE(last.rejection) << c.what;
  }
}

TEST_F(ExtractionTest, AGatewayRefusalOfASubmissionIsStoredAsTheRejection) {
  fixture.script([](const ServerRequest&) { return ChatServer::json(400, R"({"code":"invalid_request"})"); });
  EXPECT_EQ(run("https://example.com/"), CubboError::invalid_address());
  Receipt last = stored();
  EXPECT_EQ(last.rejection, CubboError::invalid_address().message());
  EXPECT_FALSE(last.waiting_stopped);
  // The gateway refused the submission, so there is nothing to resume and the receipt counts as
  // settled.
  EXPECT_FALSE(last.is_unresolved());

  // The address rule refuses before anything is written.
  std::filesystem::remove_all(fixture.gateway()->receipts_root);
  EXPECT_EQ(run("http://localhost/"), CubboError::invalid_address());
  // Only the finished message, with no receipt reported before it. The root removed above is not
  // created again either.
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(fixture.gateway()->receipts_root));
}

TEST_F(ExtractionTest, StoppingMidRequestEndsAtOnceAndTheDeadlineLeavesItResumable) {
  ScriptedResponse stall = ChatServer::json(200, "");
  stall.chunked = false;
  stall.announced_length = 50;
  stall.ending = ScriptedResponse::Ending::stall;
  // Every request hangs, the POST included, so the run is stopped while waiting for the answer to
  // its submission.
  fixture.script([stall](const ServerRequest&) { return stall; });
  // Cancels once the server is holding a reply, which puts the stop in the middle of a request and
  // not before it.
  std::thread stopper([&] {
    testing::wait_for([&] { return fixture.server().stalled() > 0; });
    stop->cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("https://example.com/"), CubboError::stopped());
  // A wide bound for slow machines. It shows that the cancel interrupts the wait for the body.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  stopper.join();
  Receipt stopped = stored();
  EXPECT_TRUE(stopped.waiting_stopped);
  // The submission was never answered, so the receipt knows its request id but no operation.
  EXPECT_FALSE(stopped.operation);

  // Resumed with a short deadline against an operation that stays reserved.
  stop = CancelSignal::make();
  // Without a known operation the resumed run has to submit again before it can poll. "uncertain"
  // is not a final state, so polling goes on until the 1500 ms are over.
  script(operation_reply(kOperationId, "reserved"), {ChatServer::json(200, operation_reply(kOperationId, "uncertain"))});
  EXPECT_EQ(run("", stopped, 1500ms), CubboError::deadline_reached());
  Receipt waited = stored();
  EXPECT_EQ(waited.request_id, stopped.request_id);
  EXPECT_TRUE(waited.waiting_stopped);
  EXPECT_EQ(waited.operation->state, OperationState::uncertain);
  auto posts = fixture.operation_requests();
  // The last request was a poll, so the deadline fell after the operation was known.
  EXPECT_EQ(posts.back().method, "GET");
}

// Another process holds the account's lock while its POST is in flight, then dies by kill -9;
// the receipt it left is resumed with the same idempotency key and completes.
TEST_F(ExtractionTest, ASecondProcessIsRefusedAndAKilledRunIsResumedWithItsKey) {
  ScriptedResponse stall = ChatServer::json(200, "");
  stall.chunked = false;
  stall.announced_length = 50;
  stall.ending = ScriptedResponse::Ending::stall;
  fixture.script([stall](const ServerRequest&) { return stall; });

  ChildSpec launch;
  launch.program = testing::test_artifact("cubbo_extraction_child");
  launch.search_path = false;
  launch.args = {fixture.origin(), fixture.temp() / "secrets", fixture.gateway()->receipts_root,
                 "https://example.com/article"};
  launch.stdout_spec = StdioNull{};
  auto child = spawn_child(launch);
  ASSERT_TRUE(child) << child.error().message;
  // By now the child has written its receipt, taken the lock and sent its POST, so the run below
  // meets the lock in use.
  ASSERT_TRUE(testing::wait_for([&] { return fixture.server().stalled() > 0; }, 20s));
  auto before = names_in(directory());

  EXPECT_EQ(run("https://example.com/other"), CubboError::pending_limit());
  EXPECT_EQ(CubboError::pending_limit().message(),
            "Earlier pages are still running. Resume their receipts or try again later.");
  // The refused run reported no receipt, and the next check shows that it left no file either.
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(names_in(directory()), before);

  ASSERT_EQ(::kill(child->pid, SIGKILL), 0);
  int status = 0;
  // Waits until the child is really gone. The system drops its lock when it exits, and the resumed
  // run needs that lock.
  ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
  auto first_post = fixture.operation_requests();
  // The single request is the child's: the refused run sent nothing.
  ASSERT_EQ(first_post.size(), 1u);

  auto left = load_latest_receipt(*fixture.gateway(), *stop);
  ASSERT_TRUE(left && *left);
  EXPECT_TRUE((*left)->is_unresolved());
  // The child died before an answer came, so its receipt has the key but no operation, and
  // resuming must submit again.
  EXPECT_FALSE((*left)->operation);
  EXPECT_EQ(first_post[0].header("idempotency-key"), (*left)->request_id.to_string());

  // The POST itself returns the completed operation, so no poll follows and the empty list of
  // replies is not used.
  script(operation_reply(kOperationId, "completed", R"(,"result":{"markdown":"done"})"), {});
  EXPECT_EQ(run("", **left), std::nullopt);
  auto requests = fixture.operation_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  // The same key on both submissions is what lets a gateway recognise the second as a repeat of
  // the first.
  EXPECT_EQ(requests[1].header("idempotency-key"), first_post[0].header("idempotency-key"));
  EXPECT_EQ(stored().operation->state, OperationState::completed);
}

TEST_F(ExtractionTest, RestoreBoundsAndNames) {
  auto directory_fd = open_private_directory(directory(), true, true);
  ASSERT_TRUE(directory_fd);
  // Writes a receipt under any chosen name, with the owner-only mode the extraction uses. It
  // returns nothing because ASSERT checks need a void function, and a failed one leaves only this
  // lambda, not the test.
  auto put = [&](const Receipt& receipt, const std::string& name) {
    std::string path = directory() + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string text = *encode_receipt(receipt);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  // An empty directory is a success without a receipt, not an error.
  EXPECT_EQ(*load_latest_receipt(*fixture.gateway(), *stop), std::nullopt);
  Receipt base;
  base.owner = {fixture.origin(), "acct-1"};
  base.url = "https://example.com/";
  // Exactly 1,000 receipts are still accepted. One more makes the whole restore fail instead of
  // dropping the surplus.
  for (int i = 0; i < 1'000; ++i) {
    base.request_id = *Uuid::random_v4();
    put(base, base.file_name());
  }
  EXPECT_TRUE(load_latest_receipt(*fixture.gateway(), *stop));
  base.request_id = *Uuid::random_v4();
  put(base, base.file_name());
  auto refused = load_latest_receipt(*fixture.gateway(), *stop);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), receipt_storage_error());

  // Clears the directory, as it would otherwise still be refused for holding too many receipts.
  std::filesystem::remove_all(directory());
  ASSERT_TRUE(open_private_directory(directory(), true, true));
  base.request_id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  // The same id spelled in upper case. The file is otherwise valid, and its name makes the load
  // fail instead of being skipped.
  put(base, "67E55044-10B1-426F-9247-BB680E5FE0C8.json");
  EXPECT_FALSE(load_latest_receipt(*fixture.gateway(), *stop));
}

TEST(ExtractionHelpersTest, DisplayLinesAndSuggestedNames) {
  Receipt receipt;
  receipt.operation = Operation{Uuid(), OperationState::completed, "", Page{}, std::nullopt};
  // 400 characters of two bytes each. Lines are cut after 180 characters, not bytes, giving 180,
  // 180 and 40 characters, or 360, 360 and 80 bytes. With the empty line and "last" that makes
  // five, and the \r is dropped.
  std::string long_line;
  for (int i = 0; i < 400; ++i) long_line += "é";
  receipt.operation->result->markdown = long_line + "\r\n\nlast";
  auto lines = result_lines(receipt);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].size(), 360u);  // 180 two-byte characters
  EXPECT_EQ(lines[2].size(), 80u);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "last");
  // More line breaks than can be shown, so the result is cut at the limit.
  receipt.operation->result->markdown = std::string(kMaxDisplayLines + 5, '\n');
  EXPECT_EQ(result_lines(receipt).size(), kMaxDisplayLines);
  receipt.operation->state = OperationState::failed;
  // The Markdown is still in the receipt, but lines are given only for a completed operation.
  EXPECT_TRUE(result_lines(receipt).empty());

  struct Case {
    Page page;
    std::string name;
  };
  // A title is put in lower case and each run of other characters becomes one hyphen, with none
  // left at the end. An empty title falls back to the host with its dots replaced, but a title
  // with no usable characters gives "page" even when there is a host. Letters outside ASCII are
  // kept, and 70 letters are cut to 60 before the extension.
  const Case cases[] = {
      {{"https://x.example/", "Hello, World!", "", false}, "hello-world.md"},
      {{"https://docs.example.org/a", "", "", false}, "docs-example-org.md"},
      {{"https://x.example/", "!!!", "", false}, "page.md"},
      {{"", "", "", false}, "page.md"},
      {{"", "Ünïcode Straße 2", "", false}, "ünïcode-straße-2.md"},
      {{"", std::string(70, 'a'), "", false}, std::string(60, 'a') + ".md"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggested_markdown_name(c.page), c.name) << c.page.title;
}

TEST(ExtractionHelpersTest, MarkdownSaveNeverReplacesAFile) {
  testing::TempDir temp;
  auto saved = save_markdown(temp / "page.md", "# Title\n");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->bytes, 8u);
  // A SHA-256 digest is 32 bytes, written as two hex digits each.
  EXPECT_EQ(saved->sha256_hex.size(), 64u);
  auto again = save_markdown(temp / "page.md", "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kMarkdownSaveError);
  std::ifstream in(temp / "page.md");
  // The second save failed and the first text is still there in full.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "# Title\n");
  // Refused in turn: another extension, a name that is only the extension, and a directory that
  // does not exist.
  EXPECT_FALSE(save_markdown(temp / "page.txt", "x"));
  EXPECT_FALSE(save_markdown(temp / ".md", "x"));
  EXPECT_FALSE(save_markdown(temp / "missing/page.md", "x"));
  std::filesystem::create_directory(temp / "real");
  std::filesystem::create_directory_symlink(temp / "real", temp / "linked");
  // The target directory exists, but the path reaches it through a symbolic link, which is
  // refused. The check below shows that nothing was written through the link.
  EXPECT_FALSE(save_markdown(temp / "linked/page.md", "x"));
  EXPECT_TRUE(names_in(temp / "real").empty());
}

}  // namespace extraction_test
}  // namespace
}  // namespace halvo::cubbo
