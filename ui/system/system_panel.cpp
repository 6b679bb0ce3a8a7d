/*
 * Ties the System panel's model to the running app: it builds the text inputs, turns actions into
 * model calls and carries out the effects the model queues. An action goes to the Devices sub-view
 * while that is open and otherwise to the model, whose effects are drained right after the call.
 * Opening the store, sampling, reading the volume and waiting for a receipt run on the background
 * executor; their results return to the main thread through a weak handle, so a panel that is gone
 * is skipped. Samples and volume readings carry the generation they were started with. A focus
 * change asked for without a window is parked until the next render.
 */
#include "ui/system/system_panel.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "glaze/app/app.h"
#include "glaze/platform/clipboard.h"
#include "platform/system_sampler/system_sampler.h"

namespace halvo::system {

namespace {

using namespace std::chrono_literals;
using Cx = SystemPanel::Cx;

// A save still unconfirmed after its first wait is watched in slices of this length.
constexpr auto kReceiptWatchSlice = 10s;

struct FieldSpec {
  std::string_view id;
  // Shown in the empty input and also published as its semantic label.
  std::string_view placeholder;
};
// The order matters: create() fills fields_ from this table, and field() falls back to the first
// entry, the filter.
constexpr FieldSpec kFields[] = {
    {kFilterField, "Filter process, PID, owner or project"},
    {kOwnerField, "Owner"},
    {kProjectField, "Project / purpose"},
    {kQuestionField, "Question about this process"},
};

// HOME wins when it is an absolute path; an unset, empty or relative value falls through to the
// password entry of the real user id.
Result<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home);
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16'384, '\0');
  // getpwuid_r can return 0 and still find no entry, so `found` is tested as well. The entry's
  // strings live in `buffer`, so the path is copied out before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return fail(std::string(kHomeUnavailable));
}

// Runs on the background executor for the ReadVolume effect, so it touches no panel state.
Result<diagnostics::VolumeCapacity> read_home_volume() {
  const std::string home = HALVO_TRY(home_directory());
  return diagnostics::volume_capacity(home);
}

// Runs `f(panel, cx)` on the main thread if the panel still exists.
template <typename F>
void with_panel(glaze::AsyncApp& app, glaze::WeakEntity<SystemPanel>& weak, F&& f) {
  (void)app.update([&](glaze::App& a) { (void)weak.update(a, [&](SystemPanel& p, Cx& pcx) { f(p, pcx); }); });
}

}  // namespace

// The callbacks registered here receive the panel as a parameter instead of capturing the local
// `panel`, because that object is handed out by value and lives on inside the entity.
SystemPanel SystemPanel::create(std::filesystem::path state_root, semantic::SemanticSceneHandle scene, Cx& cx,
                                SampleSource sampler, SystemModel::WallClock clock,
                                std::optional<glaze::Entity<devices::Devices>> devices) {
  // Has to come before `scene` is moved into the panel below, since a newly made Devices view
  // needs it too.
  auto view = devices ? std::move(*devices) : devices::new_devices(cx.app(), scene);
  SystemPanel panel(SystemModel(std::move(clock)), cx.focus_handle(), view);
  // While the sub-view is closed, its changes do not redraw this panel.
  panel.subscriptions_.push_back(cx.observe(view, [](SystemPanel& p, const auto&, Cx& pcx) {
    if (p.devices_open) pcx.notify();
  }));
  panel.semantic_scene = std::move(scene);
  // An empty sampler means the real one.
  panel.sampler_ = sampler ? std::move(sampler) : SampleSource([] { return system_sampler::sample(); });
  panel.state_root_ = std::move(state_root);
  for (const auto& entry : kFields) {
    auto input = cx.app().new_entity<input::TextInput>(
        [&](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create(entry.placeholder, fcx); });
    input.update(cx.app(), [](input::TextInput& t, glaze::Context<input::TextInput>& tcx) { t.make_tab_stop(tcx); });
    if (panel.semantic_scene)
      input.update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& tcx) {
        // A failed binding is logged and creation goes on, so the input still works for typing.
        if (auto failed = t.set_semantic_id(panel.semantic_scene, std::string(entry.id), tcx))
          std::fprintf(stderr, "System input semantic binding failed: %s\n", failed->message.c_str());
        t.set_semantic_label(std::string(entry.placeholder), tcx);
      });
    // The model is handed just an action string by handle_action, so this mirror is how it learns
    // the text of a field.
    panel.subscriptions_.push_back(cx.template subscribe<input::InputChanged>(
        input, [id = std::string(entry.id)](SystemPanel& p, const glaze::Entity<input::TextInput>&,
                                           const input::InputChanged& changed, Cx& pcx) {
          p.model.field_changed(id, changed.text);
          pcx.notify();
        }));
    panel.fields_.emplace_back(std::string(entry.id), std::move(input));
  }
  // The saved assignments load once, off the main thread; until then saving waits.
  auto job = cx.app().background_executor().spawn([root = panel.state_root_] { return open_assignment_store(root); });
  // Detached, as no handle to this wait is kept: it runs to its end, and with_panel drops the
  // result if the panel has gone.
  cx.spawn([job = std::move(job)](glaze::WeakEntity<SystemPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto opened = co_await std::move(job);
      with_panel(app, weak, [&](SystemPanel& p, Cx& pcx) {
        p.model.assignments_loaded(std::move(opened));
        pcx.notify();
      });
    })
      .detach();
  return panel;
}

