#include "ui/workspace/view_source.h"

#include <gtest/gtest.h>

#include "ui/workspace/composer_routing.h"

namespace halvo::workspace {
namespace {
namespace view_source_test {

constexpr std::uint8_t kShown = kWorkspacePresentation;

std::string refusal_of(WorkspaceMode mode, const ViewContents& contents) {
  auto collected = view_source(mode, kShown, contents);
  const auto* refused = std::get_if<std::string>(&collected);
  return refused ? *refused : std::string("(a source)");
}

ViewChatSource source_of(WorkspaceMode mode, const ViewContents& contents) {
  auto collected = view_source(mode, kShown, contents);
  EXPECT_TRUE(std::holds_alternative<ViewChatSource>(collected)) << std::get<std::string>(collected);
  return std::get<ViewChatSource>(collected);
}

TEST(ViewSource, FilesAttachTheShownDocumentWithItsUnsavedTextOrNameTheSelectedPath) {
  ViewContents contents;
  EXPECT_EQ(refusal_of(WorkspaceMode::files, contents), kNoFileSelected);

  contents.selected_path = "/home/u/report.pdf";
  auto selected = source_of(WorkspaceMode::files, contents);
  EXPECT_EQ(selected.title, "Files · Selected path");
  EXPECT_EQ(selected.source_identifier, "file:/home/u/report.pdf");
  EXPECT_EQ(selected.key, selected.source_identifier);
  EXPECT_TRUE(selected.content.empty());

  contents.document_shown = true;
  contents.document = DocumentShown{.editable = false};
  EXPECT_EQ(refusal_of(WorkspaceMode::files, contents), kReadOnlyPreview);
  contents.document->editable = true;
  EXPECT_EQ(refusal_of(WorkspaceMode::files, contents), kNoDocumentOpen);

  contents.document = DocumentShown{true, "/home/u/Notes/plan.md", "# Plan\nunsaved line", "7v1"};
  auto document = source_of(WorkspaceMode::files, contents);
  EXPECT_EQ(document.title, "Document · plan.md");
  EXPECT_EQ(document.source_identifier, "/home/u/Notes/plan.md");
  EXPECT_EQ(document.content, "# Plan\nunsaved line");
  EXPECT_EQ(document.scope_note, kDocumentSourceNote);
  EXPECT_EQ(document.key, "document:/home/u/Notes/plan.md:7v1");
}

TEST(ViewSource, TheBrowserAttachesOnlyAWebAddressWithoutItsSecrets) {
  struct Case {
    std::optional<std::string> selected;
    bool present;
    std::optional<std::string> url;
    std::string_view refusal;
  };
  const Case refusals[] = {
      {std::nullopt, false, std::nullopt, kNoBrowserTab},
      {"tab-1", false, std::nullopt, kBrowserTabMissing},
      {"tab-1", true, std::nullopt, kNoPageUrl},
      {"tab-1", true, "not a url", kUnusablePageUrl},
      {"tab-1", true, "file:///etc/passwd", kOnlyWebPageUrl},
      {"tab-1", true, "chrome://settings", kOnlyWebPageUrl},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.url.value_or("(none)"));
    ViewContents contents;
    contents.browser = BrowserTabShown{c.selected, c.present, c.url};
    EXPECT_EQ(refusal_of(WorkspaceMode::web, contents), c.refusal);
  }

  ViewContents contents;
  const std::string stored = "https://ann:secret@example.com:8443/docs/a?token=1#part";
  contents.browser = BrowserTabShown{"tab-1", true, stored};
  auto source = source_of(WorkspaceMode::web, contents);
  EXPECT_EQ(source.title, "Browser · example.com");
  EXPECT_EQ(source.source_identifier, "browser:tab-1");
  EXPECT_EQ(source.scope_note,
            "URL: https://example.com:8443/docs/a\nURL credentials, query and fragment omitted. Page contents not attached.");
  EXPECT_EQ(source.key, "browser:tab-1:" + stored);

  // The same tab on another page is another source.
  contents.browser->url = "https://example.com/other";
  EXPECT_NE(source_of(WorkspaceMode::web, contents).key, source.key);
}

TEST(ViewSource, NotesAndVoiceAttachTheirWholeTextUnderTheirIdentity) {
  ViewContents contents;
  EXPECT_EQ(refusal_of(WorkspaceMode::notes, contents), kNoRetainedSourceIdentity);
  contents.notes = TextViewShown{std::nullopt, "text"};
  EXPECT_EQ(refusal_of(WorkspaceMode::notes, contents), kNoRetainedSourceIdentity);
  contents.notes = TextViewShown{"owner-1", " \n\t "};
  EXPECT_EQ(refusal_of(WorkspaceMode::notes, contents), kEmptyTextView);

  contents.notes = TextViewShown{"owner-1", "  indented idea"};
  auto notes = source_of(WorkspaceMode::notes, contents);
  EXPECT_EQ(notes.title, "Notes");
  EXPECT_EQ(notes.source_identifier, "notes:owner-1");
  EXPECT_EQ(notes.content, "  indented idea");
  EXPECT_EQ(notes.scope_note, kTextViewSourceNote);

  contents.voice = TextViewShown{"owner-2", "spoken words"};
  EXPECT_EQ(source_of(WorkspaceMode::voice, contents).source_identifier, "voice:owner-2");
}

// Music attaches the selected track's metadata only: its identity, provider and duration, with
// the duration in its shortest decimal form.
TEST(ViewSource, MusicAttachesOnlyTheSelectedTracksMetadata) {
  EXPECT_EQ(refusal_of(WorkspaceMode::music, ViewContents{}), kNoTrackMetadata);
  struct Case {
    MusicTrackMetadata track;
    std::string_view note;
  };
  const Case cases[] = {
      {{"spotify:track:4uLU6hMCjMI75M1A2tKUQC", "Spotify", 213},
       "Track: spotify:track:4uLU6hMCjMI75M1A2tKUQC\nProvider: Spotify\nDuration: 213 seconds\n"
       "Track metadata only; no audio or lyrics attached."},
      {{"vlc:file:///music/a.ogg", "Vlc", 213.5},
       "Track: vlc:file:///music/a.ogg\nProvider: Vlc\nDuration: 213.5 seconds\n"
       "Track metadata only; no audio or lyrics attached."},
      {{"soundcloud:tracks:42", "Soundcloud", 0},
       "Track: soundcloud:tracks:42\nProvider: Soundcloud\nDuration: 0 seconds\n"
       "Track metadata only; no audio or lyrics attached."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track.uri);
    ViewContents contents;
    contents.music_track = c.track;
    const auto source = source_of(WorkspaceMode::music, contents);
    EXPECT_EQ(source.title, "Music · Selected track");
    EXPECT_EQ(source.source_identifier, "track:" + c.track.uri);
    EXPECT_EQ(source.key, source.source_identifier);
    EXPECT_EQ(source.content, "");
    EXPECT_EQ(source.scope_note, c.note);
    EXPECT_FALSE(source.conversation_source);
  }
  // Only an expanded view has a source.
  ViewContents contents;
  contents.music_track = cases[0].track;
  EXPECT_EQ(std::get<std::string>(view_source(WorkspaceMode::music, kResultsPresentation, contents)),
            kAskNeedsExpandedView);
}

}  // namespace view_source_test
}  // namespace
}  // namespace halvo::workspace
