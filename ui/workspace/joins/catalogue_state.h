#pragma once
// The catalogue state the Settings events hand the workspace: the user catalogues' store
// published as a state channel that always holds its latest snapshot, and the Search panel as
// the catalogue panel those values are applied to.

#include <memory>
#include <optional>

#include "glaze/app/app.h"
#include "glaze/app/entity.h"
#include "platform/user_catalogues/user_catalogues.h"
#include "ui/workspace/joins/settings.h"

namespace halvo::catalogue {
class CataloguePanel;
}  // namespace halvo::catalogue

namespace halvo::workspace {

// The value of one snapshot: the saved commands in their order as the catalogues, and the
// quicklinks as the entries, those offered in the launcher's search selected for display.
CatalogueStateValue catalogue_state_value(std::shared_ptr<const user_catalogues::UserCatalogueSnapshot> snapshot);

// The state channel of `store`: one per store for as long as anyone follows it, so that a
// second load of the same store is the channel already followed.
std::shared_ptr<const CatalogueStateChannel> user_catalogue_channel(
    const std::shared_ptr<user_catalogues::UserCatalogueStore>& store);

// The Search panel as the catalogue panel: its user-catalogue model is rebuilt from a value,
// which `shown` keeps as the one it shows.
class SearchCataloguePanel final : public CataloguePanelHandle {
 public:
  SearchCataloguePanel(glaze::Entity<catalogue::CataloguePanel> panel, glaze::App& app,
                       std::optional<CatalogueStateValue>& shown)
      : panel_(std::move(panel)), app_(app), shown_(shown) {}
  const std::optional<CatalogueStateValue>& shown_value() const override { return shown_; }
  std::string query() const override;
  void rebuild(CatalogueStateValue value, CatalogueRebuild model) override;

 private:
  glaze::Entity<catalogue::CataloguePanel> panel_;
  glaze::App& app_;
  std::optional<CatalogueStateValue>& shown_;
};

}  // namespace halvo::workspace
