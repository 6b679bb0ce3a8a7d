// How the Diagnose panel is drawn: the header controls, the report or resource body (which
// scrolls on its own so the controls and the status stay in sight), the review and sharing
// controls with the question field, and the status. Every control carries the action string of
// the generation it was drawn for.

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "platform/diagnostics/report.h"
#include "ui/diagnose/diagnose_panel.h"
#include "ui/panel_button/panel_button.h"
#include "ui/panel_button/tab_stop.h"
#include "ui/theme/theme.h"

namespace halvo::diagnose {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using Cx = DiagnosePanel::Cx;

namespace {

constexpr std::string_view kEmptyText =
    "No report collected. Collect runs one bounded, read-only local observation. No account data, document text, "
    "query text, raw errors or network probes are collected.";
constexpr std::string_view kPrivacyText =
    "Drafting only fills Chat. Sending transmits the reviewed report and question through your existing Chat "
    "connection and its normal authorization. Paths are omitted by default. No automatic upload.";

glaze::AnyElement line(std::string text, glaze::Hsla colour, float size) {
  return glaze::into_any_element(
      glaze::div().text_size(AbsoluteLength::px(size)).text_color(colour).child(glaze::text(glaze::SharedString(std::move(text)))));
}

// A titled block of text, one drawn line per line of the text.
glaze::AnyElement section(std::string_view id, std::string_view title, std::string_view text, glaze::Hsla title_colour,
                          glaze::Hsla colour, const semantic::SemanticSceneHandle& scene) {
  // One id serves both the drawn element and its semantic node, so the two can be matched.
  const std::string element_id = fmt::format("diagnose.{}", id);
  auto block = glaze::div().id(glaze::ElementId::name(glaze::SharedString(element_id))).flex_col().gap(DefiniteLength::px(2));
  (void)std::move(block).child(line(std::string(title), title_colour, 12));
  std::size_t start = 0;
  // The comparison includes the end of the text, so an empty text still draws one empty line and
  // "a\n" draws "a" and an empty line. For "a\nb" the ends are 1 and 3; start then becomes 4,
  // beyond the size of 3, and the loop stops.
  while (start <= text.size()) {
    // For the last line find returns npos, which min cuts down to the text's size.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    (void)std::move(block).child(line(std::string(text.substr(start, end - start)), colour, 12));
    start = end + 1;
  }
  auto drawn = glaze::into_any_element(std::move(block));
  // Without a scene the plain block is returned, with no semantic node around it.
  if (!scene) return drawn;
  semantic::PaintedSemantics node;
  node.author_key = element_id;
  node.role = semantic::Role::Group;
  node.label = std::string(title);
  return glaze::into_any_element(semantic::SemanticElement(element_id, scene, std::move(drawn)).snapshot(std::move(node)));
}

// Reads only the stored snapshot, so redrawing never takes a new measurement. A value that could
// not be observed is written out in words rather than as 0, which would pass for a reading.
std::string resources_text(const DiagnoseSnapshot& s) {
  std::string out = fmt::format(
      "Observed at {}. Frozen summary from the shared SystemBackend; no background sampling.\n", s.captured_at);
  if (!s.signals) {
    out += "System summary unavailable. See the report's current owner error categories.\n";
  } else {
    const auto& g = *s.signals;
    out += fmt::format("Memory: {} used of {}; swap {}\n", diagnostics::format_byte_size(g.memory_used),
                       diagnostics::format_byte_size(g.memory_total), diagnostics::format_byte_size(g.swap_used));
    // One decimal place: 12.34 is shown as "12.3%". The processor figure can be absent even when
    // the rest of the summary is there.
    const std::string cpu = g.cpu_percent ? fmt::format("{:.1f}%", *g.cpu_percent) : std::string("not measured");
    out += fmt::format("CPU: {} across {} cores\n", cpu, g.logical_cores);
  }
  // Held apart from the system summary, so it can be shown when that summary is missing, and the
  // other way round.
  out += fmt::format("Disk available: {}\n",
                     s.disk_available ? diagnostics::format_byte_size(*s.disk_available) : std::string("unknown"));
  out += fmt::format("Accessibility {}; microphone {}; speech {}. Unknown is not permission granted.\n",
                     diagnostics::permission_name(s.accessibility), diagnostics::permission_name(s.microphone),
                     diagnostics::permission_name(s.speech));
  out += "Thermal, battery and drive health are not collected. This report does not claim those are healthy.";
  return out;
}

}  // namespace

// Enablement follows the conditions run_verb checks, and run_verb checks them again when the
// action arrives, so keep the two in step. An overlong question is not reflected here: the control
// stays enabled and the refusal appears as the status. The id and the verb may differ, as with
// "close" and "back" or "download" and "export"; rendering looks controls up by id.
std::vector<DiagnoseControl> DiagnosePanel::controls() const {
  const bool none = !snapshot_;
  std::vector<DiagnoseControl> out = {
      {"close", "Close Diagnose", "back", false},
      {"page.report", "Report", "report", false},
      {"page.resources", "Resources", "resources", false},
      {"collect", "Collect local report", "collect", busy()},
      {"cancel", "Cancel collection", "cancel", !cancel_flag_},
      {"save", "Save report and draft privately", "save", busy() || !review_store_},
      {"paths", include_paths_ ? "Storage paths included \u2014 redact" : "Storage paths omitted \u2014 include", "paths",
       none || busy()},
      {"review", reviewed_ ? "Report reviewed" : "I reviewed this exact report", "review",
       none || busy() || page_ == DiagnosePage::resources},
      {"copy", "Copy reviewed report", "copy", !reviewed_ || busy()},
      {"download", "Export private Markdown", "export", busy() || !reviewed_ || !review_store_},
      {"draft", "Draft reviewed report in Chat", "draft", !reviewed_ || busy()},
      {"consent", sharing_consent_ ? "Sharing consent granted \u2014 revoke" : "Allow sharing this report with the agent",
       "consent", !reviewed_ || busy()},
      {"send", "Send reviewed report to agent", "send", !reviewed_ || !sharing_consent_ || busy()},
  };
  // Offered only when there is no store and no attempt to open one is under way. At other times
  // the entry is absent, not disabled.
  if (!review_store_ && !storage_busy_) out.push_back({"retry-storage", "Retry private storage", "retry-storage", operation_busy_});
  return out;
}

glaze::FocusHandle DiagnosePanel::focus_handle(const std::string& element_id, Cx& cx) {
  return panel_button::tab_stop(focus_map_, element_id, cx);
}

// The action string is fixed when the control is drawn and compared when it is pressed. A button
// drawn at generation 4 sends "copy:4", which is refused if an edit to the question has since
// moved the panel to 5.
glaze::AnyElement DiagnosePanel::control(const DiagnoseControl& c, Cx& cx) {
  const std::string element_id = "diagnose." + c.id;
  const std::string action = action_for(c.verb);
  // The callback holds a weak handle, so a drawn button does not keep the panel alive.
  auto weak = cx.weak_entity();
  // The view discards the reply: the handler's status is what the user sees.
  auto activate = [weak, action](glaze::App& app) {
    (void)weak.update(app, [&](DiagnosePanel& p, Cx& pcx) { (void)p.handle_action(action, pcx); });
  };
  return panel_button::panel_button({element_id, c.label, c.disabled, "diagnose:" + action}, focus_handle(element_id, cx),
                                    std::move(activate), scene_, dark_, palette_);
}

glaze::AnyElement DiagnosePanel::render(glaze::Window&, Cx& cx) {
  const glaze::Hsla ink = theme::text(dark_);
  const glaze::Hsla secondary = theme::secondary_text(dark_, palette_);
  // Built once per drawing. find returns pointers into this vector, so it must stay unchanged
  // until the rows are done.
  const auto drawn = controls();
  const auto find = [&](std::string_view id) -> const DiagnoseControl* {
    for (const auto& c : drawn)
      if (c.id == id) return &c;
    return nullptr;
  };
  // An id with no control is skipped, which is how "retry-storage" can be named in a row although
  // it exists only at times.
  const auto row_of = [&](std::initializer_list<std::string_view> ids) {
    auto row = glaze::div().flex_row().flex_wrap().gap(DefiniteLength::px(6));
    for (std::string_view id : ids)
      if (const auto* c = find(id)) (void)std::move(row).child(control(*c, cx));
    return row;
  };

  auto weak = cx.weak_entity();
  auto root = glaze::div()
                  .id(glaze::ElementId::name("diagnose"))
                  .track_focus(*root_focus_)
                  .size_full()
                  .flex_col()
                  .gap(DefiniteLength::px(8))
                  .p(DefiniteLength::px(12))
                  .overflow_hidden()
                  .text_color(ink)
                  .on_key_down([weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&,
                                      glaze::App& app) {
                    // Acts in the bubble phase only, so the key event has first been offered to
                    // the elements inside the panel.
                    if (phase != glaze::DispatchPhase::Bubble || event.keystroke.key != "escape") return;
                    // True means the panel took the key. While text is being composed the answer
                    // is false, and value_or gives false if the panel is gone; in both cases the
                    // event travels on. The action is built at the moment of the press, so its
                    // generation is current.
                    const bool left = weak.update(app, [&](DiagnosePanel& p, Cx& pcx) {
                                            // A composition in the question field keeps its Escape.
                                            if (p.question_field_.read(pcx.app()).is_composing()) return false;
                                            (void)p.handle_action(p.action_for("back"), pcx);
                                            return true;
                                          }).value_or(false);
                    if (left) app.stop_propagation();
                  });
  (void)std::move(root).child(row_of({"close", "page.report", "page.resources", "collect", "cancel", "save"}));

  // A minimum height of zero lets this part shrink below its content. Without it a long report
  // would push the controls and the status out of the panel instead of scrolling.
  auto body = glaze::div()
                  .id(glaze::ElementId::name("diagnose.body"))
                  .flex_col()
                  .flex_grow(1)
                  .min_h(glaze::Length::px(0))
                  .p(DefiniteLength::px(6))
                  .rounded(AbsoluteLength::px(6))
                  .bg(theme::surface(dark_, palette_));
  body.base_style().overflow.y = glaze::Overflow::Scroll;
  // The preview uses the same render_report call, with the same path choice, as reviewed_report,
  // so the text on screen is the text that copy and export use. Changing the arguments in one
  // place alone would break that match.
  if (!snapshot_) {
    (void)std::move(body).child(section("empty", "No diagnostic report", kEmptyText, ink, secondary, scene_));
  } else if (page_ == DiagnosePage::report) {
    (void)std::move(body).child(section("preview", "Exact diagnostic report preview",
                                        diagnostics::render_report(*snapshot_, include_paths_), ink, ink, scene_));
  } else {
    (void)std::move(body).child(
        section("resources", "Frozen resource observations", resources_text(*snapshot_), ink, ink, scene_));
  }
  (void)std::move(root).child(std::move(body));

  (void)std::move(root).child(row_of({"paths", "review", "copy", "download"}));
  // The question field is left out while the panel is busy. That keeps the user from typing a
  // question that a restore is about to replace, or editing one while it is being saved.
  if (!busy()) (void)std::move(root).child(glaze::div().p(DefiniteLength::px(4)).rounded(AbsoluteLength::px(4))
                                                .bg(theme::surface(dark_, palette_))
                                                .child(glaze::into_any_element(question_field_)));
  (void)std::move(root).child(section("privacy", "Report sharing privacy", kPrivacyText, secondary, secondary, scene_));
  (void)std::move(root).child(row_of({"draft", "consent", "send", "retry-storage"}));
  // No status means no section, as after a change of owner until the store has opened.
  if (status_) (void)std::move(root).child(section("status", "Diagnose operation status", *status_, secondary, ink, scene_));

  auto drawn_root = glaze::into_any_element(std::move(root));
  // The outer node is added last, around the finished tree, and only when a scene is set.
  if (!scene_) return drawn_root;
  semantic::PaintedSemantics node;
  node.author_key = "plugin.diagnose";
  node.role = semantic::Role::Group;
  node.label = "Diagnose";
  return glaze::into_any_element(semantic::SemanticElement("plugin.diagnose", scene_, std::move(drawn_root)).snapshot(std::move(node)));
}

}  // namespace halvo::diagnose
