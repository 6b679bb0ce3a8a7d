/*
 * Defines plain value structs for what the terminal retains and pairs most of them with a
 * json_table overload that maps their fields to JSON keys. TerminalState is the root: it holds the
 * sessions by key and an optional workspace, whose tabs arrange panes by id while the panes'
 * contents sit in one separate list. The record tables are lenient and reach into their member
 * types, so reading or writing the root walks the whole tree. Pane state and pane layout go
 * through hand-written readers and writers instead, the first because it may hold secrets, the
 * second because it is a recursive choice of two forms.
 */
#pragma once
// The retained records of the terminal: its sessions with their panes' composer state, and the
// tabbed, split-pane terminal workspace with the panes it places.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "domain/state/domain_state.h"
#include "platform/records/shared_records.h"

namespace halvo {

// Argument-dependent lookup through std::type_identity searches the namespace of the type
// argument, so the tables of these two enums stand in halvo and not in halvo::retained with the
// rest.
constexpr auto json_table(std::type_identity<TerminalAuthorization>) {
  using enum TerminalAuthorization;
  return json::enumeration<TerminalAuthorization>(
      "TerminalAuthorization", {{review_required, "review_required"}, {allowed, "allowed"}, {locked, "locked"}});
}
constexpr auto json_table(std::type_identity<InputVisibility>) {
  using enum InputVisibility;
  return json::enumeration<InputVisibility>("InputVisibility", {{visible, "visible"}, {hidden, "hidden"}});
}

}  // namespace halvo

namespace halvo::retained {

enum class TerminalPin : std::uint8_t { off, keep_open, screen_top };
constexpr auto json_table(std::type_identity<TerminalPin>) {
  using enum TerminalPin;
  // The strings are the stored form and the enumerators are not: an enumerator can be renamed
  // freely, but a changed string no longer matches records already written.
  return json::enumeration<TerminalPin>("TerminalPin",
                                        {{off, "off"}, {keep_open, "keep_open"}, {screen_top, "screen_top"}});
}

enum class SplitAxis : std::uint8_t { columns, rows };
constexpr auto json_table(std::type_identity<SplitAxis>) {
  using enum SplitAxis;
  // Stored capitalised, unlike the pin and authorization values above. The match is by exact text,
  // so the case has to stay.
  return json::enumeration<SplitAxis>("SplitAxis", {{columns, "Columns"}, {rows, "Rows"}});
}

// Has no json_table of its own; the session's map names PaneStateKind for it. A new field that can
// hold typed text has to be handled in PaneStateKind::write, or a hidden pane would store it.
struct TerminalPaneState {
  Draft draft;
  InputVisibility input_visibility = InputVisibility::visible;
  std::vector<std::string> history;
  std::optional<Draft> history_saved_draft;
  std::optional<std::string> prediction;
  std::set<std::string> dismissed_predictions;
  friend bool operator==(const TerminalPaneState&, const TerminalPaneState&) = default;
};

// A pane whose input is hidden takes secrets (a password prompt): it is written without the
// text of its drafts and without its prediction.
struct PaneStateKind {
  static bool read(json::Reader& r, TerminalPaneState& out);
  static void write(json::Writer& w, const TerminalPaneState& value);
};

struct TerminalSessionState {
  std::string title;
  std::string working_directory;
  std::optional<std::string> backend_identity;
  LoadState connection;
  // The default serves sessions built in code only. The key is required on reading, so a stored
  // session without it is refused and does not fall back to this value.
  TerminalAuthorization authorization = TerminalAuthorization::review_required;
  std::string selected_pane;
  // Ordered by key, so equal states are written with their panes in the same order.
  std::map<std::string, TerminalPaneState> panes;
  TerminalPin pin = TerminalPin::off;
  friend bool operator==(const TerminalSessionState&, const TerminalSessionState&) = default;
};
constexpr auto json_table(std::type_identity<TerminalSessionState>) {
  using namespace json;
  using S = TerminalSessionState;
  // Lenient tables skip keys they do not know. A missing required key fails the read, while a
  // missing optional one leaves the field empty.
  return record<S>("TerminalSessionState", lenient, required("title", &S::title),
                   required<PathText>("working_directory", &S::working_directory),
                   optional("backend_identity", &S::backend_identity), required("connection", &S::connection),
                   required("authorization", &S::authorization), required("selected_pane", &S::selected_pane),
                   required<Map<PaneStateKind>>("panes", &S::panes), required("pin", &S::pin));
}

// Declared ahead because the two types contain each other: PaneLayout needs only a pointer to a
// split, while PaneSplit holds two layouts by value and so needs PaneLayout complete.
struct PaneSplit;

// A binary tree of panes: one pane, or a split into two layouts.
struct PaneLayout {
  std::string pane;                          // the pane's id when not split
  // Since a split cannot be changed in place, an edit builds a new split and new ancestors up to
  // the root; the untouched subtrees stay shared with the old layout.
  std::shared_ptr<const PaneSplit> split;    // shared and immutable, so copies are cheap values