glaze::Entity<SystemPanel> new_system_panel(glaze::App& app, std::filesystem::path state_root,
                                            semantic::SemanticSceneHandle scene, SampleSource sampler,
                                            std::optional<glaze::Entity<devices::Devices>> devices) {
  return app.new_entity<SystemPanel>([&](Cx& cx) {
    return SystemPanel::create(std::move(state_root), std::move(scene), cx, std::move(sampler), now_unix_seconds,
                               std::move(devices));
  });
}

// An unknown id yields the filter field, so a misspelt id shows up as text or focus landing there.
// It needs fields_ to be filled, which create() does.
glaze::Entity<input::TextInput> SystemPanel::field(std::string_view id) const {
  for (const auto& [field_id, entity] : fields_)
    if (field_id == id) return entity;
  return fields_.front().second;
}

// Elements are rebuilt on each render, so the handle is cached by control id; a fresh handle per
// frame would lose the focus.
glaze::FocusHandle SystemPanel::control_focus(std::string_view id, Cx& cx) {
  auto found = focus_handles_.find(id);
  if (found != focus_handles_.end()) return found->second;
  auto handle = cx.focus_handle();
  handle.set_tab_stop(true);  // Tab walks the panel's buttons in reading order
  focus_handles_.emplace(std::string(id), handle);
  return handle;
}

// Without a window the handle waits in pending_control_focus_ for the next render.
void SystemPanel::focus_control(const glaze::FocusHandle& handle, glaze::Window* window) {
  if (window) window->focus(handle.id());
  else pending_control_focus_ = handle;
}

Status SystemPanel::devices_action(std::string_view action, glaze::Window* window, Cx& cx) {
  using DCx = glaze::Context<devices::Devices>;
  if (action == "back") {
    // Held control is given back first; the next "back" leaves the sub-view.
    auto released = devices.update(cx.app(), [&](devices::Devices& d, DCx& dcx) {
      return d.handle_action("release-control", window, dcx);
    });
    if (released) return {};
  }
  // "devices-back" skips the release step above and closes the sub-view at once.
  if (action == "back" || action == "devices-back") {
    devices.update(cx.app(), [&](devices::Devices& d, DCx& dcx) { d.reset(dcx); });
    devices_open = false;
    // Parked first, then cleared if a window is at hand to take the focus now; otherwise render()
    // applies it.
    pending_focus_ = std::string(kFilterField);
    if (window) {
      window->focus(field(kFilterField).read(cx.app()).focus_handle().id());
      pending_focus_.reset();
    }
    cx.notify();
    return {};
  }
  // Cuts the eight characters of the prefix: "devices-release-control" becomes "release-control".
  // An action without the prefix reaches Devices as an empty string.
  const std::string_view rest = action.starts_with("devices-") ? action.substr(8) : std::string_view();
  return devices.update(cx.app(), [&](devices::Devices& d, DCx& dcx) { return d.handle_action(rest, window, dcx); });
}

Status SystemPanel::handle_action(std::string_view action, glaze::Window* window, Cx& cx) {
  // Tested before the sub-view's routing, so "devices" while it is already open just moves the
  // focus to its connect control again.
  if (model.visible() && action == "devices") {
    devices_open = true;
    focus_control(devices.read(cx.app()).connect_focus, window);
    cx.notify();
    return {};
  }
  if (model.visible() && devices_open) return devices_action(action, window, cx);
  auto outcome = model.handle_action(action);
  // Effects run even when the action was refused, so nothing the model queued is left for a later
  // action.
  run_effects(window, cx);
  cx.notify();
  return outcome;
}

// Success leaves the status line as the model set it; a refusal's message overwrites it.
void SystemPanel::activate(std::string_view action, glaze::Window* window, Cx& cx) {
  if (auto outcome = handle_action(action, window, cx); !outcome) {
    model.set_status(outcome.error().message);
    cx.notify();
  }
}

void SystemPanel::set_sampling(bool visible, Cx& cx) {
  // An unchanged visibility stops here, so a repeated call cannot start a second cycle.
  if (!model.set_visible(visible)) return;
  cycle_.reset();
  // Hiding the panel ends a remote session; the sub-view itself stays open.
  if (!visible && devices_open)
    devices.update(cx.app(), [&](devices::Devices& d, glaze::Context<devices::Devices>& dcx) { d.reset(dcx); });
  if (visible) {
    // Must follow set_visible, which advances the generation that start_cycle reads.
    start_cycle(cx);
    // Typing goes to the filter as soon as the view shows.
    if (!model.has_selection() && !devices_open) pending_focus_ = std::string(kFilterField);
  }
  cx.notify();
}

