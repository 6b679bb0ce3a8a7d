// How the Settings panel draws itself each frame: the rail layout (rail, group heading, tab
// strip and page) or the preference sheet, the page of the current section with its controls,
// and the footer with the busy line, the status and the recovery controls. Rendering never
// changes the model: each control captures what it needs and acts when used.

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/actions/actions.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings_catalogues/catalogue_view.h"
#include "ui/theme/theme.h"
#include "ui/workspace_view/refine.h"
#include "ui/workspace_view/settings_nav.h"

namespace halvo::ui::settings {

namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;
using Cx = glaze::Context<SettingsPanel>;
using Handler = std::function<void(SettingsPanel&, glaze::Window&, Cx&)>;

glaze::ElementId settings_eid(std::string_view id) { return glaze::ElementId::name(glaze::SharedString(std::string(id))); }

std::string_view mark(bool on) { return on ? "✓" : "○"; }

// The button node assistive technology sees for a control.
// `name` is what the window hands back when assistive technology acts on it: "account.sign-in"
// or "surface:" and the control's name in `surface_controls`.
semantic::PaintedSemantics settings_button_node(const std::string& label, const glaze::FocusHandle& focus,
                                                std::optional<bool> selected, bool disabled, const std::string& name) {
  semantic::PaintedSemantics node;
  node.role = semantic::Role::Button;
  node.label = label;
  node.disabled = disabled;
  node.selected = selected;
  node.focus_handle = focus.id();
  const std::string payload = std::string(kControlAction) + name;
  node.actions.push_back({semantic::ActionKind::Click, payload});
  node.actions.push_back({semantic::ActionKind::Focus, payload});
  return node;
}

std::string surface_name(std::string_view control) { return "surface:" + std::string(control); }

glaze::AnyElement settings_publish(const SettingsPanel& panel, const std::string& id, semantic::PaintedSemantics node,
                                   glaze::AnyElement element) {
  if (!panel.semantic_scene) return element;
  node.author_key = id;
  return glaze::into_any_element(
      semantic::SemanticElement(id, panel.semantic_scene, std::move(element)).snapshot(std::move(node)));
}

class PageBuilder {
 public:
  PageBuilder(SettingsPanel& panel, Cx& cx) : p_(panel), cx_(cx) {}

  glaze::Hsla text() const { return theme::text(p_.dark); }
  glaze::Hsla secondary() const { return theme::secondary_text(p_.dark, p_.palette); }
  glaze::Hsla accent() const { return theme::accent(p_.dark, p_.palette); }

  // A focusable push button: a click, or Enter or Space on it, runs `run`.
  glaze::AnyElement button(const std::string& id, const std::string& label, Handler run, bool disabled = false) {
    return control(id, label, std::move(run), disabled, std::nullopt);
  }

  // A switch: the label on the left and the switch, drawn in its state, on the right; `set`
  // receives the negation of what was drawn. Assistive technology reads the state as selected.
  glaze::AnyElement switch_row(const std::string& id, const std::string& label, bool value,
                               std::function<void(SettingsPanel&, bool, Cx&)> set) {
    return control(id, label,
                   [set = std::move(set), next = !value](SettingsPanel& p, glaze::Window&, Cx& cx) {
                     set(p, next, cx);
                     cx.notify();
                   },
                   false, value);
  }

  // A row that switches one field of the draft preferences (not while a save writes them).
  glaze::AnyElement draft_switch(const std::string& id, const std::string& label, bool records::Preferences::*field) {
    return switch_row(id, label, p_.draft.*field, [field](SettingsPanel& p, bool next, Cx& cx) {
      if (p.edit_draft(cx)) p.draft.*field = next;
    });
  }

 private:
  glaze::AnyElement switch_knob(bool on) {
    auto knob = glaze::div().w(Length::px(14)).h(Length::px(14)).rounded(AbsoluteLength::px(7)).bg(
        on ? theme::contrast(!p_.dark) : theme::contrast(p_.dark));
    auto track = glaze::div()
                     .flex_row()
                     .items_center()
                     .w(Length::px(32))
                     .h(Length::px(18))
                     .rounded(AbsoluteLength::px(9))
                     .border_1()
                     .border_color(theme::with_alpha(text(), 0.5f))
                     .bg(on ? accent() : theme::with_alpha(text(), 0.12f));
    track.base_style().padding.left = track.base_style().padding.right = DefiniteLength::px(1);
    // The knob sits at the right end while the switch is on.
    if (on) (void)std::move(track).child(glaze::div().flex_grow(1));
    return glaze::into_any_element(std::move(track).child(std::move(knob)));
  }

