#pragma once
// The supervisor's side of a shared-backend session creation, and two small naming rules of
// its state directory.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "jux/supervisor_records/supervisor_records.h"
#include "jux/tolv_records/protocol.h"

namespace jux::supervisor_records {

// Binds the live process group of `pid` to the workspace lease the execution names.
using AssociateGroup =
    std::function<std::expected<void, tolv_records::ProtocolError>(const SessionExecution& execution, std::uint32_t pid)>;
// Writes the whole state document.
using PersistState = std::function<halvo::Status(const FoundationState& state)>;

// Stores the execution of a committed creation under the session id. A failure leaves the
// state in memory as it was (and so equal to the state on disk).
std::expected<void, tolv_records::ProtocolError> record_session_execution(
    FoundationState& state, std::mutex& state_lock, const std::string& session_id, const SessionExecution& execution,
    std::optional<std::uint32_t> pid, const AssociateGroup& associate, const PersistState& persist);

// One character of a conversation id (its UTF-8 bytes) as it stands in the journal's file name:
// ASCII letters, digits and "-" are kept; any other character, however many bytes, becomes "_".
char journal_file_char(std::string_view character);
// Every character of the id through `journal_file_char`.
std::string journal_file_stem(std::string_view conversation_id);
// The workspace registry's atomic writes stage in ".state-<uuid>" beside "registry.json"; the
// storage report lists those that a crash left behind.
inline constexpr std::string_view kStateStagingPrefix = ".state-";
std::vector<std::string> keep_state_staging_names(const std::vector<std::string>& names);

}  // namespace jux::supervisor_records
