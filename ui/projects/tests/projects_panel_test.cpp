// The Projects panel over the real Projects owner on a temporary store, signed in to a loopback
// stand-in of the account service and drawn by the headless platform; every control is reached
// by the token its frame registered.

#include "ui/projects/projects_panel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/projects/runtime.h"
#include "platform/projects/tests/native_fixture.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/projects/conversation_markdown.h"
#include "ui/projects/owner_link.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::ui::projects {
namespace {
namespace projects_panel_test {
namespace fs = std::filesystem;
using glaze::App;
using glaze::Context;
using PanelCx = Context<ProjectsPanel>;
using Scope = std::optional<std::string>;
// An empty scope names the create form's fields; a project's own fields are reached with that
// project's id instead.
const Scope kForm;

// A file that cannot be opened reads as an empty string, so a search in it fails the expectation
// and prints nothing rather than stopping the test.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Joins an owner on a temporary store to a panel drawn in a test window. Tests press controls by
// name, run the dispatcher until the owner's answer arrives, and then compare the panel's copy,
// the owner's store and the recorded events.
struct ProjectsPanelTest : ::testing::Test, glaze::test::WindowTest {
  halvo::testing::TempDir dir;
  // Requests get a 404 here, so nothing a test expects can rest on a successful answer from the
  // account service.
  halvo::testing::StandInGateway gateway{
      [](const halvo::testing::RecordedRequest&) { return halvo::testing::StandInReply{404, {}, ""}; }};
  std::shared_ptr<pj::ProjectsOwner> owner;
  pj::Binding account;
  // Shares its origin with `account` and differs in the account id alone, so refusals for another
  // account depend on the id being compared.
  pj::Binding other;
  std::string folder;
  glaze::Entity<ProjectsPanel> panel;
  // What the panel emitted, in order. A test reads the newest with back() straight after the press
  // that caused it.
  std::vector<ProjectsPanelEvent> events;
  std::optional<glaze::Entity<glaze::test::RootView>> recorder;
  // Held as a member so that the subscription lasts through the test body and not just through
  // SetUp.
  std::optional<glaze::Subscription> subscription;

  // Changes to the fixture's panel go through here: the callback runs inside the entity's update,
  // with the context it needs to notify or start work, and its result is handed back as it is.
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    return with([&](App& app) { return panel.update(app, [&](ProjectsPanel& p, PanelCx& cx) { return f(p, cx); }); });
  }
  // Returns a reference into the live panel, whose snapshot is replaced by refreshes and dropped
  // on a binding change. Copy whatever must outlast that, as the tests do with `lead` and
  // `before`.
  const ProjectsPanel& read() {
    return with([&](App& app) -> const ProjectsPanel& { return panel.read(app); });
  }
  std::string text(const Scope& scope, InputKind kind) {
    return with([&](App& app) { return panel.read(app).field_text(scope, kind, app); });
  }
  // Sets the field's whole text without any key events and draws nothing. Whether a button is
  // enabled is decided when a frame is drawn, so call draw() before pressing a control that
  // depends on the new text.
  void type(const Scope& scope, InputKind kind, const std::string& value) {
    in_panel([&](ProjectsPanel& p, PanelCx& cx) { p.set_field_text(scope, kind, value, cx); });
  }
  void draw() {
    // Waiting answers are applied before the frame is asked for, so the frame shows them and its
    // tokens match the new state.
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
  }
  // A new frame even when nothing changed.
  void redraw() {
    // Marks the panel as changed, so that the next frame renders it anew and hands out new tokens.
    in_panel([](ProjectsPanel&, PanelCx& cx) { cx.notify(); });
    draw();
  }
  // Runs the background work and its answers without drawing a new frame.
  void settle_without_frame() { platform->dispatcher()->run_until_parked(); }
  // Presses a control by the token that the last frame gave its name. Returns nullopt when the
  // press is accepted and the refusal text otherwise; a name without a token in that frame is
  // answered with kStaleControl. It draws nothing afterwards, so controls that appear because of
  // the press need a draw() first.
  std::optional<std::string> act(const std::string& name) {
    return in_panel([&](ProjectsPanel& p, PanelCx& cx) { return p.handle_control(p.token(name), cx); });
  }
  // Waits for the panel's copy of the owner's snapshot to satisfy `ready`.
  bool settle(const std::function<bool(const pj::Snapshot&)>& ready) {
    // Each round asks for a refresh and draws, so the tokens are replaced too. `ready` is not
    // called while the panel has no snapshot, which makes a predicate that returns true mean "wait
    // until there is a snapshot again".
    return halvo::testing::wait_for([&] {
      in_panel([](ProjectsPanel& p, PanelCx& cx) { p.request_refresh(cx); });
      draw();
      return read().snapshot() && ready(*read().snapshot());
    });
  }
  // A change made elsewhere: straight on the owner's store.
  void change_store(std::function<Status(pj::ProjectStore&)> change) {
    // The change runs as an owner command, on the owner's own state. The result has two layers:
    // the outer one tells whether the command ran, the inner text why the change was refused.
    auto done = owner->run_command([&](pj::OwnerState& state) -> std::optional<std::string> {
      if (auto changed = change(state.store); !changed) return changed.error().message;
      return std::nullopt;
    });
    // A fatal failure here leaves this helper but not the test that called it.
    ASSERT_TRUE(done && !*done);
  }
  // Creates the project through the form, so the panel must be visible and signed in. It leaves
  // the new project last in the snapshot and returns its id.
  std::string create_project(const std::string& name) {
    EXPECT_EQ(act("new"), std::nullopt);
    type(kForm, InputKind::name, name);
    type(kForm, InputKind::goal, "Write the notes");
    type(kForm, InputKind::folder, folder);
    draw();
    EXPECT_EQ(act("create"), std::nullopt);
    // Recognises the new project by its name in last place. A name equal to the current last
    // project's would match at once, before the new one is saved, so give each call a different
    // name.
    EXPECT_TRUE(settle([&](const pj::Snapshot& s) { return !s.projects.empty() && s.projects.back().name == name; }));
    return read().snapshot()->projects.back().id;
  }
  // The last project in the panel's copy. There must be a snapshot with at least one project,
  // since back() on an empty list is undefined.
  const pj::Project& project() { return read().snapshot()->projects.back(); }