  glaze::AnyElement control(const std::string& id, const std::string& label, Handler run, bool disabled,
                            std::optional<bool> switched) {
    const glaze::FocusHandle focus = p_.control_focus(id, cx_);
    auto element = glaze::div()
                       .id(settings_eid(id))
                       .track_focus(focus)
                       .flex_row()
                       .items_center()
                       .min_h(Length::px(28))
                       .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                       .border_1()
                       .border_color(theme::with_alpha(text(), 0.24f))
                       .text_size(AbsoluteLength::px(13))
                       .text_color(disabled ? secondary() : theme::contrast(p_.dark))
                       .cursor(glaze::CursorStyle::PointingHand);
    // At least one row high, and taller for a label of two lines (the account chip).
    element.base_style().padding.left = element.base_style().padding.right = DefiniteLength::px(10);
    element.base_style().padding.top = element.base_style().padding.bottom = DefiniteLength::px(3);
    (void)std::move(element).focus([accent = accent()](glaze::StyleRefinement& s) {
      s.border_widths.top = s.border_widths.right = s.border_widths.bottom = s.border_widths.left = AbsoluteLength::px(2);
      s.border_color = accent;
    });
    (void)std::move(element).child(glaze::text(glaze::SharedString(label)));
    if (switched) {
      (void)std::move(element).gap(DefiniteLength::px(12));
      (void)std::move(element).child(glaze::div().flex_grow(1));
      (void)std::move(element).child(switch_knob(*switched));
    }
    // Assistive technology presses the button by its id while it is drawn enabled; the sign-in
    // goes through the panel's own sign-in operation, which checks it again.
    if (!disabled) p_.surface_controls[id] = run;
    attach(element, std::move(run));
    const std::string name = id == kSignInControl ? std::string(kAccountSignIn) : surface_name(id);
    return settings_publish(p_, id, settings_button_node(label, focus, switched, disabled, name),
                            glaze::into_any_element(std::move(element)));
  }

 public:

  // A check row: the mark, a space and the label; `set` receives the negation of what was drawn.
  glaze::AnyElement check_row(const std::string& id, const std::string& label, bool value,
                              std::function<void(SettingsPanel&, bool, Cx&)> set) {
    const std::string shown = std::string(mark(value)) + " " + label;
    return button(id, shown, [set = std::move(set), next = !value](SettingsPanel& p, glaze::Window&, Cx& cx) {
      set(p, next, cx);
      cx.notify();
    });
  }

  // A row that flips one field of the draft preferences (not while a save writes them).
  glaze::AnyElement draft_row(const std::string& id, const std::string& label, bool records::Preferences::*field) {
    return check_row(id, label, p_.draft.*field, [field](SettingsPanel& p, bool next, Cx& cx) {
      if (p.edit_draft(cx)) p.draft.*field = next;
    });
  }

  glaze::AnyElement heading(std::string_view label) {
    return glaze::into_any_element(glaze::div().text_size(AbsoluteLength::px(12)).text_color(secondary()).child(
        glaze::text(glaze::SharedString(std::string(label)))));
  }

  glaze::AnyElement line(std::string_view words, std::optional<glaze::Hsla> colour = std::nullopt) {
    return glaze::into_any_element(glaze::div().text_size(AbsoluteLength::px(13)).text_color(colour.value_or(text())).child(
        glaze::text(glaze::SharedString(std::string(words)))));
  }

  glaze::AnyElement input_row(std::uint8_t id) {
    auto& field = p_.input(id);
    return glaze::into_any_element(
        glaze::div()
            .id(settings_eid(fmt_id("settings.input.", id)))
            .flex_col()
            .gap(DefiniteLength::px(3))
            .child(glaze::div().text_size(AbsoluteLength::px(12)).text_color(secondary()).child(
                glaze::text(glaze::SharedString(std::string(input_placeholder(id))))))
            .child(glaze::div()
                       .w(Length::full())
                       .min_h(Length::px(30))
                       .p(DefiniteLength::px(5))
                       .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                       .bg(theme::surface(p_.dark, p_.palette))
                       .text_color(text())
                       .child(glaze::into_any_element(field))));
  }

  // A control that takes focus and passes `action` to the surface action handler on a click or
  // on Enter, Return or Space.
  glaze::AnyElement surface_control(const std::string& id, const std::string& label, glaze::AnyElement child,
                                    const std::string& action, std::optional<bool> selected) {
    const glaze::FocusHandle focus = p_.control_focus("surface:" + action, cx_);
    auto element = glaze::div().id(settings_eid("surface:" + action)).track_focus(focus).rounded(
        AbsoluteLength::px(theme::shape_pick(6, 2)));
    (void)std::move(element).focus([accent = accent()](glaze::StyleRefinement& s) {
      s.border_widths.top = s.border_widths.right = s.border_widths.bottom = s.border_widths.left = AbsoluteLength::px(2);
      s.border_color = accent;
    });
    (void)std::move(element).child(std::move(child));
    (void)std::move(element).on_click(cx_.listener<glaze::ClickEvent>(
        [action](SettingsPanel& p, const glaze::ClickEvent&, glaze::Window&, Cx& cx) { activate(p, action, cx); }));
    auto weak = cx_.weak_entity();
    (void)std::move(element).on_key_down(
        [weak, action](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&, glaze::App& app) {
          if (phase != glaze::DispatchPhase::Bubble) return;
          const auto& key = event.keystroke.key;
          if (key != "enter" && key != "return" && key != "space" && key != " ") return;
          if (!weak.update(app, [&](SettingsPanel& p, Cx& cx) { activate(p, action, cx); })) return;
          app.stop_propagation();
        });
    p_.surface_controls[action] = [action](SettingsPanel& p, glaze::Window&, Cx& cx) { activate(p, action, cx); };
    return settings_publish(p_, id, settings_button_node(label, focus, selected, false, surface_name(action)),
                            glaze::into_any_element(std::move(element)));
  }

