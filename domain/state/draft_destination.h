#pragma once
// Names one draft inside the domain state. A kind either names a single fixed draft or
// carries the key that finds the draft in a collection.

#include <cstdint>
#include <string>

#include "domain/state/workspace_mode.h"
#include "foundation/result.h"

namespace halvo {

struct DraftDestination {
  enum class Kind : std::uint8_t {
    search = 0,
    terminal_entry = 1,
    terminal_pending_pane = 2,  // a workspace pane not attached to a session: pane id
    terminal_pane = 3,          // session id, pane id
    browser_entry = 4,
    browser_tab = 5,            // tab id
    conversation_entry = 6,
    conversation_entry_namespace = 7,  // namespace
    conversation = 8,           // conversation id
    capture = 9,                // mode: notes or voice
    music_query = 10,
    auxiliary = 11,             // mode
  };

  Kind kind = Kind::search;
  std::string key;      // pane, tab, namespace or conversation id; the session id for terminal_pane
  std::string pane_id;  // terminal_pane only
  WorkspaceMode mode = WorkspaceMode::files;  // capture and auxiliary only

  static DraftDestination search() { return {Kind::search}; }
  static DraftDestination terminal_entry() { return {Kind::terminal_entry}; }
  static DraftDestination terminal_pending_pane(std::string pane) {
    return {Kind::terminal_pending_pane, std::move(pane)};
  }
  static DraftDestination terminal_pane(std::string session, std::string pane) {
    return {Kind::terminal_pane, std::move(session), std::move(pane)};
  }
  static DraftDestination browser_entry() { return {Kind::browser_entry}; }
  static DraftDestination browser_tab(std::string tab) { return {Kind::browser_tab, std::move(tab)}; }
  static DraftDestination conversation_entry() { return {Kind::conversation_entry}; }
  static DraftDestination conversation_entry_namespace(std::string name) {
    return {Kind::conversation_entry_namespace, std::move(name)};
  }
  static DraftDestination conversation(std::string id) { return {Kind::conversation, std::move(id)}; }
  static DraftDestination capture(WorkspaceMode mode) { return {Kind::capture, {}, {}, mode}; }
  static DraftDestination music_query() { return {Kind::music_query}; }
  static DraftDestination auxiliary(WorkspaceMode mode) { return {Kind::auxiliary, {}, {}, mode}; }

  const std::string& session_id() const { return key; }  // terminal_pane

  // The compact JSON text form, byte for byte stable: the key of the captured-draft
  // recovery map. Fails only for a payload that is not valid UTF-8.
  Result<std::string> to_json() const;

  friend bool operator==(const DraftDestination&, const DraftDestination&) = default;
};

}  // namespace halvo
