/*
 * Turns a snapshot of the workspace into one indented JSON document and, when an environment
 * variable names a path, writes it there. A small writer appends text in call order, so the
 * sequence of calls is the member order of the document. An encoding failure does not stop the
 * calls: the writer remembers the first one and gives it back in place of the text at the end. The
 * export step then treats a failed build and a failed write alike, with one line on standard
 * error.
 */
#include "ui/workspace_view/state_receipt.h"

#include <cstdio>
#include <functional>

#include "domain/state/shell_geometry.h"
#include "foundation/json/writer.h"
#include "foundation/private_file.h"
#include "ui/workspace_view/root_render.h"

namespace halvo::workspace_view {
namespace {

// A writer of indented JSON in the order members are given; scalars go through the compact
// writer so escaping and the UTF-8 checks are the foundation's.
class OrderedWriter {
 public:
  // An empty key writes the bracket without a name, which is what the root and array elements
  // need.
  void begin_object(std::string_view key = {}) { open(key, '{'); }
  // Closing needs a container still open, and the bracket kind is not checked against the opening
  // one, so each begin call must be paired with its own end call.
  void end_object() { close('}'); }
  void begin_array(std::string_view key = {}) { open(key, '['); }
  void end_array() { close(']'); }
  void null(std::string_view key) { scalar(key, [](json::Writer& w) { w.null(); }); }
  void boolean(std::string_view key, bool v) { scalar(key, [v](json::Writer& w) { w.boolean(v); }); }
  void number(std::string_view key, double v) { scalar(key, [v](json::Writer& w) { w.floating(v); }); }
  void unsigned_number(std::string_view key, std::uint64_t v) { scalar(key, [v](json::Writer& w) { w.unsigned_integer(v); }); }
  void integer(std::string_view key, std::int64_t v) { scalar(key, [v](json::Writer& w) { w.integer(v); }); }
  void string(std::string_view key, std::string_view v) { scalar(key, [v](json::Writer& w) { w.string(v); }); }
  void path(std::string_view key, std::string_view v) { scalar(key, [v](json::Writer& w) { w.path_string(v); }); }
  // An absent value still writes its member, as null, so observers find the key either way.
  void optional_string(std::string_view key, const std::optional<std::string>& v) {
    if (v) string(key, *v);
    else null(key);
  }
  void optional_path(std::string_view key, const std::optional<std::string>& v) {
    if (v) path(key, *v);
    else null(key);
  }
  // An encoded compact value, written as it is on one line.
  void raw(std::string_view key, const std::optional<std::string>& json_text) {
    // The text is spliced in without being parsed, so it must already be one complete JSON value;
    // a broken one would spoil the document without setting `failure_`.
    if (!json_text) return null(key);
    prefix(key);
    out_ += *json_text;
  }
  void rect(std::string_view key, const ReceiptRect& r) {
    begin_object(key);
    begin_object("origin");
    number("x", r.x);
    number("y", r.y);
    end_object();
    begin_object("size");
    number("width", r.width);
    number("height", r.height);
    end_object();
    end_object();
  }
  void size(std::string_view key, double width, double height) {
    begin_object(key);
    number("width", width);
    number("height", height);
    end_object();
  }
  // Callable on an rvalue since it moves the text out; the writer is spent afterwards. A failure
  // recorded earlier wins, so partly written text is never returned. Containers are not closed
  // here, so the caller must have ended them all.
  Result<std::string> finish() && {
    if (failure_) return fail(*failure_);
    out_ += '\n';
    return std::move(out_);
  }

