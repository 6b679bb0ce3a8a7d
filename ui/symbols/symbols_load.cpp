/*
 * Brings saved Symbols preferences into a usable state and derives the lists shown from them.
 * load_symbols takes the catalogue first, because normalise_preferences checks the decoded
 * category and recent glyphs against it, and creates the writer last, so a file that fails to
 * decode ends the load before a writer for it exists. The search and recent-list functions keep no
 * state and work only on their arguments.
 */
#include "ui/symbols/symbols_load.h"

#include <unordered_set>

#include "foundation/json/record.h"
#include "foundation/json/value.h"
#include "platform/persistence/persistence_worker.h"
#include "platform/private_storage/private_storage.h"
#include "platform/symbol_tables/symbol_tables.h"

namespace halvo::symbols {

namespace {
namespace ps = persistence;
}  // namespace

Result<ps::SavedPreferences> decode_saved_preferences(std::string_view text) {
  // A newer schema may have another shape, so its version is read before the rest.
  if (auto value = json::parse(text); value && value->is_object()) {
    // A missing or non-numeric version is left to the full decode below.
    if (const auto* version = value->find("schema_version"); version && version->is_number()) {
      auto number = json::decode_value<std::uint32_t>(*version);
      if (!number || *number != ps::kSymbolsSchemaVersion) return fail(std::string(kPreferencesUnsupported));
    }
  }
  auto saved = json::decode<ps::SavedPreferences>(text);
  if (!saved) return fail(std::string(kPreferencesCorrupt));
  if (saved->schema_version != ps::kSymbolsSchemaVersion) return fail(std::string(kPreferencesUnsupported));
  return std::move(*saved);
}

// Repairs values instead of failing. With X unknown to the catalogue, a recent list of A, X, A, B
// becomes A, B.
SymbolsPreferences normalise_preferences(SymbolsPreferences preferences, const SymbolCatalogue& catalogue) {
  if (!is_known_category(catalogue, preferences.category)) preferences.category = std::string(kAllCategory);
  if (preferences.tone > 5) preferences.tone = 0;
  std::vector<std::string> recent;
  std::unordered_set<std::string> seen;
  for (auto& glyph : preferences.recent) {
    // The limit counts kept glyphs, so unknown ones and duplicates use up no room.
    if (recent.size() >= kMaxRecentEntries) break;
    if (!catalogue.glyph_index.contains(glyph) || !seen.insert(glyph).second) continue;
    recent.push_back(std::move(glyph));
  }
  preferences.recent = std::move(recent);
  return preferences;
}

Result<LoadedSymbols> load_symbols(const std::filesystem::path& state_root, const CatalogueSource& source) {
  auto catalogue = HALVO_TRY(source ? source() : read_builtin_catalogue());
  if (!catalogue || catalogue->entries.empty()) return fail(std::string(kCatalogueDidNotLoad));

  const std::filesystem::path directory = state_root / ps::kSymbolsStoreName;
  auto store = private_storage::PrivateStore::open(directory.native(), ps::kSymbolsPreferencesLimitBytes);
  if (!store) return fail(store.error().message);
  auto saved = private_store::read_private_data(*store, ps::kSymbolsPreferencesEntry);
  if (!saved) return fail(saved.error().message);
  SymbolsPreferences preferences;
  // With no saved entry the default preferences stand.
  if (*saved) preferences = HALVO_TRY(decode_saved_preferences((*saved)->view())).preferences;
  preferences = normalise_preferences(std::move(preferences), *catalogue);

  auto worker = HALVO_TRY(ps::PersistenceWorker<ps::SavedPreferences>::create(
      directory / ps::kSymbolsPreferencesEntry, ps::kSymbolsPreferencesLimitBytes, &ps::encode_saved_preferences));
  return LoadedSymbols{std::move(catalogue), std::move(preferences), PreferencesWriter::adopt(std::move(worker), kStorageCloseThread)};
}

// The tone plays no part in the search, so changing it alone leaves the matches as they were.
std::vector<SymbolEntry> search_symbols(const SymbolsPreferences& preferences, std::string_view query,
                                        const SymbolCatalogue& catalogue) {
  return visible_entries(catalogue, query, preferences.category, preferences.recent);
}

// Inserting C into A, C, B gives C, A, B. A new glyph on a full list pushes the oldest one off.
// `glyph` itself is not looked up here, which insert_symbol does beforehand.
std::vector<std::string> recent_after_insert(const SymbolCatalogue& catalogue, const std::vector<std::string>& recent,
                                             const std::string& glyph) {
  std::vector<std::string> out{glyph};
  for (const auto& entry : recent_entries(catalogue, recent)) {
    if (out.size() >= kMaxRecentEntries) break;
    if (entry.glyph != glyph) out.push_back(entry.glyph);
  }
  return out;
}

}  // namespace halvo::symbols
