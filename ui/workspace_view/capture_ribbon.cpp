/*
 * Builds the capture ribbon, a fixed 72-pixel strip of two rows, from the view state, hooks and
 * capture state handed in on each call. The two string helpers turn a date and a second count into
 * text, the line helpers style that text, and render_capture_ribbon assembles everything. The
 * upper row holds the title with a notice or status line under it; the lower row holds a scrolling
 * group of buttons and a separate settings button. The buttons come from chrome_button, which ties
 * an id, a label and a verb to hooks.run_verb, so the ribbon itself changes no capture state.
 */
#include "ui/workspace_view/capture_ribbon.h"

#include <array>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/workspace_view/chrome.h"
#include "ui/workspace_view/refine.h"

namespace halvo::workspace_view {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

// The month is clamped to 1 to 12 before it indexes the table, so 0 reads January and 13 reads
// December instead of running past the array. The day and the minute are printed as given.
std::string capture_title(const CaptureDate& d) {
  constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                        "July",    "August",   "September", "October", "November", "December"};
  // Midnight and noon both leave a remainder of 0, so they are mapped to 12 by hand: hour 0 gives
  // 12 AM, 12 gives 12 PM, and 13 gives 1 PM.
  const int hour = (d.hour == 0 || d.hour == 12) ? 12 : d.hour % 12;
  return fmt::format("{} {}, {}:{:02} {}", kMonths[std::clamp(d.month, 1, 12) - 1], d.day, hour, d.minute,
                     d.hour < 12 ? "AM" : "PM");
}

// The limit is fixed text and the elapsed time is not capped to it. 187 seconds gives 187 / 60 = 3
// and 187 % 60 = 7, hence "03:07/10:00".
std::string capture_duration(std::uint64_t elapsed) {
  return fmt::format("{:02}:{:02}/10:00", elapsed / 60, elapsed % 60);
}


glaze::Div capture_title_line(const std::string& title, glaze::Hsla colour) {
  auto line = glaze::div()
                  .id(glaze::ElementId::name("notes.filename"))
                  .text_size(AbsoluteLength::px(12))
                  .text_color(colour)
                  .overflow_hidden()
                  .child(glaze::text(glaze::SharedString(title)));
  line.base_style().text_style().font_weight = glaze::FontWeight(500);
  return line;
}

// Carries an element id but no semantic node of its own, whereas the ribbon wraps the title in
// semantic_node. The caller decides when the clock is shown.
glaze::Div capture_duration_line(std::uint64_t elapsed_seconds, glaze::Hsla colour) {
  auto line = glaze::div()
                  .id(glaze::ElementId::name("voice.duration"))
                  .text_size(AbsoluteLength::px(12))
                  .text_color(colour)
                  .child(glaze::text(glaze::SharedString(capture_duration(elapsed_seconds))));
  // Fixed-width digits: the clock does not jitter as it counts.
  line.base_style().text_style().font_family = glaze::SharedString::from_static(kDurationFontFamily);
  return line;
}