  void SetUp() override {
    auto service = pj::testing_native::signed_in_service(gateway.origin(), dir.path() + "/secrets");
    account = {gateway.origin(), "account-1"};
    other = {gateway.origin(), "account-2"};
    folder = dir.path() + "/work";
    fs::create_directories(folder);
    fs::create_directories(dir.path() + "/app");
    // Gives start_runtime a program path that exists on disk, inside the temporary directory.
    std::ofstream(dir.path() + "/app/halvo-glaze") << "app";
    auto opened = pj::open_owner(dir.path() + "/YolmProjects");
    ASSERT_TRUE(opened) << opened.error().message;
    owner = *opened;
    ASSERT_TRUE(pj::runtime::start_runtime(
        *owner, {{dir.path() + "/app/halvo-glaze", pj::testing_native::kRevision}, owner->directory() + "/paid"}));
    ASSERT_TRUE(connect_owner(*owner, 1, service, "yolm-1"));

    panel = with([&](App& app) { return ProjectsPanel::create(app, owner, false, 0, nullptr); });
    // A copy for the window's builder to capture by value, so that drawing does not go through the
    // fixture's member.
    auto entity = panel;
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    open([entity](glaze::Window&, App&) { return glaze::into_any_element(entity); });
    with([&](App& app) {
      // Subscribing needs the context of some entity, and the fixture is not one. This extra view
      // supplies the context and has no other use; its callback appends to `events`.
      recorder = app.new_entity<glaze::test::RootView>([&](Context<glaze::test::RootView>& cx) {
        subscription = cx.subscribe<ProjectsPanelEvent>(
            panel, [this](glaze::test::RootView&, auto, const ProjectsPanelEvent& e, auto&) { events.push_back(e); });
        return glaze::test::RootView{};
      });
    });
    // The panel starts out hidden and without an account. Both must be set before controls can be
    // pressed, as a hidden panel refuses them and a signed-out one draws Create disabled.
    in_panel([&](ProjectsPanel& p, PanelCx& cx) {
      p.set_binding(account, cx);
      p.set_visible(true, cx);
    });
    // Draws the first frame, so that control names already have tokens when a test begins.
    draw();
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion, and the owner is still null if
    // opening it was what failed.
    if (owner) {
      // The owner is stopped here, before the fixture's members are destroyed, because its store
      // lies in the temporary directory that `dir` holds.
      EXPECT_TRUE(pj::stop_owner(*owner, std::chrono::seconds(10)));
    }
  }
};

TEST_F(ProjectsPanelTest, ASecondQuickCreateIsRefusedAndTheFirstReachesTheStore) {
  ASSERT_TRUE(settle([](const pj::Snapshot& s) { return s.projects.empty(); }));
  type(kForm, InputKind::name, "  Notes ");
  type(kForm, InputKind::goal, "Write the notes");
  type(kForm, InputKind::folder, folder);
  draw();
  ASSERT_EQ(act("create"), std::nullopt);
  // Nothing runs the dispatcher between the two presses, so the first command's answer cannot have
  // reached the panel and the create still counts as being saved. Both presses use the same
  // frame's token, so the refusal does not come from a stale one.
  EXPECT_EQ(act("create"), kCommandBeingSaved);
  EXPECT_EQ(text(kForm, InputKind::name), "  Notes ");
  EXPECT_EQ(text(kForm, InputKind::folder), folder);
  // The name went trimmed; the untrimmed field no longer holds what was sent, so nothing is cleared.
  ASSERT_TRUE(settle([](const pj::Snapshot& s) { return s.projects.size() == 1; }));
  EXPECT_EQ(project().name, "Notes");
  EXPECT_EQ(project().binding, account);
  EXPECT_EQ(text(kForm, InputKind::name), "  Notes ");
  // Looks in the file itself, so the project must have been written to disk and not just be
  // present in the owner's memory.
  EXPECT_NE(file_text(owner->directory() + "/projects.json").find("\"name\": \"Notes\""), std::string::npos)
      << file_text(owner->directory() + "/projects.json");

  // Sent as typed: every creation field is emptied and the form closes.
  ASSERT_EQ(act("new"), std::nullopt);
  EXPECT_TRUE(read().create_open());
  // Only the name is typed anew: goal and folder still hold their text from the first create,
  // which cleared nothing.
  type(kForm, InputKind::name, "Plans");
  draw();
  ASSERT_EQ(act("create"), std::nullopt);
  ASSERT_TRUE(settle([](const pj::Snapshot& s) { return s.projects.size() == 2; }));
  EXPECT_FALSE(read().create_open());
  for (auto kind : {InputKind::name, InputKind::goal, InputKind::folder}) EXPECT_EQ(text(kForm, kind), "");
  EXPECT_EQ(read().error(), std::nullopt);
}

// A change the owner publishes for someone else (a resume made straight on its store) shows
// without a refresh being asked for and with no timer left running: the shown panel sleeps on
// the owner's change signal. Hidden, it no longer follows.
TEST_F(ProjectsPanelTest, FollowsTheOwnersPublicationsWithoutATimer) {
  const std::string id = create_project("Notes");
  ASSERT_TRUE(project().is_paused);  // a new project waits to be resumed
  EXPECT_EQ(platform->dispatcher()->pending_timers(), 0u) << "the shown panel keeps a timer running";
  // Goes past the panel, so the panel can learn of the resume only from the owner's publication.
  change_store([&](pj::ProjectStore& store) { return pj::set_paused(store, id, false); });
  // settle() would not do here, since it asks for a refresh in each round and would hide a panel
  // that had stopped following. This loop just runs work that is already due.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    platform->dispatcher()->run_until_parked();
    return !project().is_paused;
  }));
  EXPECT_EQ(platform->dispatcher()->pending_timers(), 0u);
  in_panel([](ProjectsPanel& p, PanelCx& cx) { p.set_visible(false, cx); });
  change_store([&](pj::ProjectStore& store) { return pj::set_paused(store, id, true); });
  platform->dispatcher()->run_until_parked();
  // The store says paused by now, while the hidden panel's copy still says running: the
  // publication was not taken over.
  EXPECT_FALSE(project().is_paused);
}

