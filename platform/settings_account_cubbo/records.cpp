/*
 * Turns the gateway's raw replies into an Operation or a CubboError and supplies the text shown
 * for states and errors. decode_reply sends a status outside 2xx to failure_reply, which picks the
 * error from the status first and the body's code second; a 2xx body must decode as an Envelope
 * whose ok is true. No function keeps state between calls.
 */
#include "platform/settings_account_cubbo/records.h"

#include "foundation/json/value.h"

namespace halvo::cubbo {
namespace {

struct Envelope {
  bool ok = false;
  Operation operation;
};

// Both members are required, so a body without "ok" fails to decode, while "ok": false decodes and
// is refused by the check in decode_reply.
constexpr auto json_table(std::type_identity<Envelope>) {
  using namespace halvo::json;
  return record<Envelope>("Envelope", lenient, required("ok", &Envelope::ok),
                          required("operation", &Envelope::operation));
}

}  // namespace

// The views point at string literals and so stay valid for the whole run. A value outside the
// enumerators falls through to an empty view.
std::string_view status_line(OperationState state) {
  switch (state) {
    case OperationState::reserved: return "Page reserved…";
    case OperationState::dispatched: return "Extracting page…";
    case OperationState::uncertain: return "Worker outcome uncertain; reconciling…";
    case OperationState::completed: return "Extraction completed.";
    case OperationState::failed: return "Extraction failed.";
    case OperationState::cancelled: return "The server cancelled this extraction.";
  }
  return {};
}

bool is_final(OperationState state) {
  return state == OperationState::completed || state == OperationState::failed || state == OperationState::cancelled;
}

std::string CubboError::message() const {
  switch (kind_) {
    case Kind::invalid_address: return "Enter a public HTTP or HTTPS address without credentials or a fragment.";
    case Kind::sign_in_again: return "Sign in again to the account that owns this extraction.";
    case Kind::pending_limit: return "Earlier pages are still running. Resume their receipts or try again later.";
    case Kind::not_provisioned:
      return "The gateway has not provisioned this account's Cubbo worker. Retry after provisioning completes.";
    case Kind::invalid_operation: return "The gateway returned an invalid Cubbo operation; its outcome is not confirmed.";
    case Kind::unavailable: return "The Cubbo gateway is unavailable.";
    case Kind::uncertain:
      return "The request's outcome is uncertain. Resume this receipt; do not submit a duplicate extraction.";
    case Kind::stopped: return "Stopped waiting. The remote worker may still finish; resume this receipt to reconcile it.";
    case Kind::deadline_reached:
      return "Waiting reached its deadline. The remote outcome remains uncertain; resume this receipt.";
    case Kind::worker_failed:
      // Codes are matched exactly, case included. An unknown or empty code gets the general
      // sentence, and the code itself is not shown.
      if (carried_ == "javascript_unavailable")
        return "This page requires JavaScript rendering, which the worker does not currently provide.";
      if (carried_ == "worker_deadline_exceeded") return "The worker could not load this page before its deadline.";
      if (carried_ == "cancelled") return "The server cancelled this extraction.";
      return "Cubbo could not extract this page.";
    case Kind::receipt: return carried_;
  }
  return {};
}

CubboError failure_reply(std::uint16_t status, std::string_view body) {
  if (status == 401) return CubboError::sign_in_again();
  // Stays empty when the body is not JSON, is not an object or has no string "code"; no comparison
  // below then matches and the result is unavailable. The text is copied because `value` is gone
  // after the if.
  std::string code;
  if (auto value = json::parse(body); value && value->is_object()) {
    const json::Value* member = value->find("code");
    if (member != nullptr && member->is_string()) code = member->as_string();
  }
  if (code == "missing_session" || code == "unauthorized") return CubboError::sign_in_again();
  if (code == "cubbo_pending_limit") return CubboError::pending_limit();
  if (code == "cubbo_tenant_not_provisioned") return CubboError::not_provisioned();
  if (code == "invalid_request") return CubboError::invalid_address();
  return CubboError::unavailable();
}

CubboResult<Operation> decode_reply(std::uint16_t status, std::string_view body) {
  // Both ends are inclusive: 200 and 299 go on to decoding, 199 and 300 to failure_reply.
  if (status < 200 || status > 299) return std::unexpected(failure_reply(status, body));
  auto envelope = json::decode<Envelope>(body);
  if (!envelope || !envelope->ok) return std::unexpected(CubboError::invalid_operation());
  return std::move(envelope->operation);
}

}  // namespace halvo::cubbo
