// The Music window between frames: its loop wakes on the layout notice's deadline and whenever
// the desktop animation preference changes, assistive technology asks something or a frame was
// drawn; each wake runs the pending work: the preference, the motion it implies, the notice's
// expiry, the tree handed to assistive technology and the requests made on it.

#include "ui/music_app/music_window.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "ui/music/music_render.h"

namespace halvo::ui::music_app {

namespace {

namespace m = ::halvo::ui::music;
namespace mc = ::halvo::ui::music_connection;
using Cx = glaze::Context<MusicWindow>;

// Waiting for a capture still being finished: the next look comes this soon.
constexpr auto kCaptureRetry = std::chrono::milliseconds(50);
// A wait with nothing due still ends now and then, so a lost wake-up costs little.
constexpr auto kIdleWait = std::chrono::seconds(30);

void write_line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

bool is_field(const semantic::SemanticNode& node) {
  const auto role = static_cast<semantic::Role>(node.role);
  return role == semantic::Role::TextInput || role == semantic::Role::MultilineTextInput ||
         role == semantic::Role::PasswordInput;
}

const semantic::CapturedTree* latest_capture(const semantic::SemanticSceneHandle& scene) {
  if (!scene || !scene->latest()) return nullptr;
  return std::get_if<semantic::CapturedTree>(&scene->latest()->outcome);
}

}  // namespace

WindowAccessibility::WindowAccessibility(WindowAccessibility&& other) noexcept
    : initializer(std::move(other.initializer)),
      key(other.key),
      active(std::exchange(other.active, false)),
      publication(std::move(other.publication)) {}

void WindowAccessibility::detach() {
  if (!active || !key) return;
  active = false;
  accessibility::AccessibilityRegistry::current().detach(*key);
}

void MusicWindow::attach_accessibility(glaze::Window& window) {
  auto& a = *accessibility;
  if (!a.initializer) return;
  const auto identity = semantic::window_identity_of(window);
  a.key = accessibility::WindowKey{identity.index, identity.version};
  auto window_handle = window.platform_window().window_handle();
  auto display_handle = window.platform_window().display_handle();
  std::optional<std::string> failure;
  if (!window_handle) failure = "native window handle: " + window_handle.error().message;
  else if (!display_handle) failure = "native display handle: " + display_handle.error().message;
  else if (auto attached = a.initializer->attach(*a.key, *window_handle, *display_handle); !attached)
    failure = attached.error().text();
  if (failure) {
    // The window works without assistive technology; it says why once.
    last_accessibility_message = "Music accessibility setup failed: " + *failure;
    write_line(*last_accessibility_message);
    a.key.reset();
  }
}

void MusicWindow::bind_accessibility(glaze::Window& window) {
  auto& a = *accessibility;
  if (!a.key) return;
  auto& registry = accessibility::AccessibilityRegistry::current();
  auto window_handle = window.platform_window().window_handle();
  auto display_handle = window.platform_window().display_handle();
  std::optional<std::string> failure;
  if (!window_handle) {
    failure = "native window handle: " + window_handle.error().message;
  } else if (!display_handle) {
    failure = "native display handle: " + display_handle.error().message;
  } else {
    auto bound = registry.bind_presented_window(*a.key, {*window_handle, *display_handle});
    if (!bound) failure = bound.error().text();
    else if (!*bound) failure = "no pre-show accessibility attachment for this window";
  }
  if (failure) {
    last_accessibility_message = "Music accessibility setup failed: " + *failure;
    write_line(*last_accessibility_message);
    a.key.reset();
    return;
  }
  a.active = true;
  (void)registry.set_wake_callback(*a.key, [wake = wake] { wake.wake(); });
  wake.wake();
}

void MusicWindow::stop_watching_preference() {
  if (!preference) return;
  // The watcher is told to stop and let go; one that does not end at once ends on its own.
  (void)preference->stop(std::chrono::milliseconds(500));
  preference.reset();
}

void MusicWindow::start_wake_loop(Cx& cx) {
  if (task) return;
  auto background = cx.app().background_executor();
  task = cx.spawn([background, wake = wake](glaze::WeakEntity<MusicWindow> weak, glaze::AsyncApp app) -> glaze::Future<void> {
    for (;;) {
      bool alive = false;
      std::optional<std::chrono::steady_clock::time_point> deadline;
      (void)app.update([&](glaze::App& a) {
        auto me = weak.upgrade();
        if (!me) return;
        alive = true;
        const auto id = me->read(a).window_id;
        if (!id) return;
        (void)a.update_window(*id, [&](glaze::Window& window, glaze::App& wa) {
          (void)weak.update(wa, [&](MusicWindow& mw, Cx& wcx) {
            mw.process_pending(window, wcx);
            deadline = mw.notice_deadline;
            // A frame's tree is finished just after the frame: it is looked at again shortly.
            if (mw.scene && mw.accessibility->active && mw.scene->capturing()) {
              const auto soon = std::chrono::steady_clock::now() + kCaptureRetry;
              if (!deadline || soon < *deadline) deadline = soon;
            }
          });
        });
      });
      if (!alive) co_return;
      auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kIdleWait);
      if (deadline)
        wait = std::max(std::chrono::nanoseconds(0),
                        std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - std::chrono::steady_clock::now()));
      co_await wake.wait(background.timer(wait));
    }
  });
}

