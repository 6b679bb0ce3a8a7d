/*
 * Drives the Settings panel: it builds the fields, moves between sections, loads and saves
 * preferences, and saves the chat setup. File work runs on the background executor, and a
 * coroutine kept in preferences_task applies the result through with_settings, which does nothing
 * once the panel is gone. The draft holds the user's edits and the baseline what the file last
 * held; a save hands over both, so a change made elsewhere is noticed. Field texts are read back
 * when a save starts, and refresh_form writes them after a load. is_busy() keeps these operations
 * from overlapping, and the workspace hears of results through emitted events.
 */
#include "ui/settings/settings_panel.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "domain/state/shell_geometry.h"
#include "platform/settings/preferences_check.h"
#include "ui/chat/chat_panel.h"
#include "ui/settings/preference_form.h"
#include "ui/settings/settings_jobs.h"

namespace halvo::ui::settings {

namespace {

using Cx = glaze::Context<SettingsPanel>;
namespace hs = ::halvo::settings;

// The position is the input id, so an entry inserted in the middle shifts the text of the fields
// after it. A list shorter than kInputCount would still compile and leave empty texts at its end.
constexpr std::array<std::string_view, kInputCount> kPlaceholders{
    "Provider base URL",
    "Advertised model (blank uses the catalog default)",
    "Private credential-store key",
    "Search provider API key",
    "Ignore patterns (one per line)",
    "Note folders (one absolute path per line)",
    "Snippet folders (one absolute path per line)",
    "Display name",
    "Terminal scrollback lines",
    "Terminal font size",
    "Window gap multiplier",
    "Window inset multiplier",
    "Window glide duration",
    "Output folder (relative to document directory)",
    "Notes folder (relative to document directory)",
    "Provider API key (stored in the private credential store)",
};

// Indexed by InputId, as the placeholders are; the titles are the placeholders.
constexpr std::array<std::string_view, kInputCount> kFieldKeys{
    "base-url",          "model",               "credential-key", "web-search-key", "ignore-patterns",
    "note-folders",      "snippet-folders",     "display-name",   "terminal-scrollback", "terminal-font",
    "window-gap",        "window-inset",        "window-glide",   "outputs-directory", "notes-directory",
    "provider-key",
};

// The palettes that a "palette:" action can choose. A palette left out here is refused as unknown,
// even though palette_name has a name for it.
constexpr std::array<records::Appearance, 5> kPalettes{records::Appearance::system, records::Appearance::dark,
                                                       records::Appearance::light, records::Appearance::olive,
                                                       records::Appearance::terracotta};

inline constexpr std::string_view kSettingsBusy = "Wait for the current Settings operation to finish.";
inline constexpr std::string_view kEnterProviderKey =
    "Enter a provider API key without control characters (at most 16 KiB).";
// Counted in bytes, not characters: 16 * 1024 = 16384. The check uses a strict greater-than, so a
// key of exactly this size passes.
inline constexpr std::size_t kMaxProviderKeyBytes = 16'384;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F can be as plain char.
std::string settings_ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns a view into the caller's text, so it must not outlive that text. Text made only of
// spaces gives an empty view.
std::string_view settings_trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Control characters U+0000 to U+001F and U+007F to U+009F (the latter as UTF-8 C2 80..9F).
bool settings_has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // The second byte decides: C2 85 is U+0085 and counts as a control, while C2 A0 is a no-break
    // space and passes. A C2 at the very end has no second byte to test and is not counted.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

// Runs `f(SettingsPanel&, Context&)` when the application and the panel still exist.
template <typename F>
void with_settings(const glaze::AsyncApp& app, const glaze::WeakEntity<SettingsPanel>& weak, F&& f) {
  (void)app.update([&](glaze::App& a) { (void)weak.update(a, f); });
}

}  // namespace

// An id past the table gives an empty view instead of reading beyond the array.
std::string_view input_placeholder(std::uint8_t id) { return id < kInputCount ? kPlaceholders[id] : std::string_view(); }

FieldKeyAndTitle field_key_and_title(std::uint8_t id) {
  if (id >= kInputCount) return {};
  return {kFieldKeys[id], kPlaceholders[id]};
}

std::string_view settings_field_key(std::uint8_t id) { return field_key_and_title(id).key; }

// Id 1, for example, has the key "model" and gives "halvo.settings.field.model". Changing a key
// therefore changes the identity published for that field.
std::string settings_field_identity(std::uint8_t id) {
  return "halvo.settings.field." + std::string(settings_field_key(id));
}

std::string catalogue_field_identity(std::string_view name) { return "halvo.settings.catalogue.field." + std::string(name); }

// This is also the text matched after "palette:" in handle_surface_action, so rewording a name
// changes which action selects the palette. The final return covers a value outside the
// enumeration.
std::string_view palette_name(records::Appearance a) {
  switch (a) {
    case records::Appearance::system: return "System";
    case records::Appearance::dark: return "Dark";
    case records::Appearance::light: return "Light";
    case records::Appearance::olive: return "Olive";
    case records::Appearance::terracotta: return "Orange Terracotta";
  }
  return "System";
}

// Differs from palette_name for terracotta alone: "Terracotta" here, "Orange Terracotta" there. A
// "palette:" action needs the palette_name form.
std::string_view palette_identifier(records::Appearance a) {
  return a == records::Appearance::terracotta ? std::string_view("Terracotta") : palette_name(a);
}

std::string_view appearance_key(records::Appearance a) {
  switch (a) {
    case records::Appearance::system: return "system";
    case records::Appearance::dark: return "dark";
    case records::Appearance::light: return "light";
    case records::Appearance::olive: return "olive";
    case records::Appearance::terracotta: return "terracotta";
  }
  return "system";
}

// The panel is built in a local and returned by value, so no callback may capture its address.
// Observers receive the panel as an argument, and the loads reach it later through a weak entity.
SettingsPanel SettingsPanel::create(std::string state_directory, std::optional<glaze::Entity<chat::ChatPanel>> chat,
                                    Cx& cx) {
  SettingsPanel panel;
  panel.state_directory = std::move(state_directory);
  panel.chat_panel = std::move(chat);
  panel.focus = cx.focus_handle();
  for (std::uint8_t id = 0; id < kInputCount; ++id) {
    auto field = cx.app().new_entity<input::TextInput>(
        [id](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create(kPlaceholders[id], fcx); });
    const bool multiline = id == kIgnoreInput || id == kNoteFoldersInput || id == kSnippetFoldersInput;
    field.update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& fcx) {
      // These two fields take secrets and hide what is typed. The credential-key field holds the
      // name of a store entry, not the key itself, and stays readable.
      if (id == kSearchKeyInput || id == kProviderKeyInput) t.set_masked(true, fcx);
      (void)multiline;
      t.make_tab_stop(fcx);
    });
    // A field's edit redraws the panel (the pages read the fields' texts).
    panel.subscriptions.push_back(cx.observe(field, [](SettingsPanel&, const auto&, Cx& pcx) { pcx.notify(); }));
    panel.inputs.emplace(id, std::move(field));
  }
  panel.search = cx.app().new_entity<input::TextInput>(
      [](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create("Search settings", fcx); });
  panel.search->update(cx.app(), [](input::TextInput& t, glaze::Context<input::TextInput>& fcx) { t.make_tab_stop(fcx); });
  panel.subscriptions.push_back(cx.observe(*panel.search, [](SettingsPanel&, const auto&, Cx& pcx) { pcx.notify(); }));

  // Defaults stand in until the first load completes. save() also requires preferences_loaded,
  // which a successful read sets, so these values are not written over a file that was never read.
  panel.draft = hs::default_preferences();
  panel.baseline = panel.draft;
  panel.section = Section::app;
  panel.group = section_group(panel.section);
  panel.tab = tab_position(panel.group, panel.section).value_or(0);
  if (panel.chat_panel) {
    const auto& c = panel.chat_panel->read(cx.app());
    panel.chat_draft = c.provider ? *c.provider : chat::default_provider_profile();
  } else {
    panel.chat_draft = chat::default_provider_profile();
  }
  panel.start_load(cx);
  panel.start_account_status_load(cx);
  return panel;
}

