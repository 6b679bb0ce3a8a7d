#include "ui/workspace/view_source.h"

#include <fmt/format.h>

#include "ui/workspace/composer_routing.h"

namespace halvo::workspace {

std::variant<ViewChatSource, std::string> view_source(WorkspaceMode mode, std::uint8_t presentation,
                                                      const ViewContents& contents) {
  const auto refuse = [](std::string_view sentence) { return std::variant<ViewChatSource, std::string>(std::string(sentence)); };
  if (presentation < kWorkspacePresentation) return refuse(kAskNeedsExpandedView);
  switch (mode) {
    case WorkspaceMode::files:
      // No document panel or Search selection exists in this build.
      return refuse(kNoFileSelected);
    case WorkspaceMode::terminal: {
      if (!contents.live_terminal_session) return refuse(kNoLiveTerminalSession);
      ViewChatSource source;
      source.title = "Terminal · Session metadata";
      source.source_identifier = fmt::format("terminal:{}", *contents.live_terminal_session);
      source.scope_note = std::string(kTerminalSourceNote);
      source.key = source.source_identifier;
      return source;
    }
    case WorkspaceMode::web: return refuse(kNoBrowserTab);
    case WorkspaceMode::music: {
      if (!contents.music_track) return refuse(kNoTrackMetadata);
      const auto& t = *contents.music_track;
      ViewChatSource source;
      source.title = fmt::format("Music · {} by {}", t.title, t.artist);
      source.source_identifier = t.track;
      source.content = fmt::format("Title: {}\nArtist: {}\n", t.title, t.artist);
      if (t.album) source.content += fmt::format("Album: {}\n", *t.album);
      source.content += fmt::format("Track: {}\n", t.track);
      source.scope_note = std::string(kMusicSourceNote);
      source.key = source.source_identifier;
      return source;
    }
    case WorkspaceMode::notes:
    case WorkspaceMode::voice: return refuse(kNoRetainedSourceIdentity);
    case WorkspaceMode::system: return refuse(kNoEvidencePreview);
    default: return refuse(kAskNeedsExpandedView);  // chat and every mode after system
  }
}

}  // namespace halvo::workspace
