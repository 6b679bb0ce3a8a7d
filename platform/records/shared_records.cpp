#include "platform/records/shared_records.h"

#include <array>

#include "platform/records/record_kinds.h"

namespace halvo::retained {
namespace {

constexpr auto kModeKeys = [] {
  std::array<std::string_view, WorkspaceMode::kCount> keys{"files",   "terminal", "web",     "chat",     "music",
                                                           "notes",   "voice",    "system",  "symbols",  "sources",
                                                           "projects", "plugins", "paper",   "settings"};
  return keys;
}();

bool unknown_mode(json::Reader& r, std::string_view key) {
  return r.fail(json::detail::unknown_variant(key, kModeKeys.data(), kModeKeys.size()));
}

}  // namespace

namespace detail {
bool read_mode_key(json::Reader& r, std::string_view key, std::uint8_t& out) {
  auto mode = WorkspaceMode::from_key(key);
  if (!mode) return unknown_mode(r, key);
  out = mode->id();
  return true;
}
}  // namespace detail

// A mode is a value set: its key as a string, or {"key": null}.
bool ModeKey::read(json::Reader& r, std::optional<WorkspaceMode>& out) {
  int c = r.peek();
  if (c == 'n') {
    out.reset();
    return r.read_null();
  }
  std::string_view text;
  if (c == '"') {
    if (!r.read_string(text)) return false;
    auto mode = WorkspaceMode::from_key(text);
    if (!mode) return unknown_mode(r, text);
    out = *mode;
    return true;
  }
  if (c != '{') return r.invalid_type("a panel mode key");
  if (!r.begin_object()) return false;
  if (r.peek() != '"') return r.fail_here("expected value");
  if (!r.read_string(text)) return false;
  auto mode = WorkspaceMode::from_key(text);
  if (!mode) return unknown_mode(r, text);
  if (!r.colon()) return false;
  if (r.peek() != 'n') return r.invalid_type("unit");
  out = *mode;
  return r.read_null() && r.close_object("expected value");
}

void ModeKey::write(json::Writer& w, const std::optional<WorkspaceMode>& value) {
  if (value)
    w.string(value->key());
  else
    w.null();
}

LoadState load_from_wire(LoadWire&& wire) {
  switch (wire.index()) {
    case 1: return LoadState::loading(std::get<LoadLoading>(wire).request);
    case 2: return LoadState::ready();
    case 3: return LoadState::failed(std::move(std::get<LoadFailed>(wire).message));
    default: return LoadState{};
  }
}

LoadWire load_to_wire(const LoadState& state) {
  switch (state.phase) {
    case LoadState::Phase::loading: return LoadLoading{state.request};
    case LoadState::Phase::ready: return LoadReady{};
    case LoadState::Phase::failed: return LoadFailed{state.message};
    case LoadState::Phase::empty: break;
  }
  return LoadEmpty{};
}

Draft draft_for_retention(const Draft& draft, bool masked) {
  if (!masked) return draft;
  Draft kept;
  kept.revision = draft.revision;
  return kept;
}

}  // namespace halvo::retained