glaze::Entity<SettingsPanel> new_settings_panel(glaze::App& app, std::string state_directory,
                                                std::optional<glaze::Entity<chat::ChatPanel>> chat) {
  // The lambda moves from this function's own parameters by reference, so it can run only once and
  // only before this function returns.
  auto entity = app.new_entity<SettingsPanel>([&](Cx& cx) {
    return SettingsPanel::create(std::move(state_directory), std::move(chat), cx);
  });
  // The fields show the chat setup at once; the preferences follow when the load completes.
  entity.update(app, [](SettingsPanel& p, Cx& cx) { p.refresh_form(cx); });
  return entity;
}

// The start-up load sets no flag of its own and counts as busy through preferences_task. That is
// why the completions call finish() on the task as well as clearing operation_in_flight.
bool SettingsPanel::is_busy() const {
  return operation_in_flight || source_edit_in_flight || preferences_task.busy() || secrets_task.busy() ||
         catalogue_working();
}

// Shares the lookup of the const overload. Casting const away is valid because this overload is
// called on a panel that is not const.
glaze::Entity<input::TextInput>& SettingsPanel::input(std::uint8_t id) {
  return const_cast<glaze::Entity<input::TextInput>&>(std::as_const(*this).input(id));
}
const glaze::Entity<input::TextInput>& SettingsPanel::input(std::uint8_t id) const {
  auto found = inputs.find(id);
  // Every id names one of the fields made with the panel; another is a fault of this program.
  if (found == inputs.end()) {
    std::fprintf(stderr, "Settings input %u does not exist.\n", static_cast<unsigned>(id));
    std::abort();
  }
  return found->second;
}

