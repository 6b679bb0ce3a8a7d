#pragma once
// The retained interface state: everything the interface needs to come back after a restart in
// the state the user left it, stored whole as the entry "retained-state.json" of the private
// store "Recovery" under the private data directory.
//
//   std::string bytes = HALVO_TRY(retained::encode_retained_state(state));
//   auto state = HALVO_TRY(retained::decode_retained_state(bytes));
//   auto restored = retained::restore_retained_state(private_data_directory);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/state/draft.h"
#include "domain/state/mode_layout.h"
#include "domain/state/workspace_mode.h"
#include "foundation/result.h"
#include "platform/persistence/persistence_worker.h"
#include "platform/records/shared_records.h"
#include "platform/records/terminal_records.h"
#include "ui/retained_state/capture_records.h"
#include "ui/retained_state/conversation_records.h"
#include "ui/retained_state/search_records.h"

namespace halvo::retained {

// The document under the private data directory: its store's folder, then its entry there.
inline constexpr std::string_view kRetainedStatePath = "Recovery/retained-state.json";
inline constexpr std::string_view kRecoveryStoreName = kRetainedStatePath.substr(0, kRetainedStatePath.find('/'));
inline constexpr std::string_view kRetainedStateEntry = kRetainedStatePath.substr(kRetainedStatePath.find('/') + 1);
inline constexpr std::uint64_t kRetainedStateLimitBytes = 33'554'432;
// Encoding starts with this much room and grows.
inline constexpr std::size_t kEncodeInitialBytes = 128;

inline constexpr std::string_view kStoreUnavailableNotice =
    "Private draft recovery is unavailable; its saved bytes are unchanged: ";
inline constexpr std::string_view kStoreUnreadableNotice =
    "Private draft recovery is unreadable; its saved bytes are unchanged: ";
inline constexpr std::string_view kEarlierUnavailableNotice =
    "Draft recovery could not be read; its saved bytes are unchanged: ";
inline constexpr std::string_view kEarlierUnreadableNotice =
    "Draft recovery is unreadable; its saved bytes are unchanged: ";
inline constexpr std::string_view kEarlierNotRegular = "Recovery is not a regular file.";
inline constexpr std::string_view kEarlierNotBounded = "Recovery is not a bounded regular file.";
inline constexpr std::string_view kEarlierTooLarge = "Recovery exceeds its storage limit.";

struct RetainedState {
  SearchState search;
  TerminalState terminal;
  BrowserState browser;
  ConversationsState conversations;
  CaptureState capture;
  CaptureState voice_capture;
  std::optional<WorkspaceMode> recording_mode;
  MusicState music;
  std::map<std::uint8_t, Draft> auxiliary_drafts;        // by mode id
  std::map<std::string, Draft> captured_draft_recovery;  // by the domain's identity text
  ModeLayouts layouts;                                   // by mode id
  std::optional<FileDocumentRecovery> document;
  std::vector<FileDocumentRecovery> document_recovery_conflicts;
  bool document_visible = false;
  friend bool operator==(const RetainedState&, const RetainedState&) = default;
};

constexpr auto json_table(std::type_identity<RetainedState>) {
  using namespace json;
  using R = RetainedState;
  return shaped<R>(record<R>("RetainedState", lenient, required("search", &R::search),
                             required("terminal", &R::terminal), required("browser", &R::browser),
                             required("conversations", &R::conversations), required("capture", &R::capture),
                             defaulted("voice_capture", &R::voice_capture),
                             defaulted<ModeKey>("recording_mode", &R::recording_mode), required("music", &R::music),
                             required<ModeMap<DefaultKind<Draft>>>("auxiliary_drafts", &R::auxiliary_drafts),
                             defaulted("captured_draft_recovery", &R::captured_draft_recovery),
                             required<ModeMap<DefaultKind<ModeLayoutState>>>("layouts", &R::layouts),
                             defaulted("document", &R::document),
                             defaulted("document_recovery_conflicts", &R::document_recovery_conflicts),
                             defaulted("document_visible", &R::document_visible)),
                   "struct RetainedState", "struct RetainedState with 14 elements");
}

// Compact JSON, every key in table order. Fails (and nothing should be written) when a number
// is not finite or a text is not UTF-8: a save never changes a value silently.
Result<std::string> encode_retained_state(const RetainedState& state);
// One complete JSON value; the error carries the reader's text with line and column. A short
// array form names how many elements it holds.
Result<RetainedState> decode_retained_state(std::string_view bytes);

// What the start routine gets back. Restore never deletes, moves or rewrites a stored file.
struct RestoredState {
  std::optional<RetainedState> state;
  std::optional<std::string> notice;
  // False when the store holds an entry that could not be read or decoded and no copy of its
  // bytes could be kept: the first save would replace the only copy, so saves must wait.
  bool saves_allowed = true;
  // The entry under which an undecodable document's bytes were copied before any save.
  std::optional<std::string> preserved_entry;
};

RestoredState restore_retained_state(const std::string& private_data_directory);

// The entry name under which unreadable bytes are kept: stable for the same bytes.
std::string preserved_entry_name(std::string_view bytes);

inline constexpr std::string_view kSavesHeld =
    "Private draft recovery holds bytes that could not be read or copied aside; nothing is saved over them.";

using RetainedStateWorker = persistence::PersistenceWorker<RetainedState>;

// The retained-state worker for "Recovery/retained-state.json" under the private data
// directory. Refused while the restore found stored bytes that a save would destroy.
Result<RetainedStateWorker> create_retained_state_worker(const std::string& private_data_directory,
                                                         const RestoredState& restored);

}  // namespace halvo::retained
