#include <array>

#include "ui/retained_state/capture_records.h"
#include "ui/retained_state/conversation_records.h"
#include "ui/retained_state/record_kinds.h"
#include "ui/retained_state/search_records.h"
#include "ui/retained_state/shared_records.h"
#include "ui/retained_state/terminal_records.h"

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

SearchScope scope_from_wire(ScopeWire&& wire) {
  SearchScope scope;
  scope.kind = static_cast<SearchScope::Kind>(wire.index());
  if (auto* folder = std::get_if<ScopeFolder>(&wire)) scope.path = std::move(folder->path);
  return scope;
}

ScopeWire scope_to_wire(const SearchScope& scope) {
  switch (scope.kind) {
    case SearchScope::Kind::applications: return ScopeApplications{};
    case SearchScope::Kind::files: return ScopeFiles{};
    case SearchScope::Kind::folder: return ScopeFolder{scope.path};
    case SearchScope::Kind::symbols: return ScopeSymbols{};
    case SearchScope::Kind::all: break;
  }
  return ScopeAll{};
}

Draft draft_for_retention(const Draft& draft, bool masked) {
  if (!masked) return draft;
  Draft kept;
  kept.revision = draft.revision;
  return kept;
}

namespace {
constexpr auto kPaneStateTable = [] {
  using namespace json;
  using P = TerminalPaneState;
  return record<P>("TerminalPaneState", lenient, required("draft", &P::draft),
                   required("input_visibility", &P::input_visibility), required("history", &P::history),
                   optional("history_saved_draft", &P::history_saved_draft), optional("prediction", &P::prediction),
                   required<TextSet>("dismissed_predictions", &P::dismissed_predictions));
}();
}  // namespace

bool PaneStateKind::read(json::Reader& r, TerminalPaneState& out) { return kPaneStateTable.read(r, out); }

void PaneStateKind::write(json::Writer& w, const TerminalPaneState& value) {
  if (value.input_visibility != InputVisibility::hidden) return kPaneStateTable.write(w, value);
  TerminalPaneState kept = value;
  kept.draft = draft_for_retention(value.draft, true);
  kept.history_saved_draft.reset();
  kept.prediction.reset();
  kPaneStateTable.write(w, kept);
}

PaneLayout PaneLayout::of_split(SplitAxis axis, float ratio, PaneLayout first, PaneLayout second) {
  auto split = std::make_shared<PaneSplit>(PaneSplit{axis, ratio, std::move(first), std::move(second)});
  return PaneLayout{{}, std::move(split)};
}

bool operator==(const PaneLayout& a, const PaneLayout& b) {
  if (a.is_split() != b.is_split()) return false;
  if (!a.is_split()) return a.pane == b.pane;
  return a.split == b.split || *a.split == *b.split;
}

bool PaneLayoutTable::read(json::Reader& r, PaneLayout& out) const {
  static constexpr std::array<std::string_view, 2> kVariants{"Pane", "Split"};
  if (r.peek() != '{') return r.invalid_type("enum PaneLayout");
  if (!r.begin_object()) return false;
  std::string_view key;
  bool done = false;
  if (!r.next_key(key, done)) return false;
  if (done) return r.invalid_type("enum PaneLayout");
  if (key == kVariants[0]) {
    if (!r.colon() || !json::Text::read(r, out.pane)) return false;
    out.split.reset();
  } else if (key == kVariants[1]) {
    auto split = std::make_shared<PaneSplit>();
    if (!r.colon() || !json::table_of<PaneSplit>.read(r, *split)) return false;
    out.pane.clear();
    out.split = std::move(split);
  } else {
    return r.fail(json::detail::unknown_variant(key, kVariants.data(), kVariants.size()));
  }
  return r.close_object("expected value");
}

void PaneLayoutTable::write(json::Writer& w, const PaneLayout& value) const {
  w.begin_object();
  if (value.is_split()) {
    w.key("Split");
    json::table_of<PaneSplit>.write(w, *value.split);
  } else {
    w.key("Pane");
    w.string(value.pane);
  }
  w.end_object();
}

}  // namespace halvo::retained