std::string SettingsPanel::input_text(std::uint8_t id, glaze::App& app) const {
  return std::string(input(id).read(app).text());
}

// True while an input method is still composing text in the search field or in one of the fields
// held in inputs. A missing search field counts as not composing.
bool SettingsPanel::composing(const glaze::App& app) const {
  if (search && search->read(app).is_composing()) return true;
  return std::ranges::any_of(inputs, [&](const auto& entry) { return entry.second.read(app).is_composing(); });
}

// A status and a notice are not shown together: a new status drops the notice of an earlier
// success.
void SettingsPanel::set_status(std::string text, Cx& cx) {
  status = std::move(text);
  notice.reset();
  cx.notify();
}

// The handle is made on the first request and then kept under its id, so later redraws get the
// same one and the control keeps its focus. perform_surface_control looks handles up in this map
// but does not create them.
glaze::FocusHandle SettingsPanel::control_focus(const std::string& id, Cx& cx) {
  auto found = surface_focus.find(id);
  if (found == surface_focus.end()) {
    glaze::FocusHandle handle = cx.focus_handle();
    handle.set_tab_stop(true);
    found = surface_focus.emplace(id, std::move(handle)).first;
  }
  return found->second;
}

// The scene is stored before the loop because bind_field_identity reads it from the panel. With a
// null scene each binding returns at once and the fields stay unpublished.
void SettingsPanel::set_semantic_scene(semantic::SemanticSceneHandle scene, glaze::App& app) {
  semantic_scene = std::move(scene);
  for (auto& [id, field] : inputs)
    bind_field_identity(field, settings_field_identity(id), std::string(field_key_and_title(id).title), app);
  if (search) bind_field_identity(*search, "settings.search-field", "Search settings", app);
}

void SettingsPanel::bind_field_identity(glaze::Entity<input::TextInput>& field, std::string id, std::string label,
                                        glaze::App& app) {
  if (!semantic_scene) return;
  field.update(app, [&](input::TextInput& t, glaze::Context<input::TextInput>& fcx) {
    // A refused identity leaves the field working, only unpublished.
    if (auto refused = t.set_semantic_id(semantic_scene, std::move(id), fcx)) {
      std::fprintf(stderr, "Settings accessibility binding failed: %s\n", refused->text().c_str());
      return;
    }
    t.set_semantic_label(std::move(label), fcx);
  });
}

// Each field keeps its own display flags, so a change has to be pushed into every one of them, the
// catalogue's fields and the search field included. An unchanged pair returns early and causes no
// redraw.
void SettingsPanel::set_appearance(bool new_dark, std::uint8_t new_palette, Cx& cx) {
  if (dark == new_dark && palette == new_palette) return;
  dark = new_dark;
  palette = new_palette;
  const auto push = [&](glaze::Entity<input::TextInput>& field) {
    field.update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& fcx) {
      t.set_display_flags(dark, palette, fcx);
    });
  };
  for (auto& [id, field] : inputs) push(field);
  for (auto& [name, field] : catalogue_fields) push(field);
  if (search) push(*search);
  cx.notify();
}

// --- navigation

