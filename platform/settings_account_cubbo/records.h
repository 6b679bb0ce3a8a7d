#pragma once
// The records Cubbo page extraction exchanges with the account's gateway (an Operation and its
// Page), the operation states with their status lines, the reply envelope and CubboError, the
// one error type of the gateway calls, the extraction and its receipts, with its messages.
//
//   auto operation = cubbo::decode_reply(status, body);   // an Operation or a CubboError
//   panel.error = operation.error().message();

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/record.h"
#include "foundation/uuid/uuid.h"
#include "platform/records/micro_vm_records.h"

namespace halvo::cubbo {

// The gateway's records are the platform's record tables (their JSON forms live there).
using OperationState = records::micro_vm::OperationState;
using Page = records::micro_vm::Page;
using Operation = records::micro_vm::Operation;

// The text the extraction view shows for an operation in `state`.
std::string_view status_line(OperationState state);
// "completed", "failed" and "cancelled" are outcomes; the other three are not.
bool is_final(OperationState state);

// The error of the gateway calls, the extraction run and its receipts. Its message is its
// whole text; a failure reply's own text is never shown.
class CubboError {
 public:
  enum class Kind : std::uint8_t {
    invalid_address,
    sign_in_again,
    pending_limit,
    not_provisioned,
    invalid_operation,
    unavailable,
    uncertain,
    stopped,
    deadline_reached,
    worker_failed,  // carries the worker's code
    receipt,        // carries its message
  };

  static CubboError invalid_address() { return CubboError(Kind::invalid_address); }
  static CubboError sign_in_again() { return CubboError(Kind::sign_in_again); }
  static CubboError pending_limit() { return CubboError(Kind::pending_limit); }
  static CubboError not_provisioned() { return CubboError(Kind::not_provisioned); }
  static CubboError invalid_operation() { return CubboError(Kind::invalid_operation); }
  static CubboError unavailable() { return CubboError(Kind::unavailable); }
  static CubboError uncertain() { return CubboError(Kind::uncertain); }
  static CubboError stopped() { return CubboError(Kind::stopped); }
  static CubboError deadline_reached() { return CubboError(Kind::deadline_reached); }
  static CubboError worker_failed(std::string code) { return CubboError(Kind::worker_failed, std::move(code)); }
  static CubboError receipt(std::string message) { return CubboError(Kind::receipt, std::move(message)); }

  Kind kind() const { return kind_; }
  // The worker's code (worker_failed) or the carried message (receipt); empty otherwise.
  const std::string& carried() const { return carried_; }
  std::string message() const;

  friend bool operator==(const CubboError&, const CubboError&) = default;

 private:
  explicit CubboError(Kind kind, std::string carried = {}) : kind_(kind), carried_(std::move(carried)) {}
  Kind kind_;
  std::string carried_;
};

// The name the receipts' writer side gives the same type.
using ExtractionFailure = CubboError;

template <typename T>
using CubboResult = std::expected<T, CubboError>;

// Applies the reply envelope: a 2xx status needs {"ok": true, "operation": <Operation>}; any
// other status is mapped by its status and "code" (a body that is not JSON has no code).
CubboResult<Operation> decode_reply(std::uint16_t status, std::string_view body);
// The error of a reply whose status is not 2xx.
CubboError failure_reply(std::uint16_t status, std::string_view body);

}  // namespace halvo::cubbo
