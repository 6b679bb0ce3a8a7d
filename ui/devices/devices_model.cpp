/*
 * Runs a remote desktop session on its own thread and keeps the state that the interface shows for
 * it. A connect creates an input channel, a frame cell, a control cell and a stop flag, all shared
 * with that thread; pump() must then be called repeatedly to collect frames, refusals and
 * failures. Input travels the other way, through input_ and the shared Link to the channel's
 * sender. A failed send is only marked on the Link, and settle_input() turns that mark into a
 * disconnect.
 */
#include "ui/devices/devices_model.h"

#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/thread_name.h"

namespace halvo::devices {

namespace {

namespace rd = ::halvo::remote_desktop;
namespace wv = ::halvo::workspace_view;

// The field order changes on the way: the view's pointer event has x, y, buttons, the session's
// has buttons, x, y. The last branch takes whatever is not listed, so a new event type needs its
// own branch or it is sent as a release of everything.
rd::RemoteInput to_session_input(const wv::RemoteInputEvent& event) {
  return std::visit(
      [](const auto& e) -> rd::RemoteInput {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, wv::remote::Key>) return rd::KeyInput{e.down, e.keysym};
        else if constexpr (std::is_same_v<E, wv::remote::Pointer>) return rd::PointerInput{e.buttons, e.x, e.y};
        else if constexpr (std::is_same_v<E, wv::remote::Wheel>) return rd::ScrollInput{e.wheel, e.buttons, e.x, e.y};
        else return rd::ReleaseAllInput{};
      },
      event);
}

void* run_thread(void* raw) {
  // Takes over the function released by the starter, so it is freed when the thread ends.
  std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(raw));
  set_current_thread_name(rd::kSessionThreadName);
  (*run)();
  return nullptr;
}

}  // namespace

DeviceHost device_host(const char* configured) {
  // Unset and empty mean the same: the default name and destination. Any other text serves as
  // both, so "studio" gives {"studio", "studio"}.
  if (!configured || !*configured) return {std::string(kDeviceName), rd::transport::kDefaultDestination};
  return {configured, configured};
}

DeviceHost configured_device_host() { return device_host(std::getenv(std::string(kDeviceHostVariable).c_str())); }

SessionBody remote_session_body(DeviceHost host) {
  rd::transport::TransportSettings settings;
  settings.destination = std::move(host.destination);
  // The settings are captured by value, so the same body can be run again for each new connect.
  return [settings](rd::InputReceiver input, std::shared_ptr<rd::RemoteDisplayState> frames, std::shared_ptr<ControlCell>,
                    std::shared_ptr<std::atomic<bool>> stop) {
    rd::run_session(std::move(input), std::move(frames), std::move(stop), settings);
  };
}

ThreadStarter detached_thread_starter() {
  return [](std::function<void()> run) -> Status {
    // The function must outlive this call, so it goes on the heap and the thread gets the pointer.
    auto owned = std::make_unique<std::function<void()>>(std::move(run));
    pthread_attr_t attributes;
    if (const int failed = pthread_attr_init(&attributes)) return fail(std::strerror(failed));
    // Nobody joins the thread; it ends when its body returns, normally after the stop flag is set.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    // pthread calls return their error number instead of setting errno, hence strerror(failed). On
    // failure the pointer is still owned here and is freed on return.
    const int failed = pthread_create(&thread, &attributes, run_thread, owned.get());
    pthread_attr_destroy(&attributes);
    if (failed) return fail(std::strerror(failed));
    (void)owned.release();  // the thread owns it now
    return {};
  };
}

std::optional<FrameSize> map_to_desktop(DesktopBounds painted, bool live, FrameSize frame, bool clamp,
                                        glaze::Point<float> at) {
  // A frame without pixels has no position to land on, clamped or not.
  if (!live || frame.first == 0 || frame.second == 0) return std::nullopt;
  wv::RemoteView view{{{painted.x, painted.y}, {painted.width, painted.height}}, frame};
  return wv::remote_position(view, at, clamp);
}

// The sender callback captures the shared Link, so link_ must be initialized before input_. It
// only marks a failure, because it runs inside a call on input_ and a reset there would change
// input_ midway; the caller settles it afterwards.
DevicesModel::DevicesModel(SessionBody body, ThreadStarter start, std::string device_name)
    : body_(std::move(body)),
      start_(std::move(start)),
      link_(std::make_shared<Link>()),
      input_([link = link_](const wv::RemoteInputEvent& event) {
        if (!link->sender || link->failed) return false;
        if (link->sender->send(to_session_input(event))) return true;
        link->failed = true;
        return false;
      }),
      device_name_(std::move(device_name)),
      label_(device_name_ + std::string(kLabelSuffix)) {}