glaze::AnyElement render_capture_ribbon(const ViewState& state, const ViewHooks& hooks, const CaptureRibbonState& c) {
  const bool dark = state.appearance.dark;
  const std::uint8_t palette = state.appearance.palette;
  const auto secondary = theme::secondary_text(dark, palette);
  const auto emphasis = theme::emphasis_color(dark, palette);
  const std::string title = capture_title(c.date);
  // Makes a fresh row on each call, since adding a child works on a moved element. Two rows of 36
  // pixels fill the 72 of the outer box, so a change of height here must be matched there.
  auto row = [] {
    return refine(glaze::div().w(Length::relative(1.0f)).h(Length::px(36)).flex_shrink(0).flex_row().items_center().gap(
                      DefiniteLength::px(8)),
                  [](glaze::StyleRefinement& s) { s.padding.left = s.padding.right = DefiniteLength::px(8); });
  };
  // A zero basis and zero minimum width let the column shrink below the width of its text, so a
  // long title is clipped instead of pushing the duration out of the row.
  auto text_column = glaze::div().flex_grow(1).flex_shrink(1).flex_basis(Length::px(0)).min_w(Length::px(0)).flex_col().gap(
      DefiniteLength::px(2));
  auto name = capture_title_line(title, secondary);
  (void)std::move(text_column).child(semantic_node(glaze::into_any_element(std::move(name)), "notes.filename",
                                                   semantic::Role::Label, title, hooks));
  // A notice takes the place of the status, so the column has two lines in either case and the
  // ribbon keeps its layout. Only the notice is published through semantic_node; the status is
  // drawn as plain text.
  if (state.notice) {
    auto notice = glaze::div()
                      .id(glaze::ElementId::name("notes.notice"))
                      .text_size(AbsoluteLength::px(11))
                      .text_color(emphasis)
                      .overflow_hidden()
                      .child(glaze::text(glaze::SharedString(*state.notice)));
    (void)std::move(text_column).child(semantic_node(glaze::into_any_element(std::move(notice)), "notes.notice",
                                                     semantic::Role::Label, *state.notice, hooks));
  } else {
    (void)std::move(text_column).child(glaze::div()
                                           .id(glaze::ElementId::name("voice.status"))
                                           .text_size(AbsoluteLength::px(11))
                                           .text_color(c.status ? emphasis : secondary)
                                           .overflow_hidden()
                                           .child(glaze::text(glaze::SharedString(c.status.value_or("")))));
  }
  auto upper = row().child(std::move(text_column));
  // The duration appears once a live capture has audio and is no longer recording.
  if (c.live && c.has_audio && !c.recording)
    (void)std::move(upper).child(capture_duration_line(c.elapsed_seconds, secondary));

  auto group = panel_frame(dark).rounded(AbsoluteLength::px(panel_corner_radius(state)));
  // Appends to the group by reference, so the order of the calls below is the order of the buttons
  // on screen.
  auto add = [&](ControlIdentity control, std::string_view icon, bool enabled) {
    (void)std::move(group).child(chrome_button(state, hooks, control, icon, enabled));
  };
  const bool live_recording = c.live && c.recording;
  // One place in the row, two buttons: each has its own id and verb, so focus and semantics tell
  // them apart.
  if (c.has_saved_note) add({"notes.reveal", "Show saved note", "capture-reveal"}, "folder-open", !c.locked);
  else add({"notes.destination", "Note destination", "capture-destination"}, "folder", !c.locked);
  if (c.slot == 0) add({"notes.library", "Browse saved notes", "open-notes-gallery"}, "library", !c.locked);
  add({"notes.copy", "Copy note text", "copy-note"}, "copy", c.has_text && !c.locked && !live_recording);
  // A pending cleanup blocks saving whatever else holds. Otherwise text is enough, and a live
  // capture with audio can be saved without any text.
  add({"notes.save", "Save capture", "save"}, "save", !c.locked && !c.cleanup_pending && (c.has_text || (c.live && c.has_audio)));
  // Dictation and the live memo act on the capture controller; their verbs only name them.
  (void)std::move(group).child(glaze::div().id(glaze::ElementId::name("notes.dictate-seat")).child(
      chrome_button(state, hooks, {"notes.dictate", "Dictate into note", "capture-dictation"}, c.recording ? "square" : "mic", true)));
  // The live memo button toggles: the workspace looks at the recording when it is clicked, so
  // a frame drawn just before a recording started or ended cannot stop or start the wrong one.
  if (c.live)
    (void)std::move(group).child(glaze::div().id(glaze::ElementId::name("notes.voice-memo-seat")).child(chrome_button(
        state, hooks, {"notes.voice-memo", "Record voice memo", "capture-toggle"},
        c.recording ? "square" : "audio-lines", !c.quit_blocked)));
  else
    add({"notes.voice-memo", "Record voice memo", "capture-start"}, "audio-lines", !c.locked);
  if (c.cleanup_pending) add({"notes.cleanup", "Retry accepted memo cleanup", "capture-cleanup"}, "rotate-cw", !c.locked);
  // The label names the size a press leads to, so a tall workspace offers "Work size". Only
  // closing disables this button; a lock does not.
  add({"surface-size", state.tall ? "Work size" : "Tall workspace", "size"}, "maximize-2", !c.closing);

  // Takes the width left over by the settings button and scrolls sideways when the group is wider.
  // Settings sits outside this box and so stays in view.
  auto actions = refine(glaze::div()
                            .id(glaze::ElementId::name("notes.ribbon-actions"))
                            .flex_grow(1)
                            .flex_shrink(1)
                            .flex_basis(Length::px(0))
                            .min_w(Length::px(0))
                            .flex_row()
                            .items_center(),
                        [](glaze::StyleRefinement& s) { s.overflow.x = glaze::Overflow::Scroll; })
                     .child(std::move(group));
  auto settings = panel_frame(dark)
                      .rounded(AbsoluteLength::px(panel_corner_radius(state)))
                      .child(chrome_button(state, hooks, {"notes.settings", "Notes settings", "capture-destination"}, "settings",
                                           !c.closing));
  auto lower = row().child(std::move(actions)).child(std::move(settings));
  return glaze::into_any_element(glaze::div()
                                     .w(Length::relative(1.0f))
                                     .h(Length::px(72))
                                     .flex_shrink(0)
                                     .flex_col()
                                     .child(std::move(upper))
                                     .child(std::move(lower)));
}

}  // namespace halvo::workspace_view
