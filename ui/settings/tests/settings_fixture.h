/*
 * Drives one Settings panel from the test thread. open_panel creates the panel and an event log
 * subscribed to it, opens a window that draws it, waits out the first load and discards that
 * load's events. From then on a test reaches the panel through on_panel or act and lets background
 * work finish with idle, which pumps the dispatcher and frames through pump_until. Panel and test
 * share the state path set in SetUp, so files can be compared byte for byte. A test that reads
 * painted nodes calls use_semantic_scene after open_panel, because the scene's identity comes from
 * the open window.
 */
#pragma once
// The Settings panel on the headless test platform over a private temporary state directory:
// the panel drawn in a window, its events kept, its background work pumped until a condition
// holds, and a Python helper that edits preferences.json behind its back.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "ui/settings/settings_panel.h"

namespace halvo::ui::settings {

using namespace std::chrono_literals;
using Cx = glaze::Context<SettingsPanel>;

// Keeps what the panel emitted.
struct EventLog {
  std::vector<SettingsPanelEvent> events;
  // Held beside the events so that the subscription lasts as long as the log it fills.
  std::vector<glaze::Subscription> subscriptions;
};

// A file that cannot be opened gives an empty string, not a failure, so tests look for an expected
// piece or compare with bytes read earlier.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class SettingsPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir.path().c_str(), 0700);
    state = dir / "state";
    ::mkdir(state.c_str(), 0700);
  }

  // Needs the panel that open_panel creates. Both lambdas return by value, so what f hands back is
  // a copy that outlasts the update.
  template <typename F>
  decltype(auto) on_panel(F&& f) {
    return fixture.with([&](glaze::App& app) { return panel->update(app, [&](SettingsPanel& p, Cx& cx) { return f(p, cx); }); });
  }
  // Empties the log as it reads it, so each call gives the events since the one before.
  std::vector<SettingsPanelEvent> take_events() {
    return fixture.with([&](glaze::App& app) { return log->update(app, [](EventLog& l, auto&) { return std::exchange(l.events, {}); }); });
  }
  // Pumps at least once before asking done, so a condition that is already true still gets a frame
  // drawn; tests pass one that returns true for just that. The deadline is looked at after done,
  // so a condition met in the last pass counts. With no timer to advance to, it sleeps 1 ms to let
  // other threads and processes move on.
  template <typename Condition>
  bool pump_until(Condition done, std::chrono::milliseconds deadline = 15s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      fixture.platform->dispatcher()->run_until_parked();
      fixture.native->simulate_frame_request();
      fixture.platform->dispatcher()->run_until_parked();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!fixture.platform->dispatcher()->advance_to_next_timer()) std::this_thread::sleep_for(1ms);
    }
  }
  void open_panel(glaze::Size<float> window_size = {800, 600}) {
    fixture.platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    fixture.with([&](glaze::App& app) {
      panel = new_settings_panel(app, state, chat);
      before_load(*panel, app);
      log = app.new_entity<EventLog>([&](glaze::Context<EventLog>& cx) {
        EventLog l;
        l.subscriptions.push_back(cx.subscribe<SettingsPanelEvent>(
            *panel, [](EventLog& me, const auto&, const SettingsPanelEvent& e, auto&) { me.events.push_back(e); }));
        return l;
      });
    });
    fixture.open([this](glaze::Window& window, glaze::App& app) {
      std::optional<glaze::AnyElement> drawn;
      (void)panel->update(app, [&](SettingsPanel& p, Cx& cx) { drawn = p.render(window, cx); });
      auto root = glaze::div().size_full().child(std::move(*drawn));
      if (!scene) return glaze::into_any_element(std::move(root));
      // Nodes are captured under a root node, as the workspace window draws one.
      semantic::PaintedSemantics window_node;
      window_node.author_key = "halvo.window";
      window_node.role = semantic::Role::Window;
      window_node.label = "Halvo";
      return glaze::into_any_element(semantic::SemanticElement("halvo.window", scene, glaze::into_any_element(std::move(root)))
                                         .root()
                                         .snapshot(std::move(window_node)));
    }, 1, window_size);
    ASSERT_TRUE(pump_until([&] { return on_panel([](SettingsPanel& p, Cx&) { return !p.is_busy(); }); }));
    (void)take_events();  // the start-up load's
  }

  void type_into(std::uint8_t id, std::string text) {
    on_panel([&](SettingsPanel& p, Cx& cx) {
      p.input(id).update(cx.app(), [&](input::TextInput& t, auto& fcx) { t.set_text(text, fcx); });
    });
  }
  // Gives nullopt when the action is taken up and the refusal's sentence otherwise. A save's
  // outcome is known only after idle().
  std::optional<std::string> act(std::string action) {
    return on_panel([&](SettingsPanel& p, Cx& cx) { return p.handle_surface_action(action, cx); });
  }
  bool idle() {
    return pump_until([&] { return on_panel([](SettingsPanel& p, Cx&) { return !p.is_busy(); }); });
  }
  std::string preferences_path() const { return state + "/Settings/preferences.json"; }
  // The script finds the preferences path in sys.argv[1].
  void python(const std::string& script) {
    auto run = halvo::testing::run_program("/usr/bin/env", {.args = {"python3", "-c", script, preferences_path()}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // Runs before the start-up load completes (the panel's seams are set here).
  virtual void before_load(glaze::Entity<SettingsPanel>&, glaze::App&) {}

  halvo::testing::TempDir dir;
  std::string state;
  glaze::test::WindowTest fixture;
  std::optional<glaze::Entity<chat::ChatPanel>> chat;
  std::optional<glaze::Entity<SettingsPanel>> panel;
  std::optional<glaze::Entity<EventLog>> log;
  // Set by a test that reads the published nodes (use_semantic_scene).
  semantic::SemanticSceneHandle scene;

  void use_semantic_scene() {
    scene = std::make_shared<semantic::SemanticScene>(
        fixture.update_window([](glaze::Window& w, glaze::App&) { return semantic::window_identity_of(w); }));
    on_panel([&](SettingsPanel& p, Cx& cx) { p.set_semantic_scene(scene, cx.app()); });
  }
  // Gives nullopt both for an unknown key and for a node not painted. It reads through scene, so
  // use_semantic_scene must have run.
  std::optional<semantic::PaintedSemantics> published(std::string_view key) const {
    for (const auto& entry : scene->entries())
      if (entry.author_key == key && entry.painted) return entry.painted;
    return std::nullopt;
  }
};

}  // namespace halvo::ui::settings
