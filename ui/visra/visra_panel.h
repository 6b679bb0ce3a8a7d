#pragma once
// The Visra panel: one chosen local image read by tesseract on this computer, its text paged,
// and three output effects (copy, save to a new file, typing at the remembered external caret)
// that run only after the user reviewed exactly what leaves the panel. Every operation start
// advances the generation; a completion of an older one is dropped, so a slow read or prompt
// never overwrites a newer state. All actions are strings: buttons, semantic nodes and the
// workspace's "visra:" route call the same handler.
//
//   auto panel = app.new_entity<VisraPanel>([&](auto& cx) { return VisraPanel::create(options, dark, cx); });
//   // in an update of the panel:
//   panel.set_active(true, cx);
//   auto refused = panel.handle_action("choose", cx);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/native_insertion/native_insertion.h"
#include "platform/ocr/visra.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::visra {

inline constexpr std::size_t kPageBytes = 16384;

inline constexpr std::string_view kInitialStatus =
    "Choose one local image. Its contents stay on this device. The source is not changed.";
inline constexpr std::string_view kNotActive = "Visra is not the active view.";
inline constexpr std::string_view kCancelRequested =
    "Cancellation requested. Waiting for the actual worker receipt; already posted events or written files are not "
    "undone.";
inline constexpr std::string_view kNothingToCancel = "There is no cancellable OCR operation.";
inline constexpr std::string_view kBusy = "Wait for this operation to settle, or cancel OCR first.";
inline constexpr std::string_view kChooseFirst = "Choose an image first.";
inline constexpr std::string_view kFastRefused =
    "The Linux Tesseract owner uses its accurate local model; Fast is an Apple Vision option.";
inline constexpr std::string_view kDiscarded = "Result discarded. The selected image is retained for retry.";
inline constexpr std::string_view kNoReview = "Review an output effect first.";
inline constexpr std::string_view kConfirmExpired = "This OCR result expired. Read it again.";
inline constexpr std::string_view kUnknownAction = "This Visra action is no longer available.";
inline constexpr std::string_view kChoosing = "Choose an image\u2026";
inline constexpr std::string_view kReading = "Reading selected image locally\u2026";
inline constexpr std::string_view kReadCancelled = "OCR cancelled. The worker settled; no output effect was requested.";
inline constexpr std::string_view kChoiceCancelled = "Image selection cancelled. Previous selection and result are unchanged.";
inline constexpr std::string_view kChooseExactlyOne = "Choose exactly one image.";
inline constexpr std::string_view kReadFirst = "Read an image first.";
inline constexpr std::string_view kNoCaret =
    "No remembered external caret. Place a caret in the destination app, then reopen Visra.";
inline constexpr std::string_view kTargetUnresolved =
    "The remembered target identity is unavailable or still being resolved. Place a caret in the destination app, "
    "then reopen Visra.";
inline constexpr std::string_view kPartialReview = " This result is PARTIAL; the producer did not complete successfully.";
inline constexpr std::string_view kChecking = "Checking the reviewed image identity\u2026";
inline constexpr std::string_view kHiddenBeforeEffect =
    "The view was hidden before the effect committed. Nothing was copied or inserted.";
inline constexpr std::string_view kReviewedExpired = "The reviewed result expired. Read it again.";
inline constexpr std::string_view kCopied = "Recognized text copied. Nothing was pasted, executed or sent to an agent.";
inline constexpr std::string_view kCopyMismatch =
    "Clipboard write was requested, but read-back did not match. Do not assume the text was copied.";
inline constexpr std::string_view kSaveCancelled = "Save cancelled. No file was written.";
inline constexpr std::string_view kHiddenBeforeSave = "The view was hidden before saving began. No file was written.";
inline constexpr std::string_view kSuggestedName = "recognized-text.txt";
inline constexpr std::string_view kImagePrompt = "Choose one local image for Visra OCR";

enum class VisraEvent : std::uint8_t { Back = 0, ReadFinished = 1 };
enum class ReviewKind : std::uint8_t { Copy = 0, Save = 1, Insert = 2 };

using Caret = std::shared_ptr<linux_voice::NativeInsertion>;
using SharedResult = std::shared_ptr<const OcrResult>;

struct VisraReview {
  std::uint64_t generation = 0;
  Caret target;  // Insert only
  ReviewKind kind = ReviewKind::Copy;
};

// What a finished read hands the panel: its message (the status), the result if any, and the
// state byte (3 once the panel's cancel flag turned it into a cancellation).
struct OcrOutcome {
  std::string message;
  std::uint8_t state = 0;
};
inline constexpr std::uint8_t kOutcomeCancelled = 3;

struct ReadOutput {
  OcrOutcome outcome;
  SharedResult result;
  std::vector<std::string> pages;
};

using Recognizer = std::function<std::expected<Recognition, std::string>(const std::string& path, bool fast,
                                                                          const CancelFlag& cancel)>;

