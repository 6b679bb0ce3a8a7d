/*
 * Runs the Settings panel's file and credential work as plain functions that return their outcome
 * by value. Each call opens its own store from the state directory, so no store is shared between
 * calls. Failures come back as messages inside the result, in the form the panel can show.
 */
#include "ui/settings/settings_jobs.h"

#include <filesystem>

#include "platform/accounts/credential_store.h"

namespace halvo::ui::settings {

namespace {
namespace hs = ::halvo::settings;
}  // namespace

LoadedSettingsFiles load_settings_files(const std::string& state_directory) {
  auto store = hs::open_settings_store(state_directory);
  // Without a store neither file can be read, so both halves carry the same message.
  if (!store) return {std::unexpected(store.error().message), std::unexpected(store.error().message)};
  // The two reads fail independently: a bad halvo.yaml still leaves usable preferences, and the
  // reverse.
  LoadedSettingsFiles out{records::Preferences{}, hs::WorkspaceYamlSettings{}};
  if (auto prefs = hs::load_preferences(*store)) out.preferences = std::move(*prefs);
  else out.preferences = std::unexpected(prefs.error().message);
  if (auto yaml = hs::read_workspace_yaml(*store)) out.workspace = std::move(*yaml);
  else out.workspace = std::unexpected(yaml.error().message);
  return out;
}

std::expected<records::Preferences, std::string> read_preferences_file(const std::string& state_directory) {
  auto store = hs::open_settings_store(state_directory);
  if (!store) return std::unexpected(store.error().message);
  auto prefs = hs::load_preferences(*store);
  if (!prefs) return std::unexpected(prefs.error().message);
  return std::move(*prefs);
}

PreferencesSaveResult run_preferences_save(const std::string& state_directory, const records::Preferences& candidate,
                                           const records::Preferences& baseline) {
  auto store = hs::open_settings_store(state_directory);
  if (!store) return save_result::Failed{store.error().message};
  auto outcome = hs::save_preferences(*store, baseline, candidate);
  // The candidate is handed back as the written value, so the caller can make it both its draft
  // and its next baseline.
  if (std::holds_alternative<hs::Saved>(outcome)) return save_result::Saved{candidate};
  if (auto* changed = std::get_if<hs::ChangedElsewhere>(&outcome)) return save_result::ChangedOnDisk{changed->stored};
  return save_result::Failed{std::get<hs::SaveFailed>(outcome).message};
}

std::expected<void, std::string> write_provider_secret(const std::string& state_directory, std::string_view entry,
                                                       SecretBytes key) {
  auto store = PrivateCredentialStore::open((std::filesystem::path(state_directory) / "secrets").string());
  if (!store) return std::unexpected(std::string(kCredentialStoreUnopened));
  if (!(*store)->put(entry, key.view())) return std::unexpected(std::string(kProviderKeyNotSaved));
  auto back = (*store)->get(entry);
  // The order of the tests matters: a failed read, then an absent entry, then differing bytes.
  // Each dereference relies on the test before it.
  if (!back || !*back || (*back)->view() != key.view()) return std::unexpected(std::string(kProviderKeyUnverified));
  return {};
}

}  // namespace halvo::ui::settings
