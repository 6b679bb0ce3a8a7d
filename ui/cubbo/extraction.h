#pragma once
// One Cubbo extraction: submit the page to the account's gateway, poll its operation until it
// has an outcome, a deadline passes or the user stops waiting, and record every step in the
// durable receipt, so that an interrupted extraction is resumed under its request id instead
// of being submitted twice. Also the newest receipt of the account ("restore"), the display
// lines of a completed page and the Markdown save.
//
// Runs of one account exclude each other across processes through an exclusive, non-blocking
// lock on ".operation.lock" in its receipt directory.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/cancel_signal/cancel_signal.h"
#include "platform/cubbo/receipt.h"
#include "platform/settings_account_cubbo/account_calls.h"

namespace halvo::cubbo {

inline constexpr std::chrono::seconds kExtractionDeadline{90};
inline constexpr std::size_t kMaxPageMarkdownBytes = 4'194'304;
inline constexpr std::size_t kMaxPageTitleBytes = 16'384;
inline constexpr std::size_t kMaxReceiptCandidates = 1'000;
inline constexpr std::size_t kDisplayLineCharacters = 180;
inline constexpr std::size_t kMaxDisplayLines = 16'384;
inline constexpr std::size_t kMaxSuggestedNameCharacters = 60;

inline constexpr std::string_view kMarkdownSaveError =
    "Markdown was not confirmed saved. Choose a new .md filename in an existing, non-linked directory; existing "
    "files are never overwritten.";

struct ExtractionProgress {
  Receipt receipt;                 // as just written
  std::vector<std::string> lines;  // its display lines
};
struct ExtractionFinished {
  std::optional<CubboError> error;  // none: success
};
using ExtractionMessage = std::variant<ExtractionProgress, ExtractionFinished>;

struct ExtractionRequest {
  std::string address;             // as typed (fresh extraction)
  std::optional<Receipt> pending;  // the receipt to resume
  bool javascript = false;
  std::shared_ptr<const settings_account_cubbo::CubboGateway> gateway;
  std::shared_ptr<CancelSignal> stop;
  // The sending end of an unbounded channel: progress messages, then one finished message.
  std::function<void(ExtractionMessage)> send;
  std::chrono::milliseconds deadline = kExtractionDeadline;
};

// The body of the background task of "extract" and "resume"; blocks its thread throughout.
void run_extraction(ExtractionRequest request);

// The newest valid receipt of the signed-in account, or none.
CubboResult<std::optional<Receipt>> load_latest_receipt(const settings_account_cubbo::CubboGateway& gateway,
                                                        const CancelSignal& stop);

// The completed page's Markdown in lines of at most 180 characters, 16,384 pieces at most.
std::vector<std::string> result_lines(const Receipt& receipt);

// A file name for the page: its title (or its address's host, or "page") folded to lowercase
// letters, digits and single hyphens, 60 characters at most, with ".md".
std::string suggested_markdown_name(const Page& page);

struct SavedMarkdown {
  std::size_t bytes = 0;
  std::string sha256_hex;
};
// Creates a new ".md" file (never replacing one) in an existing directory reached without
// links, writes, flushes and reads it back. Every failure is kMarkdownSaveError.
std::expected<SavedMarkdown, std::string> save_markdown(std::string_view path, std::string_view markdown);

}  // namespace halvo::cubbo
