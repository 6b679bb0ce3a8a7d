#pragma once
// "Ask about this view": what the current panel shows, as one bounded source for Chat, or the
// one sentence that says why there is none. It reads the panels and changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/state/workspace_mode.h"

namespace halvo::workspace {

inline constexpr std::string_view kAskNeedsExpandedView = "Ask about this view is available only in a supported expanded view.";
inline constexpr std::string_view kNoFileSelected = "No file is selected. Open a document to attach its visible text.";
inline constexpr std::string_view kNoLiveTerminalSession = "No live terminal session is selected.";
inline constexpr std::string_view kNoBrowserTab = "No browser tab is selected.";
inline constexpr std::string_view kNoTrackMetadata = "Music has no selected track metadata. Search text is not a track.";
inline constexpr std::string_view kNoRetainedSourceIdentity = "This text view has no retained source identity.";
inline constexpr std::string_view kNoEvidencePreview =
    "Select a process, enter a question and prepare its evidence preview before opening Chat.";
inline constexpr std::string_view kMusicSourceNote = "Selected track metadata only; no audio, account or library data attached.";
inline constexpr std::string_view kTerminalSourceNote =
    "Current terminal session. Metadata only; output, command input, environment, history and credentials not attached.";

struct ViewChatSource {
  std::string key;
  std::string title;
  std::string source_identifier;
  std::string content;
  std::string scope_note;
  bool conversation_source = false;  // false for every view source
  friend bool operator==(const ViewChatSource&, const ViewChatSource&) = default;
};

// What the view shows that a source can be made of; panels this build does not hold leave
// their part empty.
// The metadata of the track the music view has selected (or plays when none is selected).
struct MusicTrackMetadata {
  std::string track;  // the provider's track identity
  std::string title;
  std::string artist;
  std::optional<std::string> album;
};

struct ViewContents {
  std::optional<std::string> live_terminal_session;
  std::optional<MusicTrackMetadata> music_track;
};

// The source of `mode` shown in `presentation`, or the refusal sentence.
std::variant<ViewChatSource, std::string> view_source(WorkspaceMode mode, std::uint8_t presentation,
                                                      const ViewContents& contents);

}  // namespace halvo::workspace