TEST_F(ProjectsPanelTest, CreateRefusesIncompleteFormsAndKeepsThem) {
  // `refusal` tells at which point a case stops: kCreateFields comes from the check after the
  // press, kStaleControl means that the frame offered no Create button to press.
  struct Case {
    const char* name;
    const char* goal;
    const char* folder;
    bool signed_in;
    std::string_view refusal;
  };
  // The button's own test is coarser than the one after the press. A name of three spaces and the
  // folder "work/notes" still leave it enabled and are refused on pressing, whereas an empty goal
  // or the folder "work" already has it drawn disabled.
  const Case cases[] = {
      {"   ", "goal", "/work", true, kCreateFields},
      {"Notes", "\n\t", "/work", true, kCreateFields},
      {"Notes", "goal", "work/notes", true, kCreateFields},
      // Drawn disabled while signed out, so its token was never registered.
      {"Notes", "goal", "/work", false, kStaleControl},
      {"Notes", "", "/work", true, kStaleControl},
      {"Notes", "goal", "work", true, kStaleControl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "|" + c.goal + "|" + c.folder);
    // Set afresh for each case, because the fourth one signs out and the cases after it need the
    // account back.
    in_panel([&](ProjectsPanel& p, PanelCx& cx) { p.set_binding(c.signed_in ? std::optional(account) : std::nullopt, cx); });
    type(kForm, InputKind::name, c.name);
    type(kForm, InputKind::goal, c.goal);
    type(kForm, InputKind::folder, c.folder);
    draw();
    EXPECT_EQ(act("create"), c.refusal);
    // A refused create must leave the text exactly as typed, blanks included; "   " is not trimmed
    // in the field.
    EXPECT_EQ(text(kForm, InputKind::name), c.name);
    EXPECT_EQ(text(kForm, InputKind::goal), c.goal);
  }
}

// A mouse press and its release with a frame drawn between them, as a hand's click always has
// (the press itself asks for a frame), still press the control: the control's token changes with
// each frame, the place that remembers the press does not.
TEST_F(ProjectsPanelTest, APressReleasedAfterANewFramePressesTheControl) {
  ASSERT_TRUE(settle([](const pj::Snapshot& s) { return s.projects.empty(); }));
  // A second window whose panel paints its controls into a scene, to find where Create is drawn.
  semantic::SemanticSceneHandle scene;
  // Empty until the window exists, because the panel needs a scene and the scene needs the
  // window's identity. The builder draws an empty element until then. It captures both variables
  // by reference, so they must outlive the draws of that window.
  std::optional<glaze::Entity<ProjectsPanel>> shown;
  open([&](glaze::Window&, App&) -> glaze::AnyElement {
    if (!shown) return glaze::into_any_element(glaze::EmptyElement{});
    return glaze::into_any_element(semantic::SemanticElement("halvo.window", scene, glaze::into_any_element(*shown)).root());
  }, 1, {900, 900});
  update_window([&](glaze::Window& w, App& app) {
    scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w));
    shown = ProjectsPanel::create(app, owner, false, 0, scene);
    w.refresh();
  });
  // The counterpart of in_panel for the second panel, which has its own fields, binding and
  // visibility and shares just the owner with the first.
  const auto in_shown = [&](auto&& f) {
    return with([&](App& app) { return shown->update(app, [&](ProjectsPanel& p, PanelCx& cx) { return f(p, cx); }); });
  };
  in_shown([&](ProjectsPanel& p, PanelCx& cx) {
    p.set_binding(account, cx);
    p.set_visible(true, cx);
    p.set_field_text(kForm, InputKind::name, "Pressed", cx);
    p.set_field_text(kForm, InputKind::goal, "Write the notes", cx);
    p.set_field_text(kForm, InputKind::folder, folder, cx);
  });
  draw();
  draw();
  std::optional<glaze::Point<float>> at;
  // Aims at the centre of the control's bounds: an origin at x 100 with a width of 80 gives 140.
  for (const auto& e : scene->entries())
    if (e.author_key == "projects.control.create")
      at = glaze::Point<float>{e.bounds.origin.x + e.bounds.size.width / 2, e.bounds.origin.y + e.bounds.size.height / 2};
  ASSERT_TRUE(at) << "no Create project control in the scene";
  native->simulate_input(glaze::MouseMoveEvent{*at, std::nullopt, {}});
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, *at, {}, 1, false});
  // Replaces the control's token while the button is held down. Without this frame the release
  // would meet the same token as the press and the test would show nothing.
  draw();
  native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, *at, {}, 1});
  draw();
  EXPECT_EQ(with([&](App& app) { return shown->read(app).error(); }), std::nullopt);
  // Reads the fixture's first panel, not the one clicked, so the project must have travelled
  // through the shared owner.
  EXPECT_TRUE(settle([](const pj::Snapshot& s) { return s.projects.size() == 1 && s.projects[0].name == "Pressed"; }))
      << "the click never reached Create project";
}

