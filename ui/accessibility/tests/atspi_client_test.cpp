// A real window read by a real assistive-technology client: a framework window on Xvfb holding a
// text field and a button publishes its semantic captures through the registry and the AT-SPI
// adapter onto a private accessibility bus (at-spi-bus-launcher on a private session bus, with
// the accessibility switch on), and pyatspi walks it, reads the field's text, presses the button
// and waits for the focus event that the press causes.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "foundation/child_process.h"
#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/window/window.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/xvfb/xvfb.h"
#include "ui/accessibility/accessibility_registry.h"
#include "ui/input/text_input.h"

namespace halvo::accessibility {
namespace {
namespace atspi_client_test {

using namespace std::chrono_literals;
using glaze::App;
using glaze::Context;
using glaze::Window;

// The client gets this limit as its last argument, in whole seconds ("30"). The loop that serves
// it runs for this plus another 30 s, so a client that keeps to its own limit ends before the loop
// gives up and kills it.
constexpr auto kClientDeadline = 30s;
// "presse" with a combining acute accent, then a thumb with a skin tone: 9 code points, 7 characters.
constexpr const char* kPressed = "presse\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
// "shalom": four right-to-left letters.
constexpr const char* kHebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";

// The byte offset of character `index` of a text run in the tree.
std::size_t byte_offset(const semantic::SemanticTree& tree, semantic::SemanticId run, std::uint64_t index) {
  for (const auto& n : tree.nodes)
    if (n.id == run && n.text_run) {
      // Sums the lengths of the characters before `index`. With lengths 1, 1, 1, 1, 1, 3 and 8, as
      // in kPressed, index 5 gives 5 and index 6 gives 8; an index past the last character gives
      // the length of the whole run. The offset counts from the start of the run, so it is an
      // offset into a field only when the run opens the field's text.
      std::size_t bytes = 0;
      for (std::size_t i = 0; i < index && i < n.text_run->character_lengths.size(); ++i) bytes += n.text_run->character_lengths[i];
      return bytes;
    }
  // An unknown id, or a node without a text run, gives 0, which the caller cannot tell from the
  // start of a run.
  return 0;
}

// Fills in what the demo's nodes have in common; callers add actions, values and selection where
// needed. The key matters beyond the tree: a delivered click is matched against the id derived
// from "demo.press".
semantic::PaintedSemantics node(std::string key, semantic::Role role, std::string label) {
  semantic::PaintedSemantics n;
  n.author_key = std::move(key);
  n.role = role;
  n.label = std::move(label);
  return n;
}

// The test and this root share state in both directions: render hands its elements the scene whose
// latest capture the loop publishes, and reads the level that a SetValue request writes. That is
// why the level is a shared pointer; a copied number would stay at 0.25.
struct DemoRoot {
  semantic::SemanticSceneHandle scene;
  glaze::Entity<input::TextInput> field;
  glaze::Entity<input::TextInput> notes;
  std::shared_ptr<double> level;
  glaze::AnyElement render(Window&, Context<DemoRoot>&) {
    auto gauge = node("demo.level", semantic::Role::Label, "Level");
    // Read again at each render, so a new level needs the refresh that the SetValue handler asks
    // for.
    gauge.numeric_value = *level;
    gauge.actions = {{semantic::ActionKind::SetValue, {}}};
    auto press = node("demo.press", semantic::Role::Button, "Press");
    press.actions = {{semantic::ActionKind::Click, std::string("demo.press")}};
    auto button = semantic::SemanticElement(
        "demo.press", scene, glaze::into_any_element(glaze::div().w(glaze::Length::px(80)).h(glaze::Length::px(24))));
    // A tab strip's shown tab and a terminal-like grid, as the terminal workspace describes them.
    auto tab = node("demo.tab", semantic::Role::Tab, "Build");
    tab.selected = true;
    tab.actions = {{semantic::ActionKind::Click, std::string("demo.tab")}};
    auto grid = node("demo.grid", semantic::Role::Grid, "Terminal grid");
    grid.actions = {{semantic::ActionKind::Click, std::string("demo.grid")}};
    // The grid's drawn rows are its text, as a terminal screen reads to a screen reader.
    grid.value = semantic::PaintedValue::of("$ echo screenreader-check\nscreenreader-check");
    // Capturing by reference is enough, as the helper is used up within this render. `painted`
    // comes by value so that its strings can be moved into the element.
    auto small = [&](const char* key, semantic::PaintedSemantics painted) {
      return glaze::into_any_element(
          semantic::SemanticElement(key, scene,
                                    glaze::into_any_element(glaze::div().w(glaze::Length::px(80)).h(glaze::Length::px(8))))
              .snapshot(std::move(painted)));
    };
    auto column = glaze::div()
                      .size_full()
                      .flex_col()
                      .child(glaze::div().w(glaze::Length::px(300)).child(field))
                      .child(glaze::div().w(glaze::Length::px(300)).child(notes))
                      .child(glaze::into_any_element(std::move(button).snapshot(press)))
                      .child(glaze::into_any_element(
                          semantic::SemanticElement("demo.level", scene,
                                                    glaze::into_any_element(glaze::div().w(glaze::Length::px(80)).h(glaze::Length::px(8))))
                              .snapshot(gauge)))
                      .child(small("demo.tab", std::move(tab)))
                      .child(small("demo.grid", std::move(grid)));
    // The element marked as root encloses the two fields and the four other controls. Its label is
    // the name that the client is expected to report for the frame.
    return glaze::into_any_element(semantic::SemanticElement("demo.window", scene, glaze::into_any_element(std::move(column)))
                                       .root()
                                       .snapshot(node("demo.window", semantic::Role::Window, "Accessible demo")));
  }
};

// A path that cannot be opened yields an empty string, so the failure messages below can still be
// built when the client was never started.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AtspiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // First, so that the launcher announces its bus on the private X server (it writes the
    // address onto the root window of the display it is given), never on the user's own.
    halvo::testing::shared_xvfb();
    // A fatal failure in SetUp makes googletest skip the test body, so no window is opened without
    // the private bus.
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, dir / "run"));
  }

  halvo::testing::SessionBus bus;
  halvo::testing::TempDir dir;
};

