#pragma once
// The small control builders of the workspace chrome. Every clickable control has an element
// id, a label for assistive technology and a verb the shell router runs, whether it is
// clicked, activated from the keyboard or invoked through the accessibility interface.
//
//   auto size = chrome_button(state, hooks, {"surface-size", "Work size", "size"}, "maximize-2", true);

#include <optional>
#include <string>
#include <string_view>

#include "glaze/elements/div.h"
#include "glaze/elements/image_element.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace_view {

struct ControlIdentity {
  std::string id;
  std::string label;
  std::string verb;
};

// The selected state of a control id: a launcher row or a chooser pod; none when not applicable.
std::optional<bool> control_selected(const ViewState& state, std::string_view id);
// Disabled while chat dictation runs ("chat-expand") or a Quicklink launch awaits its acknowledgement.
bool control_disabled(const ViewState& state, const ViewHooks& hooks, std::string_view verb);

// `element` wrapped in its semantic node, with Enter and Space running the verb when the
// control has a focus handle.
glaze::AnyElement semantic_control(glaze::Div element, const ControlIdentity& control, const ViewState& state,
                                   const ViewHooks& hooks);
// A semantic node of the given role around any element.
glaze::AnyElement semantic_node(glaze::AnyElement element, const std::string& id, semantic::Role role,
                                std::string label, const ViewHooks& hooks, std::optional<std::string> description = {});

// A 28-pixel frame with a transparent border that turns to the accent on hover when enabled.
glaze::Stateful<glaze::Div> button_frame(const std::string& id, bool enabled, bool selected, const ViewState& state);
// A button frame holding the named 16-pixel icon (a text glyph when the set has no such name).
glaze::Stateful<glaze::Div> icon_button(const std::string& id, std::string_view icon, bool enabled, const ViewState& state);
glaze::AnyElement chrome_button(const ViewState& state, const ViewHooks& hooks, const ControlIdentity& control,
                                std::string_view icon, bool enabled);
// `shown` is the text drawn when it is not the label (the "×" of a close chip).
glaze::AnyElement chrome_chip(const ViewState& state, const ViewHooks& hooks, const ControlIdentity& control,
                              bool selected, std::optional<std::string> shown = std::nullopt);
// A clickable text control (the look is the caller's) routed like the others.
// `element_id` names the element when it differs from the semantic id.
glaze::AnyElement text_control(const ViewState& state, const ViewHooks& hooks, const ControlIdentity& control,
                               glaze::Div look, const std::optional<std::string>& element_id = std::nullopt);
// A mode pod of the chooser: "mode-pod.{key}", its glyph and title, verb "mode:{key}".
glaze::AnyElement mode_pod_element(const ViewState& state, const ViewHooks& hooks, WorkspaceMode mode, bool highlighted);
// One launcher preview item: "launcher.preview.visual.{n}", verb "preview:item:{n}"; a card of
// `card_height` when given, else a 44-pixel row.
glaze::AnyElement item_element(const ViewState& state, const ViewHooks& hooks, const std::string& title,
                                        std::size_t n, bool selected, std::optional<double> card_height);
glaze::AnyElement mode_tray_button(const ViewState& state, const ViewHooks& hooks);

// The click handler of chrome controls: runs the verb through the router.
void shell_action_click(const ViewHooks& hooks, const std::string& verb, glaze::App& app);

std::string_view dictation_label(bool preparing, bool active);
// The interface asset paths of a mode's glyph and of a bar control ("expand", "microphone"),
// in the variant that suits the text they stand beside.
std::string mode_glyph_path(WorkspaceMode mode, bool dark);
std::string bar_control_path(std::string_view control, glaze::Hsla text_colour);
glaze::Img microphone_icon(glaze::Hsla text_colour);
// The chat bar's expand control, in the artwork that suits the text colour.
glaze::Img expand_icon(glaze::Hsla text_colour);
glaze::Img mode_glyph(WorkspaceMode mode, bool dark, std::uint8_t status_kind, float size);
glaze::Div positioned_box(double x, double y, double width, double height);
glaze::AnyElement feedback_strip(const ViewState& state, const ViewHooks& hooks);
glaze::AnyElement positioned_feedback_strip(const ViewState& state, const ViewHooks& hooks, double x, double y,
                                            double width, double height);
glaze::AnyElement sidebar_toggle_icon(bool collapse, glaze::Hsla colour);
// The size control's icon: "maximize-2" at the work size, "minimize-2" while tall (the
// sidebar toggle's glyphs where the icon set lacks them).
glaze::AnyElement size_toggle_icon(bool tall, glaze::Hsla colour);
float panel_corner_radius(const ViewState& state);
glaze::Div panel_frame(bool dark);
// One browser tab: its select chip and its close chip.
glaze::AnyElement tab_element(const ViewState& state, const ViewHooks& hooks, const BrowserTab& tab);

// The Web mode's start lists: a recent destination card "browser.Recent.{n}" and a saved one
// "browser.Saved.{n}" (with the Web glyph); a click opens the destination in the browser.
enum class DestinationList : std::uint8_t { Recent, Saved };
glaze::AnyElement destination_row(const ViewState& state, const ViewHooks& hooks, DestinationList list, std::size_t n,
                                  const WebDestination& destination);

// What a key on Web result row `row` does. Only while the web mode is shown in a panel
// presentation, with no surface, no quit and no chooser, are "up", "down", "enter" and "space"
// handled (and stop there): the arrows select the neighbouring row of the same, settled
// results, and Enter and Space run the row's action.
struct WebKeyOutcome {
  bool handled = false;
  std::optional<std::size_t> select;
  bool run_action = false;
  friend bool operator==(const WebKeyOutcome&, const WebKeyOutcome&) = default;
};
WebKeyOutcome web_result_key(const ViewState& state, std::size_t row,
                             const std::array<std::uint8_t, 16>& row_identity, std::string_view key);
// The key-down listener of a result row, carrying out `web_result_key`.
void attach_web_result_keys(glaze::Stateful<glaze::Div>& row, const ViewState& state, const ViewHooks& hooks, std::size_t n);

// "Open {title} tray. {status}", or without the status.
std::string tray_label(std::string_view title, const std::optional<std::string>& status);
// A music title as the tray shows it: trimmed, control characters dropped, at most 80
// characters; "Music playing" when nothing is left. Kept for tests: the music tray shows no
// status until the music panel says whether it is playing from the bar.
std::string music_tray_status(std::string_view title);

}  // namespace halvo::workspace_view
