#pragma once
// The Personal Apps surface of the workspace: the list of the account's apps and the private
// app page opened from it, with the workspace's side of an opening. An opened app's claim is
// checked against the bound account and the clock before the page gets it; the page is then
// shown in the surface's place (the portal) until "portal-back" returns to the list.
//
//   auto surface = app.new_entity<PersonalAppsSurface>([&](auto& cx) {
//     return PersonalAppsSurface(std::move(options), cx);
//   });
//   // in an update of the surface:
//   surface.bind(binding, cx);                   // the native account, none when signed out
//   surface.present(true, on_screen, cx);        // every frame while the surface is shown
//   auto refused = surface.route("open", cx);    // the rest of a "personal-apps:" command
//
// Account-bound work (the catalogue, the claims) runs through the options' functions, which
// `account_options` builds over the account service.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "ui/native_page/page_panel.h"
#include "ui/personal_apps/personal_apps_panel.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::ui::personal_apps {

inline constexpr std::string_view kAccountChanged = "The native Personal Apps account changed.";
inline constexpr std::string_view kRetiredScope = "This private page belongs to a retired native account scope.";
inline constexpr std::string_view kReturnFirst = "Return from the private app page before changing its catalogue.";
// The Plugins control that opens this surface, as the workspace's router receives it.
inline constexpr std::string_view kOpenControl = "plugin-builtin-user-gen";

// The panel's Back: the workspace goes to the Plugins mode.
struct SurfaceBack {};

// The Plugins mode's "User Gen" entry (element id "plugin-builtin-user-gen"), for as long as no
// Plugins panel lists the native entries: its click hands "plugins:" and kOpenControl to `run`.
glaze::AnyElement user_gen_entry(std::function<void(const std::string& command, glaze::App& app)> run);

struct SurfaceOptions {
  PersonalAppsOptions panel;
  native_page::PageLauncher launch;  // empty: the real renderer worker
  native_page::PageClock clock;      // empty: the system clock
};

class PersonalAppsSurface {
 public:
  PersonalAppsSurface(SurfaceOptions options, glaze::Context<PersonalAppsSurface>& cx);

  // The private page while the portal is open, otherwise the list.
  glaze::AnyElement render(glaze::Window& window, glaze::Context<PersonalAppsSurface>& cx);

  // The signed-in native account (none: signed out). A change closes an open private page.
  void bind(std::optional<Binding> binding, glaze::Context<PersonalAppsSurface>& cx);
  // Whether the workspace shows the surface, and whether its content is on screen now (not
  // quitting, the content fits). The private page is visible only while both hold with the
  // portal open; its visibility refusal is returned.
  Status present(bool shown, bool on_screen, glaze::Context<PersonalAppsSurface>& cx);
  // The rest of a "personal-apps:" command: "portal-back", or a control's action while the
  // list is shown. A sentence when refused.
  std::optional<std::string> route(std::string_view rest, glaze::Context<PersonalAppsSurface>& cx);

  bool portal() const { return portal_; }
  bool shown() const { return shown_; }
  const std::optional<Binding>& binding() const { return binding_; }
  const glaze::Entity<PersonalAppsPanel>& panel() const { return panel_; }
  // The page an admitted private app opens in; empty while none is open.
  const glaze::Entity<native_page::NativePagePanel>& page() const { return private_page; }
  // The search field's accessible identity refused, if it was.
  std::optional<std::string> set_semantic_scene(semantic::SemanticSceneHandle scene, glaze::Context<PersonalAppsSurface>& cx);

 private:
  void open_private_page(const OpenPrivatePage& open, glaze::Context<PersonalAppsSurface>& cx);
  void close_portal(glaze::Context<PersonalAppsSurface>& cx);
  std::optional<native_page::PrivateAccount> page_account() const;

  glaze::Entity<PersonalAppsPanel> panel_;
  glaze::Entity<native_page::NativePagePanel> private_page;
  native_page::PageClock clock_;
  std::optional<Binding> binding_;
  bool portal_ = false;
  bool shown_ = false;
  bool on_screen_ = false;
  std::vector<glaze::Subscription> subscriptions_;
};

}  // namespace halvo::ui::personal_apps
