#pragma once
// The workspace's side of inserting a symbol at the caret of the external window that had the
// focus: the native insertion, the clipboard in its place when that is refused, and one reply
// for the Symbols panel tied to its request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/native_insertion/native_insertion.h"

namespace halvo::workspace {

inline constexpr std::string_view kHalvoClosing = "Halvo is closing.";
inline constexpr std::string_view kReceiptIncomplete =
    "The native insertion receipt is incomplete. Check the destination before retrying.";
inline constexpr std::string_view kClosedBeforeClipboard = "Halvo closed before the clipboard fallback could be applied.";
inline constexpr std::string_view kClipboardNotRetained =
    "The clipboard did not retain the exact selected text. Try Copy again.";

struct SymbolInsertionReply {
  enum Kind : std::uint8_t { Inserted = 0, Copied = 1, NotDone = 2, Failed = 3 };
  std::uint64_t request = 0;
  Kind kind = NotDone;
  std::uint64_t events = 0;  // Inserted: the input events sent
  std::string text;          // NotDone: the message; Failed: the error
  friend bool operator==(const SymbolInsertionReply&, const SymbolInsertionReply&) = default;
};

// The reply for a settled insertion. `copy` writes the text to the clipboard and reads it back
// (true when the same text came back); it runs only for a refused insertion while not quitting.
SymbolInsertionReply symbol_insertion_reply(const linux_voice::NativeInsertionOutcome& outcome, std::uint64_t request,
                                            bool quitting, const std::function<bool()>& copy);

// The desktop's focused window and process checks through the compositor.
class CompositorDesktop final : public linux_voice::DesktopIdentity {
 public:
  Result<std::optional<std::uint32_t>> focused_external_pid() override;
  Result<std::uint64_t> check_process_identity(std::int64_t pid) override;
};

}  // namespace halvo::workspace