 private:
  // Places a value: a comma unless it is the container's first, a new line, two spaces per open
  // container, then the key. The root has no open container and gets no separator. An object
  // holding x = 1 and y = 2 comes out as a brace, `"x"` indented by two after a newline, then a
  // comma, a newline and `"y"`.
  void prefix(std::string_view key) {
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
      out_ += '\n';
      out_.append(first_.size() * 2, ' ');
    }
    if (!key.empty()) {
      out_ += quoted(key);
      out_ += ": ";
    }
  }
  // The prefix must come before the push: it marks the parent as no longer empty and indents at
  // the parent's depth.
  void open(std::string_view key, char bracket) {
    prefix(key);
    out_ += bracket;
    first_.push_back(true);
  }
  // Popping first makes the closing bracket line up with the line that opened it. An empty
  // container skips the newline and stays on one line, as [] or {}.
  void close(char bracket) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
      out_ += '\n';
      out_.append(first_.size() * 2, ' ');
    }
    out_ += bracket;
  }
  // Each scalar gets a fresh compact writer, so an encoding error belongs to that value alone. By
  // then the prefix is already in `out_`, leaving a key with no value; that is harmless because
  // `finish` returns the failure instead of the text.
  template <typename Fill>
  void scalar(std::string_view key, Fill fill) {
    prefix(key);
    json::Writer w;
    fill(w);
    auto text = std::move(w).finish();
    if (!text) {
      if (!failure_) failure_ = text.error().message;
      return;
    }
    out_ += *text;
  }
  // Keys are escaped like values. On failure an empty quoted string stands in so that writing can
  // go on, and the recorded failure discards the document.
  std::string quoted(std::string_view text) {
    json::Writer w;
    w.string(text);
    auto done = std::move(w).finish();
    if (!done) {
      if (!failure_) failure_ = done.error().message;
      return "\"\"";
    }
    return *done;
  }

  std::string out_;
  // One flag per open container, innermost last: true until its first member is written. Its
  // length is also the indentation depth.
  std::vector<bool> first_;
  // Message of the first failure; later ones do not replace it.
  std::optional<std::string> failure_;
};