void SettingsPanel::select_section(SectionChoice next, Cx& cx) {
  if (next != section) {
    // The search provider key never outlives its page, and a sign-in waiting for the browser
    // ends with the page that started it.
    input(kSearchKeyInput).update(cx.app(), [](input::TextInput& t, auto& fcx) { t.set_text("", fcx); });
    account_flow.reset();
    // A page's status line is about that page: it does not follow the user to the next one.
    if (!is_busy()) status.reset();
  }
  const bool flag = is_preference_section(next);
  // Compared before preference_sheet is overwritten below; afterwards the two would be equal and
  // the kind-changed event would never be sent.
  const bool kind_changed = flag != preference_sheet;
  section = next;
  // The rail group and tab indexes are the keyboard's position: only the rail and the tab
  // navigation move them, so a page opened from elsewhere leaves them where the keys left them.
  preference_sheet = flag;
  notice.reset();
  // This also runs when the page already shown is selected again, which refreshes the account.
  // While another operation runs the reload is skipped, not queued.
  if ((next == Section::profile || next == Section::halvo_cloud) && !is_busy())
    request_account_operation(settings_account::Reload{}, cx);
  if (kind_changed) cx.emit(SettingsPanelEvent{panel_event::SectionKindChanged{}});
  cx.notify();
}

void SettingsPanel::select_group(std::uint8_t next, Cx& cx) {
  // An index out of range falls back to the first group. If the current section belongs to the new
  // group its tab is kept; otherwise the first tab opens. A group without tabs moves the rail but
  // leaves the section as it is.
  group = next < kGroupCount ? next : 0;
  tab = tab_position(group, section).value_or(0);
  const auto& tabs = group_tabs(group);
  if (!tabs.empty()) select_section(tabs[tab], cx);
}

// Searches the tabs beside the section on screen, not those of the rail's group, because the two
// can differ when a page was opened from elsewhere. An empty result means the page was opened;
// otherwise the text says why not.
std::optional<std::string> SettingsPanel::select_page(std::string_view key, Cx& cx) {
  const auto& tabs = group_tabs(section_group(section));
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (section_key(tabs[i]) != key) continue;
    tab = i;
    select_section(tabs[i], cx);
    return std::nullopt;
  }
  return std::string(kTabGone);
}

// Returns early when the sheet is already closed, so the workspace gets one kind-changed event per
// closing.
void SettingsPanel::close_settings_menu(Cx& cx) {
  if (!preference_sheet) return;
  preference_sheet = false;
  // The pages of the sheet have no place outside it: the first page of the rail takes over.
  if (is_preference_section(section)) {
    section = Section::workspace;
    group = section_group(section);
    tab = tab_position(group, section).value_or(0);
  }
  cx.emit(SettingsPanelEvent{panel_event::SectionKindChanged{}});
  cx.notify();
}

// select_section derives preference_sheet from the section, so the flag may still be set after it.
// In that case it is switched off here with its own event, while the section stays at app.
void SettingsPanel::reset_view(Cx& cx) {
  select_section(Section::app, cx);
  if (!preference_sheet) return;
  preference_sheet = false;
  cx.emit(SettingsPanelEvent{panel_event::SectionKindChanged{}});
  cx.notify();
}

// Returns true when the key was used up. Escape works even while a field has the focus; the other
// keys need the panel itself to be focused.
bool SettingsPanel::handle_key(std::string_view key, bool panel_focused, Cx& cx) {
  if (key == "escape") {
    // One step back at a time: the running sign-in, the catalogue editor, a pending review,
    // the preference sheet, then Settings itself.
    if (sign_in_running()) cancel_sign_in(cx);
    else if (catalogue_editor_open()) catalogue_action("cancel", cx);
    else if (pending_session || pending_invitation) discard_pending_connections(cx);
    else if (preference_sheet) close_settings_menu(cx);
    else cx.emit(SettingsPanelEvent{panel_event::Close{}});
    return true;
  }
  // Arrows and Enter typed into a field of the panel belong to that field.
  if (!panel_focused) return false;
  const auto& tabs = group_tabs(section_group(section));
  if (key == "left" || key == "right") {
    if (tabs.empty()) return false;
    const std::size_t count = tabs.size();
    // Wraps at both ends. With three tabs, left from tab 0 gives (0 + 3 - 1) % 3 = 2, and right
    // from tab 2 gives 0. Adding count before subtracting keeps the unsigned index from going
    // below zero.
    tab = key == "left" ? (tab + count - 1) % count : (tab + 1) % count;
    select_section(tabs[tab], cx);
    return true;
  }
  if (key == "up" || key == "down") {
    group = static_cast<std::uint8_t>(key == "up" ? (group + 5) % kGroupCount : (group + 1) % kGroupCount);
    select_group(group, cx);
    return true;
  }
  if (key == "enter") {
    // The tab index is the keyboard's position and may come from another group, so it can lie past
    // the end of these tabs. Enter then opens nothing but is still used up.
    if (tab < tabs.size()) select_section(tabs[tab], cx);
    return true;
  }
  return false;
}