TEST_F(ProjectsPanelTest, RefusesTokensOfOtherFramesAndAHiddenPanel) {
  const std::string stale = read().token("new");
  redraw();
  ASSERT_NE(read().token("new"), stale);
  EXPECT_EQ(in_panel([&](ProjectsPanel& p, PanelCx& cx) { return p.handle_control(stale, cx); }), kStaleControl);
  // There is no eighth project row, so the name has no token; this is refused just like a token
  // from an earlier frame.
  EXPECT_EQ(act("select.7"), kStaleControl);
  EXPECT_EQ(act("new"), std::nullopt);

  // A refusal from a click is the error line; New clears it, Cancel new project does not.
  in_panel([&](ProjectsPanel& p, PanelCx& cx) { p.activate_control(stale, cx); });
  EXPECT_EQ(read().error(), kStaleControl);
  draw();
  ASSERT_EQ(act("new"), std::nullopt);
  EXPECT_EQ(read().error(), std::nullopt);

  in_panel([](ProjectsPanel& p, PanelCx& cx) { p.set_visible(false, cx); });
  EXPECT_EQ(act("new"), kNotVisible);
  // No control has this name, yet the answer is kNotVisible and not kStaleControl: visibility is
  // checked before the token.
  EXPECT_EQ(act("nothing"), kNotVisible);
}

// Assistive technology edits a project's own fields only while that project is the one shown;
// the create form's fields belong to none, and a hidden panel takes no edit.
TEST_F(ProjectsPanelTest, AProjectsFieldIsEditedOnlyWhileItsProjectIsShown) {
  const std::string first = create_project("Notes");
  ASSERT_TRUE(settle([&](const pj::Snapshot& s) { return s.selected_project_id == first; }));
  draw();
  // Fields are numbered in the order they were made: the create form's three, then six for
  // each project when it is first shown.
  const auto has_fields = [&](const std::string& project) {
    return with([&](App& app) { return panel.read(app).field(project, InputKind::worker_name) != nullptr; });
  };
  const auto refusal = [&](const std::string& id) { return read().field_refusal(id); };
  ASSERT_TRUE(has_fields(first));
  const std::string first_field = "projects.input.3";
  EXPECT_EQ(refusal(first_field), std::nullopt);

  const std::string second = create_project("Plans");
  ASSERT_TRUE(settle([&](const pj::Snapshot& s) { return s.selected_project_id == second; }));
  draw();
  ASSERT_TRUE(has_fields(second));
  // The form takes 0 to 2 and the first project 3 to 8, so the second project's fields begin at 9.
  // The numbers depend on the order in which the projects are first shown; creating or showing
  // another one earlier in this test would shift them.
  const std::string second_field = "projects.input.9";
  EXPECT_EQ(refusal(second_field), std::nullopt);
  // The first project's field still exists, but its project is no longer the one shown.
  EXPECT_EQ(refusal(first_field), std::optional<std::string>(kInputElsewhere));
  EXPECT_EQ(refusal("projects.input.0"), std::nullopt);  // the create form's name
  EXPECT_EQ(refusal("projects.input.999"), std::nullopt);  // no such field: the caller says so

  in_panel([](ProjectsPanel& p, PanelCx& cx) { p.set_visible(false, cx); });
  EXPECT_EQ(refusal(second_field), std::optional<std::string>(kNotVisible));
}