void MusicWindow::apply_reduce_motion(Cx& cx) {
  if (closing) return;
  const bool reduce = desktop_motion == DesktopMotion::reduce || reduce_motion;
  panel.update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) { p.set_reduce_motion(reduce, pcx); });
}

void MusicWindow::process_pending(glaze::Window& window, Cx& cx) {
  // 1. The desktop animation preference.
  if (preference) {
    auto reading = preference->take();
    if (reading.changed) {
      if (const auto* failed = std::get_if<animation_preference::Failure>(&reading.state)) {
        write_line("Music desktop animation preference: " + failed->message);
        desktop_motion = DesktopMotion::undetermined;
        animation_failure = failed->message;
      } else if (const auto* enabled = std::get_if<bool>(&reading.state)) {
        desktop_motion = *enabled ? DesktopMotion::full : DesktopMotion::reduce;
        animation_failure.reset();
      }
      cx.notify();
    }
  }
  // 2. The motion the panel draws with.
  apply_reduce_motion(cx);
  // 3. The layout notice goes once its time is up.
  if (notice_deadline && std::chrono::steady_clock::now() >= *notice_deadline) {
    notice_deadline.reset();
    if (notice == kDragNotice) notice.reset();
    cx.notify();
  }
  // 4. The native minimum size, once the window is on screen: the opening options asked for it
  //    too, and a display server that did not take it is said once.
  if (!minimum_size_asked && window.is_ready_for_input()) {
    minimum_size_asked = true;
    if (auto applied = window.set_native_minimum_size(kMinimumWidth, kMinimumHeight); !applied)
      write_line(std::string(kMinimumSizeFailed) + applied.error().message);
  }
  // 5. Assistive technology: a newer tree goes out first; requests are answered against the
  //    tree that was published.
  auto& a = *accessibility;
  if (!a.active || !a.key || closing) return;
  if (publish_semantics(window, cx)) {
    // Requests queued meanwhile are answered on the next round, against the tree just published.
    wake.wake();
    return;
  }
  const auto* captured = latest_capture(scene);
  auto taken = accessibility::AccessibilityRegistry::current().take_actions(*a.key);
  if (!taken || taken->empty()) return;
  for (const auto& request : *taken) {
    std::optional<std::string> failure =
        captured ? handle_request(request, *captured, window, cx) : std::optional<std::string>(std::string(kControlGone));
    if (failure) notice = std::move(*failure);
  }
  cx.notify();
  window.refresh();
}

bool MusicWindow::publish_semantics(glaze::Window& window, Cx&) {
  auto& a = *accessibility;
  if (!a.active || !a.key || !scene || !scene->latest()) return false;
  const auto& latest = *scene->latest();
  accessibility::PublicationInput in;
  in.window = *a.key;
  in.window_scale = window.scale_factor();
  in.window_focused = window.is_active();
  const auto* captured = std::get_if<semantic::CapturedTree>(&latest.outcome);
  if (captured) in.latest = &captured->checked.tree;
  else in.status = std::get<semantic::SceneError>(latest.outcome);
  const std::uint64_t before = a.publication.last_published_generation();
  (void)a.publication.run(accessibility::AccessibilityRegistry::current(), in);
  const bool published = a.publication.last_published_generation() != before;
  // A failure is said once until it changes; pending captures are not failures.
  const auto& failure = a.publication.notice();
  semantics_failed = failure.has_value();
  if (failure) {
    std::string line = "Music accessibility: " + *failure;
    if (line != last_accessibility_message) {
      write_line(line);
      last_accessibility_message = std::move(line);
    }
  } else {
    last_accessibility_message.reset();
  }
  return published;
}

