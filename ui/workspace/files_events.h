#pragma once
// The workspace's answer to the Files panel's and the document views' events: closing the
// document, the clipboard, "Ask about this view", the document's file settings, the desktop's
// file manager and default application, and linked notes opened at a heading.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace halvo::workspace {

// A heading a link points at: its text, and whether it is matched literally.
struct HeadingTarget {
  std::string text;
  bool literal = false;
  friend bool operator==(const HeadingTarget&, const HeadingTarget&) = default;
};

namespace files_event {
struct CloseDocument {};
struct CopyDocumentText {};
struct AskAboutView {};
struct ToggleFileSettings {};
struct CopyPath {
  std::filesystem::path path;
};
struct RevealPath {
  std::filesystem::path path;
};
struct OpenWithSystem {
  std::filesystem::path path;
};
struct OpenLinkedNote {
  std::filesystem::path path;
  std::optional<HeadingTarget> heading;
};
}  // namespace files_event

using FilesEvent = std::variant<files_event::CloseDocument, files_event::CopyDocumentText, files_event::AskAboutView,
                                files_event::ToggleFileSettings, files_event::CopyPath, files_event::RevealPath,
                                files_event::OpenWithSystem, files_event::OpenLinkedNote>;

// The document panel's note owner of its current document: opaque to the workspace, handed
// back unchanged so the link opens in note mode.
using NoteOwner = std::shared_ptr<const void>;

// What the workspace needs of the document panel.
class DocumentPanelHandle {
 public:
  virtual ~DocumentPanelHandle() = default;
  virtual bool closing() const = 0;
  virtual bool has_document() const = 0;
  // The open document's whole editor text; none without a document.
  virtual std::optional<std::string> editor_text() const = 0;
  virtual NoteOwner note_owner() const = 0;
  // Inverts the flag that shows the document's file settings and notifies.
  virtual void toggle_file_settings() = 0;
};

// What the handler needs of the workspace and the desktop.
class FilesEventHost {
 public:
  virtual ~FilesEventHost() = default;
  virtual void close_document() = 0;
  virtual void write_clipboard(std::string text) = 0;
  // Collects the current view's Chat source, attaches it to a new conversation and shows
  // Chat; the refusal sentence otherwise (nothing changed).
  virtual std::optional<std::string> ask_about_view() = 0;
  virtual void reveal_path(const std::filesystem::path& path) = 0;
  virtual void open_with_system(const std::filesystem::path& path) = 0;
  virtual void open_document(const std::filesystem::path& path, std::optional<HeadingTarget> heading,
                             NoteOwner owner) = 0;
  // Replaces the workspace status line and redraws.
  virtual void show_status(std::string text) = 0;
};

void handle_files_event(const FilesEvent& event, DocumentPanelHandle& panel, FilesEventHost& host);

}  // namespace halvo::workspace
