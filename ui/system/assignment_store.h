#pragma once
// Where the System panel keeps its owner and project labels: the private store "System" under
// the state root, one file "assignments.v1.json" written by its own persistence worker. Loading
// refuses a file that breaks the limits, so such a file is never rewritten; saving submits a
// whole new map and waits for the worker to commit it.
//
//   auto opened = HALVO_TRY(system::open_assignment_store(state_root));
//   auto revision = HALVO_TRY(opened.store->submit(new_map));
//   HALVO_TRY(opened.store->await_receipt(revision, now + 3s));

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "foundation/result.h"
#include "platform/persistence/snapshot_records.h"
#include "platform/persistence/worker_handle.h"

namespace halvo::system {

using persistence::Assignment;
using persistence::AssignmentMap;

inline constexpr std::string_view kAssignmentsStoreName = "System";
inline constexpr std::size_t kMaxAssignments = 10'000;
inline constexpr std::size_t kMaxAssignmentKeyBytes = 32'768;
inline constexpr std::size_t kMaxOwnerChars = 80;
inline constexpr std::size_t kMaxProjectChars = 120;
inline constexpr auto kAssignmentReceiptDeadline = std::chrono::seconds(3);

inline constexpr std::string_view kAssignmentsUnparsable =
    "Saved assignments could not be read. They have not been overwritten: ";
inline constexpr std::string_view kAssignmentsOverLimits =
    "Saved assignments exceed their limits. They have not been overwritten.";
inline constexpr std::string_view kNoDurableReceipt = "Assignment save did not receive a durable receipt.";
inline constexpr std::string_view kAssignmentsUnsettled = "Assignment saves are still being written.";

// The text of the file as a map, with every limit checked; the error is the panel's sentence.
Result<AssignmentMap> decode_assignments(std::string_view text);
// True when the map keeps every limit of the file (so it may be written).
bool within_assignment_limits(const AssignmentMap& map);

// What a wait for a submitted revision found.
enum class ReceiptState : std::uint8_t {
  Committed,  // that revision or a newer one is on disk
  Failed,     // the worker finished it (or stopped) without committing it
  Pending,    // the deadline came first; the worker may still commit it
};
struct Receipt {
  ReceiptState state = ReceiptState::Pending;
  std::string message;  // for Failed and Pending
};

class AssignmentStore {
 public:
  explicit AssignmentStore(persistence::WorkerHandle<AssignmentMap> worker) : worker_(std::move(worker)) {}

  // The revision the map was given, or the worker's refusal.
  Result<std::uint64_t> submit(AssignmentMap map) const;
  // Waits until `revision` (or a newer one) is committed, it failed, or `deadline` passes.
  Receipt await_receipt(std::uint64_t revision, std::chrono::steady_clock::time_point deadline) const;
  // Waits until everything submitted is committed.
  Status settle(std::chrono::steady_clock::time_point deadline) const;
  const persistence::WorkerHandle<AssignmentMap>& worker() const { return worker_; }

 private:
  persistence::WorkerHandle<AssignmentMap> worker_;
};

struct OpenedAssignments {
  AssignmentMap map;
  std::shared_ptr<AssignmentStore> store;
};

// Reads the file (absent: an empty map) and starts the worker; the error is the sentence the
// panel shows, and then nothing ever writes the file.
Result<OpenedAssignments> open_assignment_store(const std::filesystem::path& state_root);

// Settles a store with the usual deadline; without a store it succeeds at once.
Status settle_assignments(const std::shared_ptr<AssignmentStore>& store);

}  // namespace halvo::system