  static void activate(SettingsPanel& p, const std::string& action, Cx& cx) {
    if (auto refused = p.handle_surface_action(action, cx)) p.set_status(std::move(*refused), cx);
    cx.notify();
  }

  glaze::AnyElement save_control() {
    auto inner = glaze::div()
                     .id(settings_eid("settings.preferences.save"))
                     .flex_row()
                     .items_center()
                     .h(Length::px(28))
                     .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                     .border_1()
                     .border_color(theme::with_alpha(text(), 0.24f))
                     .text_size(AbsoluteLength::px(13))
                     .cursor(glaze::CursorStyle::PointingHand)
                     .child(glaze::text("Save settings"));
    inner.base_style().padding.left = inner.base_style().padding.right = DefiniteLength::px(10);
    return surface_control("settings.preferences.save", "Save settings", glaze::into_any_element(std::move(inner)), "save",
                           std::nullopt);
  }

  glaze::AnyElement choice(const std::string& id, const std::string& label, bool chosen, const std::string& action) {
    const std::string shown = std::string(mark(chosen)) + " " + label;
    auto inner = glaze::div()
                     .id(settings_eid(id))
                     .h(Length::px(26))
                     .flex_row()
                     .items_center()
                     .text_size(AbsoluteLength::px(13))
                     .cursor(glaze::CursorStyle::PointingHand)
                     .child(glaze::text(glaze::SharedString(shown)));
    inner.base_style().padding.left = DefiniteLength::px(6);
    return surface_control(id, shown, glaze::into_any_element(std::move(inner)), action, chosen);
  }

  Cx& context() { return cx_; }

  static std::string fmt_id(std::string_view prefix, std::uint8_t id) { return std::string(prefix) + std::to_string(id); }

 private:
  void attach(glaze::Stateful<glaze::Div>& element, Handler run) {
    (void)std::move(element).on_click(cx_.listener<glaze::ClickEvent>(
        [run](SettingsPanel& p, const glaze::ClickEvent&, glaze::Window& window, Cx& cx) { run(p, window, cx); }));
    auto weak = cx_.weak_entity();
    (void)std::move(element).on_key_down(
        [run, weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& window, glaze::App& app) {
          if (phase != glaze::DispatchPhase::Bubble) return;
          const auto& key = event.keystroke.key;
          if (key != "enter" && key != "return" && key != "space") return;
          if (!weak.update(app, [&](SettingsPanel& p, Cx& cx) { run(p, window, cx); })) return;
          app.stop_propagation();
        });
  }