ReceiptRect to_rect(const geometry::Rect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

Result<std::string> build_state_receipt(const ReceiptInputs& in) {
  const ViewState& v = in.view;
  OrderedWriter w;
  w.begin_object();
  w.string("source_digest", in.source_digest);
  w.integer("pid", in.pid);
  w.string("mode", v.mode.key());
  w.raw("fonts", in.fonts_json);
  w.string("presentation", presentation_name(v.presentation));
  // A stopped listener overrides the configured chord, so the receipt does not show a hotkey that
  // nothing listens for.
  w.string("global_hotkey", in.hotkey_listener_stopped ? "Unavailable" : in.global_hotkey);
  w.begin_object("launcher_display");
  w.null("pointer_selected");
  if (in.launcher_display) w.unsigned_number("window", *in.launcher_display);
  else w.null("window");
  w.end_object();
  w.begin_array("bar_cycle");
  // Array elements pass an empty key, which leaves out the name and colon.
  for (const auto& key : in.bar_cycle) w.string({}, key);
  w.end_array();
  w.boolean("sidebar_visible", v.sidebar_shown);
  w.boolean("footer_visible", v.footer_shown);
  // The layout rule over the window's content bounds with the current mode's bars.
  const auto area = content_area(v);
  // A hidden bar enters the layout with thickness 0. The 128 and 52 must stay equal to the sizes
  // the shell frame uses, or the receipt would report rectangles that differ from those drawn.
  shell_layout::Input layout{area.width, area.height, 0, 0, v.sidebar_shown ? 128.0 : 0.0, v.footer_shown ? 52.0 : 0.0};
  const auto frames = shell_layout::compute(layout);
  w.rect("shell", to_rect(frames.window));
  w.rect("sheet", to_rect(frames.content));
  w.rect("sidebar", to_rect(frames.sidebar));
  w.rect("footer", to_rect(frames.footer));
  w.begin_array("draft_lengths");
  // Each mode becomes a pair such as ["key", 12], in the order of `WorkspaceMode::all()`. The
  // count is looked up by the mode's id, not by its place in that order.
  for (WorkspaceMode mode : WorkspaceMode::all()) {
    w.begin_array();
    w.string({}, mode.key());
    w.unsigned_number({}, in.draft_lengths[mode.id()]);
    w.end_array();
  }
  w.end_array();
  w.begin_object("browser");
  if (in.browser_native_bounds) w.rect("native_bounds", *in.browser_native_bounds);
  else w.null("native_bounds");
  w.optional_path("profile_directory", in.browser_profile_directory);
  w.optional_string("error", in.browser_error);
  // Unlike the neighbouring members, tabs are left out altogether when absent instead of being
  // written as null.
  if (in.browser_tabs_json) w.raw("tabs", in.browser_tabs_json);
  w.end_object();
  w.raw("music", in.music_json);
  w.begin_object("notes_selection");
  w.unsigned_number("anchor", in.notes_anchor);
  w.unsigned_number("head", in.notes_head);
  w.end_object();
  w.unsigned_number("notes_editor_bytes", in.notes_editor_bytes);
  w.raw("catalogue", in.catalogue_json);
  w.begin_object("card_paint");
  w.string("contact", theme::colour_text(theme::scrim(v.appearance.dark)));
  w.string("ambient", theme::colour_text(theme::ambient_shadow(v.appearance.dark)));
  w.boolean("inner_shadow_rendering_verified", false);
  w.end_object();
  w.boolean("replacement_verified", false);
  w.raw("files", in.files_json);
  w.raw("settings", in.settings_json);
  w.raw("chat", in.chat_json);
  w.raw("symbols", in.symbols_json);
  w.begin_object("window");
  w.optional_string("geometry_observation_error", in.geometry_observation_error);
  w.optional_string("native_geometry", in.native_geometry);
  if (const auto& controlled = in.controlled_native_frame) {
    w.begin_object("controlled_native_frame");
    w.string("identity", controlled->identity);
    w.rect("frame", controlled->frame);
    w.end_object();
  } else {
    w.null("controlled_native_frame");
  }
  w.begin_object("resizability");
  // Three outcomes: a message gives "Err", a known answer gives "Ok" with its value, and no answer
  // gives "Ok" with null. The condition below tests whether the optional is filled, not the flag
  // in it, so a known false is written as false.
  if (const auto* failed = std::get_if<std::string>(&in.resizability)) {
    w.string("Err", *failed);
  } else if (const auto& flag = std::get<std::optional<bool>>(in.resizability)) {
    w.boolean("Ok", *flag);
  } else {
    w.null("Ok");
  }
  w.end_object();
  if (const auto& m = in.minimum_frame_requested) w.size("minimum_frame_requested", m->width, m->height);
  else w.null("minimum_frame_requested");
  w.optional_string("minimum_frame_request_support", in.minimum_frame_request_support);
  w.begin_object("minimum_frame_observed");
  if (const auto* failed = std::get_if<std::string>(&in.minimum_frame_observed)) {
    // The same three outcomes as for resizability, with an object of size and support under "Ok".
    w.string("Err", *failed);
  } else if (const auto& observed = std::get<std::optional<ReceiptObservedMinimum>>(in.minimum_frame_observed)) {
    w.begin_object("Ok");
    w.size("size", observed->size.width, observed->size.height);
    w.string("support", observed->support);
    w.end_object();
  } else {
    w.null("Ok");
  }
  w.end_object();
  w.optional_string("minimum_frame_error", in.minimum_frame_error);
  w.boolean("input_frame_ready", in.input_frame_ready);
  w.string("input_owner_change", in.input_owner_change);
  if (in.requested_window) w.rect("requested", *in.requested_window);
  else w.null("requested");
  const ReceiptSize content{area.width, area.height};
  // The fallbacks chain, so their order matters: canonical falls back to the content area, and
  // fitted to the resulting canonical size. With an area of 800 by 600 and nothing given, both are
  // 800 by 600; with canonical alone at 1000 by 700, fitted is 1000 by 700 too.
  const ReceiptSize canonical = in.canonical_surface.value_or(content);
  const ReceiptSize fitted = in.fitted_surface.value_or(canonical);
  w.size("canonical_surface", canonical.width, canonical.height);
  w.size("fitted_surface", fitted.width, fitted.height);
  if (const auto& t = in.transition_target) w.size("transition_target", t->width, t->height);
  else w.null("transition_target");
  w.size("observed_content", area.width, area.height);
  w.string("geometry_authority", in.native_explicit_geometry ? "native-explicit" : "application");
  // With no observed outer bounds, the viewport's size at origin 0, 0 takes their place, so this
  // member is never null.
  w.rect("observed", in.observed_window.value_or(ReceiptRect{0, 0, v.viewport_width, v.viewport_height}));
  if (in.usable_work_area) w.rect("usable_work_area", *in.usable_work_area);
  else w.null("usable_work_area");
  w.boolean("native_placement_observed", in.native_placement_observed);
  w.optional_string("error", in.geometry_error);
  w.boolean("rendered_fit_verified", false);
  w.begin_object("content_geometry");
  if (v.surface) w.string("auxiliary", surface_export_name(*v.surface));
  else w.null("auxiliary");
  w.boolean("global_consuming_chords", false);
  w.boolean("carbon_registered", false);
  w.null("global_registration_error");
  w.size("viewport", v.viewport_width, v.viewport_height);
  w.size("body", area.width, area.height);
  w.boolean("transition_pending", in.transition_pending);
  w.end_object();
  w.end_object();
  w.begin_object("compact_material");
  w.string("requested", in.compact_material_requested);
  w.boolean("active", in.compact_material_active);
  w.boolean("accessibility_opaque", in.compact_material_accessibility_opaque);
  w.optional_string("error", in.compact_material_error);
  w.end_object();
  // The whole member is missing when there is no accessibility record, so observers must allow for
  // its absence.
  if (in.accessibility) {
    const auto& a = *in.accessibility;
    w.begin_object("accessibility");
    if (a.attached) w.boolean("attached", *a.attached);
    else w.null("attached");
    w.unsigned_number("actions_admitted", a.actions_admitted);
    // Quitting masks the status here, while the plain status is still written below under its own
    // key.
    w.string("admission", a.quitting ? "quitting" : a.status);
    w.boolean("semantic_action_pending", a.semantic_action_pending);
    w.boolean("initial_tree_requested", a.initial_tree_requested);
    w.unsigned_number("published_generation", a.published_generation);
    if (a.capture_generation) w.unsigned_number("capture_generation", *a.capture_generation);
    else w.null("capture_generation");
    w.optional_string("capture_error", a.capture_error);
    w.optional_string("error", a.error);
    w.string("status", a.status);
    w.string("contour_preparation", a.contour_preparation);
    const auto& m = a.mailbox;
    w.begin_object("mailbox");
    // The list fixes the export order of the counters; a counter added to `MailboxCounters` must
    // be added here as well to appear.
    for (auto [key, value] : std::initializer_list<std::pair<std::string_view, std::uint64_t>>{
             {"received", m.received}, {"enqueued", m.enqueued}, {"delivered", m.delivered},
             {"refused_invalid", m.refused_invalid}, {"refused_full", m.refused_full}, {"refused_busy", m.refused_busy},
             {"refused_disconnected", m.refused_disconnected}, {"refused_stale", m.refused_stale},
             {"refused_pending", m.refused_pending}, {"activation_requests", m.activation_requests},
             {"deactivation_requests", m.deactivation_requests}})
      w.unsigned_number(key, value);
    w.end_object();
    w.end_object();
  }
  w.end_object();
  return std::move(w).finish();
}

bool export_state(const ReceiptInputs& in, const std::function<std::optional<std::string>(std::string_view)>& environment) {
  // An empty `environment` function counts as an unset variable. Both that and an empty path
  // return false without printing, so false alone does not mean a failure.
  auto path = environment ? environment(kStateReceiptVariable) : std::nullopt;
  if (!path || path->empty()) return false;
  auto document = build_state_receipt(in);
  // The file is touched only after the whole document has been built; a build error is turned into
  // a `Status` so that one branch reports both kinds of failure.
  Status written = document ? write_private_file(*path, *document) : Status(std::unexpected(document.error()));
  if (!written) {
    // Passing `data()` to %s relies on the constant viewing a whole string literal, which ends in
    // a null character.
    std::fprintf(stderr, "%s%s\n", kStateReceiptFailed.data(), written.error().message.c_str());
    return false;
  }
  return true;
}

}  // namespace halvo::workspace_view