TEST_F(ProjectsPanelTest, WorkersTakeDistinctPathsAndAWorkerDisabledElsewhereIsNotGivenTheTask) {
  const std::string id = create_project("Notes");
  ASSERT_EQ(act("new-worker"), std::nullopt);
  draw();
  type(id, InputKind::worker_name, "Drafter");
  type(id, InputKind::worker_role, "writer");
  type(id, InputKind::worker_instructions, "Be brief.");
  // Five lines that come down to two paths: the second is "docs" once trimmed, the blank one is
  // dropped and the last repeats the first. What remains keeps the order of first appearance.
  type(id, InputKind::worker_paths, "docs\n  docs \n\nnotes\ndocs");
  draw();
  ASSERT_EQ(act("add-worker"), std::nullopt);
  ASSERT_TRUE(settle([](const pj::Snapshot& s) { return s.projects.back().bots.size() == 1; }));
  const pj::Bot bot = project().bots[0];
  // The tools field was left blank, which must give an empty list and not a list holding one empty
  // id.
  EXPECT_TRUE(bot.allowed_tool_ids.empty());
  EXPECT_EQ(bot.relative_paths, (std::vector<std::string>{"docs", "notes"}));
  EXPECT_EQ(text(id, InputKind::worker_name), "");
  EXPECT_EQ(act("add-worker"), kStaleControl);  // the form closed with the save

  // The worker is still enabled at this point, so the choice is accepted; it is the later enqueue
  // that must notice the change.
  ASSERT_EQ(act("recipient.0"), std::nullopt);
  change_store([&](pj::ProjectStore& store) {
    // Edits a copy and hands it to publish_snapshot, so the new state goes through the store's own
    // publishing instead of being changed in place.
    pj::Snapshot next = store.snapshot;
    next.projects.back().bots[0].enabled = false;
    return pj::publish_snapshot(store, std::move(next));
  });
  ASSERT_TRUE(settle([](const pj::Snapshot& s) { return !s.projects.back().bots[0].enabled; }));
  type(id, InputKind::task, "Draft the notes");
  draw();
  // The panel keeps the chosen recipient although its worker is now disabled, and checks it when
  // the button is pressed. The task is refused rather than quietly given to the lead, and its text
  // stays for another try.
  EXPECT_EQ(act("enqueue"), kRecipientGone);
  EXPECT_EQ(text(id, InputKind::task), "Draft the notes");

  ASSERT_EQ(act("recipient.lead"), std::nullopt);
  ASSERT_EQ(act("enqueue"), std::nullopt);
  // Two, because a new project already holds one task for its lead.
  ASSERT_TRUE(settle([](const pj::Snapshot& s) { return s.projects.back().tasks.size() == 2; }));
  EXPECT_EQ(project().tasks.back().instruction, "Draft the notes");
  // A task without a bot id belongs to the lead.
  EXPECT_EQ(project().tasks.back().bot_id, std::nullopt);
  EXPECT_EQ(text(id, InputKind::task), "");
}

// The goal, the worker's instructions, its one-per-line tools and paths and the task take
// several lines, Enter breaking the line; the names, role and folder stay on one line.
TEST_F(ProjectsPanelTest, InstructionAndListFieldsTakeSeveralLines) {
  const std::string id = create_project("Notes");
  ASSERT_EQ(act("new-worker"), std::nullopt);
  draw();
  // The cases below hold references to their scope, so both scopes need named variables that
  // outlive the loop; a temporary would be gone before it is read.
  const std::optional<std::string> none, project = id;
  const struct {
    const std::optional<std::string>& scope;
    InputKind kind;
    bool multiline;
  } cases[] = {
      {none, InputKind::name, false},           {none, InputKind::goal, true},
      {none, InputKind::folder, false},         {project, InputKind::worker_name, false},
      {project, InputKind::worker_role, false}, {project, InputKind::worker_instructions, true},
      {project, InputKind::worker_tools, true}, {project, InputKind::worker_paths, true},
      {project, InputKind::task, true},
  };
  for (const auto& c : cases)
    with([&](App& app) {
      const auto* field = panel.read(app).field(c.scope, c.kind);
      // Returns from the lambda alone, so a missing field is reported and the other kinds are
      // still checked.
      ASSERT_NE(field, nullptr) << field_label(c.kind);
      EXPECT_EQ(field->read(app).multiline(), c.multiline) << field_label(c.kind);
      EXPECT_EQ(field->read(app).enter_inserts_newline(), c.multiline) << field_label(c.kind);
    });
}

TEST_F(ProjectsPanelTest, AnotherAccountMayPauseButNotQueue) {
  const std::string id = create_project("Notes");
  change_store([&](pj::ProjectStore& store) { return pj::set_paused(store, id, false); });
  in_panel([&](ProjectsPanel& p, PanelCx& cx) { p.set_binding(other, cx); });
  ASSERT_TRUE(settle([](const pj::Snapshot& s) { return !s.projects.back().is_paused; }));
  type(id, InputKind::task, "Draft");
  draw();
  // For another account Enqueue is still drawn enabled and refuses on pressing, unlike Run, which
  // has no token at all.
  EXPECT_EQ(act("enqueue"), kWrongAccount);
  EXPECT_EQ(act("run"), kStaleControl);  // drawn disabled for another account
  ASSERT_EQ(act("pause"), std::nullopt);
  ASSERT_TRUE(settle([](const pj::Snapshot& s) { return s.projects.back().is_paused; }));
  // The same control resumes once the project is paused, and in that role it is drawn disabled for
  // an account the project is not bound to.
  EXPECT_EQ(act("pause"), kStaleControl);  // resuming needs the bound account
}

