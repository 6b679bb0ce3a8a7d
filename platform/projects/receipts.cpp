/*
 * Turns a native run's events into a durable attempt receipt and reads such receipts back as a
 * conversation. An event is first normalised, then recorded in the in-memory receipt, which hands
 * back encoded bytes whenever a save is due; the caller writes those bytes and, after a terminal
 * event, maps it to a task outcome. Reading goes the other way: the project and account are
 * checked first, then the store's directory is listed and the receipts of one worker are decoded,
 * validated and sorted. Nothing here locks the receipt or the store, and the connection word is
 * the only atomic state consulted.
 */
#include "platform/projects/receipts.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "domain/state/identifiers.h"
#include "domain/validators/unicode_text.h"
#include "foundation/utf8.h"

namespace halvo::projects::receipts {
namespace {

// The receipt is left for the caller to deal with: this result carries an error text and no bytes
// to save.
Recorded ended(std::string_view text) { return {Action::ended, false, std::string(text), {}}; }

// The receipt's encoding when it stays within the store's entry limit.
std::optional<std::string> encode_within(const ExecutionReceipt& receipt, std::uint64_t limit) {
  auto bytes = encode_receipt(receipt);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return std::move(*bytes);
}

// A missing or non-boolean flag counts as not dispatched, so callers that need the cautious
// reading must pass events through bridged_event first, which insists on a boolean.
bool dispatched(const json::Value& event) {
  const json::Value* flag = event.find("dispatched");
  return flag && flag->is_bool() && flag->as_bool();
}

}  // namespace

std::string receipt_name(std::string_view attempt_id) { return "attempt-" + std::string(attempt_id) + ".json"; }

Result<std::string> encode_receipt(const ExecutionReceipt& receipt) {
  auto bytes = json::encode(receipt);
  if (!bytes) return fail(std::string("The native execution receipt could not be encoded."));
  return std::move(*bytes);
}

// Takes bytes that are already encoded, so what reaches the store is exactly what was measured
// against the entry limit. The file name comes from the receipt's attempt id, which the
// conversation reader later compares with the name.
Status write_encoded(const private_storage::PrivateStore& store, const ExecutionReceipt& receipt,
                     std::string_view bytes) {
  auto written = private_storage::write_private(store, receipt_name(receipt.attempt_id), bytes);
  if (!written) return fail(written.error().message);
  return {};
}

Status write_execution_receipt(const private_storage::PrivateStore& store, const ExecutionReceipt& receipt) {
  std::string bytes = HALVO_TRY(encode_receipt(receipt));
  return write_encoded(store, receipt, bytes);
}

// The replacement event sets "dispatched" to true because a malformed event proves nothing about
// whether work was sent. For example, {"kind":"completed"} without the flag becomes the error
// event, and terminal_outcome then reports interrupted rather than failed.
json::Value bridged_event(json::Value event) {
  const auto is_run_event = [&] {
    if (!event.is_object()) return false;
    const json::Value* kind = event.find("kind");
    const json::Value* dispatched = event.find("dispatched");
    if (!kind || !kind->is_string() || !dispatched || !dispatched->is_bool()) return false;
    const std::string& name = kind->as_string();
    if (name == "instructions") return event.find("instructions") != nullptr;
    return name == "delta" || name == "tool" || name == "completed" || name == "error" || name == "cancelled";
  };
  if (is_run_event()) return event;
  return json::Value::object({{"kind", "error"}, {"error", "invalid_native_receipt"}, {"dispatched", true}});
}

// Text deltas only grow the receipt in memory and return Action::none; they reach the disk with
// the next instructions, tool or terminal event. Every refusal must leave the receipt unchanged,
// so size tests either come before a change or are followed by undoing it.
Recorded record_native_event(ExecutionReceipt& receipt, const json::Value& event, std::uint64_t entry_limit) {
  const json::Value* kind_value = event.find("kind");
  // A missing or non-string kind becomes a name that matches no branch, so it ends the run as an
  // invalid receipt.
  std::string kind = kind_value && kind_value->is_string() ? kind_value->as_string() : "invalid";
  if (kind == "delta") {
    const json::Value* text = event.find("text");
    if (!text || !text->is_string()) return ended(kInvalidText);
    // The sum is tested before appending, so text that lands exactly on the limit is accepted and
    // one byte more is refused with the old text intact.
    if (receipt.text.size() + text->as_string().size() > kMaxReceiptTextBytes) return ended(kOutputTooLarge);
    receipt.text += text->as_string();
    return {};
  }
  if (kind != "instructions" && kind != "tool" && kind != "completed" && kind != "error" && kind != "cancelled")
    return ended(kInvalidReceipt);
  if (kind == "instructions" || kind == "tool") {
    // The readers keep at most 512 events and entries within the store's limit.
    if (receipt.events.size() >= kMaxReceiptEvents) return ended(kOutputTooLarge);
    // The encoded size is known only with the event in place, so it is added first and popped
    // again if the whole receipt no longer fits.
    receipt.events.push_back(event);
    auto bytes = encode_within(receipt, entry_limit);
    if (!bytes) {
      receipt.events.pop_back();
      return ended(kOutputTooLarge);
    }
    return {Action::write, false, {}, std::move(*bytes)};
  }
  // Kept for the rollback below, since a completed event overwrites the text gathered from deltas.
  std::string previous_text = receipt.text;
  if (kind == "completed") {
    const json::Value* text = event.find("text");
    if (!text || !text->is_string() || text->as_string().size() > kMaxCompletedTextBytes ||
        unicode_text::trim(text->as_string()).empty())
      return ended(kUnboundedResult);
    // The final text replaces the deltas instead of extending them: after "Hel" and "lo", a
    // completed "Hello." leaves "Hello.", not "HelloHello.".
    receipt.text = text->as_string();
  }
  // Error and cancelled events also arrive here; they set the terminal event but keep the partial
  // text.
  receipt.terminal = event;
  auto bytes = encode_within(receipt, entry_limit);
  if (!bytes) {
    receipt.terminal.reset();
    receipt.text = std::move(previous_text);
    return ended(kOutputTooLarge);
  }
  return {Action::write, true, {}, std::move(*bytes)};
}

std::string terminal_failure_text(const json::Value& event) {
  const json::Value* kind = event.find("kind");
  if (kind && kind->is_string() && kind->as_string() == "cancelled")
    return "Cancellation was requested for the owned native operation.";
  const json::Value* error = event.find("error");
  if (!error || !error->is_string()) return "The native execution did not produce a confirmed outcome.";
  const std::string& text = error->as_string();
  // An error of exactly 65,000 bytes passes; a longer one, or one holding a NUL byte, is replaced
  // whole rather than cut.
  if (text.size() > kMaxFailureTextBytes || text.find('\0') != std::string::npos)
    return "The native execution returned an invalid failure receipt.";
  return text;
}

// The order of the tests decides the outcome. Completed wins even when dispatched is true, then
// dispatched turns both errors and cancellations into interrupted, and only an undispatched
// cancellation counts as cancelled. So cancelled with dispatched true yields interrupted, with the
// cancellation text followed by the effects warning.
Outcome terminal_outcome(const json::Value& event, const std::string& receipt_text) {
  const json::Value* kind = event.find("kind");
  std::string name = kind && kind->is_string() ? kind->as_string() : "";
  if (name == "completed") return {TaskStatus::completed, receipt_text, std::nullopt};
  if (dispatched(event))
    return {TaskStatus::interrupted, std::nullopt,
            terminal_failure_text(event) + " " + std::string(kEffectsMayExist)};
  if (name == "cancelled") return {TaskStatus::cancelled, std::nullopt, std::nullopt};
  return {TaskStatus::failed, std::nullopt, terminal_failure_text(event)};
}

Result<Project> project_for_request(const Snapshot& snapshot, std::string_view project_id,
                                    const std::optional<Binding>& binding, const AccountCheck& check_account) {
  std::size_t index = HALVO_TRY(find_project(snapshot, project_id));
  const Project& project = snapshot.projects[index];
  // Without a binding the comparison is skipped, but the account check below still runs against
  // the project's own binding.
  if (binding && !(*binding == project.binding))
    return fail(std::string("This request belongs to a different project account or service."));
  HALVO_TRY_STATUS(check_account(project.binding));
  return project;
}

Result<SavedConversation> read_worker_conversation(const ProjectStore& store, const ConversationRequest& request,
                                                   const std::atomic<std::uint64_t>& connection_word,
                                                   const AccountCheck& check_account) {
  // This one loaded value is compared with the request, supplies the generation and is compared
  // again at the end, which ties the whole result to a single connection.
  std::uint64_t word = connection_word.load();
  if (word != request.expected_word)
    return fail(std::string("The native Projects connection changed before this conversation read."));
  Project project = HALVO_TRY(project_for_request(store.snapshot, request.project_id, request.binding, check_account));
  // With no bot id the request means the project's lead conversation; a bot id switches both the
  // expected conversation and the title.
  std::string expected = project.lead_conversation_id;
  std::string title = project.name + " \xe2\x80\x94 Yolm";
  if (request.bot_id) {
    const Bot* bot = find_bot(project, *request.bot_id);
    if (!bot) return fail(std::string("The saved project worker does not exist."));
    expected = bot->conversation_id;
    title = bot->name;
  }
  if (request.conversation_id != expected)
    return fail(std::string("This conversation request belongs to another saved worker."));

  // closedir also closes the descriptor it was given, so a duplicate is handed over and the
  // store's own stays open. Duplicates share one read offset, hence the rewind before listing;
  // without it a second read could start at the end and find no names.
  int listing = ::fcntl(store.receipts->handle().descriptor(), F_DUPFD_CLOEXEC, 0);
  DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!directory) {
    if (listing >= 0) ::close(listing);
    return fail(std::string("The saved native conversation directory could not be read."));
  }
  std::vector<std::string> names;
  ::rewinddir(directory);
  while (dirent* entry = ::readdir(directory)) names.emplace_back(entry->d_name);
  ::closedir(directory);