void SystemPanel::measured_area(double width, double height, Cx& cx) {
  // Ends the loop of render, measure and redraw: once the reported size repeats, no further redraw
  // is asked for.
  if (width == area_width && height == area_height) return;
  area_width = width;
  area_height = height;
  cx.notify();
}

void SystemPanel::run_effects(glaze::Window* window, Cx& cx) {
  // take_effects empties the queue as it hands it over, so each effect runs once, in the order
  // queued.
  for (auto& next : model.take_effects()) {
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, effect::SetField>) {
            field(e.id).update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& tcx) {
              if (t.text() != e.text) t.set_text(e.text, tcx);
            });
          } else if constexpr (std::is_same_v<E, effect::Focus>) {
            if (window) window->focus(field(e.id).read(cx.app()).focus_handle().id());
            else pending_focus_ = e.id;
          } else if constexpr (std::is_same_v<E, effect::Copy>) {
            cx.app().platform().write_to_clipboard(glaze::ClipboardItem::new_string(e.text));
          } else if constexpr (std::is_same_v<E, effect::CloseView>) {
            cx.emit(SystemPanelEvent{});
          } else if constexpr (std::is_same_v<E, effect::DraftInChat>) {
            cx.emit(SystemPanelEvent{std::move(e)});
          } else if constexpr (std::is_same_v<E, effect::ReadVolume>) {
            auto job = cx.app().background_executor().spawn([] { return read_home_volume(); });
            // The generation travels with the reading, so the model can tell which request it
            // answers.
            cx.spawn([job = std::move(job), generation = e.generation](glaze::WeakEntity<SystemPanel> weak,
                                                                        glaze::AsyncApp app) mutable -> glaze::Future<void> {
                auto reading = co_await std::move(job);
                with_panel(app, weak, [&](SystemPanel& p, Cx& pcx) {
                  p.model.volume_read(generation, std::move(reading));
                  pcx.notify();
                });
              })
                .detach();
          } else if constexpr (std::is_same_v<E, effect::AwaitReceipt>) {
            await_receipt(e.revision, e.watch, cx);
          }
        },
        next);
  }
}

void SystemPanel::await_receipt(std::uint64_t revision, bool watch, Cx& cx) {
  auto store = model.store();
  if (!store) return;
  // The job holds its own shared pointer, which keeps the store alive for the wait even if the
  // panel goes away.
  auto job = cx.app().background_executor().spawn([store, revision, watch] {
    // The deadline is taken when the job starts, so time spent queued in the executor does not
    // shorten the wait.
    return store->await_receipt(revision,
                                std::chrono::steady_clock::now() + (watch ? kReceiptWatchSlice : kAssignmentReceiptDeadline));
  });
  cx.spawn([job = std::move(job), revision](glaze::WeakEntity<SystemPanel> weak, glaze::AsyncApp app) mutable
               -> glaze::Future<void> {
      auto receipt = co_await std::move(job);
      with_panel(app, weak, [&](SystemPanel& p, Cx& pcx) {
        p.model.receipt_arrived(revision, receipt);
        // The receipt may queue more effects, such as another AwaitReceipt with `watch` set, which
        // leads back here for the next slice. There is no window, so a focus effect is parked.
        p.run_effects(nullptr, pcx);
        pcx.notify();
      });
    })
      .detach();
}

// Samples, then waits twice for kSampleAgeRedraw with a check after each wait. A sample that takes
// 50 ms is thus followed by the next about 2.05 s after it began.
void SystemPanel::start_cycle(Cx& cx) {
  const std::uint64_t generation = model.refresh_generation();
  auto background = cx.app().background_executor();
  cycle_ = cx.spawn([background, sampler = sampler_, generation](glaze::WeakEntity<SystemPanel> weak,
                                                                 glaze::AsyncApp app) mutable -> glaze::Future<void> {
    const auto current = [&] {
      // Stays false when the panel is gone, since with_panel then never runs the lambda, and the
      // cycle ends.
      bool live = false;
      with_panel(app, weak, [&](SystemPanel& p, Cx& pcx) {
        live = p.model.visible() && p.model.refresh_generation() == generation;
        if (live) pcx.notify();
      });
      return live;
    };
    for (;;) {
      auto sampling = background.spawn([sampler] { return sampler(); });
      auto taken = co_await std::move(sampling);
      bool live = false;
      with_panel(app, weak, [&](SystemPanel& p, Cx& pcx) {
        // A refused sample means the panel was hidden or restarted meanwhile; this cycle stops and
        // leaves sampling to the newer one, if any.
        live = p.model.accept_sample(generation, std::move(taken));
        if (live) pcx.notify();
      });
      if (!live) co_return;
      // One redraw between samples, so the sample's age advances.
      co_await background.timer(kSampleAgeRedraw);
      if (!current()) co_return;
      co_await background.timer(kSampleAgeRedraw);
      if (!current()) co_return;
    }
  });
}

}  // namespace halvo::system