// --- loads

void SettingsPanel::start_load(Cx& cx) {
  // The job captures a copy of the directory, since it may still be running after the panel is
  // gone.
  auto job = cx.app().background_executor().spawn([dir = state_directory] { return load_settings_files(dir); });
  preferences_task.store(cx.spawn([job = std::move(job)](glaze::WeakEntity<SettingsPanel> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto loaded = co_await std::move(job);
    with_settings(app, weak, [&](SettingsPanel& p, Cx& pcx) {
      // The workspace half is applied first because refresh_form below also fills the two folder
      // fields from workspace_draft.
      if (loaded.workspace) {
        p.workspace_draft = *loaded.workspace;
        p.workspace_baseline = *loaded.workspace;
        p.workspace_error.reset();
        pcx.emit(SettingsPanelEvent{panel_event::WorkspaceSettingsLoaded{*loaded.workspace}});
      } else {
        p.workspace_error = loaded.workspace.error();
      }
      if (loaded.preferences) {
        p.draft = *loaded.preferences;
        p.baseline = *loaded.preferences;
        p.preferences_loaded = true;
        p.changed_on_disk = false;
        p.refresh_form(pcx);
        pcx.emit(SettingsPanelEvent{panel_event::PreferencesApplied{*loaded.preferences}});
      } else {
        p.status = loaded.preferences.error();
        // Blocks save() until reload_preferences reads the file successfully, so a file that could
        // not be read is not overwritten.
        p.recovery_needed = true;
      }
      p.preferences_task.finish();
      pcx.notify();
    });
  }));
}

// A successful reload replaces the draft, so unsaved edits are lost, and it clears recovery_needed
// and changed_on_disk, both of which block save(). A failed one leaves draft and baseline as they
// were and sets recovery_needed.
void SettingsPanel::reload_preferences(Cx& cx) {
  if (is_busy()) return;
  operation_in_flight = true;
  auto job = cx.app().background_executor().spawn([dir = state_directory] { return read_preferences_file(dir); });
  preferences_task.store(cx.spawn([job = std::move(job)](glaze::WeakEntity<SettingsPanel> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto read = co_await std::move(job);
    with_settings(app, weak, [&](SettingsPanel& p, Cx& pcx) {
      p.operation_in_flight = false;
      p.preferences_task.finish();
      if (read) {
        p.draft = *read;
        p.baseline = *read;
        p.preferences_loaded = true;
        p.recovery_needed = false;
        p.changed_on_disk = false;
        p.status.reset();
        p.refresh_form(pcx);
        pcx.emit(SettingsPanelEvent{panel_event::PreferencesApplied{*read}});
      } else {
        p.status = read.error();
        p.notice.reset();
        p.recovery_needed = true;
      }
      pcx.notify();
    });
  }));
  cx.notify();
}

// Writes the drafts into the fields, replacing whatever was typed there. It must therefore run
// after the drafts are updated, not before.
void SettingsPanel::refresh_form(Cx& cx) {
  const auto write = [&](std::uint8_t id, const std::string& text) {
    input(id).update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& fcx) {
      // The panel observes its fields and redraws on their changes, so text that already matches
      // is not set again.
      if (t.text() != text) t.set_text(text, fcx);
    });
  };
  write(kOutputsInput, workspace_draft.outputs_directory);
  write(kNotesInput, workspace_draft.notes_directory);
  write(kBaseUrlInput, chat_draft.base_url);
  write(kModelInput, chat_draft.model);
  write(kCredentialKeyInput, chat_draft.credential_key);
  // The reverse step is candidate_preferences in save(), which turns the same texts back into
  // preferences. A preference added to one needs its counterpart in the other.
  const PreferenceTexts texts = preference_texts(draft);
  write(kIgnoreInput, texts.ignored_patterns);
  write(kNoteFoldersInput, texts.note_folders);
  write(kSnippetFoldersInput, texts.snippet_folders);
  write(kScrollbackInput, texts.scrollback);
  write(kFontSizeInput, texts.font_size);
  write(kGapInput, texts.gap);
  write(kInsetInput, texts.inset);
  write(kGlideInput, texts.glide);
  // A typed but unsaved name gives way to the account's own, like every other field here.
  sync_display_name(cx);
}

// --- surface actions and the preference save

bool SettingsPanel::edit_draft(Cx& cx) {
  // Edits are refused while a save runs because its success replaces the draft with the candidate
  // taken at the start, and an edit made in between would vanish.
  if (!preference_save_running) return true;
  set_status(std::string(kWaitForSave), cx);
  return false;
}

