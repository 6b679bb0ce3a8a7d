#include "ui/sources/source_policy.h"

#include "platform/catalogue_query/sources_config.h"
#include "platform/catalogue_service/source_channels.h"
#include "platform/catalogue_service/source_operations.h"
#include "platform/settings/settings.h"

namespace halvo::sources {

Result<records::SourceConfiguration> check_source_edit(catalogue_service::CatalogueService& service,
                                                       const records::SourceConfiguration& configuration,
                                                       std::optional<std::uint64_t> base_revision) {
  auto states = HALVO_TRY(catalogue_service::source_states(service));
  if (base_revision && *base_revision != states.revision) return fail(std::string(kApprovalsChanged));
  return catalogue::sources::validate_configuration(configuration);
}

SourceSave save_source_configuration(const std::string& state_directory, const records::SourceConfiguration& configuration,
                                     const records::Preferences& snapshot) {
  auto store = settings::open_settings_store(state_directory);
  if (!store) return {SourceSave::Kind::failed, {}, store.error().message};
  auto loaded = settings::load_preferences(*store);
  if (!loaded) return {SourceSave::Kind::failed, {}, loaded.error().message};
  if (!(*loaded == snapshot)) return {SourceSave::Kind::conflict, *loaded, std::string(kPreferencesChangedOnDisk)};
  // The notes and snippets folders of the applications named as source channels join the
  // folders picked by hand before the whole is checked.
  records::SourceConfiguration candidate = configuration;
  if (!loaded->source_channels.empty()) {
    const auto data_home = catalogue_service::channel_data_home();
    if (data_home.empty()) return {SourceSave::Kind::failed, {}, "Home directory is unavailable"};
    auto channels = catalogue_service::source_channels(data_home, loaded->source_channels);
    if (!channels) return {SourceSave::Kind::failed, {}, channels.error().message};
    catalogue_service::add_channel_roots(candidate, *channels);
  }
  auto valid = catalogue::sources::validate_configuration(candidate);
  if (!valid) return {SourceSave::Kind::failed, {}, valid.error().message};
  records::Preferences updated = *loaded;
  updated.source_configuration = std::move(*valid);
  auto outcome = settings::save_preferences(*store, *loaded, updated);
  if (std::holds_alternative<settings::Saved>(outcome)) return {SourceSave::Kind::saved, std::move(updated), {}};
  if (auto* elsewhere = std::get_if<settings::ChangedElsewhere>(&outcome))
    return {SourceSave::Kind::conflict, elsewhere->stored, std::string(kPreferencesChangedOnDisk)};
  return {SourceSave::Kind::failed, {}, std::get<settings::SaveFailed>(outcome).message};
}

Revalidated revalidate_passage(catalogue_service::CatalogueService& service, const catalogue::Passage& passage, bool copy) {
  using Kind = Revalidated::Kind;
  auto current = catalogue_service::citations(service, {passage});
  if (!current) return {Kind::refused, current.error().message};
  if (current->empty())
    return {Kind::refused, copy ? "The snippet is no longer approved." : "The source passage is no longer approved."};
  const catalogue::Passage& now = current->front();
  if (!copy) return {Kind::open, now.path};
  auto body = catalogue_service::read_source_body(service, now.object_id, now.revision);
  if (!body) return {Kind::refused, body.error().message};
  // Only the whole snippet as it was selected leaves: a cut or since re-indexed one never does.
  if (body->truncated || now.truncated || body->revision != passage.revision || body->body != passage.text)
    return {Kind::refused, "The complete snippet changed or is truncated; select it again."};
  return {Kind::copy, std::move(body->body)};
}

}  // namespace halvo::sources