  SettingsPanel& p_;
  Cx& cx_;
};

Handler emit(SettingsPanelEvent event) {
  return [event = std::move(event)](SettingsPanel&, glaze::Window&, Cx& cx) { cx.emit(SettingsPanelEvent(event)); };
}


std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A control that requests the account operation `Operation`.
template <typename Operation>
Handler account_request() {
  return [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.request_account_operation(Operation{}, cx); };
}

// The account page: sign-in, the saved account, reload and import, the running sign-in with
// its code, a pending imported session, the display name and sign-out.
void account_page(SettingsPanel& p, PageBuilder& b, glaze::Stateful<glaze::Div>& page) {
  const auto add = [&](glaze::AnyElement element) { (void)std::move(page).child(std::move(element)); };
  namespace sa = settings_account;
  add(b.button(std::string(kSignInControl), "Sign in or create an account", account_request<sa::SignIn>(), p.is_busy()));
  const auto& session = p.account_cache.session;
  if (session) add(b.line("Saved account " + session->account_id));
  else add(b.line(p.sign_in_running() ? "Signing in…" : "No bound account session loaded"));
  add(b.button("settings.account.refresh", "Reload account", account_request<sa::Reload>()));
  add(b.button("settings.account.import", "Import an exported account session…",
               [](SettingsPanel& s, glaze::Window&, Cx& cx) {
                 s.import_connection(sa::ImportKind::account_session, cx);
               }));
  if (p.sign_in_running()) {
    const auto& flow = *p.account_flow;
    add(b.line(flow.cancelling() ? kCancellingSignIn : "Approve sign-in in your browser.", b.secondary()));
    // A cancelled sign-in's code and address are no longer shown.
    if (flow.prompt() && !flow.cancelling()) {
      const auto& prompt = *flow.prompt();
      add(b.line("Code: " + prompt.user_code));
      add(b.line(prompt.verification_uri));
      add(b.line("Approval window: " + std::to_string(prompt.approval_seconds) + " seconds"));
      add(b.button("settings.account.open-verification", "Open sign-in page",
                   emit(panel_event::OpenUrl{prompt.verification_uri_complete})));
    }
    add(b.button("settings.account.cancel-login", "Cancel sign-in",
                 [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.cancel_sign_in(cx); }));
  }
  if (p.pending_session) {
    add(b.line("Connect this account session from " + p.pending_session->origin +
               "? Its account identity will be checked by this gateway before storage."));
    add(b.button("settings.account.cancel-import", "Cancel", [](SettingsPanel& s, glaze::Window&, Cx& cx) {
      s.pending_session.reset();
      cx.notify();
    }));
    add(b.button("settings.account.confirm-import", "Connect", account_request<sa::ConnectImportedSession>()));
  }
  if (p.account_cache.details) {
    add(b.input_row(kDisplayNameInput));
    add(b.button("settings.profile.save", "Save name", [](SettingsPanel& s, glaze::Window&, Cx& cx) {
      s.request_account_operation(sa::SaveDisplayName{s.input_text(kDisplayNameInput, cx.app())}, cx);
    }));
  }
  if (!p.sign_in_running())
    add(b.button("settings.account.sign-out", "Sign out", account_request<sa::SignOut>()));
  if (session && !p.account_cache.details)
    add(b.line("Account details are unavailable. Reload account to retry.", b.secondary()));
  // The account's private libraries on this computer.
  add(b.line("Account libraries on this computer", b.secondary()));
  static constexpr std::array<std::pair<const char*, const char*>, 3> kLibraries = {
      {{"settings.account.library-connect", "Halvo Connect"},
       {"settings.account.library-bookmarks", "Bookmarks"},
       {"settings.account.library-passwords", "Password Manager"}}};
  for (std::uint8_t kind = 0; kind < kLibraries.size(); ++kind)
    add(b.button(kLibraries[kind].first, kLibraries[kind].second, [kind](SettingsPanel&, glaze::Window&, Cx& cx) {
      cx.emit(OpenAccountLibrary{kind});
    }));
}

// The catalogue manager's page for the Quicklinks, Commands and Extensions sections.
void catalogue_page(SettingsPanel& p, PageBuilder& b, glaze::Stateful<glaze::Div>& page) {
  Cx& cx = b.context();
  namespace sc = settings_catalogues;
  const sc::CatalogueSection kind = p.section == Section::quicklinks ? sc::CatalogueSection::quicklinks
                                    : p.section == Section::commands ? sc::CatalogueSection::commands
                                                                     : sc::CatalogueSection::extensions;
  const auto model = sc::build_catalogue_page(p.catalogue_state(), kind, p.catalogue_working());
  auto weak = cx.weak_entity();
  sc::CatalogueViewContext context;
  context.dark = p.dark;
  context.palette = p.palette;
  context.focus_map = &p.catalogue_focus;
  context.new_focus_handle = [&cx] {
    glaze::FocusHandle handle = cx.focus_handle();
    handle.set_tab_stop(true);
    return handle;
  };
  context.on_action = [weak](const std::string& action, glaze::Window&, glaze::App& app) {
    (void)weak.update(app, [&](SettingsPanel& s, Cx& scx) { s.catalogue_action(action, scx); });
  };
  context.on_open_plugins = [weak](glaze::Window&, glaze::App& app) {
    (void)weak.update(app, [](SettingsPanel&, Cx& scx) { scx.emit(SettingsPanelEvent{panel_event::OpenPlugins{}}); });
  };
  context.field_input = [&p, &cx](std::string_view field) {
    return glaze::into_any_element(p.catalogue_field(field, cx));
  };
  // Assistive technology presses a catalogue control by its token ("catalogue:" and its
  // action), which the catalogue manager runs while the control is drawn.
  context.publish = [&p](const sc::CatalogueControl& control, glaze::AnyElement drawn) {
    const std::string token = control.token();
    // One node per id: a second control with the same action is drawn but not published twice.
    if (p.surface_controls.contains(token)) return drawn;
    p.surface_controls[token] = [action = control.action](SettingsPanel& s, glaze::Window&, Cx& scx) {
      s.catalogue_action(action, scx);
    };
    auto focus = p.catalogue_focus.find(control.action);
    semantic::PaintedSemantics node;
    node.role = semantic::Role::Button;
    node.label = control.label;
    // While a catalogue operation runs the manager takes no other: the controls say so.
    node.disabled = p.catalogue_working();
    const std::string payload = std::string(kControlAction) + token;
    node.actions.push_back({semantic::ActionKind::Click, payload});
    if (focus != p.catalogue_focus.end()) {
      node.focus_handle = focus->second.id();
      node.actions.push_back({semantic::ActionKind::Focus, payload});
    }
    return settings_publish(p, control.element_id(), std::move(node), std::move(drawn));
  };
  (void)std::move(page).child(sc::catalogue_page_element(model, context));
}

void page_content(SettingsPanel& p, PageBuilder& b, glaze::Stateful<glaze::Div>& page) {
  const auto add = [&](glaze::AnyElement element) { (void)std::move(page).child(std::move(element)); };
  using P = records::Preferences;
  if (!p.section) {
    add(b.line("Hosted connectors are not managed here. Configure local note and snippet folders in Sources without "
               "changing the active account."));
    add(b.button("settings.connectors.sources", "Configure local sources",
                 [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.select_section(Section::sources, cx); }));
    return;
  }
  switch (*p.section) {
    case Section::workspace:
      add(b.button("settings.setup.open", "Install and set up Halvo", emit(panel_event::ShowSources{})));
      add(b.button("settings.open.files", "Search", emit(panel_event::OpenMode{0})));
      add(b.button("settings.open.terminal", "Terminal", emit(panel_event::OpenMode{1})));
      add(b.button("settings.open.web", "Browser", emit(panel_event::OpenMode{2})));
      add(b.button("settings.open.chat", "Chat", emit(panel_event::OpenMode{3})));
      return;
    case Section::app:
      add(b.heading("Startup"));
      add(b.switch_row("settings.startup.login", "Launch at login", p.launch_at_login,
                      [](SettingsPanel& s, bool v, Cx&) { s.launch_at_login = v; }));
      add(b.heading("App visibility"));
      add(b.draft_switch("settings.visibility.menu-bar", "Show in menu bar", &P::show_menu_bar));
      add(b.draft_switch("settings.visibility.dock", "Show in Dock", &P::show_dock));
      add(b.line("On Linux there is no menu bar item or Dock for Halvo: these two are kept with your settings and "
                 "change nothing here."));
      add(b.heading("Voice activation"));
      add(b.switch_row("settings.voice.wake", "Wake on “computer”", p.voice_wake,
                      [](SettingsPanel& s, bool v, Cx&) { s.voice_wake = v; }));
      add(b.draft_row("settings.reduce-motion", "Reduce motion", &P::reduce_motion));
      add(b.draft_row("settings.full-keyboard-access", "Keyboard navigation", &P::full_keyboard_access));
      add(b.heading("Documents"));
      add(b.button("workspace.documentsDirectory", "Document directory: " + p.workspace_draft.documents_directory,
                   [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.choose_document_directory(cx); }));
      add(b.input_row(kOutputsInput));
      add(b.input_row(kNotesInput));
      add(b.check_row("workspace.filesystemEnabled", "File system", p.workspace_draft.filesystem_enabled,
                      [](SettingsPanel& s, bool v, Cx&) { s.workspace_draft.filesystem_enabled = v; }));
      add(b.check_row("workspace.saveConversations", "Save conversation copies", p.workspace_draft.save_conversations,
                      [](SettingsPanel& s, bool v, Cx&) { s.workspace_draft.save_conversations = v; }));
      add(b.line("Notes, outputs and conversation copies use this directory. Internal recovery and conversation storage "
                 "keep their current home."));
      if (p.workspace_error) add(b.line(*p.workspace_error, theme::emphasis_color(p.dark, p.palette)));
      add(b.button("workspace.editYAML", "Edit YAML", [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.edit_workspace_yaml(cx); }));
      add(b.button("workspace.reloadYAML", "Reload YAML",
                   [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.reload_workspace_yaml(cx); }));
      add(b.button("workspace.save", "Save document settings",
                   [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.save_document_settings(cx); }));
      add(b.save_control());
      return;
    case Section::appearance:
      for (auto a : {records::Appearance::system, records::Appearance::dark, records::Appearance::light,
                     records::Appearance::olive, records::Appearance::terracotta})
        add(b.choice("settings.appearance." + std::string(palette_identifier(a)), std::string(palette_name(a)),
                     p.draft.appearance == a, "palette:" + std::string(palette_name(a))));
      add(b.choice("settings.shape.rounded", "Rounded corners", p.draft.shape_family == ShapeFamily::rounded,
                   "shape:rounded"));
      add(b.choice("settings.shape.squared", "Squared corners", p.draft.shape_family == ShapeFamily::squared,
                   "shape:squared"));
      add(b.choice("settings.material.Glass", "Glass", p.draft.material == records::Material::glass, "material:Glass"));
      add(b.choice("settings.material.Matte", "Matte", p.draft.material == records::Material::matte, "material:Matte"));
      add(b.save_control());
      return;
    case Section::app_icon:
      add(b.line("App icon configuration is available in the installed macOS application."));
      return;
    case Section::support:
      add(b.line("Check for updates and copy diagnostics from Updates & Support in the installed macOS application."));
      return;
    case Section::chat: {
      const auto kind = p.chat_draft.provider;
      const auto choose = [](chat::ProviderKind k) {
        return [k](SettingsPanel& s, bool, Cx& cx) { s.choose_chat_kind(k, cx); };
      };
      // The three provider kinds are one choice and the two reply options belong together: each
      // group shares a line (wrapping when narrow), so that "Save setup" stays inside the window
      // below the four fields instead of under the page's fold.
      const auto side_by_side = [](std::initializer_list<glaze::AnyElement*> controls) {
        auto line = glaze::div().flex_row().flex_wrap().gap(DefiniteLength::px(6));
        for (glaze::AnyElement* control : controls) (void)std::move(line).child(std::move(*control));
        return glaze::into_any_element(std::move(line));
      };
      auto gateway = b.check_row("settings.chat.gateway", "Gateway", kind == chat::ProviderKind::halvo_gateway,
                                 choose(chat::ProviderKind::halvo_gateway));
      auto compatible = b.check_row("settings.chat.compatible", "Compatible provider",
                                    kind == chat::ProviderKind::open_ai_compatible,
                                    choose(chat::ProviderKind::open_ai_compatible));
      auto computer = b.check_row("settings.chat.computer", "This Computer", kind == chat::ProviderKind::halvo_computer,
                                  choose(chat::ProviderKind::halvo_computer));
      add(side_by_side({&gateway, &compatible, &computer}));
      add(b.input_row(kBaseUrlInput));
      add(b.input_row(kModelInput));
      add(b.input_row(kCredentialKeyInput));
      // The secret itself goes into the private credential store under that key: without this
      // field a compatible provider that needs a key could not be set up from here.
      add(b.input_row(kProviderKeyInput));
      auto stream = b.check_row("settings.chat.stream", "Stream replies", p.chat_draft.stream,
                                [](SettingsPanel& s, bool v, Cx&) { s.chat_draft.stream = v; });
      auto tools = b.check_row("settings.chat.tools", "Preserve tool requests", p.chat_draft.allow_tools,
                               [](SettingsPanel& s, bool v, Cx&) { s.chat_draft.allow_tools = v; });
      add(side_by_side({&stream, &tools}));
      add(b.button("settings.chat.save", "Save setup",
                   [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.save_chat_setup(cx); }));
      if (p.pending_invitation) {
        add(b.line(p.pending_invitation->invitation.name));
        add(b.line(p.pending_invitation->invitation.endpoint));
        add(b.line("Your messages and selected sources would be sent to this service."));
        add(b.button("chat.connection.cancel", "Cancel", [](SettingsPanel& s, glaze::Window&, Cx& cx) {
          s.pending_invitation.reset();
          cx.notify();
        }));
        add(b.button("chat.connection.confirm", "Connect",
                     [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.confirm_chat_connection(cx); }));
      } else {
        add(b.button("chat.connection.import", "Import gateway invitation…", [](SettingsPanel& s, glaze::Window&, Cx& cx) {
          s.import_connection(settings_account::ImportKind::chat_invitation, cx);
        }));
      }
      add(b.button("chat.connection.check", "Check account connection", [](SettingsPanel& s, glaze::Window&, Cx& cx) {
        s.request_account_operation(settings_account::Reload{}, cx);
      }));
      return;
    }
    case Section::halvo_cloud:
    case Section::profile:
      account_page(p, b, page);
      return;
    case Section::quicklinks:
    case Section::commands:
    case Section::extensions: {
      catalogue_page(p, b, page);
      return;
    }
    case Section::music:
      add(b.line("Playback, library and provider connection controls are in Music."));
      add(b.button("settings.service.music", "Open Music", emit(panel_event::OpenMusic{})));
      return;
    case Section::applications:
      add(b.line("Create and edit application shortcuts in Plugins. Separate application installation and management "
                 "are unavailable here."));
      add(b.button("settings.service.applications", "Open app shortcuts", emit(panel_event::OpenAppShortcuts{})));
      return;
    case Section::files:
      add(b.button("settings.files.add-folder", "Add Folder…",
                   [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.add_file_search_folders(cx); }));
      for (const auto& folder : p.draft.file_search_folders) {
        auto row = glaze::div().flex_row().items_center().gap(DefiniteLength::px(8));
        (void)std::move(row).child(b.line(folder));
        (void)std::move(row).child(b.button("settings.files.remove." + folder, "Remove",
                                            [folder](SettingsPanel& s, glaze::Window&, Cx& cx) {
                                              s.remove_file_search_folder(folder, cx);
                                            }));
        add(glaze::into_any_element(std::move(row)));
      }
      add(b.input_row(kIgnoreInput));
      add(b.draft_row("settings.files.hidden", "Show hidden files", &P::show_hidden_files));
      add(b.draft_row("settings.files.preview", "Show preview", &P::preview_enabled));
      add(b.save_control());
      return;
    case Section::directories:
    case Section::names_shortcuts:
    case Section::search_names:
      add(b.line(std::string(section_title(*p.section)) + " configuration is available in the native macOS application."));
      return;
    case Section::sources:
      add(b.input_row(kNoteFoldersInput));
      add(b.input_row(kSnippetFoldersInput));
      for (std::string_view channel : kSourceChannels) {
        const bool listed = std::ranges::find(p.draft.source_channels, channel) != p.draft.source_channels.end();
        add(b.check_row("settings.sources." + std::string(channel),
                        "Include " + std::string(source_channel_name(channel)) + " history", listed,
                        [channel = std::string(channel), listed](SettingsPanel& s, bool, Cx& cx) {
                          s.toggle_source_channel(channel, listed, cx);
                        }));
      }
      add(b.save_control());
      return;
    case Section::search:
      for (auto provider : {records::WebSearchProvider::private_search, records::WebSearchProvider::brave,
                            records::WebSearchProvider::exa, records::WebSearchProvider::gateway})
        add(b.check_row("settings.search." + std::string(web_search_identifier(provider)),
                        std::string(web_search_label(provider)), p.draft.web_search_provider == provider,
                        [provider](SettingsPanel& s, bool, Cx& cx) {
                          if (s.edit_draft(cx)) s.choose_web_search_provider(provider, cx);
                        }));
      add(b.input_row(kSearchKeyInput));
      add(b.button("settings.search.key.save", "Save provider key",
                   [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.store_provider_key(false, cx); }));
      add(b.button("settings.search.key.remove", "Remove provider key",
                   [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.store_provider_key(true, cx); }));
      add(b.save_control());
      return;
    case Section::window_layout:
      add(b.check_row("settings.windows.spacing-override", "Use these window spacing values", p.draft.window_spacing_override,
                      [](SettingsPanel& s, bool v, Cx& cx) {
                        // This one switch waits for the panel's operations, as its values are saved with it.
                        if (s.is_busy()) return;
                        if (s.edit_draft(cx)) s.draft.window_spacing_override = v;
                      }));
      add(b.input_row(kGapInput));
      add(b.input_row(kInsetInput));
      add(b.save_control());
      return;
    case Section::plugins:
      add(b.line("Review, install and run supported plugins. Execution keeps its existing permission and account checks."));
      add(b.button("settings.service.plugins", "Manage plugins", emit(panel_event::OpenPlugins{})));
      return;
    case Section::your_terminal:
      add(b.draft_row("settings.terminal.lock", "Lock new input", &P::terminal_input_locked));
      add(b.draft_row("settings.terminal.hidden-input", "Hide command entry", &P::terminal_hidden_input));
      add(b.input_row(kScrollbackInput));
      add(b.input_row(kFontSizeInput));
      add(b.save_control());
      return;
    case Section::policy:
    case Section::loop_builder:
    case Section::personal_assistant: {
      const Section portal = *p.section;
      add(b.check_row("settings.portal." + std::string(section_key(p.section)),
                      "Open " + std::string(section_title(p.section)), false,
                      [portal](SettingsPanel& s, bool, Cx& cx) { s.open_portal_page(portal, cx); }));
      return;
    }
    case Section::cloud_computer:
      add(b.button("settings.cloud-computer.open", "Review agent connection",
                   [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.open_portal_page(Section::cloud_computer, cx); }));
      add(b.line("Hosted computer management is unavailable here. Review an existing agent connection in Chat settings; "
                 "this does not provision a computer."));
      return;
    default:
      add(b.line(std::string(section_title(p.section))));
      return;
  }
}

void footer(SettingsPanel& p, PageBuilder& b, glaze::Stateful<glaze::Div>& page) {
  const auto add = [&](glaze::AnyElement element) { (void)std::move(page).child(std::move(element)); };
  if (p.preference_sheet || p.section != Section::app)
    add(b.button("settings.back", "Back", [](SettingsPanel& s, glaze::Window&, Cx& cx) {
      if (s.preference_sheet) s.close_settings_menu(cx);
      else cx.emit(SettingsPanelEvent{panel_event::Close{}});
    }));
  if (p.is_busy()) add(b.line("Working…", b.secondary()));
  if (p.status) add(b.line(*p.status, theme::emphasis_color(p.dark, p.palette)));
  if (p.notice) add(b.line(*p.notice, b.secondary()));
  if (p.recovery_needed || p.changed_on_disk) {
    const auto file = std::filesystem::path(p.state_directory) / "Settings" / "preferences.json";
    add(b.button("settings.recovery.open", "Edit preferences file", emit(panel_event::OpenFile{file})));
    add(b.button("settings.recovery.reload", "Reload recovered file",
                 [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.reload_preferences(cx); }));
  }
}

}  // namespace

