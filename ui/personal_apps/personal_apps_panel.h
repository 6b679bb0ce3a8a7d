#pragma once
// The Personal Apps screen: the signed-in account's small web apps, shown at once from a private
// per-account copy, refreshed from the account service on request, picked from a list and
// opened, or a new one made, as a private app page. Every control is a button with an element
// id, a label and the named action it hands to `handle_named_action`; a row's action carries
// the catalogue generation it was drawn from, so a click on an older list never selects an app
// of a newer one.
//
//   auto panel = app.new_entity<PersonalAppsPanel>([&](auto& cx) {
//     return PersonalAppsPanel({.cache_directory = dir, .fetch = fetch, .claim = claim}, cx);
//   });
//   // in an update of the panel:
//   panel.bind(Binding{origin, ns, account}, cx);  // loads the saved list, then refreshes
//   panel.set_visible(true, cx);
//   auto refused = panel.handle_named_action("refresh", cx);  // a sentence when refused

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/personal_apps/personal_apps.h"
#include "ui/input/text_input.h"
#include "ui/native_page/page_panel.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::ui::personal_apps {

namespace pa = halvo::personal_apps;

inline constexpr std::string_view kNotVisible = "Personal apps is not visible.";
inline constexpr std::string_view kNothingRunning = "No personal-app operation is running.";
inline constexpr std::string_view kSelectFirst = "Select an app first.";
inline constexpr std::string_view kUnknownControl = "Unknown personal-app control.";
inline constexpr std::string_view kStaleRow = "This personal-app row is stale or no longer visible.";
inline constexpr std::string_view kCancelled = "Personal-app operation cancelled. Saved apps are still available.";
inline constexpr std::string_view kSignIn = "Sign in to load your personal apps.";
inline constexpr std::string_view kLoadingSaved = "Loading saved apps\u2026";
inline constexpr std::string_view kSavedCatalog = "Saved catalog. Refresh to check for changes.";
inline constexpr std::string_view kRefreshing = "Refreshing your apps\u2026";
inline constexpr std::string_view kWaitForOperation = "Wait for the current personal-app operation, or cancel it.";
inline constexpr std::string_view kWaitToOpen = "Wait for the current operation, or cancel it.";
inline constexpr std::string_view kSignInToRefresh = "Sign in before refreshing your apps.";
inline constexpr std::string_view kSignInToOpen = "Sign in to open your app.";
inline constexpr std::string_view kPreparing = "Preparing your private app page\u2026";
inline constexpr std::string_view kOpened = "Private app page opened.";
inline constexpr std::string_view kInventoryInvalid = "The saved personal-app inventory is invalid.";
inline constexpr std::string_view kInventoryForeign =
    "The saved personal-app inventory is invalid or belongs to another account.";
inline constexpr std::string_view kCatalogInvalid = "The personal-app catalog is invalid.";
inline constexpr std::string_view kCatalogUnencodable = "The personal-app catalog could not be encoded.";
inline constexpr std::string_view kNote = "Your app opens in a private hosted page, without a desktop skill bridge.";
inline constexpr std::string_view kSearchPrompt = "Find a personal app";
inline constexpr std::string_view kSearchIdentity = "personal-apps.search";

// The account the catalogue belongs to: its origin and namespace name the saved copy.
struct Binding {
  std::string origin;
  std::string ns;
  std::string account_id;
  std::string binding;  // the account binding value a private page claim must carry
  friend bool operator==(const Binding&, const Binding&) = default;
};

// What the panel hands to the workspace.
struct Back {};
struct OpenPrivatePage {
  std::uint64_t request = 0;
  std::shared_ptr<const native_page::PortalClaim> claim;
};
struct CancelOpen {
  std::uint64_t request = 0;
};
struct BindingChanged {};
struct PersonalAppsEvent {
  std::variant<Back, OpenPrivatePage, CancelOpen, BindingChanged> event;
};

struct PersonalAppsOptions {
  std::string cache_directory;
  // Reads the catalogue of the bound account (blocking; run on a worker thread). Its error's
  // message is shown as it stands.
  std::function<Result<pa::Catalog>(const Binding&, const pa::CancelWatch&)> fetch;
  // Obtains the claim of a private page for a route of the bound account (blocking).
  std::function<Result<native_page::PortalClaim>(const Binding&, const pa::AppPage&, const pa::CancelWatch&)> claim;
};

// One button as the view draws it.
struct Control {
  std::string element_id;
  std::string label;
  std::string action;
  bool disabled = false;
  friend bool operator==(const Control&, const Control&) = default;
};

