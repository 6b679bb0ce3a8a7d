#pragma once
// The scheduled-task document: every saved task and the newest run receipts, kept whole in
// `scheduled-tasks-v1.json` inside the scheduler's private directory. One process owns the
// store at a time through `scheduler-owner.lock` beside it.
//
//   auto opened = HALVO_TRY(scheduled_tasks::open_store(directory, now));
//   // opened.document is checked, and interrupted runs are already marked Uncertain on disk.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/private_storage/private_storage.h"
#include "platform/records/scheduled_task_records.h"

namespace halvo::scheduled_tasks {

using records::scheduled::Binding;
using records::scheduled::Cadence;
using records::scheduled::Receipt;
using records::scheduled::ReceiptStatus;
using records::scheduled::ScheduledTask;
using records::scheduled::WorkspaceIdentity;

inline constexpr std::size_t kMaxTasks = 256;
inline constexpr std::size_t kMaxReceipts = 50;
inline constexpr std::size_t kMaxNameBytes = 256;
inline constexpr std::size_t kMaxCommandBytes = 8'192;
inline constexpr std::uint64_t kStoreByteLimit = 8'388'608;
inline constexpr std::string_view kDocumentKey = "scheduled-tasks-v1.json";
inline constexpr std::string_view kOwnerLockName = "scheduler-owner.lock";

inline constexpr std::string_view kOwnedElsewhere = "Another native scheduler owns this store";
inline constexpr std::string_view kUnreadablePrefix = "Scheduled tasks could not be read; existing data was not replaced: ";
inline constexpr std::string_view kUnsupportedSchema = "Scheduled task store has an unsupported schema or exceeds its bounds";
inline constexpr std::string_view kInvalidTask = "Scheduled task store contains an invalid task; existing data was not replaced";
inline constexpr std::string_view kInterruptedNote =
    "\nHalvo stopped before a final result was saved. The command may have run or may still be running; inspect and "
    "stop any surviving operation before explicitly acknowledging and enabling another attempt.";

struct Document {
  std::uint8_t version = 1;
  std::vector<ScheduledTask> tasks;
  std::vector<Receipt> receipts;  // newest first
  friend bool operator==(const Document&, const Document&) = default;
};
constexpr auto json_table(std::type_identity<Document>) {
  using namespace json;
  return record<Document>("Document", strict, required("version", &Document::version),
                          required("tasks", &Document::tasks), required("receipts", &Document::receipts));
}

// Seconds of one period of the cadence.
std::uint64_t cadence_period(Cadence cadence);
// Text without white space at either end (ASCII and the other Unicode spaces alike).
std::string_view trim_white(std::string_view text);

// The compact text of the document; fails only when a path is not UTF-8.
Result<std::string> serialize_document(const Document& document);
// Parses and checks stored bytes exactly as the open does, without recovering anything.
Result<Document> parse_document(std::string_view bytes);
// Inserts a receipt at the front and drops those beyond the newest 50.
void insert_receipt(Document& document, Receipt receipt);
// Marks every Running receipt Uncertain with its note; true when anything changed.
bool recover_interrupted(Document& document, std::uint64_t now);

// The open store: the private directory, the held owner lock and the checked document.
struct OpenedStore {
  private_storage::PrivateStore store;
  UniqueFd owner_lock;
  Document document;
};

// Opens the directory, takes the owner lock, reads, checks and recovers the document (a
// recovered document is written back at once). On any failure nothing on disk changes and the
// lock is given up.
Result<OpenedStore> open_store(std::string_view directory, std::uint64_t now);

// Replaces the stored document with this one.
Status write_document(const private_storage::PrivateStore& store, const Document& document);

}  // namespace halvo::scheduled_tasks