// The recognised text in pages of at most 16,384 bytes, each ending on a character boundary.
std::vector<std::string> split_pages(std::string_view text);
// The background job of one read.
ReadOutput run_recognition(const Recognizer& recognize, const std::string& path, bool fast, const CancelFlag& cancel);
bool result_expired(const OcrResult& result, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
std::string insertion_outcome_message(const linux_voice::NativeInsertionOutcome& outcome);
// The background part of a save: the source re-checked, the cancel flag, then a new 0600 file
// that is never an existing one or a link, written, synchronised and read back. The sentence
// says exactly what happened.
std::string write_reviewed_text(const std::string& path, const OcrResult& result, const CancelFlag& cancel);

struct VisraOptions {
  Recognizer recognize;  // tesseract by default
  // The desktop's focused-window and process checks for a native insertion.
  std::shared_ptr<linux_voice::DesktopIdentity> desktop;
  // The process name of a remembered caret's window.
  std::function<std::optional<std::string>(const linux_voice::NativeInsertion&)> process_name;
};

class VisraPanel {
 public:
  using Cx = glaze::Context<VisraPanel>;

  static VisraPanel create(VisraOptions options, bool dark, Cx& cx);
  VisraPanel(VisraPanel&&) noexcept = default;
  VisraPanel& operator=(VisraPanel&&) noexcept = default;
  // A running worker sees its cancel flag raised, and a pending insertion is cancelled.
  ~VisraPanel();

  // Nothing on success, else the refusal sentence.
  std::optional<std::string> handle_action(std::string_view action, Cx& cx);
  void start_read(std::string path, Cx& cx);
  std::optional<std::string> prepare_review(ReviewKind kind, Cx& cx);
  std::uint64_t begin_operation();
  void emit_event(VisraEvent event, Cx& cx);

  // Set by the workspace.
  void set_display(bool dark, std::uint8_t palette, Cx& cx);
  void set_active(bool active, Cx& cx);  // hiding also clears the review
  // Clears the target name and the review and starts the process-name lookup.
  void set_remembered_caret(Caret caret, Cx& cx);
  void set_semantic_scene(semantic::SemanticSceneHandle scene, Cx& cx) {
    semantics_ = std::move(scene);
    cx.notify();
  }
  void set_status(std::string status, Cx& cx) {
    status_ = std::move(status);
    cx.notify();
  }

  glaze::AnyElement render(glaze::Window& window, Cx& cx);

  const std::vector<std::string>& pages() const { return pages_; }
  std::uint64_t page_index() const { return page_index_; }
  const std::string& status() const { return status_; }
  const std::optional<std::string>& selected_image() const { return selected_image_; }
  const SharedResult& result() const { return result_; }
  const std::optional<OcrOutcome>& outcome() const { return outcome_; }
  const std::optional<VisraReview>& review() const { return review_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<std::string>& target_name() const { return target_name_; }
  const Caret& remembered_caret() const { return remembered_caret_; }
  std::uint64_t generation() const { return generation_; }
  bool busy() const { return busy_; }
  bool cancellable() const { return cancellable_; }
  bool active() const { return active_; }
  const glaze::FocusHandle& focus_handle() const { return *focus_handle_; }

 private:
  VisraPanel() = default;
  void finish_read(std::uint64_t generation, ReadOutput output, Cx& cx);
  void finish_image_choice(std::uint64_t generation,
                           halvo::Result<std::optional<std::vector<std::filesystem::path>>> reply, Cx& cx);
  void store_target_name(const Caret& looked_up, std::optional<std::string> name, Cx& cx);
  void confirm(Cx& cx);
  void finish_effect(std::uint64_t generation, std::string message, Cx& cx);
  void copy_or_insert_reviewed(VisraReview review, std::optional<std::string> refused, Cx& cx);
  void save_reviewed_text(std::uint64_t generation, halvo::Result<std::optional<std::filesystem::path>> reply, Cx& cx);
  void clear_review() { review_.reset(); }
  glaze::AnyElement action_button(const std::string& action, const std::string& label, Cx& cx);

  VisraOptions options_;
  std::vector<std::string> pages_;
  std::uint64_t page_index_ = 0;
  std::string status_{kInitialStatus};
  std::optional<std::string> selected_image_;
  std::optional<OcrOutcome> outcome_;
  SharedResult result_;
  std::uint64_t generation_ = 0;
  CancelFlag cancel_flag_;
  std::optional<glaze::Task<void>> operation_task_;
  std::optional<VisraReview> review_;
  Caret remembered_caret_;
  std::optional<std::string> target_name_;
  std::optional<glaze::Task<void>> target_lookup_task_;
  Caret insertion_;
  semantic::SemanticSceneHandle semantics_;
  std::map<std::string, glaze::FocusHandle> button_focus_;
  std::optional<glaze::FocusHandle> focus_handle_;
  bool dark_ = true;
  std::uint8_t palette_ = 1;
  bool active_ = false;
  bool fast_requested_ = false;
  bool busy_ = false;
  bool cancellable_ = false;
};

}  // namespace halvo::visra
