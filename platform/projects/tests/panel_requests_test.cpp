/*
 * Drives the chat panel's project operations in two ways: directly through the handler with a
 * hand-built context, and as messages to a running owner loop. The direct tests change the
 * connection word, the worker flag or the standing error between calls and check which operations
 * are still accepted. The loop test installs hooks by command, sends requests that carry a
 * promise, and waits on the matching future. In both ways a change is confirmed in the store or
 * its published snapshot and not just in the reply.
 */
#include "platform/projects/panel_requests.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/projects/authority.h"
#include "testing/temp_dir.h"

namespace halvo::projects::panel {
namespace {
namespace panel_requests_test {

// A context wired to a temporary store. It keeps pointers to the members and a lambda that
// captures this object, so a Panel must not be copied or moved once built.
struct Panel {
  testing::TempDir temp;
  std::string workspace = temp.path() + "/work";
  ProjectStore store;
  std::map<std::string, coordinator::ActiveAttempt> active;
  std::optional<std::string> standing_error;
  // The word is twice the generation, plus one when active: 3 is generation 1 active, 4 is
  // generation 2 not yet active, 5 is generation 2 active.
  std::atomic<std::uint64_t> word{3};  // generation 1, active
  bool worker_verified = true;
  Context context;

  Panel() {
    std::filesystem::create_directories(workspace + "/docs");
    store = *open_store(temp.path() + "/YolmProjects");
    // Handed over as pointers, so a test can assign the word or the standing error and the next
    // request sees it.
    context.owner = attempts::Attempts{&store, &active, &standing_error, &word};
    context.check_account = [](const Binding&) -> Status { return {}; };
    context.signed_in = [] { return Result<Binding>(Binding{"https://gateway.example", "account-1"}); };
    context.verify_worker = [this]() -> Status {
      if (worker_verified) return {};
      return fail(std::string("project_worker_untrusted"));
    };
  }
  // The outer result tells whether the request was accepted; the inner optional carries a new
  // identity, such as the created project's, which is why callers dereference twice.
  Result<std::optional<std::string>> run(Operation operation, std::uint64_t generation = 1) {
    return handle(context, generation, operation);
  }
  // Throws when the store has no project. The reference must not be kept across a change.
  const Project& project() const { return store.snapshot.projects.at(0); }
};

TEST(PanelRequests, ProjectsAreCreatedPausedAndResumedOnlyWithAVerifiedWorker) {
  Panel p;
  auto created = p.run(CreateProject{"Docs", "write docs/out.md", p.workspace});
  ASSERT_TRUE(created) << created.error().message;
  Project project = p.project();  // a copy: every change replaces the snapshot
  EXPECT_EQ(project.id, **created);
  EXPECT_TRUE(project.is_paused);
  EXPECT_EQ(p.store.snapshot.selected_project_id, project.id);
  ASSERT_EQ(project.tasks.size(), 1u);
  EXPECT_EQ(project.tasks[0].instruction, "write docs/out.md");
  EXPECT_FALSE(project.tasks[0].bot_id);
  EXPECT_EQ(project.tasks[0].status, TaskStatus::queued);
  // Four distinct fresh identities.
  std::set<std::string> ids{project.id, project.tasks[0].id, project.tasks[0].attempt_id, project.lead_conversation_id};
  EXPECT_EQ(ids.size(), 4u);

  auto worker = p.run(AddWorker{project.id, "Writer", "writes", "be brief", {"write_file"}, {"docs"}});
  ASSERT_TRUE(worker) << worker.error().message;
  ASSERT_EQ(p.project().bots.size(), 1u);
  EXPECT_TRUE(p.project().bots[0].enabled);
  EXPECT_EQ(p.run(AddWorker{project.id, "Bad", "r", "i", {}, {".ssh"}}).error().message, "project_path_forbidden");

  std::string project_id = project.id;
  // Both ways to unpause must ask for the check again and, when refused, leave the project paused.
  p.worker_verified = false;
  EXPECT_EQ(p.run(SetPaused{project_id, false}).error().message, "project_worker_untrusted");
  EXPECT_EQ(p.run(Resume{project_id}).error().message, "project_worker_untrusted");
  EXPECT_TRUE(p.project().is_paused);
  p.worker_verified = true;
  ASSERT_TRUE(p.run(Resume{project_id}));
  EXPECT_FALSE(p.project().is_paused);

  // The accepted request's optional identity is passed on as the worker for the task.
  auto queued = p.run(QueueTask{project_id, *worker, "draft"});
  ASSERT_TRUE(queued) << queued.error().message;
  EXPECT_EQ(p.project().tasks.size(), 2u);
  ASSERT_TRUE(p.run(Select{std::nullopt}));
  EXPECT_FALSE(p.store.snapshot.selected_project_id);
}

TEST(PanelRequests, RetiredConnectionsAndTheStandingError) {
  Panel p;
  std::string project_id = **p.run(CreateProject{"Docs", "goal", p.workspace});
  ASSERT_TRUE(p.run(Resume{project_id}));
  // Copies, because the later requests replace the snapshot these would refer to.
  std::string task_id = p.project().tasks[0].id, attempt_id = p.project().tasks[0].attempt_id;

  p.word = 5;  // generation 2 is current: the panel of generation 1 is retired
  // The rows share one panel. The refused ones must change nothing, and the pause comes last
  // because it alters the project, which was resumed above.
  struct Case {
    Operation operation;
    bool accepted;
  } cases[] = {
      {CreateProject{"Other", "g", p.workspace}, false},
      {Resume{project_id}, false},
      {QueueTask{project_id, std::nullopt, "x"}, false},
      {Select{project_id}, false},          // another generation
      {SetPaused{project_id, true}, true},  // a pause is taken from any connection
  };
  for (auto& c : cases) {
    auto result = p.run(c.operation);
    EXPECT_EQ(result.has_value(), c.accepted) << c.operation.index();
    if (!c.accepted) {
      EXPECT_EQ(result.error().message, kRetiredCommand);
    }
  }
  EXPECT_TRUE(p.project().is_paused);
  // The task entry point refuses a retired generation as well, but with its own text.
  EXPECT_EQ(handle_task_request(p.context, 1, {project_id, std::nullopt, "x"}).error().message, kRetiredTask);
  p.word = 4;  // generation 2 announced, not yet active: selection only
  EXPECT_TRUE(p.run(Select{project_id}, 2));
  EXPECT_EQ(p.run(Resume{project_id}, 2).error().message, kRetiredCommand);

  // A cancellation from the retired panel is still carried out.
  ASSERT_TRUE(p.run(Cancel{project_id, task_id, attempt_id}));
  EXPECT_EQ(p.project().tasks[0].status, TaskStatus::cancelled);

  // Makes generation 2 active, so that the refusals below come from the standing error and not
  // from retirement.
  p.word = 5;
  p.standing_error = "The project store could not save a receipt.";
  EXPECT_EQ(p.run(CreateProject{"Other", "g", p.workspace}, 2).error().message, *p.standing_error);
  // Unlike retirement, a standing error turns away even a pause, while selection still works.
  EXPECT_EQ(p.run(SetPaused{project_id, true}, 2).error().message, *p.standing_error);
  EXPECT_TRUE(p.run(Select{std::nullopt}, 2));
  EXPECT_EQ(p.run(Retry{project_id, task_id, attempt_id, true}, 2).error().message, *p.standing_error);
  // Neither refused creation added a project.
  EXPECT_EQ(p.store.snapshot.projects.size(), 1u);
}

TEST(PanelRequests, TheOwnerLoopAnswersPanelRequests) {
  Panel p;
  // The owner has a store of its own, apart from the one in the panel.
  auto owner = *open_owner(p.temp.path() + "/Owned/YolmProjects");
  // Shared, so the promise stays alive for both this test and the request. The future is taken
  // before sending.
  auto reply = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
  auto answer = reply->get_future();
  ASSERT_TRUE(owner->send(PanelRequest{1, Select{std::nullopt}, reply}));
  // Without the attempt runtime's context the owner cannot serve the panel.
  EXPECT_EQ(answer.get().error().message, kOwnerStopped);

  ASSERT_TRUE(*owner->run_command([&](OwnerState& state) -> std::optional<std::string> {
    // Installed through a command, so the owner's state is changed where the owner handles it. The
    // hook refers to the panel, which is declared before the owner and so outlives it.
    state.hooks.panel_context = [&](OwnerState& s) {
      Context context = p.context;
      // The copied context still points at the panel's own store and error, so both are redirected
      // to the owner's. The word stays the panel's: its value 3 is what lets generation 1 through.
      context.owner.store = &s.store;
      context.owner.standing_error = &s.standing_error;
      return context;
    };
    return std::nullopt;
  }) == std::nullopt);
  auto created = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
  auto created_answer = created->get_future();
  // Read before sending. Read afterwards, the version might already include the new project, and
  // the wait would then look for a change that never comes.
  auto before = owner->cell()->read().version;
  ASSERT_TRUE(owner->send(PanelRequest{1, CreateProject{"Docs", "goal", p.workspace}, created}));
  auto id = created_answer.get();
  ASSERT_TRUE(id) << id.error().message;
  auto published = owner->cell()->wait_past(before, std::chrono::seconds(5));
  ASSERT_EQ(published.snapshot->projects.size(), 1u);
  EXPECT_EQ(published.snapshot->projects[0].id, **id);

  // The new project's lead conversation is read through the owner: empty until an attempt ran.
  auto read = std::make_shared<std::promise<Result<receipts::SavedConversation>>>();
  auto read_answer = read->get_future();
  receipts::ConversationRequest request{**id, std::nullopt, published.snapshot->projects[0].lead_conversation_id,
                                        published.snapshot->projects[0].binding, 3};
  ASSERT_TRUE(owner->send(ConversationRead{request, read}));
  auto conversation = read_answer.get();
  ASSERT_TRUE(conversation) << conversation.error().message;
  // The title is made from the project's name.
  EXPECT_EQ(conversation->title, "Docs \xe2\x80\x94 Yolm");
  EXPECT_TRUE(conversation->receipts.empty());

  // A failed advance after a step becomes the standing error: the runs stop advancing and the
  // panel's requests other than selection and cancellation are turned away with its text.
  std::atomic<int> passes{0};
  ASSERT_TRUE(*owner->run_command([&](OwnerState& state) -> std::optional<std::string> {
    // Counts its calls and fails on each, so the count tells whether the loop tried again.
    state.hooks.advance = [&](OwnerState&) -> Result<bool> {
      ++passes;
      return fail(std::string("The project run journal could not be saved."));
    };
    return std::nullopt;
  }) == std::nullopt);
  auto turned = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
  auto turned_answer = turned->get_future();
  ASSERT_TRUE(owner->send(PanelRequest{1, Resume{**id}, turned}));
  auto turned_result = turned_answer.get();
  ASSERT_FALSE(turned_result);
  EXPECT_EQ(turned_result.error().message, "The project run journal could not be saved.");
  auto selected = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
  auto selected_answer = selected->get_future();
  ASSERT_TRUE(owner->send(PanelRequest{1, Select{**id}, selected}));
  EXPECT_TRUE(selected_answer.get());
  // Installing the hook, the refused resume and the selection together gave a single pass.
  EXPECT_EQ(passes.load(), 1);  // no pass runs once the error stands
  EXPECT_EQ(owner->cell()->read().error, "The project run journal could not be saved.");
  // Ends the loop before the counter, declared after the owner and used by its hook, goes out of
  // scope.
  ASSERT_TRUE(stop_owner(*owner, std::chrono::seconds(5)));
}

}  // namespace panel_requests_test
}  // namespace
}  // namespace halvo::projects::panel
