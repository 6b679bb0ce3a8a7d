#pragma once
// The Symbols panel's background work: the one-time load (the built-in catalogue, the saved
// preferences of the private "Symbols" store and the writer of those preferences) and the
// search behind every result list.
//
//   auto loaded = HALVO_TRY(symbols::load_symbols(state_root));   // on a background thread
//   auto results = symbols::search_symbols(loaded.preferences, "arrow", *loaded.catalogue);

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/symbols/symbols.h"
#include "foundation/result.h"
#include "platform/persistence/snapshot_records.h"
#include "platform/persistence/worker_handle.h"

namespace halvo::symbols {

inline constexpr std::string_view kCatalogueDidNotLoad = "The symbol catalogue did not load with this build.";
inline constexpr std::string_view kPreferencesCorrupt =
    "Saved Symbols preferences are corrupt. Repair the preferences file before changing the catalogue.";
inline constexpr std::string_view kPreferencesUnsupported =
    "This Symbols preferences version is unsupported. The saved file was retained.";

using PreferencesWriter = persistence::WorkerHandle<persistence::SavedPreferences>;
// The thread that drains the preferences store when the panel goes away on the main thread.
inline constexpr std::string_view kStorageCloseThread = "halvo-symbols-storage-close";
using SharedCatalogue = std::shared_ptr<const SymbolCatalogue>;
using SharedResults = std::shared_ptr<const std::vector<SymbolEntry>>;

struct LoadedSymbols {
  SharedCatalogue catalogue;
  SymbolsPreferences preferences;
  PreferencesWriter writer;
};

// The saved file's record: schema 1 only; anything that is not such a record is corrupt.
Result<persistence::SavedPreferences> decode_saved_preferences(std::string_view text);
// A category the catalogue does not know becomes "all", a tone above 5 becomes 0, and the
// recent list keeps the glyphs found in the catalogue, at most 48, in saved order.
SymbolsPreferences normalise_preferences(SymbolsPreferences preferences, const SymbolCatalogue& catalogue);

// Where the catalogue comes from; tests hand in damaged or small tables.
using CatalogueSource = std::function<Result<SharedCatalogue>()>;

// The whole load: the catalogue, then `<state_root>/Symbols/preferences.json` (absent: the
// defaults), then its writer. A corrupt or unsupported file is left as it is.
Result<LoadedSymbols> load_symbols(const std::filesystem::path& state_root, const CatalogueSource& source = {});

// What the panel shows for the preferences and the query (trimmed): at most 400 matches for a
// query, the recent glyphs, one category, or every category in the browsing order.
std::vector<SymbolEntry> search_symbols(const SymbolsPreferences& preferences, std::string_view query,
                                        const SymbolCatalogue& catalogue);

// The recent list after inserting `glyph`: it first, then the earlier ones still in the
// catalogue without it, at most 48.
std::vector<std::string> recent_after_insert(const SymbolCatalogue& catalogue, const std::vector<std::string>& recent,
                                             const std::string& glyph);

}  // namespace halvo::symbols
