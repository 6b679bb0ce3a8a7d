/*
 * Records a session's execution in the shared state and saves it, undoing the change in memory
 * when the save fails. The binding to a workspace lease comes before the state is touched, so a
 * refused binding needs no undoing. The remaining functions are pure string helpers that use
 * neither the state nor its lock.
 */
#include "jux/supervisor_records/execution_record.h"

namespace jux::supervisor_records {

std::expected<void, tolv_records::ProtocolError> record_session_execution(
    FoundationState& state, std::mutex& state_lock, const std::string& session_id, const SessionExecution& execution,
    std::optional<std::uint32_t> pid, const AssociateGroup& associate, const PersistState& persist) {
  using tolv_records::ProtocolError;
  // Both values are needed for a binding; an execution with only one of them is stored without it.
  if (execution.workspace_id && execution.fencing_token) {
    if (!pid) return std::unexpected(ProtocolError::io("shared TOLV backend omitted valid PTY process identity"));
    // The binding's own failure goes to the client as it is, code and all: a lease that is gone
    // is not found, a process that died is a bad request.
    if (auto bound = associate(execution, *pid); !bound) return std::unexpected(std::move(bound.error()));
  }
  // Held through `persist`, so no other holder of this lock sees an entry whose save may still be
  // undone.
  std::lock_guard lock(state_lock);
  std::optional<SessionExecution> previous;
  if (auto found = state.session_executions.find(session_id); found != state.session_executions.end())
    previous = found->second;
  state.session_executions[session_id] = execution;
  auto persisted = persist(state);
  if (!persisted) {
    // A replaced entry gets its old value back; a new one is removed.
    if (previous)
      state.session_executions[session_id] = *previous;
    else
      state.session_executions.erase(session_id);
    return std::unexpected(ProtocolError::io(persisted.error().message));
  }
  return {};
}

char journal_file_char(std::string_view character) {
  if (character.size() != 1) return '_';
  const char c = character.front();
  const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  return keep ? c : '_';
}

std::string journal_file_stem(std::string_view conversation_id) {
  std::string stem;
  for (std::size_t i = 0; i < conversation_id.size();) {
    unsigned char c = static_cast<unsigned char>(conversation_id[i]);
    // The lead byte gives the character's length, and a stray continuation byte counts as one.
    // "é-1" becomes "_-1": two bytes make one "_", then "-" and "1" are kept.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    // A character cut off at the end of the id must not carry `i` past it.
    length = std::min(length, conversation_id.size() - i);
    stem += journal_file_char(conversation_id.substr(i, length));
    i += length;
  }
  return stem;
}

std::vector<std::string> keep_state_staging_names(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names)
    if (name.starts_with(kStateStagingPrefix)) kept.push_back(name);
  return kept;
}

}  // namespace jux::supervisor_records