TEST_F(ProjectsPanelTest, AnAnswerForAnEarlierAccountIsDropped) {
  for (const bool signed_out : {false, true}) {
    SCOPED_TRACE(signed_out ? "signed out" : "another account");
    in_panel([&](ProjectsPanel& p, PanelCx& cx) { p.set_binding(account, cx); });
    // A binding change drops the snapshot, so this waits for the one belonging to the account just
    // set.
    ASSERT_TRUE(settle([](const pj::Snapshot&) { return true; }));
    ASSERT_EQ(act("new"), std::nullopt);
    type(kForm, InputKind::name, "Notes");
    type(kForm, InputKind::goal, "Write");
    type(kForm, InputKind::folder, folder);
    draw();
    const std::uint64_t identity = read().binding_identity();
    ASSERT_EQ(act("create"), std::nullopt);
    // The account changes before the dispatcher runs again, so the answer to the create is still
    // outstanding when the binding identity moves on.
    in_panel([&](ProjectsPanel& p, PanelCx& cx) { p.set_binding(signed_out ? std::nullopt : std::optional(other), cx); });
    EXPECT_EQ(read().binding_identity(), identity + 1);
    // Dropped at once and not at the next refresh, so one account's projects are not shown to the
    // next.
    EXPECT_EQ(read().snapshot(), nullptr);
    // Runs the background work, so an answer that has come in is delivered now and must be
    // recognised as belonging to the earlier binding.
    draw();
    // Saved, but for the account that has gone: the drafts stay and the form stays open.
    EXPECT_EQ(text(kForm, InputKind::name), "Notes");
    EXPECT_TRUE(read().create_open());
    EXPECT_EQ(read().error(), std::nullopt);
    EXPECT_EQ(read().binding(), signed_out ? std::nullopt : std::optional(other));
  }
}

TEST_F(ProjectsPanelTest, RetryIsConfirmedOnlyForTheReviewedAttempt) {
  const std::string id = create_project("Notes");
  // A copy, because the attempt id is compared at the end, after the panel's snapshot has been
  // replaced many times.
  const pj::ProjectTask lead = project().tasks[0];
  const std::string t = lead.id;
  EXPECT_EQ(act(t + ".retry"), kStaleControl);  // a queued task offers no retry
  change_store([&](pj::ProjectStore& store) {
    pj::Snapshot next = store.snapshot;
    next.projects.back().tasks[0].status = pj::TaskStatus::failed;
    next.projects.back().tasks[0].error = "boom";
    return pj::publish_snapshot(store, std::move(next));
  });
  ASSERT_TRUE(settle([](const pj::Snapshot& s) { return s.projects.back().tasks[0].status == pj::TaskStatus::failed; }));

  // One change made elsewhere between the frame the user looked at and the press. `control` is the
  // suffix put after the task id to name the button pressed.
  struct Case {
    const char* what;
    std::function<void(pj::Snapshot&)> elsewhere;  // applied after the frame with the controls
    std::string control;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"completed meanwhile",
       [](pj::Snapshot& s) {
         s.projects.back().tasks[0].status = pj::TaskStatus::completed;
         s.projects.back().tasks[0].error.reset();
         s.projects.back().tasks[0].result = "Done";
       },
       ".retry", kCannotRetry},
      {"another attempt meanwhile",
       [](pj::Snapshot& s) { s.projects.back().tasks[0].attempt_id = "00000000-0000-4000-8000-000000000001"; },
       ".confirm", kAttemptChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept to publish again after the case, so that the next one starts from the same failed task.
    pj::Snapshot before = *read().snapshot();
    ASSERT_EQ(act(t + ".retry"), std::nullopt);
    draw();  // the confirmation is drawn for the reviewed attempt
    change_store([&](pj::ProjectStore& store) {
      pj::Snapshot next = store.snapshot;
      c.elsewhere(next);
      return pj::publish_snapshot(store, std::move(next));
    });
    // settle() would draw, and the new frame would replace the controls under test. Here the panel
    // takes over the new snapshot while the tokens of the old frame stay valid, so the press gets
    // past the token check and meets the check of the task itself.
    ASSERT_TRUE(halvo::testing::wait_for([&] {
      in_panel([](ProjectsPanel& p, PanelCx& cx) { p.request_refresh(cx); });
      settle_without_frame();
      return *read().snapshot() != before;
    }));
    EXPECT_EQ(act(t + c.control), c.refusal);
    change_store([&](pj::ProjectStore& store) { return pj::publish_snapshot(store, before); });
    ASSERT_TRUE(settle([&](const pj::Snapshot& s) { return s == before; }));
    // Closes the confirmation opened above, so the next case can open its own.
    ASSERT_EQ(act(t + ".dismiss"), std::nullopt);
    draw();
  }

  ASSERT_EQ(act(t + ".retry"), std::nullopt);
  draw();
  ASSERT_EQ(act(t + ".confirm"), std::nullopt);
  // Accepts any status but failed, since the owner may already have moved the retried task further
  // on.
  ASSERT_TRUE(settle([](const pj::Snapshot& s) { return s.projects.back().tasks[0].status != pj::TaskStatus::failed; }));
  // A retry runs under a new attempt id, which is what lets a confirmation for the old attempt be
  // told apart.
  EXPECT_NE(project().tasks[0].attempt_id, lead.attempt_id);
}