std::optional<std::string> MusicWindow::handle_request(const accessibility::ActionRequest& request,
                                                       const semantic::CapturedTree& captured, glaze::Window& window,
                                                       Cx& cx) {
  using semantic::ActionKind;
  const semantic::SemanticNode* node = nullptr;
  for (const auto& n : captured.checked.tree.nodes)
    if (n.id == request.target) node = &n;
  if (!node || node->hidden) return std::string(kControlGone);
  const std::string* bound = nullptr;
  for (const auto& b : captured.bindings)
    if (b.node == request.target && b.kind == request.action) bound = std::get_if<std::string>(&b.action.payload);
  // The panel marks its controls' payloads; the command follows the mark.
  std::string command;
  if (bound) {
    command = std::string(m::control_command(*bound));
    bound = &command;
  }
  const bool field = is_field(*node);

  // Focus: the control's own focus handle, as it was painted.
  if (request.action == ActionKind::Focus || (field && request.action == ActionKind::Click)) {
    std::optional<glaze::FocusId> handle;
    if (field && node->author_id == m::kQueryNode) {
      panel.update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>&) {
        if (p.query_field) handle = p.query_field->read(cx.app()).focus_handle().id();
      });
    } else {
      for (const auto& entry : scene->entries())
        if (entry.author_key == node->author_id && entry.painted && entry.painted->focus_handle)
          handle = entry.painted->focus_handle;
    }
    if (!handle) return std::string(kNoFocusHandle);
    window.focus(*handle);
    return std::nullopt;
  }

  // Text for a field: only the query field takes it.
  if (field) {
    if (request.action != ActionKind::SetValue || !request.text || node->author_id != m::kQueryNode)
      return std::string(kNotMusicAction);
    std::optional<std::string> refused;
    panel.update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
      refused = p.set_query_text(*request.text, pcx);
    });
    return refused;
  }

  if (!bound) return std::string(kNotMusicAction);
  // A press: the connection view's buttons, or the control's own panel command.
  if (request.action == ActionKind::Click) {
    if (bound->starts_with("music.connection.")) {
      if (!connection) return std::string(kConnectionClosed);
      std::optional<std::string> refused;
      connection->update(cx.app(), [&](mc::MusicConnection& view, glaze::Context<mc::MusicConnection>& vcx) {
        refused = mc::perform_action(view, *bound, vcx);
      });
      return refused;
    }
    if (connection) return std::string(kNotMusicAction);
    std::optional<std::string> refused;
    panel.update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
      refused = p.route_music_command(*bound, &window, pcx);
    });
    return refused;
  }
  // Values: the volume and the progress controls, each by its own action.
  if (request.action == ActionKind::Increment || request.action == ActionKind::Decrement ||
      request.action == ActionKind::SetValue) {
    if (connection) return std::string(kNotMusicAction);
    std::optional<std::string> refused;
    panel.update(cx.app(), [&](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
      refused = p.perform_value_action(*bound, request.action, request.number, pcx);
    });
    return refused;
  }
  return std::string(kNotMusicAction);
}

// The panel's requests of its window.
void MusicWindow::on_panel_event(m::MusicPanelRequest request, Cx& cx) {
  using enum m::MusicPanelRequest;
  switch (request) {
    case Resize:
      // The panel asks from inside a window event; the window is free again afterwards.
      cx.app().defer([weak = cx.weak_entity(), id = window_id](glaze::App& app) {
        if (!id) return;
        (void)app.update_window(*id, [&](glaze::Window& win, glaze::App& app) {
          (void)weak.update(app, [&](MusicWindow& mw, Cx& wcx) { mw.toggle_size(win, wcx); });
        });
      });
      break;
    case Connections:
      open_connection(nullptr, cx);
      break;
    case OpenLibrary:
      panel.update(cx.app(), [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) { p.show_library(pcx); });
      cx.notify();
      break;
    case MusicSettings:
      // The window's music settings are the panel's own preferences sheet.
      panel.update(cx.app(), [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) { m::open_appearance(p, pcx); });
      cx.notify();
      break;
    case OpenPlayer:
    case Home:
      // The player or home: the keys go back to the player itself.
      panel.update(cx.app(), [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
        p.wanted_focus = p.focus.id();
        pcx.notify();
      });
      cx.notify();
      break;
    case ListChanged:
      cx.notify();
      break;
    case MetadataChanged:  // the window redraws with every change of the panel
    case QueryText:        // the window has no field of its own that follows the query
      break;
  }
}

}  // namespace halvo::ui::music_app