  // The generation is the word without its lowest bit, so a word of 7 gives generation 3.
  SavedConversation conversation{project.id, request.conversation_id, request.bot_id, title, {}, word >> 1};
  constexpr std::string_view kPrefix = "attempt-";
  constexpr std::string_view kSuffix = ".json";
  for (const auto& name : names) {
    if (!is_valid_utf8(name) || !name.starts_with(kPrefix) || !name.ends_with(kSuffix) ||
        name.size() < kPrefix.size() + kSuffix.size())
      continue;
    // For "attempt-a1.json" the length is 15 - 8 - 5 = 2, which leaves "a1".
    std::string attempt = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (!state::is_identifier_text(attempt)) return fail(std::string("A saved native attempt has an invalid identity."));
    auto read = private_store::read_private_data(*store.receipts, name);
    if (!read) return fail(std::string("A saved native conversation entry could not be read."));
    if (!*read) return fail(std::string("A saved native attempt disappeared while opening its conversation."));
    auto receipt = json::decode<ExecutionReceipt>((*read)->view());
    if (!receipt) return fail(std::string("A saved native attempt could not be decoded; its bytes were preserved."));
    // Receipts of other workers are skipped, not treated as errors. This must come before the
    // stricter tests below, which would otherwise fail the read over a receipt that belongs
    // elsewhere.
    if (receipt->project_id != project.id || !(receipt->binding == request.binding) ||
        receipt->bot_id != request.bot_id || receipt->conversation_id != request.conversation_id)
      continue;
    // The task must still be in the project and be assigned to the same bot, or to none for the
    // lead conversation.
    bool task_ok = false;
    for (const auto& task : project.tasks) task_ok = task_ok || (task.id == receipt->task_id && task.bot_id == request.bot_id);
    bool fits = receipt->attempt_id == attempt && receipt->workspace_path == project.workspace_path &&
                receipt->text.size() <= kMaxReceiptTextBytes && receipt->events.size() <= kMaxReceiptEvents &&
                receipt->created_at >= project.created_at && task_ok;
    if (!fits) return fail(std::string("A saved native conversation receipt has an invalid owner or payload."));
    conversation.receipts.push_back(std::move(*receipt));
  }
  if (connection_word.load() != word)
    return fail(std::string("The native Projects connection changed while reading this conversation."));
  // Directory order is unspecified, so receipts are put oldest first, with the attempt id deciding
  // between equal creation times.
  std::sort(conversation.receipts.begin(), conversation.receipts.end(), [](const auto& a, const auto& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.attempt_id < b.attempt_id;
  });
  return conversation;
}

}  // namespace halvo::projects::receipts
