#pragma once
// The calculator's private store, "Calculator" under the state root: the history of copied
// results ("history.json") and the last fetched rates ("ecb-rates.json"). The start-up load
// reads and checks both and never changes a file; a history save merges one entry into the
// stored list and replaces the file, one save at a time under the holder's lock.
//
//   auto loaded = HALVO_TRY(calculator::load_calculator(state_root));   // on a worker
//   auto list = HALVO_TRY(calculator::save_history_entry(*loaded.store, {"2+2", "4"}));

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/calculator/history_entry.h"
#include "foundation/poisonable_mutex.h"
#include "foundation/result.h"
#include "platform/calculator_rates/rate_snapshot.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::calculator {

inline constexpr std::string_view kStoreFolder = "Calculator";
inline constexpr std::uint64_t kMaxStoreFileBytes = 1'048'576;
inline constexpr std::string_view kHistoryFile = "history.json";
inline constexpr std::size_t kMaxHistoryEntries = 200;

inline constexpr std::string_view kHistoryUnreadable = "Calculator history could not be read. The saved file was retained.";
inline constexpr std::string_view kHistoryInvalid = "Calculator history is invalid. The saved file was retained.";
inline constexpr std::string_view kHistoryUnavailable = "Calculator history is unavailable.";
inline constexpr std::string_view kSavedRatesInvalid = "Saved exchange rates are invalid.";
inline constexpr std::string_view kOnlyResults = "Only calculated results can be saved.";
inline constexpr std::string_view kOverHistoryLimit = "This calculation exceeds the history limit.";
inline constexpr std::string_view kHistoryNotEncoded = "Calculator history could not be encoded.";

// A copied calculation to remember: its expression and its result (none for an error).
struct SaveRequest {
  std::string expression;
  std::optional<std::string> result;
};

// The open store and the history as last written, shared by the panel's background jobs.
class CalculatorStore {
 public:
  CalculatorStore(private_storage::PrivateStore store, std::vector<HistoryEntry> history)
      : store_(std::move(store)), history_(std::move(history)) {}
  const private_storage::PrivateStore& store() const { return store_; }

 private:
  friend Result<std::vector<HistoryEntry>> save_history_entry(CalculatorStore&, const SaveRequest&);
  private_storage::PrivateStore store_;
  PoisonableMutex history_lock_;
  std::vector<HistoryEntry> history_;  // newest first
};

// The saved rates at start: none, a valid snapshot, or why they were not taken.
using SavedRates = std::variant<std::monostate, RateSnapshot, std::string>;

struct CalculatorLoad {
  std::vector<HistoryEntry> history;
  std::shared_ptr<CalculatorStore> store;
  SavedRates rates;
};

// The history text: an array of at most 200 entry objects, each with the two string members
// and within the entry limits; anything else is none.
std::optional<std::vector<HistoryEntry>> decode_history(std::string_view text);
Result<std::string> encode_history(const std::vector<HistoryEntry>& history);

// Opens the store and reads both files; a bad rates file never fails the load.
Result<CalculatorLoad> load_calculator(const std::filesystem::path& state_root);

// Puts the entry first (removing its equals), keeps 200, writes the file; the new list. A
// failed write leaves the file and the stored list as they were.
Result<std::vector<HistoryEntry>> save_history_entry(CalculatorStore& store, const SaveRequest& request);

// Writes a checked snapshot as "ecb-rates.json".
Status store_rates(const CalculatorStore& store, const RateSnapshot& snapshot);

}  // namespace halvo::calculator
