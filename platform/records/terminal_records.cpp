#include "platform/records/terminal_records.h"

#include <array>

namespace halvo::retained {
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
