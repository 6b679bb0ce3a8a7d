#pragma once
// The multi tool's saved preferences on disk: "preferences.json" in the private store
// "MultiTool", holding the saved API tools and the last translation endpoint. A document that
// does not decode or check is never rewritten here: the load fails and the bytes stay.
//
//   auto loaded = HALVO_TRY(multi_tool::load_preferences(state_root));
//   HALVO_TRY(multi_tool::write_preferences(*loaded.store, loaded.document));

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/json/record.h"
#include "foundation/result.h"
#include "platform/multi_tool/tool_preferences.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::tools {

constexpr auto json_table(std::type_identity<ToolPreferences>) {
  using namespace json;
  using P = ToolPreferences;
  return record<P>("Preferences", lenient, required("recipes", &P::recipes),
                   required("translation_endpoint", &P::translation_endpoint));
}

}  // namespace halvo::tools

namespace halvo::multi_tool {

using Preferences = tools::ToolPreferences;

inline constexpr std::string_view kStoreName = "MultiTool";
inline constexpr std::string_view kPreferencesKey = "preferences.json";
inline constexpr std::uint64_t kStoreLimitBytes = 1'048'576;
inline constexpr std::string_view kNotSerialised = "The API tools could not be saved.";
inline constexpr std::string_view kNotWritten = "The API tools could not be saved. Previous settings are retained.";

struct LoadedPreferences {
  std::shared_ptr<private_storage::PrivateStore> store;
  Preferences document;
};

// Decoded and checked; every failure is the one "could not be read" sentence.
Result<Preferences> decode_preferences(std::string_view text);
Result<std::string> encode_preferences(const Preferences& preferences);

// Opens the store under the private state root and reads the document; a missing entry is the
// empty document. The error is the sentence to show.
Result<LoadedPreferences> load_preferences(std::string_view state_root);
// Checks, serialises and atomically replaces the entry.
Result<void> write_preferences(const private_storage::PrivateStore& store, const Preferences& preferences);

}  // namespace halvo::multi_tool
