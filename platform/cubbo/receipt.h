#pragma once
// The durable receipt of one Cubbo extraction, the per-owner receipt directory and the one
// receipt writer. A receipt is written before the request is dispatched and again after every
// change, so an extraction whose outcome was never confirmed can be resumed under the same
// request id instead of being submitted twice.
//
//   HALVO_TRY(cubbo::write_receipt(gateway.receipts_root, receipt));   // replaced in one step

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/record.h"
#include "foundation/uuid/uuid.h"
#include "platform/settings_account_cubbo/records.h"

namespace halvo::cubbo {

inline constexpr std::size_t kMaxReceiptBytes = 8'500'000;
inline constexpr std::string_view kOperationLockName = ".operation.lock";
inline constexpr std::string_view kReceiptSuffix = ".json";

using Owner = records::micro_vm::Owner;

struct Receipt {
  Uuid request_id;
  Owner owner;
  std::string url;
  bool javascript = false;
  std::optional<Operation> operation;
  bool waiting_stopped = false;
  std::optional<std::string> rejection;

  // The page of an operation in state "completed" with a result.
  const Page* completed_page() const;
  // No rejection, and no operation yet or one that has not reached an outcome.
  bool is_unresolved() const;
  // "<request id>.json"
  std::string file_name() const;
  friend bool operator==(const Receipt&, const Receipt&) = default;
};

constexpr auto json_table(std::type_identity<Receipt>) {
  using namespace halvo::json;
  return record<Receipt>("Receipt", lenient, required("request_id", &Receipt::request_id),
                         required("owner", &Receipt::owner), required("url", &Receipt::url),
                         required("javascript", &Receipt::javascript), optional("operation", &Receipt::operation),
                         required("waiting_stopped", &Receipt::waiting_stopped),
                         optional("rejection", &Receipt::rejection));
}

// Compact JSON, keys in the order above, absent values as null.
Result<std::string> encode_receipt(const Receipt& receipt);
Result<Receipt> decode_receipt(std::string_view text);

// The owner's directory name: lowercase hexadecimal SHA-256 of origin, one zero byte, account id.
std::string receipt_directory_name(std::string_view origin, std::string_view account_id);
// `root` joined with the owner's directory name.
std::string owner_receipt_directory(std::string_view root, const Receipt& receipt);

// Stores the receipt as "<request id>.json" in its owner's private directory below `root`
// (created when missing): a fresh exclusive temporary file, flushed, renamed over the old
// receipt, the directory flushed, then read back and compared. Every failure is the receipt
// storage error; a failure before the rename leaves the old receipt and no temporary file.
CubboResult<void> write_receipt(std::string_view root, const Receipt& receipt);

}  // namespace halvo::cubbo
