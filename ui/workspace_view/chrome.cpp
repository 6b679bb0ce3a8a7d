/*
 * Supplies the shared controls of the workspace view and the small rules for their labels, icons,
 * colours and keys. A control starts as a styled Div; chrome_button or text_control gives it an id
 * and a click listener that runs its verb through hooks.run_verb, and semantic_control then adds
 * focus, key handling and the published semantics. That order matters, because semantic_control
 * looks for an existing click listener before it adds a key listener. Elements that bypass this
 * path, such as labels and destination rows, go through semantic_node instead. View state and
 * hooks are only read while building, and listeners hold copies of what they need later.
 */
#include "ui/workspace_view/chrome.h"

#include <charconv>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "glaze/elements/text_element.h"
#include "ui/workspace_view/icons.h"
#include "ui/workspace_view/refine.h"

namespace halvo::workspace_view {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

namespace {

glaze::ElementId element_id(const std::string& id) { return glaze::ElementId::name(glaze::SharedString(id)); }

// Strips spaces, tabs and newlines only, and gives an empty view for text made of nothing else.
// The result points into the argument and must not outlive it. For " a b " the first kept index is
// 1 and the last is 3, so the length is 3 - 1 + 1 = 3.
std::string_view trim_blank(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n";
  auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The text glyph drawn where the icon set has no icon of the name.
std::string_view glyph_for(std::string_view icon) {
  if (icon == "arrow.up.left.and.arrow.down.right") return "↗";
  if (icon == "sidebar.left") return "◫";
  return "…";
}

}  // namespace

// Three answers are possible: no value means the control has no notion of being selected, false
// means it could be selected but is not, and true means it is. The answer is worked out from the
// id alone, so the id prefixes here must match those built in item_element and mode_pod_element.
std::optional<bool> control_selected(const ViewState& state, std::string_view id) {
  constexpr std::string_view kPreviewItem = "launcher.preview.item.";
  constexpr std::string_view kModePod = "workspace.mode-pod.";
  if (id.starts_with(kPreviewItem)) {
    auto digits = id.substr(kPreviewItem.size());
    std::size_t n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // from_chars stops quietly at the first character that is not a digit, so the end must be
    // checked as well: "12" is accepted, while "12x" parses 12 but leaves the x and is refused. A
    // number too large for the type is reported through the error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!state.preview) return std::nullopt;
    return n == state.preview->selected;
  }
  // Pods have a selected state only while a mode is being chosen. An unknown mode key gives no
  // value; a known one with nothing highlighted gives false.
  if (state.choose_mode && id.starts_with(kModePod)) {
    auto mode = WorkspaceMode::from_key(id.substr(kModePod.size()));
    if (!mode) return std::nullopt;
    return state.chooser_highlight && *state.chooser_highlight == *mode;
  }
  return std::nullopt;
}

// Knows just two reasons to disable a verb: chat-expand during chat dictation, and quicklink verbs
// while hooks.quicklink_awaiting is set. Other limits reach chrome_button through its own enabled
// argument.
bool control_disabled(const ViewState& state, const ViewHooks& hooks, std::string_view verb) {
  if (verb == "chat-expand" && state.chat_dictation_active) return true;
  return verb.starts_with("quicklink:") && hooks.quicklink_awaiting;
}

void shell_action_click(const ViewHooks& hooks, const std::string& verb, glaze::App& app) {
  if (hooks.run_verb) hooks.run_verb(verb, app);
}

// Without a scene the element comes back unwrapped and the label and description are dropped. With
// one, the id serves both as the author key and as the key of the wrapper, so it should be unique
// within the scene.
glaze::AnyElement semantic_node(glaze::AnyElement element, const std::string& id, semantic::Role role,
                                std::string label, const ViewHooks& hooks, std::optional<std::string> description) {
  if (!hooks.scene) return element;
  semantic::PaintedSemantics painted;
  painted.author_key = id;
  painted.role = role;
  painted.label = std::move(label);
  painted.description = std::move(description);
  return glaze::into_any_element(
      semantic::SemanticElement(id, hooks.scene, std::move(element)).snapshot(std::move(painted)));
}

// Call this last, after the look and the click listener are in place. It fills in the semantics,
// finds a focus handle for the control's id, sets tab stop and key handling on it, and wraps the
// result only if there is a scene. Focus works without a scene too.
glaze::AnyElement semantic_control(glaze::Div element, const ControlIdentity& control, const ViewState& state,
                                   const ViewHooks& hooks) {
  semantic::PaintedSemantics painted;
  painted.author_key = control.id;
  painted.role = semantic::Role::Button;
  painted.label = control.label;
  painted.selected = control_selected(state, control.id);
  painted.disabled = control_disabled(state, hooks, control.verb);
  painted.actions.push_back(semantic::PaintedAction{semantic::ActionKind::Click, control.verb});
  std::optional<glaze::FocusHandle> handle;
  // The first source that knows the id wins: the general focus map, then the quicklink map, then
  // the control_focus callback. With no handle from any of them the control gets neither focus
  // tracking nor a key listener.
  if (auto found = hooks.focus.find(control.id); found != hooks.focus.end()) handle = found->second;
  else if (auto q = hooks.quicklink_focus.find(control.id); q != hooks.quicklink_focus.end()) handle = q->second;
  else if (hooks.control_focus) handle = hooks.control_focus(control.id);
  if (handle) {
    painted.focus_handle = handle->id();
    // A tracked handle carries its own tab-stop flag: this frame's answer is set on it.
    const bool tab_stop = (state.choose_mode || state.full_keyboard_access) && !painted.disabled;
    // Written only when the answer differs from the flag already on the handle. A control outside
    // the mode chooser is a tab stop only with full keyboard access on, and a disabled one never
    // is.
    if (handle->is_tab_stop() != tab_stop) handle->set_tab_stop(tab_stop);
    (void)std::move(element).track_focus(*handle);
    // A focused control with a click listener is clicked by Enter and Space already; a second
    // listener would run its verb twice, and a toggle pressed so would stay as it was.
    if (!painted.disabled && hooks.action_key && element.interactivity().click_listeners.empty())
      (void)std::move(element).on_key_down(hooks.action_key(control.verb));
  }
  auto any = glaze::into_any_element(std::move(element));
  if (!hooks.scene) return any;
  return glaze::into_any_element(semantic::SemanticElement(control.id, hooks.scene, std::move(any)).snapshot(std::move(painted)));
}

// The frame is at least 28 pixels square. Its radius is the panel's less 3, the 2 of padding and 1
// of border that panel_frame puts around it, so the two curves run parallel: a window radius of 26
// gives a panel of 20 and a button of 17. The floor of 0 covers panels with a radius under 3. The
// border is present but transparent, so colouring it on hover moves nothing.
glaze::Stateful<glaze::Div> button_frame(const std::string& id, bool enabled, bool selected, const ViewState& state) {
  const bool dark = state.appearance.dark;
  auto frame = glaze::div()
                   .id(element_id(id))
                   .h(Length::px(28))
                   .min_w(Length::px(28))
                   .flex_shrink(0)
                   .flex()
                   .items_center()
                   .justify_center()
                   .rounded(AbsoluteLength::px(std::max(panel_corner_radius(state) - 3.0f, 0.0f)))
                   .border_1()
                   .border_color(glaze::transparent_black());
  if (selected) (void)std::move(frame).bg(theme::surface(dark, state.appearance.palette));
  if (enabled) {
    auto accent = theme::accent(dark, state.appearance.palette);
    (void)std::move(frame).cursor(glaze::CursorStyle::PointingHand).hover([accent](glaze::StyleRefinement& s) {
      s.border_color = accent;
    });
  }
  return frame;
}

// A disabled button is drawn in the secondary text colour. If the icon set lacks the name, a text
// glyph from glyph_for takes the icon's place, which is why that branch sets a text size and
// colour.
glaze::Stateful<glaze::Div> icon_button(const std::string& id, std::string_view icon, bool enabled, const ViewState& state) {
  const bool dark = state.appearance.dark;
  glaze::Hsla colour = enabled ? theme::text(dark) : theme::secondary_text(dark, state.appearance.palette);
  auto button = button_frame(id, enabled, false, state);
  if (icons::has(icon)) return std::move(button).child(icons::svg(icon, colour));
  return std::move(button).text_size(AbsoluteLength::px(13)).text_color(colour).child(
      glaze::text(glaze::SharedString(std::string(glyph_for(icon)))));
}

glaze::AnyElement chrome_button(const ViewState& state, const ViewHooks& hooks, const ControlIdentity& control,
                                std::string_view icon, bool enabled) {
  auto button = icon_button(control.id, icon, enabled, state);
  // A disabled button skips semantic_control altogether: it gets no click listener, focus handle
  // or key listener, and it publishes no action. It is still published as a disabled button, so
  // its label can be found.
  if (!enabled) {
    auto any = glaze::into_any_element(std::move(button));
    if (!hooks.scene) return any;
    semantic::PaintedSemantics painted;
    painted.author_key = control.id;
    painted.role = semantic::Role::Button;
    painted.label = control.label;
    painted.disabled = true;
    return glaze::into_any_element(semantic::SemanticElement(control.id, hooks.scene, std::move(any)).snapshot(std::move(painted)));
  }
  (void)std::move(button).on_click([run = hooks.run_verb, verb = control.verb](const glaze::ClickEvent&, glaze::Window&,
                                                                             glaze::App& app) {
    // The hook and the verb are copied into the listener because it runs after this call has
    // returned. An unset hook makes the click do nothing.
    if (run) run(verb, app);
  });
  return semantic_control(std::move(button), control, state, hooks);
}

// The optional element id names the drawn element, while control.id still drives selection, focus
// and semantics. Unlike chrome_button there is no enabled argument: control_disabled alone
// decides, and a disabled control gets no pointer cursor and no click listener.
glaze::AnyElement text_control(const ViewState& state, const ViewHooks& hooks, const ControlIdentity& control,
                               glaze::Div look, const std::optional<std::string>& element) {
  auto stateful = std::move(look).id(element_id(element.value_or(control.id)));
  if (!control_disabled(state, hooks, control.verb)) {
    (void)std::move(stateful).cursor(glaze::CursorStyle::PointingHand).on_click(
        [run = hooks.run_verb, verb = control.verb](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
          if (run) run(verb, app);
        });
  }
  return semantic_control(std::move(stateful), control, state, hooks);
}

// The tint and the ring follow `highlighted`, but the published selected flag comes from
// state.chooser_highlight by way of control_selected. A caller should pass a value that agrees
// with the state, or the pod will look different from what it reports.
glaze::AnyElement mode_pod_element(const ViewState& state, const ViewHooks& hooks, WorkspaceMode mode, bool highlighted) {
  const std::string key(mode.key());
  const bool dark = state.appearance.dark;
  auto pod = glaze::div()
                 .h(Length::px(40))
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .gap(DefiniteLength::px(2))
                 .rounded(AbsoluteLength::px(theme::shape_pick(20, 2)))
                 .bg(highlighted ? theme::with_alpha(theme::terracotta_on_dark(), 0.18f)
                                 : theme::surface(dark, state.appearance.palette))
                 .text_size(AbsoluteLength::px(12))
                 .child(mode_glyph(mode, dark, 2, 18))
                 .child(glaze::text(glaze::SharedString(state.titles[mode.id()])));
  // The tint alone hardly tells the highlighted pod from the others: it is ringed in the accent.
  // Every pod has the ring's width, so highlighting moves nothing.
  pod = refine(std::move(pod), [](glaze::StyleRefinement& s) {
    s.padding.left = s.padding.right = DefiniteLength::px(8);
    s.border_widths.left = s.border_widths.right = s.border_widths.top = s.border_widths.bottom = AbsoluteLength::px(2);
  });
  (void)std::move(pod).border_color(highlighted ? theme::accent(dark, state.appearance.palette) : glaze::transparent_black());
  return text_control(state, hooks, {"workspace.mode-pod." + key, state.titles[mode.id()], "mode:" + key}, std::move(pod),
                      "mode-pod." + key);
}

// The index n goes into the control id, the verb and the element id; for n = 3 the control id is
// "launcher.preview.item.3", which control_selected parses back to compare with the preview's
// selection. Keep the number in plain decimal at the end of the id. As with the pods, `selected`
// affects only the look.
glaze::AnyElement item_element(const ViewState& state, const ViewHooks& hooks, const std::string& title,
                                        std::size_t n, bool selected, std::optional<double> card_height) {
  const bool dark = state.appearance.dark;
  auto item = glaze::div().rounded(AbsoluteLength::px(theme::shape_pick(8, 2))).overflow_hidden();
  // A name longer than its card ends in an ellipsis on one line, never broken inside a word.
  item = refine(std::move(item), [](glaze::StyleRefinement& s) {
    s.text_style().white_space = glaze::WhiteSpace::Nowrap;
    s.text_style().text_overflow = glaze::TextOverflow{glaze::SharedString("…")};
  });
  // With a height the item is a card that shares the available width with its neighbours and may
  // shrink below its title; without one it is a full-width row 44 pixels high.
  if (card_height) {
    (void)std::move(item).flex_grow(1).min_w(Length::px(0)).h(Length::px(float(*card_height))).p(DefiniteLength::px(6))
        .text_size(AbsoluteLength::px(11))
        .text_color(theme::text(dark))
        .child(glaze::text(glaze::SharedString(title)));
  } else {
    item = refine(std::move(item).w(Length::relative(1.0f)).h(Length::px(44)).flex_row().items_center().gap(DefiniteLength::px(5))
                      .text_size(AbsoluteLength::px(13))
                      .text_color(theme::text(dark))
                      .child(glaze::text(glaze::SharedString(title))),
                  [](glaze::StyleRefinement& s) { s.padding.left = s.padding.right = DefiniteLength::px(8); });
  }
  if (selected) (void)std::move(item).bg(theme::terracotta_tint()).border_1().border_color(theme::accent(dark, state.appearance.palette));
  return text_control(state, hooks,
                      {fmt::format("launcher.preview.item.{}", n), title, fmt::format("preview:item:{}", n)}, std::move(item),
                      fmt::format("launcher.preview.visual.{}", n));
}

// `shown` replaces the visible text only, and control.label stays the published name. The close
// button of a tab uses this: it draws "×" but is announced as "Close" and the tab's title.
glaze::AnyElement chrome_chip(const ViewState& state, const ViewHooks& hooks, const ControlIdentity& control,
                              bool selected, std::optional<std::string> shown) {
  const bool dark = state.appearance.dark;
  auto hover = theme::surface(dark, state.appearance.palette);
  auto chip = refine(glaze::div()
                  .flex()
                  .items_center()
                  .min_w(Length::px(0))
                  .overflow_hidden()
                  .rounded(AbsoluteLength::px(theme::shape_pick(4, 2)))
                  , [](glaze::StyleRefinement& s) {
                    s.padding.left = s.padding.right = DefiniteLength::px(8);
                    s.padding.top = s.padding.bottom = DefiniteLength::px(5);
                    s.text_style().white_space = glaze::WhiteSpace::Nowrap;
                    s.text_style().text_overflow = glaze::TextOverflow{glaze::SharedString("…")};
                  })
                  .hover([hover](glaze::StyleRefinement& s) { s.background = glaze::Fill{glaze::solid_background(hover)}; });
  if (selected) (void)std::move(chip).bg(theme::terracotta_tint());
  (void)std::move(chip).child(glaze::text(glaze::SharedString(shown ? std::move(*shown) : control.label)));
  return text_control(state, hooks, control, std::move(chip));
}

// Preparing takes precedence, so when both flags are set the label says that dictation is being
// prepared.
std::string_view dictation_label(bool preparing, bool active) {
  if (preparing) return "Preparing dictation";
  if (active) return "Stop dictation";
  return "Dictate a message";
}

// The light ("dark") or dark ("light") artwork of an interface asset, by the text it stands in.
std::string_view asset_variant(glaze::Hsla text_colour) { return text_colour.l > 0.5f ? "dark" : "light"; }

glaze::Img interface_asset(std::string path) {
  return glaze::img(glaze::Resource{glaze::ResourceEmbedded{std::move(path)}});
}

// Goes through the theme's text colour instead of testing `dark` directly, so mode glyphs and bar
// controls choose their artwork by the same lightness rule.
std::string mode_glyph_path(WorkspaceMode mode, bool dark) {
  return fmt::format("mode-glyph/{}/{}.svg", mode.key(), asset_variant(theme::text(dark)));
}

// The variant follows the text colour handed in, not the theme. A lightness of 0.9 gives
// "bar-control/microphone/dark.svg"; exactly 0.5 still counts as light.
std::string bar_control_path(std::string_view control, glaze::Hsla text_colour) {
  return fmt::format("bar-control/{}/{}.svg", control, asset_variant(text_colour));
}

glaze::Img microphone_icon(glaze::Hsla text_colour) {
  return interface_asset(bar_control_path("microphone", text_colour))
      .w(Length::px(16))
      .h(Length::px(16))
      .flex_shrink(0);
}

// Returned without a size, unlike the microphone, so the caller has to set one.
glaze::Img expand_icon(glaze::Hsla text_colour) { return interface_asset(bar_control_path("expand", text_colour)); }

// A status kind of 0 draws the glyph in grey and any other value keeps its colours. Pods and saved
// destinations pass 2 to stay coloured, while the tray button passes the live status.
glaze::Img mode_glyph(WorkspaceMode mode, bool dark, std::uint8_t status_kind, float size) {
  return interface_asset(mode_glyph_path(mode, dark))
      .w(Length::px(size))
      .h(Length::px(size))
      .flex_shrink(0)
      .grayscale(status_kind == 0);
}

// Saved destinations are larger cards with a web glyph, recent ones smaller and without it. The
// list name and index form the id, such as "browser.Saved.0", so an id follows the position and
// not the destination. The card is published through semantic_node, hence no focus handle is
// looked up for it.
glaze::AnyElement destination_row(const ViewState& state, const ViewHooks& hooks, DestinationList list, std::size_t n,
                                  const WebDestination& destination) {
  const bool dark = state.appearance.dark;
  const bool saved = list == DestinationList::Saved;
  const std::string id = fmt::format("browser.{}.{}", saved ? "Saved" : "Recent", n);
  auto card = glaze::div()
                  .id(element_id(id))
                  .w(Length::px(214))
                  .min_h(Length::px(saved ? 96 : 64))
                  .p(DefiniteLength::px(saved ? 14 : 12))
                  .rounded(AbsoluteLength::px(theme::shape_pick(26, 2)))
                  .flex_col()
                  .gap(DefiniteLength::px(saved ? 12 : 6))
                  .cursor(glaze::CursorStyle::PointingHand);
  if (saved) (void)std::move(card).child(mode_glyph(WorkspaceMode::web, dark, 2, 28));
  auto title = glaze::div().text_size(AbsoluteLength::px(saved ? 14 : 13)).text_color(theme::text(dark));
  title.base_style().text_style().font_weight = glaze::FontWeight(500);
  (void)std::move(card)
      .child(std::move(title).child(glaze::text(glaze::SharedString(destination.title))))
      .child(glaze::div()
                 .text_size(AbsoluteLength::px(11))
                 .text_color(theme::secondary_text(dark, state.appearance.palette))
                 .child(glaze::text(glaze::SharedString(destination.detail))));
  if (hooks.open_destination)
    (void)std::move(card).on_click([open = hooks.open_destination, address = destination.address](
                                       const glaze::ClickEvent&, glaze::Window&, glaze::App& app) { open(address, app); });
  return semantic_node(glaze::into_any_element(std::move(card)), id, semantic::Role::Button, destination.title, hooks);
}

// Decides what a key means for a result row without doing it. An outcome with `handled` false
// tells the caller to let the key pass on, which is the case for other keys and whenever the web
// view is compact, covered by a surface, quitting or choosing a mode.
WebKeyOutcome web_result_key(const ViewState& state, std::size_t row,
                             const std::array<std::uint8_t, 16>& row_identity, std::string_view key) {
  const bool active = state.mode == WorkspaceMode::web && !compact(state.presentation) && !state.surface && !state.quitting &&
                      !state.choose_mode;
  if (!active) return {};
  WebKeyOutcome out;
  if (key == "enter" || key == "space") {
    out.handled = true;
    out.run_action = true;
    return out;
  }
  if (key != "up" && key != "down") return {};
  out.handled = true;
  const auto& web = state.web;
  const std::size_t count = web.rows.size();
  // Up stops at row 0. Down may yield count itself, which the next test refuses: with 5 rows, down
  // on row 4 gives min(5, 5) = 5 and selects nothing, yet the key still counts as handled.
  const std::size_t target = key == "up" ? (row == 0 ? 0 : row - 1) : std::min(row + 1, count);
  // Selection moves only while results are shown, no search is running and the row belongs to the
  // current result set. A caller holding an older identity therefore cannot select a row in newer
  // results.
  if (web.shown && web.identity == row_identity && !web.searching && target < count) out.select = target;
  return out;
}

// The outcomes for each key are worked out here, when the row is built, and copied into the
// listener with the focus handles and hooks. The listener never reads the view state, so it acts
// on the state of the frame it was built in and the row must be rebuilt when that changes.
void attach_web_result_keys(glaze::Stateful<glaze::Div>& row, const ViewState& state, const ViewHooks& hooks, std::size_t n) {
  std::optional<std::string> action;
  // A row past the end of the action list, or with an empty entry, has no action. Enter is then
  // still consumed but runs nothing.
  if (n < state.web.actions.size() && !state.web.actions[n].empty()) action = state.web.actions[n];
  std::optional<glaze::FocusHandle> previous, next;
  // Row 0 looks up its own handle as the previous one, in step with web_result_key, which keeps
  // the target at 0.
  if (auto f = hooks.focus.find(fmt::format("web.result.{}", n == 0 ? 0 : n - 1)); f != hooks.focus.end()) previous = f->second;
  if (auto f = hooks.focus.find(fmt::format("web.result.{}", n + 1)); f != hooks.focus.end()) next = f->second;
  (void)std::move(row).on_key_down([up = web_result_key(state, n, state.web.identity, "up"),
                                    down = web_result_key(state, n, state.web.identity, "down"),
                                    enter = web_result_key(state, n, state.web.identity, "enter"), previous,
                                    next, action, select = hooks.select_web_result, run = hooks.run_verb](
                                       const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& window,
                                       glaze::App& app) {
    if (phase != glaze::DispatchPhase::Bubble) return;
    const auto& key = event.keystroke.key;
    const WebKeyOutcome& outcome = key == "up" ? up : key == "down" ? down : enter;
    // The key must be tested again here, because the line above hands every key other than up and
    // down the outcome for enter. Without the test, typing a letter on an active row would run its
    // action. Space is meant to share that outcome.
    if (!outcome.handled || (key != "up" && key != "down" && key != "enter" && key != "space")) return;
    if (outcome.select) {
      if (select) select(*outcome.select, app);
      const auto& handle = key == "up" ? previous : next;
      // Focus follows the selection, so the next arrow key arrives at the newly selected row. If
      // that row had no handle when this one was built, focus stays where it is.
      if (handle) window.focus(handle->id());
    }
    if (outcome.run_action && action && run) run(*action, app);
    app.refresh_windows();
    // Reached only for keys that were handled; the earlier returns leave other keys free to travel
    // on to outer listeners.
    app.stop_propagation();
  });
}

std::string tray_label(std::string_view title, const std::optional<std::string>& status) {
  if (status) return fmt::format("Open {} tray. {}", title, *status);
  return fmt::format("Open {} tray", title);
}

// Turns an arbitrary title into a short status line. The limit of 80 counts decoded characters,
// not bytes, so multi-byte text is never cut inside a sequence. Dropped bytes and control
// characters do not use up the limit.
std::string music_tray_status(std::string_view title) {
  std::string kept;
  std::size_t characters = 0;
  std::string_view rest = trim_blank(title);
  while (!rest.empty() && characters < 80) {
    const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
    // ASCII bytes are a sequence of one without further checks. For the others the end of the text
    // is passed along, and a length of 0 means no valid sequence starts here.
    std::size_t length = p[0] < 0x80 ? 1 : utf8_sequence_length(p, p + rest.size());
    if (length == 0) {  // not UTF-8: the byte is dropped like a control character
      rest.remove_prefix(1);
      continue;
    }
    std::string_view bytes = rest.substr(0, length);
    rest.remove_prefix(length);
    if (text_has_control_character(bytes)) continue;
    kept.append(bytes);
    ++characters;
  }
  // A second trim is needed because the loop can expose new blanks: a control character followed
  // by " Song" survives the first trim, then loses the control character and leaves a leading
  // space. The cut at 80 can also end on a space.
  std::string_view trimmed = trim_blank(kept);
  if (trimmed.empty()) return "Music playing";
  return fmt::format("Playing · {}", trimmed);
}

// The tray status appears twice: as words in the control's label and, through the status kind, as
// the colour or grey of the glyph.
glaze::AnyElement mode_tray_button(const ViewState& state, const ViewHooks& hooks) {
  const std::string& title = state.titles[state.mode.id()];
  ControlIdentity control{"workspace.mode-pods.open", tray_label(title, state.tray_status), "launcher-tray"};
  auto button = refine(glaze::div()
                    .w(Length::px(24))
                    .h(Length::px(24))
                    .flex_shrink(0)
                    , [](glaze::StyleRefinement& s) { s.margin.top = Length::px(4); })
                    .flex()
                    .items_center()
                    .justify_center()
                    .child(mode_glyph(state.mode, state.appearance.dark, state.tray_status_kind, 24));
  return text_control(state, hooks, control, std::move(button));
}

// Sizes are used as given. A caller whose arithmetic can go negative must clamp them first, as
// positioned_feedback_strip does.
glaze::Div positioned_box(double x, double y, double width, double height) {
  return glaze::div()
      .absolute()
      .left(Length::px(float(x)))
      .top(Length::px(float(y)))
      .w(Length::px(float(width)))
      .h(Length::px(float(height)));
}

// Shares the id "workspace.feedback" with the positioned strip, so a frame should draw one or the
// other, not both.
glaze::AnyElement feedback_strip(const ViewState& state, const ViewHooks& hooks) {
  std::string text = state.notice.value_or("");
  auto strip = glaze::div()
                   .id(element_id("workspace.feedback"))
                   .w(Length::relative(1.0f))
                   .p(DefiniteLength::px(8))
                   .text_size(AbsoluteLength::px(12))
                   .text_color(theme::text(state.appearance.dark))
                   .child(glaze::text(glaze::SharedString(text)));
  return semantic_node(glaze::into_any_element(std::move(strip)), "workspace.feedback", semantic::Role::Label, text, hooks);
}

// A negative width or height becomes 0, so -12 gives an empty box. The box has a fixed height, and
// a longer notice scrolls inside it.
glaze::AnyElement positioned_feedback_strip(const ViewState& state, const ViewHooks& hooks, double x, double y,
                                            double width, double height) {
  std::string text = state.notice.value_or("");
  auto strip = refine(positioned_box(x, y, std::max(width, 0.0), std::max(height, 0.0))
                   .id(element_id("workspace.feedback"))
                   .p(DefiniteLength::px(8))
                   , [](glaze::StyleRefinement& s) { s.overflow.y = glaze::Overflow::Scroll; })
                   .text_size(AbsoluteLength::px(12))
                   .text_color(theme::text(state.appearance.dark))
                   .child(glaze::text(glaze::SharedString(text)));
  return semantic_node(glaze::into_any_element(std::move(strip)), "workspace.feedback", semantic::Role::Label, text, hooks);
}

// Icon and fallback glyph sit centred in the same 18-pixel box, so the control keeps its size
// whichever is drawn.
glaze::AnyElement sidebar_toggle_icon(bool collapse, glaze::Hsla colour) {
  std::string_view name = collapse ? "arrow.up.left.and.arrow.down.right" : "sidebar.left";
  auto box = glaze::div().w(Length::px(18)).h(Length::px(18)).flex().items_center().justify_center();
  if (icons::has(name))
    return glaze::into_any_element(std::move(box).child(icons::svg(name, colour).w(Length::px(14)).h(Length::px(14))));
  return glaze::into_any_element(
      std::move(box).text_color(colour).child(glaze::text(glaze::SharedString(std::string(glyph_for(name))))));
}

glaze::AnyElement size_toggle_icon(bool tall, glaze::Hsla colour) {
  // The size control shows a size change, never the sidebar's own glyph beside the sidebar switch.
  std::string_view name = tall ? "minimize-2" : "maximize-2";
  if (!icons::has(name)) return sidebar_toggle_icon(tall, colour);
  return glaze::into_any_element(glaze::div().w(Length::px(18)).h(Length::px(18)).flex().items_center().justify_center().child(
      icons::svg(name, colour).w(Length::px(14)).h(Length::px(14))));
}

// A known window radius is reduced by 6 and kept from going below 0: 20 gives 14, and 4 gives 0.
// Otherwise the theme's shape decides. button_frame derives its own radius from this result.
float panel_corner_radius(const ViewState& state) {
  if (state.window_radius) return std::max(*state.window_radius - 6.0f, 0.0f);
  return theme::shape_pick(17, 2);
}

// The padding of 2 and the border of 1 make up the 3 that button_frame subtracts from the panel
// radius; change them together. The caller sets the radius, since only `dark` is known here.
glaze::Div panel_frame(bool dark) {
  return glaze::div()
      .flex_row()
      .items_center()
      .gap(DefiniteLength::px(1))
      .p(DefiniteLength::px(2))
      .border_1()
      .border_color(theme::overlay(dark));
}

// Selecting and closing are two sibling chips, so a click on one does not pass through the other.
// Their ids and verbs use the tab's id rather than its position, and so stay the same when tabs
// are reordered. A tab without a title is named "New tab", and its close button "Close New tab".
glaze::AnyElement tab_element(const ViewState& state, const ViewHooks& hooks, const BrowserTab& tab) {
  std::string title = tab.title.empty() ? std::string("New tab") : tab.title;
  auto select = chrome_chip(state, hooks,
                            {"browser.select-tab." + tab.id, title, "browser:select-tab:" + tab.id}, tab.selected);
  auto close = chrome_chip(state, hooks, {"browser.close-tab." + tab.id, "Close " + title, "browser:close-tab:" + tab.id},
                           false, "×");
  return glaze::into_any_element(glaze::div()
                                     .id(element_id("browser.tab." + tab.id))
                                     .flex_row()
                                     .items_center()
                                     .min_w(Length::px(0))
                                     .child(std::move(select))
                                     .child(std::move(close)));
}

}  // namespace halvo::workspace_view