namespace {
// A click that carries text, a number or a selection is not a plain press. The callers answer it
// with kControlUnsupported instead of silently dropping what it carried.
bool bare_press(const accessibility::ActionRequest& request) {
  return request.action == semantic::ActionKind::Click && !request.text && !request.number && !request.selection;
}
bool bare_focus(const accessibility::ActionRequest& request) {
  return request.action == semantic::ActionKind::Focus && !request.text && !request.number && !request.selection;
}
}  // namespace

std::optional<std::string> SettingsPanel::perform_surface_control(std::string_view name,
                                                                  const accessibility::ActionRequest& request,
                                                                  glaze::Window& window, Cx& cx) {
  const auto found = surface_controls.find(name);
  // Only controls registered in surface_controls can be used, so a request for one that has since
  // left the panel is answered with kControlGone.
  if (found == surface_controls.end()) return std::string(kControlGone);
  if (bare_focus(request)) {
    // Buttons keep their focus under their id, tabs and choices under "surface:" and their action.
    auto focus = surface_focus.find(std::string(name));
    if (focus == surface_focus.end()) focus = surface_focus.find("surface:" + std::string(name));
    if (focus == surface_focus.end()) return std::string(kControlUnsupported);
    window.focus(focus->second.id());
    return std::nullopt;
  }
  if (!bare_press(request)) return std::string(kControlUnsupported);
  // A copy: the control may redraw the panel, which rebuilds the map.
  auto run = found->second;
  run(*this, window, cx);
  cx.notify();
  return std::nullopt;
}

std::optional<std::string> SettingsPanel::activate_account_sign_in(const accessibility::ActionRequest& request,
                                                                   glaze::Window& window, Cx& cx) {
  // Tested before the kind of request is looked at, so even a focus request is refused while
  // another operation runs.
  if (!surface_controls.contains(kSignInControl) || is_busy()) return std::string(kSignInUnavailable);
  return perform_surface_control(kSignInControl, request, window, cx);
}

std::optional<std::string> SettingsPanel::perform_catalogue_control(std::string_view id,
                                                                    const accessibility::ActionRequest& request,
                                                                    glaze::Window& window, Cx& cx) {
  constexpr std::string_view kPrefix = "catalogue:";
  // The control must be registered, but its stored callback is not used: the part after the prefix
  // goes to catalogue_action. For example, "catalogue:cancel" runs "cancel", the same action
  // Escape uses to leave the editor.
  if (!id.starts_with(kPrefix) || !surface_controls.contains(id)) return std::string(kControlGone);
  if (bare_focus(request)) {
    auto focus = catalogue_focus.find(std::string(id.substr(kPrefix.size())));
    if (focus == catalogue_focus.end()) return std::string(kControlUnsupported);
    window.focus(focus->second.id());
    return std::nullopt;
  }
  if (!bare_press(request)) return std::string(kControlUnsupported);
  catalogue_action(std::string(id.substr(kPrefix.size())), cx);
  // catalogue_action gives no result here, so the caller receives the catalogue error standing
  // after it, or nothing if there is none.
  return catalogue_error;
}

// An empty result means the action was accepted; otherwise the text is the refusal. Page changes
// and saving come before the section test because they are not tied to the appearance page. The
// remaining actions change the draft, and the file follows only with a save.
std::optional<std::string> SettingsPanel::handle_surface_action(std::string_view action, Cx& cx) {
  if (action.starts_with("page:")) return select_page(action.substr(5), cx);
  if (action == "save") return save(cx);
  if (section != Section::appearance) return std::string(kAppearanceGone);
  const auto applied = [&]() -> std::optional<std::string> {
    cx.notify();
    return std::nullopt;
  };
  if (action.starts_with("palette:")) {
    // Eight is the length of "palette:". The rest must match palette_name exactly: "palette:Orange
    // Terracotta" works, while "palette:Terracotta" is refused as unknown.
    const auto name = action.substr(8);
    for (auto p : kPalettes)
      if (palette_name(p) == name) {
        // Tested after the name is recognised, so an unknown palette is reported as unknown even
        // while a save is running.
        if (preference_save_running) return std::string(kWaitForSave);
        draft.appearance = p;
        return applied();
      }
    return std::string(kUnknownAppearance);
  }
  if (action.starts_with("shape:")) {
    // Case and outer spaces do not matter here, unlike for palettes and materials: "shape: Squared
    // " becomes "squared".
    const std::string family = settings_ascii_lower(settings_trim(action.substr(6)));
    if (family != "rounded" && family != "squared") return std::string(kUnknownShape);
    if (preference_save_running) return std::string(kWaitForSave);
    draft.shape_family = family == "squared" ? ShapeFamily::squared : ShapeFamily::rounded;
    // Previewed at once: the views read the process-wide corner style when they draw.
    shape::set_current_family(draft.shape_family);
    return applied();
  }
  if (action.starts_with("material:")) {
    const auto material = action.substr(9);
    if (material != "Glass" && material != "Matte") return std::string(kUnknownMaterial);
    if (preference_save_running) return std::string(kWaitForSave);
    draft.material = material == "Glass" ? records::Material::glass : records::Material::matte;
    return applied();
  }
  return std::string(kUnknownAction);
}