class PersonalAppsPanel {
 public:
  enum class Operation { none, load, refresh, open };

  // Makes the search field, whose every change sets the query to its whole text.
  PersonalAppsPanel(PersonalAppsOptions options, glaze::Context<PersonalAppsPanel>& cx);
  // A refresh in flight is told it is cancelled before anything else of the panel goes.
  ~PersonalAppsPanel();
  PersonalAppsPanel(PersonalAppsPanel&&) noexcept = default;
  PersonalAppsPanel& operator=(PersonalAppsPanel&&) noexcept = default;

  glaze::AnyElement render(glaze::Window& window, glaze::Context<PersonalAppsPanel>& cx);

  // Binds the signed-in account (none: signed out); a change starts over from the saved copy.
  void bind(std::optional<Binding> binding, glaze::Context<PersonalAppsPanel>& cx);
  // A control's action; the sentence is also kept as the panel's message.
  std::optional<std::string> handle_named_action(std::string_view name, glaze::Context<PersonalAppsPanel>& cx);
  void set_visible(bool visible, glaze::Context<PersonalAppsPanel>& cx);
  // The search field's whole new text.
  void search_changed(std::string text, glaze::Context<PersonalAppsPanel>& cx);
  // The workspace acted on the open request `request`: a refusal, or the page is shown.
  void finish_open(std::uint64_t request, const Status& outcome, glaze::Context<PersonalAppsPanel>& cx);

  // The toolbar's five buttons and the rows, as drawn now.
  std::vector<Control> toolbar() const;
  std::vector<Control> row_controls() const;
  // The selected app's detail, empty without a selection.
  std::string detail() const;

  const std::vector<pa::PersonalApp>& apps() const { return apps_; }
  const std::vector<std::size_t>& rows() const { return rows_; }
  const std::optional<std::string>& selected() const { return selected_; }
  const std::string& status() const { return status_; }
  const std::optional<Binding>& binding() const { return binding_; }
  std::uint64_t generation() const { return generation_; }
  Operation operation() const { return operation_; }
  const std::optional<std::uint64_t>& opening() const { return opening_; }
  bool busy() const { return operation_ == Operation::load || operation_ == Operation::refresh; }
  bool visible() const { return visible_; }
  // The focus of a control the panel has drawn, by its element id.
  std::optional<glaze::FocusId> control_focus(const std::string& element_id) const {
    const auto found = control_focus_.find(element_id);
    if (found == control_focus_.end()) return std::nullopt;
    return found->second.id();
  }

  // Publishes the controls, and the search field under kSearchIdentity: the field's refusal.
  std::optional<std::string> set_semantic_scene(semantic::SemanticSceneHandle scene, glaze::Context<PersonalAppsPanel>& cx);
  const glaze::Entity<input::TextInput>& search_field() const { return *search_field_; }
  const std::string& query() const { return search_; }

 private:
  std::optional<std::string> refresh(glaze::Context<PersonalAppsPanel>& cx);
  std::optional<std::string> open(pa::AppPage page, glaze::Context<PersonalAppsPanel>& cx);
  std::optional<std::string> cancel(glaze::Context<PersonalAppsPanel>& cx);
  std::optional<std::string> select(std::string_view rest);
  // Raises the running job's flag, moves the generation on and drops the job.
  void cancel_operation();
  void start_load(glaze::Context<PersonalAppsPanel>& cx);
  void apply_query();
  void show_catalog(std::vector<pa::PersonalApp> apps);
  glaze::AnyElement button(const Control& control, glaze::Context<PersonalAppsPanel>& cx);

  PersonalAppsOptions options_;
  std::vector<pa::PersonalApp> apps_;
  std::string search_;
  std::vector<std::size_t> rows_;
  std::optional<std::string> selected_;
  std::string status_{kSignIn};
  // Each control's focus, kept across frames by element id.
  std::map<std::string, glaze::FocusHandle> control_focus_;
  std::optional<Binding> binding_;
  std::uint64_t generation_ = 0;
  Operation operation_ = Operation::none;
  std::optional<glaze::Task<void>> task_;
  std::optional<pa::CancelFlag> cancel_;
  std::optional<std::uint64_t> opening_;
  std::uint64_t requests_ = 0;
  bool visible_ = false;
  semantic::SemanticSceneHandle semantic_scene_;
  std::optional<glaze::Entity<input::TextInput>> search_field_;
  std::optional<glaze::Subscription> search_subscription_;
};

}  // namespace halvo::ui::personal_apps