  static PaneLayout leaf(std::string pane_id) { return PaneLayout{std::move(pane_id), nullptr}; }
  // Only declared here, because PaneSplit is still incomplete at this point and cannot be
  // constructed.
  static PaneLayout of_split(SplitAxis axis, float ratio, PaneLayout first, PaneLayout second);
  bool is_split() const { return split != nullptr; }
  // Not defaulted: the default would compare split by address, and two equal trees built
  // separately would count as different.
  friend bool operator==(const PaneLayout& a, const PaneLayout& b);
};

struct PaneSplit {
  SplitAxis axis = SplitAxis::columns;
  // Has to be finite: JSON has no NaN or infinity, and a NaN would make a layout unequal to itself
  // through the defaulted comparison below.
  float ratio = 0.5f;
  PaneLayout first;
  PaneLayout second;
  friend bool operator==(const PaneSplit&, const PaneSplit&) = default;
};

// {"Pane": id} or {"Split": {...}}: an object with exactly one key naming the variant.
struct PaneLayoutTable {
  bool read(json::Reader& r, PaneLayout& out) const;
  void write(json::Writer& w, const PaneLayout& value) const;
};
// A hand-written table, since a record has fixed keys and this type is one of two forms.
// PaneLayoutTable and the PaneSplit table call on each other, one level of the tree at a time.
constexpr auto json_table(std::type_identity<PaneLayout>) { return PaneLayoutTable{}; }

constexpr auto json_table(std::type_identity<PaneSplit>) {
  using namespace json;
  using S = PaneSplit;
  // The first argument is a name for messages, not a JSON key; the key "Split" belongs to
  // PaneLayoutTable.
  return record<S>("variant PaneLayout::Split", lenient, required("axis", &S::axis),
                   required<FiniteF32>("ratio", &S::ratio), required("first", &S::first),
                   required("second", &S::second));
}

// Refers to panes by id only. Removing or renaming a pane therefore means updating the layout's
// leaves as well as the ids held beside it.
struct TerminalTab {
  std::string id;
  std::string title;
  std::string group;
  PaneLayout layout;
  std::string focused;
  std::optional<std::string> zoomed;
  friend bool operator==(const TerminalTab&, const TerminalTab&) = default;
};
constexpr auto json_table(std::type_identity<TerminalTab>) {
  using namespace json;
  using T = TerminalTab;
  return record<T>("TerminalTab", lenient, required("id", &T::id), required("title", &T::title),
                   required("group", &T::group), required("layout", &T::layout), required("focused", &T::focused),
                   optional("zoomed", &T::zoomed));
}

struct TerminalGroup {
  std::string id;
  std::string title;
  bool collapsed = false;
  friend bool operator==(const TerminalGroup&, const TerminalGroup&) = default;
};
constexpr auto json_table(std::type_identity<TerminalGroup>) {
  using namespace json;
  using G = TerminalGroup;
  return record<G>("TerminalGroup", lenient, required("id", &G::id), required("title", &G::title),
                   required("collapsed", &G::collapsed));
}

// The shared Tolv daemon, reached through a Jux supervisor, that owns a pane's session.
struct SharedTolvOwner {
  std::filesystem::path supervisor_socket;
  std::filesystem::path daemon_socket;
  std::uint32_t daemon_pid = 0;
  // Device and inode together identify the socket file itself, which the path alone does not: a
  // socket deleted and created again keeps its path.
  std::uint64_t daemon_socket_device = 0;
  std::uint64_t daemon_socket_inode = 0;
  std::uint32_t uid = 0;
  friend bool operator==(const SharedTolvOwner&, const SharedTolvOwner&) = default;
};
constexpr auto json_table(std::type_identity<SharedTolvOwner>) {
  using namespace json;
  using O = SharedTolvOwner;
  return record<O>("variant RetainedTerminalOwner::SharedTolv", lenient,
                   required("supervisor_socket", &O::supervisor_socket), required("daemon_socket", &O::daemon_socket),
                   required("daemon_pid", &O::daemon_pid), required("daemon_socket_device", &O::daemon_socket_device),
                   required("daemon_socket_inode", &O::daemon_socket_inode), required("uid", &O::uid));
}
using RetainedTerminalOwner = std::variant<SharedTolvOwner>;
constexpr auto json_table(std::type_identity<RetainedTerminalOwner>) {
  using namespace json;
  // The "kind" value selects the alternative, so another owner type needs its own distinct string
  // here and a place in the variant.
  return tagged<RetainedTerminalOwner>("RetainedTerminalOwner", "kind", alternative<SharedTolvOwner>("shared_tolv"));
}

struct RetainedPane {
  std::string id;
  std::optional<std::string> session;
  // Absence has to be expressed by the optional: a default-built variant already holds a
  // SharedTolvOwner full of zeros and empty paths.
  std::optional<RetainedTerminalOwner> owner;
  std::optional<std::filesystem::path> cwd;
  Draft draft;
  std::vector<std::string> commands;
  bool live_input = false;
  friend bool operator==(const RetainedPane&, const RetainedPane&) = default;
};
constexpr auto json_table(std::type_identity<RetainedPane>) {
  using namespace json;
  using P = RetainedPane;
  return record<P>("RetainedPane", lenient, required("id", &P::id), optional("session", &P::session),
                   optional("owner", &P::owner), optional<PathText>("cwd", &P::cwd), required("draft", &P::draft),
                   required("commands", &P::commands), required("live_input", &P::live_input));
}

// Tabs, groups and panes are vectors, so their order is stored and counts in the comparison: the
// same tabs in another order make a different snapshot.
struct WorkspaceSnapshot {
  std::vector<TerminalTab> tabs;
  std::vector<TerminalGroup> groups;
  std::string selected_tab;
  std::vector<RetainedPane> panes;
  friend bool operator==(const WorkspaceSnapshot&, const WorkspaceSnapshot&) = default;
};
constexpr auto json_table(std::type_identity<WorkspaceSnapshot>) {
  using namespace json;
  using W = WorkspaceSnapshot;
  return record<W>("WorkspaceSnapshot", lenient, required("tabs", &W::tabs), required("groups", &W::groups),
                   required("selected_tab", &W::selected_tab), required("panes", &W::panes));
}

struct TerminalState {
  std::map<std::string, TerminalSessionState> sessions;
  std::optional<std::string> selected_session;
  Draft entry_draft;
  // Without the "workspace" key this is nullopt, which differs from a snapshot with empty lists.
  std::optional<WorkspaceSnapshot> workspace;
  friend bool operator==(const TerminalState&, const TerminalState&) = default;
};
constexpr auto json_table(std::type_identity<TerminalState>) {
  using namespace json;
  using T = TerminalState;
  return record<T>("TerminalState", lenient, required("sessions", &T::sessions),
                   optional("selected_session", &T::selected_session), required("entry_draft", &T::entry_draft),
                   optional("workspace", &T::workspace));
}

}  // namespace halvo::retained