// An empty result means the save was started, not that it succeeded. The outcome arrives later as
// a notice or a status.
std::optional<std::string> SettingsPanel::save(Cx& cx) {
  if (!is_preference_section(section)) return std::string(kAppearanceGone);
  if (is_busy() || !preferences_loaded || recovery_needed) return std::string(kRecoverFirst);
  if (changed_on_disk) return std::string(kChangedOutside);
  // Filled by position, so the order must follow the members of PreferenceTexts. Two swapped texts
  // would compile and end up in each other's preference.
  PreferenceTexts texts{input_text(kIgnoreInput, cx.app()),   input_text(kNoteFoldersInput, cx.app()),
                        input_text(kSnippetFoldersInput, cx.app()), input_text(kScrollbackInput, cx.app()),
                        input_text(kFontSizeInput, cx.app()), input_text(kGapInput, cx.app()),
                        input_text(kInsetInput, cx.app()),    input_text(kGlideInput, cx.app())};
  // The texts are applied to a separate candidate, so a refused value leaves the draft untouched.
  auto candidate = candidate_preferences(draft, texts);
  if (!candidate) return std::move(candidate.error());
  if (auto valid = hs::validate_source_settings(*candidate); !valid) return valid.error().message;

  // Raised only after all checks have passed, so a refusal has nothing to undo. The first flag
  // holds off other operations, the second holds off edits to the draft.
  operation_in_flight = true;
  preference_save_running = true;
  status.reset();
  auto job = cx.app().background_executor().spawn(
      [dir = state_directory, candidate = *candidate, base = baseline] { return run_preferences_save(dir, candidate, base); });
  preferences_task.store(cx.spawn([job = std::move(job)](glaze::WeakEntity<SettingsPanel> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    with_settings(app, weak, [&](SettingsPanel& p, Cx& pcx) {
      p.operation_in_flight = false;
      p.preference_save_running = false;
      p.preferences_task.finish();
      if (auto* saved = std::get_if<save_result::Saved>(&result)) {
        p.draft = saved->written;
        p.baseline = saved->written;
        p.notice = std::string(kPreferencesSaved);
        pcx.emit(SettingsPanelEvent{panel_event::PreferencesApplied{saved->written}});
      } else if (auto* changed = std::get_if<save_result::ChangedOnDisk>(&result)) {
        // The bars the favourites editor owns follow the file; the rest of the draft stays.
        p.changed_on_disk = true;
        // Suppose the user chose olive and the file's hidden list was changed elsewhere: the draft
        // keeps olive and takes the file's hidden list. The baseline becomes the stored file, but
        // changed_on_disk still makes save() refuse until a reload succeeds.
        p.draft.cycle_order = changed->stored.cycle_order;
        p.draft.hidden = changed->stored.hidden;
        p.baseline = changed->stored;
        pcx.emit(SettingsPanelEvent{panel_event::PreferencesApplied{changed->stored}});
        p.status = std::string(kChangedOnDisk);
        p.notice.reset();
      } else {
        p.status = std::get<save_result::Failed>(result).message;
        p.notice.reset();
      }
      pcx.notify();
    });
  }));
  cx.notify();
  return std::nullopt;
}

// --- chat setup

void SettingsPanel::choose_chat_kind(chat::ProviderKind kind, Cx& cx) {
  chat_draft.provider = kind;
  // The gateway turns streaming and tools off, and the computer kind turns streaming off and tools
  // on. Other kinds keep the flags as they stand.
  if (kind == chat::ProviderKind::halvo_gateway) {
    chat_draft.stream = false;
    chat_draft.allow_tools = false;
  } else if (kind == chat::ProviderKind::halvo_computer) {
    chat_draft.base_url = std::string(kComputerAddress);
    chat_draft.stream = false;
    chat_draft.allow_tools = true;
    // The field needs the address as well as the draft, because save_chat_setup takes the base URL
    // from the field and would otherwise save the old one.
    input(kBaseUrlInput).update(cx.app(), [&](input::TextInput& t, auto& fcx) { t.set_text(kComputerAddress, fcx); });
  }
  cx.notify();
}

