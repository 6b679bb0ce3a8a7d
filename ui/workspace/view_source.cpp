/*
 * Turns a snapshot of the panels into either a Chat source or a refusal sentence, told apart by
 * which variant alternative is held. The public function first rejects presentations that are too
 * small, then picks a branch by mode; files, browser and text views have their own helpers, while
 * terminal and music are built in place. Checks run before any optional is dereferenced, so their
 * order matters. Only an editable document and the notes and voice views fill the content with
 * text; the other sources leave it empty and describe themselves in the scope note.
 */
#include "ui/workspace/view_source.h"

#include <filesystem>

#include <fmt/format.h>

#include "foundation/url/url.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/mode_text.h"

namespace halvo::workspace {

namespace {

using CollectedSource = std::variant<ViewChatSource, std::string>;

CollectedSource refuse_view(std::string_view sentence) { return CollectedSource(std::string(sentence)); }

// The identifier doubles as the key unless the caller overwrites the key afterwards. Braced
// initializers run left to right, so the copy into the key is made before the identifier is moved
// from.
ViewChatSource view_source_of(std::string title, std::string identifier, std::string content, std::string note) {
  ViewChatSource source{identifier, std::move(title), std::move(identifier), std::move(content), std::move(note)};
  return source;
}

CollectedSource files_source(const ViewContents& contents) {
  // A shown document decides the answer alone: if it cannot be used, the selected path is not
  // tried instead.
  if (contents.document_shown) {
    if (!contents.document || !contents.document->editable) return refuse_view(kReadOnlyPreview);
    const auto& d = *contents.document;
    if (!d.path) return refuse_view(kNoDocumentOpen);
    const std::filesystem::path path(*d.path);
    auto source = view_source_of(fmt::format("Document · {}", path.filename().string()), *d.path, d.text,
                            std::string(kDocumentSourceNote));
    // Adding the editor identity separates two editors on one path: "/n/a.md" in editor "7" gets
    // the key "document:/n/a.md:7", while its source identifier stays "/n/a.md".
    source.key = fmt::format("document:{}:{}", *d.path, d.editor_identity);
    return source;
  }
  if (!contents.selected_path) return refuse_view(kNoFileSelected);
  return view_source_of("Files · Selected path", fmt::format("file:{}", *contents.selected_path), "",
                   fmt::format("Selected path: {}\nFile contents not attached. Open the document to share visible text.",
                               *contents.selected_path));
}

CollectedSource browser_source(const ViewContents& contents) {
  if (!contents.browser || !contents.browser->selected) return refuse_view(kNoBrowserTab);
  const auto& tab = *contents.browser;
  if (!tab.present) return refuse_view(kBrowserTabMissing);
  if (!tab.url) return refuse_view(kNoPageUrl);
  auto url = Url::parse(*tab.url);
  if (!url) return refuse_view(kUnusablePageUrl);
  // A "file:" address is refused here, and the host test is what makes dereferencing the host for
  // the title valid.
  if ((url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) return refuse_view(kOnlyWebPageUrl);
  // Nothing that could carry a secret or a session leaves with the address.
  url->username.clear();
  url->password.clear();
  url->query.reset();
  url->fragment.reset();
  auto source = view_source_of(fmt::format("Browser · {}", *url->host), fmt::format("browser:{}", *tab.selected), "",
                          fmt::format("URL: {}\nURL credentials, query and fragment omitted. Page contents not attached.",
                                      url->href()));
  source.key = fmt::format("browser:{}:{}", *tab.selected, *tab.url);
  return source;
}

CollectedSource text_view_source(WorkspaceMode mode, const std::optional<TextViewShown>& view) {
  if (!view || !view->identity) return refuse_view(kNoRetainedSourceIdentity);
  // Text of only whitespace, such as " \n", counts as empty, but accepted text is passed on
  // untrimmed.
  if (view->text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return refuse_view(kEmptyTextView);
  return view_source_of(std::string(mode_title(mode)), fmt::format("{}:{}", mode.key(), *view->identity), view->text,
                   std::string(kTextViewSourceNote));
}

}  // namespace

std::variant<ViewChatSource, std::string> view_source(WorkspaceMode mode, std::uint8_t presentation,
                                                      const ViewContents& contents) {
  // Tested before the mode, so a smaller presentation is refused even when the contents could
  // supply a source.
  if (presentation < kWorkspacePresentation) return refuse_view(kAskNeedsExpandedView);
  switch (mode) {
    case WorkspaceMode::files: return files_source(contents);
    case WorkspaceMode::terminal: {
      if (!contents.live_terminal_session) return refuse_view(kNoLiveTerminalSession);
      return view_source_of("Terminal · Session metadata", fmt::format("terminal:{}", *contents.live_terminal_session), "",
                       std::string(kTerminalSourceNote));
    }
    case WorkspaceMode::web: return browser_source(contents);
    case WorkspaceMode::music: {
      // Search text is never a track: only the selected track's metadata goes, no audio or words.
      if (!contents.music_track) return refuse_view(kNoTrackMetadata);
      const auto& t = *contents.music_track;
      // The track's uri identifies the source, so selecting the same track again gives the same
      // key.
      return view_source_of("Music · Selected track", fmt::format("track:{}", t.uri), "",
                            fmt::format("Track: {}\nProvider: {}\nDuration: {} seconds\nTrack metadata only; no audio or "
                                        "lyrics attached.",
                                        t.uri, t.provider, t.seconds));
    }
    case WorkspaceMode::notes: return text_view_source(mode, contents.notes);
    case WorkspaceMode::voice: return text_view_source(mode, contents.voice);
    case WorkspaceMode::system: return refuse_view(kNoEvidencePreview);
    default: return refuse_view(kAskNeedsExpandedView);  // chat and every mode after system
  }
}

}  // namespace halvo::workspace
