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
inline constexpr std::string_view kReadOnlyPreview = "This read-only preview is not a writable Notes or file source for Chat.";
inline constexpr std::string_view kNoDocumentOpen = "No document is open.";
inline constexpr std::string_view kDocumentSourceNote = "Visible editor snapshot; unsaved edits included.";
inline constexpr std::string_view kNoLiveTerminalSession = "No live terminal session is selected.";
inline constexpr std::string_view kNoBrowserTab = "No browser tab is selected.";
inline constexpr std::string_view kBrowserTabMissing = "The current browser tab is missing.";
inline constexpr std::string_view kNoPageUrl = "The browser has no current page URL.";
inline constexpr std::string_view kUnusablePageUrl = "The current page has no usable URL.";
inline constexpr std::string_view kOnlyWebPageUrl =
    "Only the current HTTP or HTTPS page URL can be attached. Page contents are not read.";
inline constexpr std::string_view kNoTrackMetadata = "Music has no selected track metadata. Search text is not a track.";
inline constexpr std::string_view kNoRetainedSourceIdentity = "This text view has no retained source identity.";
inline constexpr std::string_view kEmptyTextView = "This text view is empty; no source was attached.";
inline constexpr std::string_view kTextViewSourceNote = "Visible editor snapshot; audio and hidden files not attached.";
inline constexpr std::string_view kNoEvidencePreview =
    "Select a process, enter a question and prepare its evidence preview before opening Chat.";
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

// What the view shows that a source can be made of, read from the panels; a panel that is not
// open leaves its part empty.

// The document the Files mode shows.
struct DocumentShown {
  bool editable = false;  // false for a read-only preview
  std::optional<std::string> path;
  std::string text;             // the editor's whole current text
  std::string editor_identity;  // stable for the editor's life, distinct between editors
};

// The browser's selected tab.
struct BrowserTabShown {
  std::optional<std::string> selected;  // the selected tab's key
  bool present = false;                 // the selected tab is among the panel's tabs
  std::optional<std::string> url;       // its current URL as stored
};

// The notes or voice text view.
struct TextViewShown {
  std::optional<std::string> identity;  // the retained source identity of what it edits
  std::string text;
};

// The metadata of the track the music view has selected (or plays when none is selected).
struct MusicTrackMetadata {
  std::string uri;       // the provider's track identity
  std::string provider;  // "Spotify", "AppleMusic", "Soundcloud" or "Vlc"
  double seconds = 0;    // the track's duration
};

struct ViewContents {
  bool document_shown = false;  // the Files mode shows a document rather than the Search view
  std::optional<DocumentShown> document;
  std::optional<std::string> selected_path;  // the Search view's selected path
  std::optional<std::string> live_terminal_session;
  std::optional<BrowserTabShown> browser;
  std::optional<MusicTrackMetadata> music_track;
  std::optional<TextViewShown> notes, voice;
};

// The source of `mode` shown in `presentation`, or the refusal sentence.
std::variant<ViewChatSource, std::string> view_source(WorkspaceMode mode, std::uint8_t presentation,
                                                      const ViewContents& contents);

}  // namespace halvo::workspace