std::string_view DevicesModel::connection_text() const {
  if (!session_) return "Disconnected";
  // A session counts as connecting until pump() has accepted its first usable frame.
  if (!live_) return "Connecting\u2026";
  if (!in_control()) return "Live \u00b7 View only";
  return "Live \u00b7 In control \u00b7 Esc to release";
}

// Each action is checked against the state at the moment it arrives, since the control that sent
// it may be out of date. A refusal returns before anything is changed.
Status DevicesModel::handle_action(std::string_view action, bool window_active) {
  if (action == "connect") {
    if (session_) return fail(std::string(kNoLongerAvailable));
    // Success is returned even if the thread could not start; that reason ends up in status_.
    connect();
    return {};
  }
  if (action == "disconnect") {
    if (!session_) return fail(std::string(kNoLongerAvailable));
    reset();
    focus_ = FocusRequest::Connect;
    return {};
  }
  if (action == "take-control") {
    if (!live_ || in_control()) return fail(std::string(kNoLongerAvailable));
    if (!window_active) return fail(std::string(kActivateFirst));
    {
      // The session side shares this cell, so it is written only under its mutex.
      std::lock_guard lock(session_->control->mutex);
      session_->control->value = ControlTake{};
    }
    input_.capture();
    status_.reset();
    focus_ = FocusRequest::Desktop;
    return {};
  }
  if (action == "release-control") {
    if (!in_control()) return fail(std::string(kNoLongerAvailable));
    release_control();
    focus_ = FocusRequest::Control;
    return {};
  }
  return fail(std::string(kNoLongerAvailable));
}

void DevicesModel::connect() {
  auto channel = rd::make_input_channel(rd::kInputChannelCapacity);
  SessionHandles handles{std::move(channel.sender), std::make_shared<ControlCell>(),
                         std::make_shared<rd::RemoteDisplayState>(), std::make_shared<std::atomic<bool>>(false)};
  handles.control->value = ControlIdle{};
  handles.frames->value = rd::RemoteWaiting{};
  label_ = device_name_ + std::string(kLabelSuffix);
  status_.reset();
  // std::function needs a copyable callable, so the receiver is held through a shared_ptr and
  // moved out when the body runs.
  auto started = start_([body = body_, receiver = std::make_shared<rd::InputReceiver>(std::move(channel.receiver)),
                         frames = handles.frames, control = handles.control, stop = handles.stop]() mutable {
    body(std::move(*receiver), frames, control, stop);
  });
  if (!started) {
    status_ = started.error().message;
    return;
  }
  // The session is published only after the thread has started; a failed start returns above with
  // session_ still empty. The sender is copied before the handles are moved.
  link_->sender = handles.sender;
  link_->failed = false;
  session_ = std::move(handles);
}

void DevicesModel::reset() {
  // The stop flag goes first, because the handles are dropped next; the detached thread keeps its
  // own references and can still read it.
  if (session_ && session_->stop) session_->stop->store(true);
  session_.reset();
  if (link_) {
    link_->sender.reset();
    link_->failed = false;
  }
  // The sender is already gone, so the release is local only. status_ is not touched here, which
  // lets callers set a message before the reset.
  input_.release(false);
  live_ = false;
  release_image_ = true;
}

void DevicesModel::release_control() {
  if (!in_control()) return;
  if (session_) {
    std::lock_guard lock(session_->control->mutex);
    session_->control->value = ControlIdle{};
  }
  // Releasing may itself send, so the failure mark is checked afterwards. A failure here ends the
  // session without a message in status_.
  input_.release(session_.has_value());
  if (link_->failed) reset();
}

// Must follow every call on input_ that may send; without a marked failure it does nothing.
void DevicesModel::settle_input() {
  if (!link_->failed) return;
  if (session_) session_->stop->store(true);
  status_ = std::string(kInputStopped);
  reset();
}

void DevicesModel::send_input(const wv::RemoteInputEvent& event) {
  if (!session_) return;
  // Button events are sent here directly and not through the callback of input_, so the same
  // failure mark has to be set by hand.
  if (!link_->failed && link_->sender && link_->sender->send(to_session_input(event))) return;
  link_->failed = true;
  settle_input();
}

