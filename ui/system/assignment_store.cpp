/*
 * Loads the saved assignments of a state folder and passes later versions of the whole map to a
 * worker that writes them. Opening reads and checks the stored entry first and creates the worker
 * after that. A submitted map gets a revision number, which await_receipt() compares with the
 * worker's status until the write is committed, failed or out of time.
 */
#include "ui/system/assignment_store.h"

#include <string>

#include "domain/validators/unicode_text.h"
#include "foundation/json/record.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::system {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// Keys are measured in bytes, owners and projects in Unicode scalars, so "é" counts as one
// character in an owner but two bytes in a key.
bool within_assignment_limits(const AssignmentMap& map) {
  if (map.size() > kMaxAssignments) return false;
  for (const auto& [key, assignment] : map) {
    if (key.empty() || key.size() > kMaxAssignmentKeyBytes) return false;
    if (unicode_text::scalar_count(assignment.owner) > kMaxOwnerChars) return false;
    if (unicode_text::scalar_count(assignment.project) > kMaxProjectChars) return false;
  }
  return true;
}

Result<AssignmentMap> decode_assignments(std::string_view text) {
  auto map = json::decode<AssignmentMap>(text);
  if (!map) return fail(std::string(kAssignmentsUnparsable) + map.error().message);
  // A map over the limits is refused whole, not trimmed.
  if (!within_assignment_limits(*map)) return fail(std::string(kAssignmentsOverLimits));
  return std::move(*map);
}

Result<std::uint64_t> AssignmentStore::submit(AssignmentMap map) const {
  auto revision = worker_.submit(std::move(map));
  if (!revision) return fail(revision.error().message);
  return *revision;
}

// The commit is checked first, since a later revision covers this one: for revision 5, committed 6
// is a success, while finished 6 with committed 4 is a failure. Pending means the deadline passed
// with the outcome still open.
Receipt AssignmentStore::await_receipt(std::uint64_t revision, Clock::time_point deadline) const {
  auto status = worker_.status();
  for (;;) {
    if (status.committed >= revision) return {ReceiptState::Committed, {}};
    // A newer revision replaces an older pending one, so finishing past `revision` without a
    // commit at or past it means the write that carried it failed.
    if (status.finished >= revision)
      return {ReceiptState::Failed, status.last_failure ? status.last_failure->message : std::string(kNoDurableReceipt)};
    if (status.exited) return {ReceiptState::Failed, std::string(persistence::kStoppedBeforeSaving)};
    if (Clock::now() >= deadline) return {ReceiptState::Pending, std::string(kNoDurableReceipt)};
    status = worker_.worker().wait_for_change(status, deadline);
  }
}

Status AssignmentStore::settle(Clock::time_point deadline) const {
  auto flushed = worker_.flush(deadline);
  if (!flushed) return fail(flushed.error().message);
  return {};
}

Result<OpenedAssignments> open_assignment_store(const std::filesystem::path& state_root) {
  const std::filesystem::path directory = state_root / kAssignmentsStoreName;
  auto store = private_storage::PrivateStore::open(directory.native(), persistence::kAssignmentsLimitBytes);
  if (!store) return fail(store.error().message);
  auto saved = private_store::read_private_data(*store, persistence::kAssignmentsEntry);
  if (!saved) return fail(saved.error().message);
  AssignmentMap map;
  // With no saved entry the map stays empty and opening succeeds. An entry that does not decode
  // ends the opening here, before there is a worker that could overwrite it.
  if (*saved) map = HALVO_TRY(decode_assignments((*saved)->view()));
  auto worker = HALVO_TRY(persistence::PersistenceWorker<AssignmentMap>::create(
      directory / persistence::kAssignmentsEntry, persistence::kAssignmentsLimitBytes, &persistence::encode_assignments));
  return OpenedAssignments{
      std::move(map),
      std::make_shared<AssignmentStore>(persistence::WorkerHandle<AssignmentMap>::adopt(std::move(worker)))};
}

Status settle_assignments(const std::shared_ptr<AssignmentStore>& store) {
  // Without a store there is nothing to wait for, which counts as success.
  if (!store) return {};
  return store->settle(Clock::now() + kAssignmentReceiptDeadline);
}

}  // namespace halvo::system
