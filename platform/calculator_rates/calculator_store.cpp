/*
 * Loads, checks and saves the calculator's history and exchange rates in one private store.
 * Loading decodes both files and hands the history to a shared CalculatorStore, which later saves
 * merge into. History faults fail the load, while rate faults travel as text beside a usable
 * store.
 */
#include "platform/calculator_rates/calculator_store.h"

#include <algorithm>

#include "foundation/json/value.h"

namespace halvo::calculator {

constexpr auto json_table(std::type_identity<HistoryEntry>) {
  using namespace halvo::json;
  return record<HistoryEntry>("Entry", lenient, required("expression", &HistoryEntry::expression),
                              required("result", &HistoryEntry::result));
}

std::optional<std::vector<HistoryEntry>> decode_history(std::string_view text) {
  // Parsed once as plain JSON so that only entry objects count (never the array form of a
  // record), then as records, which refuse a member given twice.
  auto value = json::parse(text);
  // A list over the limit is refused whole, not cut: 201 entries give none.
  if (!value || !value->is_array() || value->as_array().size() > kMaxHistoryEntries) return std::nullopt;
  for (const auto& item : value->as_array())
    if (!item.is_object()) return std::nullopt;
  auto entries = json::decode<std::vector<HistoryEntry>>(text);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries)
    if (!entry_within_limits(entry)) return std::nullopt;
  return std::move(*entries);
}

Result<std::string> encode_history(const std::vector<HistoryEntry>& history) { return json::encode(history); }

Result<CalculatorLoad> load_calculator(const std::filesystem::path& state_root) {
  auto opened = private_storage::PrivateStore::open((state_root / kStoreFolder).string(), kMaxStoreFileBytes);
  if (!opened) return fail(opened.error().message);
  CalculatorLoad load;
  auto history_bytes = private_store::read_private_data(*opened, kHistoryFile);
  if (!history_bytes) return fail(std::string(kHistoryUnreadable));
  // The outer result tells whether the read worked, the inner one whether there was data; without
  // data the history stays empty.
  if (*history_bytes) {
    auto history = decode_history((*history_bytes)->view());
    if (!history) return fail(std::string(kHistoryInvalid));
    load.history = std::move(*history);
  }
  auto rates_bytes = private_store::read_private_data(*opened, kRatesFile);
  if (!rates_bytes) {
    // The message becomes the text alternative of the rates, so the load goes on.
    load.rates = rates_bytes.error().message;
  } else if (*rates_bytes) {
    if (auto snapshot = decode_snapshot((*rates_bytes)->view())) load.rates = std::move(*snapshot);
    else load.rates = std::string(kSavedRatesInvalid);
  }
  // The store takes a copy of the history, since the caller also receives the list in the load.
  load.store = std::make_shared<CalculatorStore>(std::move(*opened), load.history);
  return load;
}

Result<std::vector<HistoryEntry>> save_history_entry(CalculatorStore& store, const SaveRequest& request) {
  if (!request.result || request.result->empty()) return fail(std::string(kOnlyResults));
  HistoryEntry entry{request.expression, *request.result};
  if (!entry_within_limits(entry)) return fail(std::string(kOverHistoryLimit));
  // Held from the merge through the write; two saves could otherwise both start from the same old
  // list, and the later one would drop the other's entry.
  auto guard = store.history_lock_.lock();
  if (guard.poisoned()) return fail(std::string(kHistoryUnavailable));
  std::vector<HistoryEntry> next;
  next.reserve(std::min(store.history_.size() + 1, kMaxHistoryEntries));
  next.push_back(entry);
  for (const auto& kept : store.history_) {
    // The new entry counts towards the limit: with 200 others stored, 199 are kept and the oldest
    // falls off.
    if (next.size() == kMaxHistoryEntries) break;
    // Saving b into a, b, c gives b, a, c.
    if (kept != entry) next.push_back(kept);
  }
  auto text = encode_history(next);
  if (!text) return fail(std::string(kHistoryNotEncoded));
  if (auto written = private_storage::write_private(store.store_, kHistoryFile, *text); !written)
    return fail(written.error().message);
  // Updated only after the write succeeded, so the next merge starts from what the file holds.
  store.history_ = next;
  return next;
}

// Takes no history lock, as it touches neither the history list nor its file.
Status store_rates(const CalculatorStore& store, const RateSnapshot& snapshot) {
  auto text = encode_snapshot(snapshot);
  if (!text) return fail(text.error().message);
  if (auto written = private_storage::write_private(store.store(), kRatesFile, *text); !written)
    return fail(written.error().message);
  return {};
}

}  // namespace halvo::calculator
