#pragma once
// The eye shortcut's capture: the focused window (or the whole display) photographed, its text
// read by the local recognizer, and the picture deleted as soon as it has been read. Only the
// text is ever attached, to the dictation in progress or to a new Chat conversation.
//
//   auto capture = capture_screen_text();   // background; a ScreenAttachment or the sentence

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/native_insertion/native_insertion.h"
#include "ui/transient_dictation/transient_dictation.h"

namespace halvo::transient_dictation {

inline constexpr std::size_t kMaxScreenTextCharacters = 24'000;
inline constexpr std::string_view kScreenNotCaptured = "The screen could not be captured.";
inline constexpr std::string_view kRecognitionFailed = "Text recognition failed.";
inline constexpr std::string_view kScreenSource = "visra / tesseract";

// The capture program's argument vector (program first) for the window, or the display without one.
std::vector<std::string> capture_command(const std::optional<linux_voice::FocusedWindow>& window, bool wayland,
                                         const std::string& file);
// The attachment of recognized `text`: trimmed and cut to its first 24,000 characters.
ScreenAttachment screen_attachment_of(const std::optional<linux_voice::FocusedWindow>& window, std::string captured_at,
                                      std::string_view text);

struct CaptureEnvironment {
  std::optional<linux_voice::FocusedWindow> window;
  bool wayland = false;
  std::filesystem::path base;  // where the private capture folder is made
};
// What the capture runs under now: the focused window, the session kind and the runtime folder.
CaptureEnvironment current_capture_environment();
// Steps of one capture; the private folder and the picture are gone when it returns.
std::expected<ScreenAttachment, std::string> capture_screen_text(const CaptureEnvironment& environment);

}  // namespace halvo::transient_dictation
