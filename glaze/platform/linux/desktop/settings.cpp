#include "glaze/platform/linux/desktop/settings.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <fmt/format.h>

#include "glaze/platform/linux/desktop/bus.h"
#include "glaze/platform/linux/desktop/bus_message.h"
#include "foundation/result.h"

namespace glaze::desktop {

// Named, not anonymous: the source state below holds these types.
namespace settings_internal {

constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";

enum class Setting { ColorScheme, CursorTheme, CursorSize };

struct SettingKey {
  Setting setting;
  const char* name_space;
  const char* key;
};
constexpr SettingKey kSettings[] = {{Setting::ColorScheme, kAppearanceNamespace, kColorSchemeKey},
                                    {Setting::CursorTheme, kInterfaceNamespace, kCursorThemeKey},
                                    {Setting::CursorSize, kInterfaceNamespace, kCursorSizeKey}};

// Reads the value inside the variant the message is positioned at. Read answers the value
// wrapped once more in a variant on newer portals, so a nested variant is unwrapped.
std::optional<XDPEvent> read_value(sd_bus_message* m, Setting setting) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents) return std::nullopt;
  if (sd_bus_message_enter_container(m, 'v', contents) <= 0) return std::nullopt;
  std::optional<XDPEvent> event;
  if (contents[0] == 'v') {
    event = read_value(m, setting);
  } else if (setting == Setting::CursorTheme && contents[0] == 's') {
    const char* text = nullptr;
    if (sd_bus_message_read(m, "s", &text) > 0) event = CursorThemeEvent{text};
  } else if (contents[0] == 'u' || contents[0] == 'i') {
    std::uint32_t value = 0;
    if (sd_bus_message_read_basic(m, contents[0], &value) > 0) {
      if (setting == Setting::ColorScheme) event = WindowAppearanceEvent{appearance_from_color_scheme(value)};
      if (setting == Setting::CursorSize) event = CursorSizeEvent{value};
    }
  }
  sd_bus_message_exit_container(m);
  return event;
}

}  // namespace settings_internal
using namespace settings_internal;

WindowAppearance appearance_from_color_scheme(std::uint32_t value) {
  return value == 1 ? WindowAppearance::Dark : WindowAppearance::Light;
}

struct XDPEventSource::State {
  std::optional<Bus> bus;
  std::deque<XDPEvent> queue;
  std::size_t next_read = 0;
  sd_bus_slot* pending = nullptr;
  sd_bus_slot* matches[3] = {nullptr, nullptr, nullptr};

  struct MatchTarget {
    State* state;
    Setting setting;
  };
  MatchTarget targets[3];

  ~State() {
    sd_bus_slot_unref(pending);
    for (auto* slot : matches) sd_bus_slot_unref(slot);
  }

  void close() {
    sd_bus_slot_unref(pending);
    pending = nullptr;
    for (auto*& slot : matches) slot = sd_bus_slot_unref(slot);
    bus.reset();
  }

  // Changes that arrive before the three first reads are done wait behind them.
  std::deque<XDPEvent> early_changes;
  bool reads_done() const { return next_read == std::size(kSettings); }

  // The reads run one after another so that the first values arrive in their fixed order.
  void send_next_read() {
    sd_bus_slot_unref(pending);
    pending = nullptr;
    if (reads_done()) {
      for (auto& event : early_changes) queue.push_back(std::move(event));
      early_changes.clear();
      return;
    }
    const SettingKey& key = kSettings[next_read];
    int r = sd_bus_call_method_async(bus->get(), &pending, kPortalService, kPortalPath, kSettingsInterface, "Read",
                                     &State::on_read, this, "ss", key.name_space, key.key);
    if (r < 0) close();
  }

  static int on_read(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<State*>(userdata);
    if (!sd_bus_message_is_method_error(m, nullptr)) {
      if (auto event = read_value(m, kSettings[self->next_read].setting)) self->queue.push_back(std::move(*event));
    }
    ++self->next_read;
    self->send_next_read();
    return 0;
  }

  // The subscriptions go out before the reads on the same connection, so the bus has them in
  // place before the portal sees the first read and no change can slip between. A failed pointer
  // subscription is skipped; without the colour-scheme one there is nothing left to follow.
  halvo::Status subscribe() {
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
      const SettingKey& key = kSettings[i];
      targets[i] = MatchTarget{this, key.setting};
      std::string rule = fmt::format(
          "type='signal',path='{}',interface='{}',member='SettingChanged',arg0='{}',arg1='{}'",
          kPortalPath, kSettingsInterface, key.name_space, key.key);
      int r = sd_bus_add_match_async(bus->get(), &matches[i], rule.c_str(), &State::on_changed,
                                     key.setting == Setting::ColorScheme ? &State::on_colour_match : nullptr,
                                     &targets[i]);
      if (r < 0 && key.setting == Setting::ColorScheme) return halvo::fail("Failed to follow the colour scheme");
    }
    return {};
  }

  static int on_colour_match(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* target = static_cast<MatchTarget*>(userdata);
    if (sd_bus_message_is_method_error(m, nullptr)) target->state->colour_match_failed = true;
    return 0;
  }
  bool colour_match_failed = false;

  static int on_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* target = static_cast<MatchTarget*>(userdata);
    State* self = target->state;
    const char* name_space = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "ss", &name_space, &key) < 0) return 0;
    if (auto event = read_value(m, target->setting))
      (self->reads_done() ? self->queue : self->early_changes).push_back(std::move(*event));
    return 0;
  }
};

XDPEventSource::XDPEventSource() : state_(std::make_unique<State>()) {}
XDPEventSource::~XDPEventSource() = default;

std::unique_ptr<XDPEventSource> XDPEventSource::create() {
  std::unique_ptr<XDPEventSource> source(new XDPEventSource());
  auto bus = Bus::open_session();
  if (!bus) return source;
  source->state_->bus.emplace(std::move(*bus));
  if (!source->state_->subscribe()) {
    source->state_->close();
    return source;
  }
  source->state_->send_next_read();
  return source;
}

int XDPEventSource::fd() const { return state_->bus ? state_->bus->fd() : -1; }
short XDPEventSource::poll_events() const { return state_->bus ? state_->bus->poll_events() : short{0}; }
std::uint64_t XDPEventSource::timeout_usec() const {
  return state_->bus ? state_->bus->timeout_usec() : UINT64_MAX;
}

void XDPEventSource::dispatch(const std::function<void(const XDPEvent&)>& callback) {
  if (state_->bus && !state_->bus->process()) state_->close();
  // The reads already delivered stay delivered; only the following of changes ends.
  if (state_->colour_match_failed && state_->reads_done()) state_->close();
  // The callback may not reach back into the source, so the queue is taken first.
  std::deque<XDPEvent> ready;
  ready.swap(state_->queue);
  for (const auto& event : ready) callback(event);
}

}  // namespace glaze::desktop
