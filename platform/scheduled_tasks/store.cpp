/*
 * Loads, checks, repairs and saves the scheduled-task document as one JSON text. Opening takes the
 * owner lock first, then reads and parses the stored bytes, turns runs left as running into
 * uncertain ones, and writes the document back only if that changed something. Parsing is all or
 * nothing: one bad task refuses the whole document, so a damaged store is reported and not partly
 * loaded. The functions share no state; callers pass in the document and the store.
 */
#include "platform/scheduled_tasks/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "foundation/uuid/uuid.h"

namespace halvo::scheduled_tasks {

std::uint64_t cadence_period(Cadence cadence) {
  switch (cadence) {
    case Cadence::hourly:
      return 3'600;
    case Cadence::daily:
      return 86'400;
    case Cadence::weekly:
      return 604'800;
  }
  // Reached only by a value outside the three enumerators, which then counts as hourly.
  return 3'600;
}

std::string_view trim_white(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    // ICU yields a negative value for malformed UTF-8, so trimming stops there and keeps the bad
    // bytes.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = length;
  // Stopping at start makes all-white text come out empty. For "  a b " start is 2 and end is 5,
  // which leaves "a b".
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

Result<std::string> serialize_document(const Document& document) {
  auto text = json::encode(document);
  if (!text) return fail("path contains invalid UTF-8 characters");
  return std::move(*text);
}

namespace {

// Emptiness is judged on the trimmed text but length on the raw bytes, so a 256-byte name plus one
// trailing space is refused.
bool task_valid(const ScheduledTask& task) {
  const std::string_view name = trim_white(task.name);
  const std::string_view command = trim_white(task.command);
  return Uuid::parse(task.id).has_value() && task.revision != 0 && !name.empty() &&
         task.name.size() <= kMaxNameBytes && !command.empty() && task.command.size() <= kMaxCommandBytes &&
         !task.binding.origin.empty() && !task.binding.account_id.empty();
}

std::string errno_sentence(int error) { return std::strerror(error); }

}  // namespace

Result<Document> parse_document(std::string_view bytes) {
  auto document = json::decode<Document>(bytes);
  if (!document) return fail(std::string(kUnreadablePrefix) + document.error().message);
  if (document->version != 1 || document->tasks.size() > kMaxTasks || document->receipts.size() > kMaxReceipts)
    return fail(std::string(kUnsupportedSchema));
  std::set<std::string> seen;
  for (const ScheduledTask& task : document->tasks)
    if (!seen.insert(task.id).second || !task_valid(task)) return fail(std::string(kInvalidTask));
  return std::move(*document);
}

void insert_receipt(Document& document, Receipt receipt) {
  // With 50 receipts stored, the insert makes 51 and the resize drops the last, which is the
  // oldest.
  document.receipts.insert(document.receipts.begin(), std::move(receipt));
  if (document.receipts.size() > kMaxReceipts) document.receipts.resize(kMaxReceipts);
}

bool recover_interrupted(Document& document, std::uint64_t now) {
  bool changed = false;
  for (Receipt& receipt : document.receipts) {
    if (receipt.status != ReceiptStatus::running) continue;
    receipt.status = ReceiptStatus::uncertain;
    receipt.finished_at = now;
    receipt.output += kInterruptedNote;
    // Disabling the task and holding it for review keeps an unknown outcome from leading to an
    // automatic repeat. Ids are unique in a parsed document, so the first match is enough; a
    // receipt whose task is gone is still marked.
    for (ScheduledTask& task : document.tasks)
      if (task.id == receipt.task_id) {
        task.enabled = false;
        task.review_required = true;
        break;
      }
    changed = true;
  }
  return changed;
}

Status write_document(const private_storage::PrivateStore& store, const Document& document) {
  const std::string text = HALVO_TRY(serialize_document(document));
  auto written = private_storage::write_private(store, kDocumentKey, text);
  if (!written) return fail(written.error().message);
  return {};
}

Result<OpenedStore> open_store(std::string_view directory, std::uint64_t now) {
  auto store = private_storage::PrivateStore::open(directory, kStoreByteLimit);
  if (!store) return fail(store.error().message);
  UniqueFd lock(::openat(store->handle().descriptor(), std::string(kOwnerLockName).c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) return fail(errno_sentence(errno));
  // Must precede the read and recovery, or another owner's live run could be taken for an
  // interrupted one. LOCK_NB makes a held lock fail at once, and the lock lasts as long as the
  // descriptor moved into the result.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return fail(std::string(kOwnedElsewhere));

  auto bytes = private_store::read_private_data(*store, kDocumentKey);
  if (!bytes) return fail(bytes.error().message);
  Document document;
  // With nothing stored, the default document stands: version 1, no tasks, no receipts.
  if (*bytes) document = HALVO_TRY(parse_document((*bytes)->view()));
  if (recover_interrupted(document, now)) HALVO_TRY_STATUS(write_document(*store, document));
  return OpenedStore{std::move(*store), std::move(lock), std::move(document)};
}

}  // namespace halvo::scheduled_tasks
