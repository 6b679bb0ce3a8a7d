/*
 * Moves the preferences between their JSON text and the private store, with the same validation
 * after reading and before writing. Loading returns the open store with the document, so a later
 * write can use that store.
 */
#include "platform/multi_tool/preferences_store.h"

namespace halvo::multi_tool {

Result<Preferences> decode_preferences(std::string_view text) {
  auto decoded = json::decode<Preferences>(text);
  if (!decoded) return fail(std::string(tools::kToolPreferencesUnreadable));
  // `validate_tool_preferences` yields a sentence only when it refuses, so an empty result means
  // the document passed.
  if (auto refused = tools::validate_tool_preferences(*decoded)) return fail(std::move(*refused));
  return std::move(*decoded);
}

Result<std::string> encode_preferences(const Preferences& preferences) { return json::encode(preferences); }

Result<LoadedPreferences> load_preferences(std::string_view state_root) {
  auto store = private_storage::PrivateStore::open(std::string(state_root) + "/" + std::string(kStoreName),
                                                   kStoreLimitBytes);
  if (!store) return fail(store.error().message);
  auto bytes = private_store::read_private_data(*store, kPreferencesKey);
  if (!bytes) return fail(bytes.error().message);
  LoadedPreferences loaded{std::make_shared<private_storage::PrivateStore>(std::move(*store)), {}};
  // With no saved entry the document keeps its default value; a failed decode leaves the function
  // here with its error.
  if (*bytes) loaded.document = HALVO_TRY(decode_preferences((*bytes)->view()));
  return loaded;
}

Result<void> write_preferences(const private_storage::PrivateStore& store, const Preferences& preferences) {
  // Refusal comes before encoding and storing, so a rejected document never reaches the store.
  if (auto refused = tools::validate_tool_preferences(preferences)) return fail(std::move(*refused));
  auto text = encode_preferences(preferences);
  if (!text) return fail(std::string(kNotSerialised));
  if (!private_storage::write_private(store, kPreferencesKey, *text)) return fail(std::string(kNotWritten));
  return {};
}

}  // namespace halvo::multi_tool
