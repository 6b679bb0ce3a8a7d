/*
 * Turns a parsed JSON list into a ModelCatalogue, or into an error with no partial catalogue.
 * Naming a default is a separate later step, because the name is checked against the models
 * already collected; a refused name leaves the catalogue as it was.
 */
#include "platform/chat/catalogue.h"

#include <algorithm>
#include <set>
#include <string>

namespace halvo::platform::chat {
namespace {

std::unexpected<ServiceError> catalogue_fail(std::string_view message) {
  return service_fail(ServiceErrorKind::unexpected, std::string(message));
}

}  // namespace

ServiceResult<ModelCatalogue> read_catalogue_models(const json::Value* list, const CatalogueRules& rules) {
  if (!list || !list->is_array()) return catalogue_fail(kCatalogueNoModelList);
  const auto& entries = list->as_array();
  if (entries.empty() || entries.size() > rules.max_models)
    return service_fail(rules.size_kind, std::string(kCatalogueSizeRefused));
  ModelCatalogue catalogue;
  std::set<std::string> ids;
  for (const auto& entry : entries) {
    const json::Value* id = entry.find("id");
    if (!id || !id->is_string() || !is_plain_identifier(id->as_string(), kMaxModelBytes))
      return catalogue_fail(kCatalogueInvalidId);
    const json::Value* title = id;
    if (rules.title != CatalogueTitle::id) {
      const json::Value* given = entry.find("title");
      bool absent = !given || given->is_null();
      // A missing required title leaves `title` null, and a JSON null stays a non-string; the
      // check below refuses both.
      if (!absent || rules.title == CatalogueTitle::required) title = given;
    }
    // The insert runs last and fails on a repeated id, so a second entry with id "a" is refused
    // even if its title is fine.
    if (!title || !title->is_string() || !is_plain_identifier(title->as_string(), rules.max_title_bytes) ||
        !ids.insert(id->as_string()).second)
      return catalogue_fail(kCatalogueInvalidTitle);
    catalogue.models.push_back({id->as_string(), title->as_string()});
  }
  return catalogue;
}

ServiceResult<void> set_catalogue_default(ModelCatalogue& catalogue, const std::string& id) {
  bool listed = std::any_of(catalogue.models.begin(), catalogue.models.end(),
                            [&](const CatalogueModel& model) { return model.id == id; });
  if (!listed) return catalogue_fail(kCatalogueDefaultUnlisted);
  catalogue.default_model = id;
  return {};
}

}  // namespace halvo::platform::chat
