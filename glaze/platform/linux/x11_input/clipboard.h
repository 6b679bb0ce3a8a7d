#pragma once
// The X11 clipboard and primary selection: one process-wide service with a private connection,
// a hidden window and a "Clipboard" thread that answers other clients' requests for what the
// application published. Reading another owner's data uses a fresh connection per read. Values
// too large for one request are served incrementally (INCR). When the last handle goes, the
// clipboard is offered to a running clipboard manager (CLIPBOARD_MANAGER / SAVE_TARGETS).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/platform/clipboard.h"

namespace glaze::x11_input {

enum class SelectionKind : std::uint8_t { Clipboard = 0, Primary = 1, Secondary = 2 };

inline constexpr const char* kContentNotAvailableText =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr const char* kClipboardOccupiedText =
    "The native clipboard is not accessible due to being held by an other party.";
inline constexpr const char* kConversionFailureText =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";
inline constexpr const char* kUnknownErrorPrefix = "Unknown error while interacting with the clipboard: ";
inline constexpr const char* kServeStoppedDescription =
    "The clipboard handler thread seems to have stopped. Logging messages may reveal the cause. (See the error "
    "log of the \"Clipboard\" thread.)";

struct ClipboardError {
  enum class Kind : std::uint8_t { ContentNotAvailable, ClipboardOccupied, ConversionFailure, Unknown };
  Kind kind = Kind::Unknown;
  std::string description;  // for Unknown
  std::string display() const;
  friend bool operator==(const ClipboardError&, const ClipboardError&) = default;
};

template <typename T>
using ClipboardResult = std::expected<T, ClipboardError>;

// The 64-bit id of an image taken from the clipboard, from its bytes.
std::uint64_t clipboard_image_id(const std::vector<std::uint8_t>& bytes);

// The process's one clipboard service: its private connection and window, the atoms, what each
// selection offers, the hand-over to a clipboard manager and the serving thread's end.
struct ClipboardState;

class X11Clipboard {
 public:
  // Shares the process's service, or creates it (connection, atoms, serving thread).
  static ClipboardResult<X11Clipboard> create();
  X11Clipboard(X11Clipboard&&) noexcept = default;
  X11Clipboard& operator=(X11Clipboard&&) noexcept;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;
  // The last handle hands the clipboard to a manager and stops the service.
  ~X11Clipboard();

  ClipboardResult<void> set_text(std::string_view text, SelectionKind kind);
  // Blocks for at most about four seconds per format tried.
  ClipboardResult<ClipboardItem> get_any(SelectionKind kind);
  ClipboardResult<bool> is_owner(SelectionKind kind);

 private:
  explicit X11Clipboard(std::shared_ptr<ClipboardState> state) : state_(std::move(state)) {}
  void release();
  std::shared_ptr<ClipboardState> state_;
};

// The four platform operations of the X11 back end over the service, with the last item this
// process wrote to the clipboard (its images and metadata survive only inside the process).
class X11ClipboardOperations {
 public:
  explicit X11ClipboardOperations(X11Clipboard clipboard) : clipboard_(std::move(clipboard)) {}
  void write_to_primary(const ClipboardItem& item);
  void write_to_clipboard(ClipboardItem item);
  std::optional<ClipboardItem> read_from_primary();
  std::optional<ClipboardItem> read_from_clipboard();

 private:
  X11Clipboard clipboard_;
  std::optional<ClipboardItem> last_written_;
};

}  // namespace glaze::x11_input