TEST_F(AtspiClientTest, AClientWalksTheWindowReadsItsTextAndPressesItsButton) {
  ::unsetenv("KIV_HEADLESS");
  ::unsetenv("WAYLAND_DISPLAY");
  // The choice comes after both variables are cleared, so a Wayland session on the machine that
  // runs the test cannot draw the window away from Xvfb.
  auto platform = glaze::linux_platform::select_linux_backend();
  ASSERT_TRUE(platform);

  const std::string output = dir / "client.out";
  const std::string errors = dir / "client.err";
  // The locals from here to `level` are declared outside run() because the callbacks and the
  // spawned task use them by reference, and the checks after run() read what was collected.
  AccessibilityInitializer initializer(64);
  std::vector<ActionRequest> delivered;
  std::vector<std::string> notices;
  std::optional<ChildExit> client_exit;
  std::string setup_failure;
  WindowKey key;
  NativeIdentity native;
  auto level = std::make_shared<double>(0.25);

  glaze::Application application(platform);
  std::move(application).run([&](App& app) {
    semantic::SemanticSceneHandle scene;
    glaze::Entity<input::TextInput> field;
    glaze::Entity<input::TextInput> notes;
    glaze::WindowOptions options;
    options.bounds = glaze::Bounds<float>{{50, 50}, {400, 200}};
    options.title = "Accessible demo";
    auto handle = Window::open<DemoRoot>(app, options, [&](Window& window, App& app) {
      const auto identity = semantic::window_identity_of(window);
      key = {identity.index, identity.version};
      scene = std::make_shared<semantic::SemanticScene>(identity);
      auto wh = window.platform_window().window_handle();
      auto dh = window.platform_window().display_handle();
      // Attaching happens while the window is being built and binding after open() has returned,
      // so that the binding finds an attachment still pending. `native` is filled only on success
      // and must be the same pair of handles in both steps.
      if (!wh || !dh) setup_failure = "no native handles";
      else if (auto attached = initializer.attach(key, *wh, *dh); !attached) setup_failure = attached.error().text();
      else native = NativeIdentity{*wh, *dh};
      field = app.new_entity<input::TextInput>([&](Context<input::TextInput>& cx) {
        auto f = input::TextInput::create("Message", cx);
        (void)f.set_semantic_id(scene, "demo.field", cx);
        f.set_semantic_label("Message", cx);
        f.set_text("hello", cx);
        return f;
      });
      notes = app.new_entity<input::TextInput>([&](Context<input::TextInput>& cx) {
        auto f = input::TextInput::create("Notes", cx);
        f.set_multiline_font(glaze::SharedString(".SystemUIFont"), 13, cx);
        (void)f.set_semantic_id(scene, "demo.notes", cx);
        f.set_text("one\ntwo", cx);
        return f;
      });
      return app.new_entity<DemoRoot>([&](Context<DemoRoot>&) { return DemoRoot{scene, field, notes, level}; });
    });
    // Set-up failures are kept as text and end the run, since an assertion in this callback would
    // return from the callback alone and leave the application running.
    if (!handle) {
      setup_failure = handle.error().describe();
      app.quit();
      return;
    }
    if (auto bound = AccessibilityRegistry::current().bind_presented_window(key, native); !bound || !*bound)
      setup_failure = "the window's attachment was not pending";
    if (!setup_failure.empty()) {
      app.quit();
      return;
    }
    const glaze::WindowId id = handle->window_id;
    auto async = app.to_async();
    auto background = app.background_executor();
    // The task outlives this set-up callback, so the callback's own locals (scene, field, id and
    // the executors) are captured by copy. What it takes by reference, such as level, delivered
    // and client_exit, belongs to the test body.
    app.foreground_executor()
        .spawn([&, async, background, id, key, scene, field]() -> glaze::Future<void> {
          // Lives across the passes, because it carries the publishing state from one to the next;
          // its last published generation decides when the client may start.
          WindowPublication publication;
          std::optional<pid_t> client;
          const auto deadline = std::chrono::steady_clock::now() + kClientDeadline + 30s;
          while (std::chrono::steady_clock::now() < deadline && !client_exit) {
            co_await background.timer(10ms);
            (void)async.update_window(id, [&](Window& window, App& app) {
              PublicationInput in;
              in.window = key;
              in.window_scale = window.scale_factor();
              // The window manager gives Xvfb's only window the focus; the focus events that the
              // client waits for follow from it.
              in.window_focused = window.is_active();
              // Before the first capture neither `latest` nor `status` is set. Afterwards exactly
              // one of them is: the tree, or the error that took its place. The tree is borrowed
              // from the scene and used only within this pass.
              if (const auto& latest = scene->latest()) {
                if (const auto* tree = std::get_if<semantic::CapturedTree>(&latest->outcome))
                  in.latest = &tree->checked.tree;
                else
                  in.status = std::get<semantic::SceneError>(latest->outcome);
              }
              if (publication.run(AccessibilityRegistry::current(), in) && publication.notice())
                notices.push_back(*publication.notice());
              // Requests are taken after publishing, so a selection is resolved against the tree
              // handed to the publication in this same pass. An error result is passed over, and
              // the next pass asks again.
              auto actions = AccessibilityRegistry::current().take_actions(key);
              if (actions)
                for (ActionRequest& request : *actions) {
                  // Recorded before it is handled, so requests that have no effect here, such as a
                  // click on the tab, are in the list too.
                  delivered.push_back(request);
                  if (request.action == semantic::ActionKind::Click &&
                      request.target == *semantic::node_id_from_key("demo.press")) {
                    // The press has two visible effects, a new text and the focus, and the
                    // client's text-changed and focus expectations below rest on them.
                    field.update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) { f.set_text(kPressed, cx); });
                    window.focus(field.read(app).focus_handle().id());
                  }
                  if (request.action == semantic::ActionKind::SetValue && request.number) {
                    *level = *request.number;
                    // Right-to-left text in the field must leave the tree live: the new level
                    // reaches the client only through a tree published with it.
                    field.update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) { f.set_text(kHebrew, cx); });
                    app.refresh_windows();
                  }
                  if (request.action == semantic::ActionKind::SetTextSelection && request.selection && in.latest)
                    field.update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) {
                      // The anchor is placed first and the selection then extended to the focus;
                      // equal ends leave just a caret. Character 5 of kPressed becomes byte 5, in
                      // front of the accented e.
                      f.move_to(byte_offset(*in.latest, request.selection->anchor_node, request.selection->anchor_character), cx);
                      f.select_to(byte_offset(*in.latest, request.selection->focus_node, request.selection->focus_character), cx);
                    });
                }
            });
            // Starting the client waits for the first published tree, so it does not walk an empty
            // window. Once `client` is set, this branch is not entered again.
            if (!client && publication.last_published_generation() > 0) {
              ChildSpec child_spec;
              child_spec.program = "/usr/bin/python3";
              child_spec.args = {HALVO_ATSPI_CLIENT, program_invocation_short_name,
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kClientDeadline).count())};
              child_spec.search_path = false;
              child_spec.stdin_spec = StdioNull{};
              // Output goes to files, not pipes: nothing here drains a pipe while the client runs,
              // and a full one would block it.
              child_spec.stdout_spec = StdioPath{output, O_WRONLY | O_CREAT | O_TRUNC};
              child_spec.stderr_spec = StdioPath{errors, O_WRONLY | O_CREAT | O_TRUNC};
              auto child = spawn_child(child_spec);
              if (!child) {
                setup_failure = child.error().describe();
                break;
              }
              client = child->pid;
            }
            // A zero timeout only polls. Waiting here would stop this loop, which the client
            // depends on for its requests to be answered. The inner optional stays empty while the
            // client is still running.
            if (client)
              if (auto waited = wait_child(*client, 0ms); waited && *waited) client_exit = **waited;
          }
          // Reached with a live client only when the deadline has passed. It is killed and reaped,
          // and client_exit stays empty, which the assertion after run() reports together with the
          // client's output.
          if (client && !client_exit) {
            ::kill(*client, SIGKILL);
            (void)wait_child(*client, 5s);
          }
          (void)async.update([&](App& app) { app.quit(); });
        })
        .detach();
  });
  // Read before detach, while the key still leads to the attachment. The count should reflect the
  // client's switched-off step. If attaching failed there is nothing to look at, and setup_failure
  // tells why.
  if (const NativeAttachment* attachment = AccessibilityRegistry::current().attachment(key)) {
    EXPECT_GE(attachment->shared->snapshot().deactivation_requests, 1u);
  }
  // Detaching comes before the first ASSERT, which would return from the test and leave the window
  // in the registry.
  AccessibilityRegistry::current().detach(key);
  ASSERT_EQ(setup_failure, "");
  const std::string out = read_file(output);
  if (::getenv("HALVO_SHOW_CLIENT")) std::fprintf(stderr, "%s", out.c_str());
  ASSERT_TRUE(client_exit) << "the client did not finish\n" << out << read_file(errors);
  EXPECT_TRUE(client_exit->success()) << out << read_file(errors);
  // The checks look for fragments of the client's JSON lines, so the order of fields and the
  // spacing within a fragment count, while the order of the steps does not.
  EXPECT_NE(out.find(R"("step": "app", "found": true, "role": "application", "toolkit": "Halvo GLAZE + halvo-accessibility")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("step": "frame", "role": "frame", "name": "Accessible demo", "parent_is_app": true)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("step": "entry", "name": "Message", "text": "hello", "characters": 5)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("editable": true)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "screen", "consistent": true, "placed": true)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "button", "name": "Press", "actions": ["click"])"), std::string::npos) << out;
  // Rows are placed in the field's text past the line break: the caret after "two" is at 7.
  EXPECT_NE(out.find(R"("step": "notes", "text": "one\ntwo", "characters": 7, "caret": 7, "multi_line": true)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("step": "press", "done": true)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("focus_on": ["entry"])"), std::string::npos) << out;
  EXPECT_NE(out.find("object:text-changed:insert"), std::string::npos) << out;
  // The client's JSON escapes what is not ASCII, so the thumb and its skin tone each appear as a
  // surrogate pair. The raw literal keeps the backslashes as written.
  EXPECT_NE(out.find(R"("step": "after", "text": "presse\u0301\ud83d\udc4d\ud83c\udffd", "focused": true)"), std::string::npos)
      << out;
  // Offsets on the client's side count code points: six letters, the accent, the thumb and the
  // tone make 9, and the caret stands after the last.
  EXPECT_NE(out.find(R"("step": "unicode", "characters": 9, "caret": 9, "slice": "e\u0301")"), std::string::npos)
      << out;
  // The character at 5 spans 5 to 7, since the e and its accent are two code points that must not
  // be split.
  EXPECT_NE(out.find(R"("step": "caret", "caret": 5, "at": ["e\u0301", 5, 7])"), std::string::npos) << out;
  // The application, the frame and its six controls; the text runs are folded into the entries.
  const auto cache = out.find(R"("step": "cache")");
  ASSERT_NE(cache, std::string::npos) << out;
  // Cuts out the cache step's own line, so that the count of brackets below is not disturbed by
  // lists in other steps.
  const std::string items = out.substr(cache, out.find('\n', cache) - cache);
  for (const char* item : {R"(["Accessible demo", 23, 6, true])", R"(["Message", 79, 0, true])", R"(["Press", 43, 0, true])", R"(["Level", 29, 0, true])", R"(["Notes", 79, 0, true])",
                           R"(["Build", 37, 0, true])", R"(["Terminal grid", 55, 0, true])", R"(", 75, 1, true])"})
    EXPECT_NE(items.find(item), std::string::npos) << item << " in " << items;
  // One bracket opens the list and eight open its items, so an additional object, such as a text
  // run listed by itself, would raise the count.
  EXPECT_EQ(std::count(items.begin(), items.end(), '['), 9) << items;
  EXPECT_NE(out.find(R"("step": "tab", "role": "page tab", "name": "Build", "selected": true, "selectable": true)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("step": "grid", "role": "table", "name": "Terminal grid", "actions": ["click"], )"
                     R"("text": "$ echo screenreader-check\nscreenreader-check")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("step": "value", "before": 0.25, "after": 0.75)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "rtl", "text": "\u05e9\u05dc\u05d5\u05dd", "characters": 4)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "switched-off", "listed": 0)"), std::string::npos) << out;
  // Switched on again, the adapter registers anew and serves the tree published meanwhile.
  EXPECT_NE(out.find(R"("step": "switched-on", "listed": 1, "frame": "Accessible demo")"), std::string::npos) << out;
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.front().action, semantic::ActionKind::Click);
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(notices.empty()) << notices.front();
}

}  // namespace atspi_client_test
}  // namespace
}  // namespace halvo::accessibility