glaze::AnyElement SettingsPanel::render(glaze::Window&, Cx& cx) {
  // Drawn afresh: a control that is not drawn again cannot be pressed by assistive technology.
  surface_controls.clear();
  PageBuilder b(*this, cx);
  const std::string query = search ? lower_trimmed(search->read(cx.app()).text()) : std::string();
  const std::uint8_t shown_group = section_group(section);

  // The tab strip: the group's tabs whose title holds the query.
  auto tabs = glaze::div().id(settings_eid(preference_sheet ? "preferences.tabs" : "settings.tabs")).flex_row().flex_wrap().gap(
      DefiniteLength::px(4));
  const auto& all_tabs = group_tabs(shown_group);
  workspace_view::SettingsTabContext tab_context{0, tab, theme::with_alpha(theme::contrast(dark), 0.12f), b.text(),
                                                 theme::contrast(dark)};
  std::size_t drawn = 0;
  for (const auto& t : all_tabs) {
    const std::string title(section_title(t));
    if (!query.empty() && lower_trimmed(title).find(query) == std::string::npos) continue;
    const bool current = t == section;
    workspace_view::SettingsPage page_ref{static_cast<std::uint8_t>(current ? 0 : 1), std::string(section_key(t)), title};
    auto tab_element = preference_sheet ? workspace_view::preferences_tab(page_ref, drawn, tab_context)
                                        : workspace_view::settings_tab(page_ref, drawn, tab_context);
    const std::string id = std::string(preference_sheet ? "preferences.tab." : "settings.tab.") + std::string(section_key(t));
    (void)std::move(tabs).child(b.surface_control(id, title, glaze::into_any_element(std::move(tab_element)),
                                                  workspace_view::settings_tab_identity(page_ref), current));
    ++drawn;
  }

  auto page = workspace_view::refine(glaze::div()
                                         .id(settings_eid(preference_sheet ? "preferences.page" : "settings.page-scroll"))
                                         .flex_col()
                                         .flex_grow(1)
                                         .min_h(Length::px(0))
                                         .gap(DefiniteLength::px(6)),
                                     [](glaze::StyleRefinement& s) { s.overflow.y = glaze::Overflow::Scroll; });
  if (!preferences_loaded && !recovery_needed) {
    (void)std::move(page).child(b.line(kLoadingSettings, b.secondary()));
  } else {
    page_content(*this, b, page);
    footer(*this, b, page);
  }

  auto sheet = glaze::div()
                   .id(settings_eid(preference_sheet ? "preferences.sheet" : "settings.sheet"))
                   .flex_col()
                   .size_full()
                   .gap(DefiniteLength::px(8))
                   .p(DefiniteLength::px(12))
                   .child(glaze::div()
                              .id(settings_eid(preference_sheet ? "preferences.group-heading" : "settings.group-heading"))
                              .text_size(AbsoluteLength::px(16))
                              .child(glaze::text(glaze::SharedString(std::string(group_label(shown_group))))))
                   .child(std::move(tabs))
                   .child(std::move(page));

  auto weak = cx.weak_entity();
  auto panel = glaze::div()
                   .id(settings_eid(preference_sheet ? "preferences-panel" : "settings-panel"))
                   .key_context("HalvoSettings")
                   .track_focus(*focus)
                   .flex_col()
                   .h(Length::full())
                   .flex_grow(1)
                   .text_color(b.text())
                   .child(std::move(sheet));
  // Beside the rail the panel takes what the window leaves, so its rows end inside the window
  // instead of 220 pixels past its right edge.
  (void)std::move(panel).flex_shrink(1).flex_basis(Length::px(0)).min_w(Length::px(0));
  (void)std::move(panel).on_key_down(
      [weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& w, glaze::App& app) {
        if (phase != glaze::DispatchPhase::Bubble) return;
        bool consumed = false;
        (void)weak.update(app, [&](SettingsPanel& p, Cx& pcx) {
          const bool focused = w.focus_id() == p.focus->id();
          consumed = p.handle_key(event.keystroke.key, focused, pcx);
        });
        if (consumed) app.stop_propagation();
      });
  // Escape is bound to the workspace's back step; inside Settings it backs out of Settings
  // first, one step at a time, wherever the focus is in the panel.
  (void)std::move(panel).on_action<actions::workspace::Collapse>(
      [weak](const actions::workspace::Collapse&, glaze::Window& w, glaze::App& app) {
        const bool handled = weak.update(app, [&](SettingsPanel& p, Cx& pcx) {
          (void)p.handle_key("escape", w.focus_id() == p.focus->id(), pcx);
        }).has_value();
        if (!handled) app.propagate();
      });
  // The preference sheet stands alone: its "Back" and Escape lead back to the rail layout.
  if (preference_sheet) return glaze::into_any_element(std::move(panel));
  // The rail: title, search field, groups and the account chip.
  auto rail = glaze::div()
                  .id(settings_eid("settings.rail"))
                  .flex_col()
                  .w(Length::px(220))
                  .flex_shrink(0)
                  .gap(DefiniteLength::px(6))
                  .p(DefiniteLength::px(12))
                  .text_color(b.text())
                  .child(glaze::div().text_size(AbsoluteLength::px(18)).child(glaze::text("Settings")));
  if (search)
    (void)std::move(rail).child(glaze::div()
                                    .id(settings_eid("settings.search"))
                                    .w(Length::full())
                                    .p(DefiniteLength::px(5))
                                    .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                                    .bg(theme::surface(dark, palette))
                                    .child(glaze::into_any_element(*search)));
  for (std::uint8_t g = 0; g < kGroupCount; ++g) {
    const std::string label(group_label(g));
    if (!query.empty() && lower_trimmed(label).find(query) == std::string::npos) continue;
    const std::string id = "settings.group." + std::string(group_key(g));
    // Tab reaches the group, and Enter or Space opens it as a click does.
    const glaze::FocusHandle focus_handle = control_focus(id, cx);
    auto entry = glaze::div()
                     .id(settings_eid(id))
                     .track_focus(focus_handle)
                     .h(Length::px(28))
                     .flex_row()
                     .items_center()
                     .gap(DefiniteLength::px(6))
                     .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                     .cursor(glaze::CursorStyle::PointingHand)
                     .text_size(AbsoluteLength::px(13))
                     .child(workspace_view::settings_glyph(static_cast<workspace_view::SettingsGroup>(g), dark,
                                                           g == shown_group, 16))
                     .child(glaze::text(glaze::SharedString(label)));
    entry.base_style().padding.left = DefiniteLength::px(6);
    if (g == shown_group) (void)std::move(entry).bg(theme::with_alpha(theme::contrast(dark), 0.12f));
    else if (g == group) (void)std::move(entry).border_1().border_color(theme::with_alpha(theme::contrast(dark), 0.24f));
    auto open_group = [g](SettingsPanel& p, glaze::Window& w, Cx& pcx) {
      p.select_group(g, pcx);
      // The arrows work at once, without another click.
      w.focus(p.focus->id());
      pcx.notify();
    };
    surface_controls[id] = open_group;
    (void)std::move(entry).on_click(cx.listener<glaze::ClickEvent>(
        [open_group](SettingsPanel& p, const glaze::ClickEvent&, glaze::Window& w, Cx& pcx) { open_group(p, w, pcx); }));
    (void)std::move(rail).child(settings_publish(*this, id,
                                                 settings_button_node(label, focus_handle, g == shown_group, false, surface_name(id)),
                                                 glaze::into_any_element(std::move(entry))));
  }
  std::string chip = "Sign in to Halvo\nSigned out";
  if (account_cache.details) {
    std::string_view name = account_cache.details->display_name;
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
    chip = (name.empty() ? std::string("Profile") : std::string(name)) + "\nSigned in";
  }
  (void)std::move(rail).child(b.button("settings.account", chip,
                                       [](SettingsPanel& s, glaze::Window&, Cx& cx) { s.select_section(Section::profile, cx); }));

  return glaze::into_any_element(glaze::div()
                                     .id(settings_eid("settings.layout"))
                                     .flex_row()
                                     .size_full()
                                     .child(std::move(rail))
                                     .child(std::move(panel)));
}

}  // namespace halvo::ui::settings