TEST_F(ProjectsPanelTest, OnlyTheNewestFolderAnswerFillsAnUnchangedField) {
  type(kForm, InputKind::folder, "/typed");
  draw();
  ASSERT_EQ(act("choose-workspace"), std::nullopt);
  draw();
  EXPECT_EQ(act("choose-workspace"), kStaleControl);  // drawn disabled while a choice is pending
  draw();
  // Requests are numbered from 1, and an answer must carry the number of the newest request. The
  // field still holds "/typed" as it did when asked, so the choice may replace it.
  in_panel([](ProjectsPanel& p, PanelCx& cx) { p.apply_folder_choice(1, std::string("/chosen"), cx); });
  EXPECT_EQ(text(kForm, InputKind::folder), "/chosen");
  draw();
  ASSERT_EQ(act("choose-workspace"), std::nullopt);
  const auto answer = [&](std::uint64_t sequence, Result<std::string> path) {
    in_panel([&](ProjectsPanel& p, PanelCx& cx) { p.apply_folder_choice(sequence, std::move(path), cx); });
  };
  // Request 2 is the one pending, so an answer numbered 1 changes nothing and does not end the
  // wait either; the next answer still takes effect.
  answer(1, std::string("/late"));  // an answer to the earlier request
  EXPECT_EQ(text(kForm, InputKind::folder), "/chosen");
  // A chooser closed without a choice arrives as a failure: its message becomes the error line and
  // the folder stays.
  answer(2, fail(std::string(kNoWorkspaceSelected)));
  EXPECT_EQ(read().error(), kNoWorkspaceSelected);
  EXPECT_EQ(text(kForm, InputKind::folder), "/chosen");
  draw();
  ASSERT_EQ(act("choose-workspace"), std::nullopt);
  type(kForm, InputKind::folder, "/by hand");
  // The number is right, so the request is finished, but the field changed after it was asked and
  // typed text wins over the chosen path.
  answer(3, std::string("/chooser"));
  EXPECT_EQ(text(kForm, InputKind::folder), "/by hand");
  EXPECT_FALSE(read().folder_pending());
  EXPECT_EQ(read().folder_sequence(), 3u);
  std::vector<std::uint64_t> asked;
  for (const auto& e : events)
    if (const auto* choose = std::get_if<ChooseWorkspace>(&e.event)) asked.push_back(choose->sequence);
  // Three requests for four presses: the one refused while a choice was pending sent no event and
  // used up no number.
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(ProjectsPanelTest, AConversationReadIsShownOnlyWhileItsAccountAndProjectAreCurrent) {
  const std::string id = create_project("Notes");
  ASSERT_EQ(act("open-lead"), std::nullopt);
  ASSERT_FALSE(events.empty());
  const auto request = std::get<OpenConversation>(events.back().event);
  EXPECT_EQ(request.conversation_id, project().lead_conversation_id);
  EXPECT_EQ(request.binding, account);
  // Taken once and passed to both calls, so that a later rebinding of the owner shows as a
  // difference from it.
  const std::uint64_t epoch = owner->authority()->epoch();
  auto read_back = read_conversation(*owner, epoch, request);
  ASSERT_TRUE(read_back) << read_back.error().message;
  EXPECT_EQ(read_back->title, "Notes \u2014 Yolm");
  EXPECT_EQ(stale_conversation(read(), *owner, epoch, request), std::nullopt);

  // `undo` brings back the state in which the request was made, which also leaves the next case a
  // known starting point.
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::function<void()> undo;
  };
  const Case cases[] = {
      {"another account signed in",
       [&] { in_panel([&](ProjectsPanel& p, PanelCx& cx) { p.set_binding(other, cx); }); },
       [&] { in_panel([&](ProjectsPanel& p, PanelCx& cx) { p.set_binding(account, cx); }); }},
      {"another project selected", [&] { create_project("Plans"); },
       [&] {
         ASSERT_EQ(act("select.0"), std::nullopt);
         ASSERT_TRUE(settle([&](const pj::Snapshot& s) { return s.selected_project_id == id; }));
       }},
      {"the create form opened", [&] { ASSERT_EQ(act("new"), std::nullopt); }, [&] { ASSERT_EQ(act("close-create"), std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.meanwhile();
    // After a binding change the panel is without a snapshot for a while. Waiting for one makes
    // sure the refusal below is for the lasting change and not for that gap.
    ASSERT_TRUE(settle([](const pj::Snapshot&) { return true; }));
    EXPECT_EQ(stale_conversation(read(), *owner, epoch, request), kConversationChanged);
    c.undo();
    ASSERT_TRUE(settle([](const pj::Snapshot&) { return true; }));
    // Once the account, project and view are back, the same request is current again: it is
    // compared with the present state, not with how often that state changed, although the binding
    // identity has moved on in the first case.
    EXPECT_EQ(stale_conversation(read(), *owner, epoch, request), std::nullopt);
  }

  // The account changes under the owner: its epoch moves and the earlier read is refused.
  ASSERT_TRUE(rebind_owner(*owner, other));
  EXPECT_EQ(stale_conversation(read(), *owner, epoch, request), kConversationChanged);
  EXPECT_EQ(read_conversation(*owner, epoch, request).error().message, kConnectionChanged);
}

TEST_F(ProjectsPanelTest, TheLeadConversationOpensAsItsReceiptsInOrder) {
  const std::string id = create_project("Notes");
  const pj::Project saved = project();
  // Two saved attempts of the lead's task, written out of order; the later one is still running.
  const auto receipt = [&](const char* attempt, std::uint64_t at, const char* text) {
    pj::ExecutionReceipt r;
    r.binding = saved.binding;
    r.project_id = id;
    r.task_id = saved.tasks[0].id;
    r.attempt_id = attempt;
    r.conversation_id = saved.lead_conversation_id;
    r.workspace_path = saved.workspace_path;
    r.instruction = "Write the notes";
    r.text = text;
    r.created_at = saved.created_at + at;
    return r;
  };
  pj::ExecutionReceipt later = receipt("00000000-0000-4000-8000-000000000002", 20, "Half");
  pj::ExecutionReceipt first = receipt("00000000-0000-4000-8000-000000000001", 10, "Done.");
  first.events.push_back(*json::parse(R"({"kind":"delta","text":"Done."})"));
  first.terminal = *json::parse(R"({"kind":"completed","text":"Done."})");
  // Runs as an owner command because the receipt store is part of the owner's state.
  auto written = owner->run_command([&](pj::OwnerState& state) -> std::optional<std::string> {
    // The receipt at +20 is written first and the one at +10 second, while the expected document
    // has +10 first: the order of writing must not show.
    for (const auto* r : {&later, &first})
      if (auto ok = pj::receipts::write_execution_receipt(*state.store.receipts, *r); !ok) return ok.error().message;
    return std::nullopt;
  });
  // Prints the receipt's own error if the command ran, and the command's error if it did not.
  ASSERT_TRUE(written && !*written) << (written ? written->value_or("") : written.error().message);

  ASSERT_EQ(act("open-lead"), std::nullopt);
  const auto request = std::get<OpenConversation>(events.back().event);
  auto conversation = read_conversation(*owner, owner->authority()->epoch(), request);
  ASSERT_TRUE(conversation) << conversation.error().message;
  auto markdown = conversation_markdown(*conversation);
  ASSERT_TRUE(markdown);
  EXPECT_EQ(*markdown,
            "# Notes \u2014 Yolm"
            "\n## Attempt 00000000-0000-4000-8000-000000000001\n\n### Instruction\n\nWrite the notes"
            "\n\n### Confirmed response / captured partial output\n\nDone.\n"
            "\n```json\n{\"kind\":\"delta\",\"text\":\"Done.\"}\n```\n"
            "\n### Native terminal receipt\n\n```json\n{\"kind\":\"completed\",\"text\":\"Done.\"}\n```\n"
            "\n## Attempt 00000000-0000-4000-8000-000000000002\n\n### Instruction\n\nWrite the notes"
            "\n\n### Confirmed response / captured partial output\n\nHalf\n");
}

TEST_F(ProjectsPanelTest, ARebindForAnotherAccountRefusesTheOldEpoch) {
  // check_owner_running is given half the epoch, rounded down, so epochs 4 and 5 both count as 2.
  // The rebinding has to move the epoch far enough to change this half.
  const std::uint64_t old_n = owner->authority()->epoch() / 2;
  ASSERT_TRUE(tell_owner(*owner, account));
  ASSERT_TRUE(rebind_owner(*owner, other));
  const std::uint64_t new_n = owner->authority()->epoch() / 2;
  EXPECT_NE(new_n, old_n);
  // One round trip: the owner has handled everything sent before it.
  const auto told = [&] {
    // Stays empty if the command does not run, which then fails the comparisons with the expected
    // binding.
    std::optional<std::string> text;
    (void)owner->run_command([&](pj::OwnerState& state) -> std::optional<std::string> {
      text = state.binding_text;
      return std::nullopt;
    });
    return text;
  };
  EXPECT_EQ(told(), binding_text(other));
  const std::uint64_t seen = owner->authority()->notifications();
  auto stale = pj::check_owner_running(*owner, old_n, binding_text(account));
  // Two layers again: the call itself succeeds, and the answer inside it is no.
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);
  EXPECT_EQ(told(), binding_text(other));  // nothing reached the owner
  // An unchanged count shows that the refused call did not send a notification that the owner
  // merely ignored.
  EXPECT_EQ(owner->authority()->notifications(), seen);
  auto current = pj::check_owner_running(*owner, new_n, binding_text(other));
  ASSERT_TRUE(current);
  EXPECT_TRUE(*current);
}

TEST(ProjectsView, LabelsAndStatusesReadAsTheViewShowsThem) {
  const auto task = [](pj::TaskStatus status) {
    pj::ProjectTask t;
    t.status = status;
    return t;
  };
  // The cases fix which status wins when a project has several. Paused comes first and mentions a
  // running task but not a queued one. Otherwise queued or awaiting work outranks failed or
  // interrupted, and failed outranks completed; finished or cancelled tasks alone read as idle, as
  // does an empty list.
  struct Case {
    bool paused;
    std::vector<pj::TaskStatus> tasks;
    std::string label;
  };
  using S = pj::TaskStatus;
  const Case cases[] = {
      {true, {S::running}, "Paused \u00b7 task running"},
      {true, {S::queued}, "Paused"},
      {false, {S::failed, S::queued}, "Queued"},
      {false, {S::interrupted, S::awaiting_approval}, "Awaiting approval"},
      {false, {S::failed, S::completed}, "Failed"},
      {false, {S::completed, S::cancelled}, "Idle"},
      {false, {}, "Idle"},
  };
  for (const Case& c : cases) {
    pj::Project project;
    project.is_paused = c.paused;
    for (auto s : c.tasks) project.tasks.push_back(task(s));
    EXPECT_EQ(project_status_label(project), c.label);
  }

  // Long texts split between characters: "é" is two bytes and straddles the limit.
  const std::string text = std::string(4095, 'a') + "\u00e9" + std::string(10, 'b');
  const auto pieces = label_pieces(text);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 4095u);
  EXPECT_EQ(pieces[1], "\u00e9" + std::string(10, 'b'));
  EXPECT_EQ(label_pieces("short").size(), 1u);
}

}  // namespace projects_panel_test
}  // namespace
}  // namespace halvo::ui::projects