void SettingsPanel::save_chat_setup(Cx& cx) {
  // A press while another operation runs is not queued: that operation's own state is shown.
  if (is_busy()) return;
  if (!chat_panel) return set_status(std::string(chat::kProviderStorageUnavailable), cx);
  // Starts from the draft for the kind and the flags; the three text fields then replace their
  // counterparts. The draft itself changes only once the save succeeds.
  chat::ProviderProfile profile = chat_draft;
  profile.base_url = input_text(kBaseUrlInput, cx.app());
  profile.model = input_text(kModelInput, cx.app());
  profile.credential_key = input_text(kCredentialKeyInput, cx.app());
  if (auto refused = chat::validate_provider_profile(profile)) return set_status(std::move(*refused), cx);
  // This view points into the field's own text, so the key is copied into SecretBytes before
  // start_chat_setup_save empties the field. An empty field means no new key, and the stored one
  // is left alone.
  const std::string_view typed_key = input(kProviderKeyInput).read(cx.app()).text();
  if (!typed_key.empty() && (typed_key.size() > kMaxProviderKeyBytes || settings_has_control(typed_key)))
    return set_status(std::string(kEnterProviderKey), cx);
  std::optional<SecretBytes> key;
  if (!typed_key.empty()) key.emplace(typed_key);
  start_chat_setup_save(std::move(profile), std::move(key), cx);
}

void SettingsPanel::start_chat_setup_save(chat::ProviderProfile profile, std::optional<SecretBytes> key, Cx& cx) {
  // Chat checks the profile and counts as busy until the save's outcome is back.
  auto started = chat_panel->update(cx.app(), [&](chat::ChatPanel& c, glaze::Context<chat::ChatPanel>& ccx) {
    auto job = c.apply_provider_settings(profile);
    ccx.notify();
    return job;
  });
  // Returns before the key field is emptied, so a refusal by Chat does not cost the user the typed
  // key.
  if (!started) return set_status(std::move(started.error()), cx);

  // The key leaves the field for the job, which holds the only copy.
  input(kProviderKeyInput).update(cx.app(), [](input::TextInput& t, auto& fcx) { t.set_text("", fcx); });

  operation_in_flight = true;
  status.reset();
  notice.reset();
  auto job = cx.app().background_executor().spawn(
      [dir = state_directory, save = std::move(*started), profile, key = std::move(key)]() mutable -> chat::ProviderSaveOutcome {
        // The key is stored before the profile that names it. If that fails, save() is skipped but
        // an outcome is still returned, because finish_provider_save needs one to end Chat's busy
        // state.
        if (key) {
          auto stored = write_provider_secret(dir, profile.credential_key, std::move(*key));
          if (!stored) return chat::ProviderSaveOutcome{profile, std::unexpected(std::move(stored.error()))};
        }
        return save();
      });
  preferences_task.store(cx.spawn([job = std::move(job)](glaze::WeakEntity<SettingsPanel> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto outcome = co_await std::move(job);
    with_settings(app, weak, [&](SettingsPanel& p, Cx& pcx) {
      p.operation_in_flight = false;
      p.preferences_task.finish();
      std::optional<std::string> failure;
      // The error and the profile are copied out first, since the outcome is moved into Chat just
      // below.
      if (!outcome.connection_namespace) failure = outcome.connection_namespace.error();
      const chat::ProviderProfile saved = outcome.profile;
      if (p.chat_panel)
        p.chat_panel->update(pcx.app(), [&](chat::ChatPanel& c, glaze::Context<chat::ChatPanel>& ccx) {
          c.finish_provider_save(std::move(outcome));
          ccx.notify();
        });
      if (failure) {
        // Chat's own status line names what was not saved; here the save's message is enough.
        p.status = std::move(*failure);
        p.notice.reset();
      } else {
        // An account cached for the connection Chat left is no longer the one it acts for.
        if (p.account_cache.target != p.chat_account_target(pcx.app())) {
          p.account_cache.clear();
          p.sync_display_name(pcx);
        }
        p.chat_draft = saved;
        p.notice = std::string(kChatSetupSaved);
      }
      pcx.notify();
    });
  }));
  cx.notify();
}

}  // namespace halvo::ui::settings