DevicesModel::PumpStep DevicesModel::pump() {
  PumpStep step;
  if (!session_) {
    step.ended = true;
    return step;
  }
  // Both cells are read under their own locks into locals and acted on after unlocking, so the
  // session thread is not held up and the two locks are never nested.
  std::optional<rd::RemoteFrame> frame;
  std::optional<std::string> failed;
  {
    std::lock_guard lock(session_->frames->mutex);
    auto& value = session_->frames->value;
    if (auto* taken = std::get_if<rd::RemoteFrame>(&value)) {
      frame = std::move(*taken);
      // Nothing new until the session leaves the next frame.
      value = rd::RemoteWaiting{};
    } else if (auto* ended = std::get_if<rd::RemoteFailed>(&value)) {
      failed = ended->message;
    }
  }
  std::optional<std::string> refused;
  {
    std::lock_guard lock(session_->control->mutex);
    if (auto* no = std::get_if<ControlRefused>(&session_->control->value)) refused = no->text;
  }
  // The refusal stays in the cell, but the release ends control, so the next pump does not report
  // it again. The session itself goes on, as view only. A later take-control overwrites the cell.
  if (refused && in_control()) {
    input_.release(false);
    status_ = std::move(refused);
    step.changed = true;
  }
  // A frame without pixels, or with fewer bytes than its size needs, is not shown.
  if (frame && frame->width != 0 && frame->height != 0 &&
      frame->bytes.size() >= static_cast<std::size_t>(frame->width) * frame->height * 4) {
    // Four bytes a pixel are needed, so a 1920 by 1080 frame gets here only with at least
    // 8,294,400 bytes. An unusable frame is dropped and the previous size stays.
    live_ = true;
    frame_size_ = {frame->width, frame->height};
    step.frame = std::move(frame);
    step.changed = true;
  }
  if (failed) {
    // The message is stored before the reset and replaces a refusal set just above.
    status_ = std::move(failed);
    reset();
    step.changed = true;
    step.ended = true;
  }
  return step;
}

wv::RemoteView DevicesModel::remote_view() const {
  wv::RemoteView view{{{desktop_bounds.x, desktop_bounds.y}, {desktop_bounds.width, desktop_bounds.height}}, std::nullopt};
  // Without a live frame the framebuffer stays empty, so a size left from an earlier session is
  // not used.
  if (live_ && frame_size_.first && frame_size_.second) view.framebuffer = frame_size_;
  return view;
}

void DevicesModel::forward_button(std::uint8_t bit, bool pressed, glaze::Point<float> at) {
  if (!in_control()) return;
  const std::uint8_t held = input_.buttons();
  if (pressed) {
    // A press must land on the picture, but a release is clamped below, so a drag that ends
    // outside still lets the button go.
    auto position = map_to_desktop(desktop_bounds, live_, frame_size_, false, at);
    if (!position) return;  // on the letterbox bands
    // With bit 1 held, pressing bit 4 gives 5; releasing bit 1 then leaves 4.
    input_.set_buttons(static_cast<std::uint8_t>(held | bit));
    send_input(wv::remote::Pointer{position->first, position->second, input_.buttons()});
    return;
  }
  if (!(held & bit)) return;  // pressed before control was taken
  auto position = map_to_desktop(desktop_bounds, live_, frame_size_, true, at);
  // The button is cleared before the position is checked, so it does not stay held here when there
  // is nowhere to send the release.
  input_.set_buttons(static_cast<std::uint8_t>(held & ~bit));
  if (!position) return;
  send_input(wv::remote::Pointer{position->first, position->second, input_.buttons()});
}

void DevicesModel::pointer_move(glaze::Point<float> at) {
  if (!in_control()) return;
  input_.pointer_move(remote_view(), at);
  settle_input();
}

bool DevicesModel::scroll(glaze::Point<float> at, float dx, float dy, bool in_lines) {
  if (!in_control()) return false;
  // The result is kept from before settling, which may drop the session.
  const bool sent = input_.scroll(remote_view(), at, dx, dy, in_lines);
  settle_input();
  return sent;
}

void DevicesModel::modifiers_changed(wv::RemoteModifiers modifiers) {
  if (!in_control()) return;
  input_.modifiers_changed(modifiers);
  settle_input();
}

bool DevicesModel::key_down(std::string_view key, wv::RemoteModifiers modifiers) {
  if (!in_control()) return false;
  // Escape is the way out of control, so it is never forwarded, whatever modifiers are held.
  if (key == "escape") {
    release_control();
    focus_ = FocusRequest::Control;
    return true;
  }
  bool unused = false;
  input_.key_down(key, modifiers, unused);
  settle_input();
  // The key counts as handled even if sending it failed, so it does not also act on the local
  // window.
  return true;
}

bool DevicesModel::key_up(std::string_view key, wv::RemoteModifiers modifiers) {
  // After Escape has released control, its own key-up arrives here out of control and is reported
  // as not handled.
  if (!in_control()) return false;
  input_.key_up(key, modifiers);
  settle_input();
  return true;
}

}  // namespace halvo::devices
