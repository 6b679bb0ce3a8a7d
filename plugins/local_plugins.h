#pragma once
// Local plugins: the plugin record and its one stored form, the three built-ins, and the
// private folder Plugins/Local of a workspace that holds one file per plugin.
//
//   auto listed = HALVO_TRY(plugins::list_local_plugins("/home/me/Workspace"));
//   auto saved = HALVO_TRY(plugins::save_local_plugin("/home/me/Workspace", plugin));

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "plugins/skill_contract.h"

namespace halvo::plugins {

inline constexpr std::size_t kMaxLocalPlugins = 256;
inline constexpr std::size_t kMaxPluginFileBytes = 163'840;
inline constexpr std::size_t kMaxPluginTargetBytes = 4'096;
inline constexpr std::size_t kMaxPluginTemplateBytes = 131'072;
inline constexpr std::size_t kMaxPluginNameCharacters = 80;
inline constexpr std::size_t kPluginIdentifierBytes = 16;

struct Plugin {
  std::string id;
  std::string name;
  std::string kind;
  std::string target;
  std::string template_body;
  std::optional<Skill> contract;
  friend bool operator==(const Plugin&, const Plugin&) = default;
};

constexpr auto json_table(std::type_identity<Plugin>) {
  using namespace halvo::json;
  return record<Plugin>("Plugin", strict, defaulted("id", &Plugin::id), required("name", &Plugin::name),
                        required("kind", &Plugin::kind), defaulted("target", &Plugin::target),
                        defaulted("templateBody", &Plugin::template_body),
                        defaulted("contract", &Plugin::contract).omit_when_none());
}

// Decoding from text or file bytes (message and position kept apart) and from a parsed value.
std::expected<Plugin, json::DecodeError> parse_plugin(std::string_view text);
Result<Plugin> parse_plugin_value(const json::Value& value);
// The file text: compact, members in order, "contract" only when present.
Result<std::string> encode_plugin(const Plugin& plugin);

// 32 characters of 0-9 and a-f.
bool is_plugin_identifier(std::string_view text);
// Trims the name, checks every member and rewrites the record into its stored form.
Status normalize_plugin(Plugin& plugin, bool application_effects_unsupported);

// "Daily note", "Halvo" (web) and "Project checklist" (skill), in this order, on every call.
std::vector<Plugin> builtin_plugins();

// --- The store. ---

// "{message}: {system text} (os error {n})" for the current errno.
std::string storage_error(std::string_view message);
Result<UniqueFd> open_in_directory(int directory, std::string_view name, int flags);
Result<UniqueFd> ensure_plugin_folder(int directory, std::string_view name);
Result<UniqueFd> open_plugin_directory(std::string_view workspace);
Result<std::vector<std::string>> list_plugin_files(int folder);
Result<Plugin> read_local_plugin(int folder, std::string_view id);
Result<std::string> new_plugin_identifier();

// The plugins of the folder, and one sentence naming each stored file that could not be read
// ("Skipped damaged plugin file <id>.json: <reason>"): a damaged file stays on disk untouched
// and out of the list until it is repaired or removed, and hides no other plugin.
struct LocalPlugins {
  std::vector<Plugin> plugins;
  std::vector<std::string> damaged;
};
Result<LocalPlugins> list_local_plugins(std::string_view workspace);

struct SavedPlugins {
  std::vector<Plugin> plugins;
  Plugin saved;
  std::vector<std::string> damaged;  // as the listing after the save found them
};
Result<SavedPlugins> save_local_plugin(std::string_view workspace, const Plugin& plugin);

// Kept for the store's tests, its only callers: they put in the calls whose failure a test
// cannot provoke on a healthy disk (a lost flush, a refused rename).
struct StoreSystemCalls {
  int (*fsync)(int fd);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
};
void set_store_system_calls_for_testing(const StoreSystemCalls& calls);
void reset_store_system_calls_for_testing();

}  // namespace halvo::plugins
