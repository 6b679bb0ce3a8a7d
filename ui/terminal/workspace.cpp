/*
 * Keeps the terminal's groups, tabs and split panes, and turns presses, focus moves and text
 * requests on its controls into changes of that state. handle_semantic_action maps a painted
 * action to a request and passes it to handle_control_request, which sends it to a pane's panel or
 * on to handle_action. The owner string a control was drawn with carries its pane, session
 * generation and session, and these are compared with the present state before the request takes
 * effect. Panel and field events come back through the callbacks registered in
 * terminal_command_draft, which keep history, drafts and live input in step. selected_tab_, the
 * tabs' layouts and panes_ have to agree, since a selected tab or focused pane without a record
 * aborts the process.
 */
#include "ui/terminal/workspace.h"

#include <algorithm>
#include <charconv>

#include "foundation/json/value.h"
#include "foundation/json/writer.h"
#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "glaze/window/window.h"
#include "ui/terminal/command_draft.h"
#include "ui/terminal/history_drafts.h"
#include "ui/terminal/returned_keys.h"

namespace halvo::terminal::workspace {

// The result is a view into id, so it lives no longer than id does. An id equal to the prefix
// gives an empty view, not nullopt, and callers that need a real argument check for that
// themselves.
std::optional<std::string_view> after(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  return id.substr(prefix.size());
}

namespace {

constexpr std::string_view kMoveGroupPrefix = "terminal.move-group.";
constexpr std::string_view kRetainedPrefix = "terminal.retained.";
constexpr std::string_view kCommandPrefix = "terminal.command.";
// Tells the two owner kinds apart: a control owner is a bare JSON array and starts with a bracket,
// so it cannot be taken for a pane owner.
constexpr std::string_view kPanelPrefix = "panel:";

// For states the workspace itself has to rule out. Bad input from a caller gets a refusal or an
// empty result instead.
[[noreturn]] void broken(std::string_view what) {
  fmt::print(stderr, "Terminal workspace invariant broken: {}\n", what);
  std::abort();
}

std::vector<std::string> panes_of(const PaneLayout& layout) {
  std::vector<std::string> out;
  layout.pane_ids(out);
  return out;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}


// Takes one callback per element, so strings, numbers and null can share one array. They are
// written in argument order, which is the order parse_owner reads them back in.
std::string owner_array(std::initializer_list<std::function<void(json::Writer&)>> parts) {
  json::Writer w;
  w.begin_array();
  for (const auto& part : parts) part(w);
  w.end_array();
  return w.text();
}

// No session is written as null, which keeps it distinct from a session whose id is an empty
// string.
void write_session(json::Writer& w, const std::optional<std::string>& session) {
  if (session)
    w.string(*session);
  else
    w.null();
}

// Both owner shapes parse into this. tab stays empty for a pane owner, and last holds the control
// id or the pane target.
struct ParsedOwner {
  std::string tab, pane;
  std::uint64_t generation = 0;
  std::optional<std::string> session;
  std::string last;
};

// [string, (string,)? u64, string|null, string]: the control owner has the tab first.
std::optional<ParsedOwner> parse_owner(std::string_view text, bool with_tab) {
  auto value = json::parse(text);
  if (!value || !value->is_array()) return std::nullopt;
  const auto& a = value->as_array();
  const std::size_t n = with_tab ? 5 : 4;
  // The exact count is checked before any element is read, so the indexing below cannot run past
  // the end.
  if (a.size() != n) return std::nullopt;
  std::size_t i = 0;
  ParsedOwner out;
  if (with_tab) {
    if (!a[i].is_string()) return std::nullopt;
    out.tab = a[i++].as_string();
  }
  if (!a[i].is_string()) return std::nullopt;
  out.pane = a[i++].as_string();
  // A generation of any other JSON type, such as a string, makes the whole owner invalid.
  if (a[i].type() != json::Value::Type::unsigned_integer) return std::nullopt;
  out.generation = a[i++].as_unsigned();
  if (a[i].is_string())
    out.session = a[i].as_string();
  else if (!a[i].is_null())
    return std::nullopt;
  // Steps past the session slot for both the string and the null case, as neither branch above
  // moves i.
  ++i;
  if (!a[i].is_string()) return std::nullopt;
  out.last = a[i].as_string();
  return out;
}

// What a pane's target carries: its pane, the panel's session generation and selected session
// when it was drawn, and the target ("grid" or a history verb).
struct PaneOwner {
  std::string pane;
  std::uint64_t generation = 0;
  std::optional<std::string> session;
  std::string target;
};

// The text after "panel:": the four-element array, or none.
std::optional<PaneOwner> parse_pane_owner(std::string_view text) {
  auto parsed = parse_owner(text, false);
  if (!parsed) return std::nullopt;
  return PaneOwner{std::move(parsed->pane), parsed->generation, std::move(parsed->session), std::move(parsed->last)};
}

}  // namespace

// Trims ASCII white space at both ends, then keeps at most kMaxTitleChars code points. Text made
// of white space alone gives an empty string, which save_rename treats as no name.
std::string title_text(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  text = text.substr(start, text.find_last_not_of(kSpace) - start + 1);
  std::size_t chars = 0, i = 0;
  while (i < text.size() && chars < kMaxTitleChars) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the UTF-8 sequence, so the cut falls between characters.
    // For "aé" (bytes 61 C3 A9) i goes from 0 to 1 to 3 while chars reaches 2.
    i += byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
    ++chars;
  }
  // A text that ends inside a sequence can push i past its end; min brings it back to the size.
  return std::string(text.substr(0, std::min(i, text.size())));
}

Status refuse(std::string_view sentence) { return fail(std::string(sentence)); }

// Writes the five elements parse_owner expects with a tab: for tab t1, pane p1, generation 3, no
// session and the zoom control, the array holds "t1", "p1", 3, null, "terminal.zoom". Change the
// order here and in parse_owner together.
std::string control_owner(const std::string& tab, const std::string& pane, std::uint64_t generation,
                          const std::optional<std::string>& session, std::string_view control) {
  return owner_array({[&](json::Writer& w) { w.string(tab); }, [&](json::Writer& w) { w.string(pane); },
                      [&](json::Writer& w) { w.unsigned_integer(generation); },
                      [&](json::Writer& w) { write_session(w, session); },
                      [&](json::Writer& w) { w.string(control); }});
}

// The prefix is followed by four elements with no tab. handle_control_request strips the prefix
// and looks the pane up among those visible in the selected tab.
std::string pane_owner(const std::string& pane, std::uint64_t generation, const std::optional<std::string>& session,
                       std::string_view target) {
  return std::string(kPanelPrefix) +
         owner_array({[&](json::Writer& w) { w.string(pane); }, [&](json::Writer& w) { w.unsigned_integer(generation); },
                      [&](json::Writer& w) { write_session(w, session); },
                      [&](json::Writer& w) { w.string(target); }});
}

namespace {

// Copies the pane's field into the form the history draft functions work on. The text is copied,
// so the result stays valid when the field changes, and anchor and head stay apart, which keeps
// the direction of the selection.
PaneHistoryDraft history_draft_of(const std::string& id, const TerminalPane& pane, const glaze::App& app) {
  const auto& field = pane.command_input.read(app);
  const auto [anchor, head] = field.selection_anchor_head();
  Draft draft;
  draft.text = std::string(field.text());
  draft.selection = {anchor, head};
  return {id, std::move(draft), pane.history_saved_draft, field.masked()};
}

void show_draft(TerminalPane& pane, const Draft& draft, glaze::App& app) {
  pane.command_input.update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    // When the field does not take the draft back whole, its text alone is set, so the words
    // return even without the rest of the draft.
    if (!f.restore_draft(draft, fcx)) f.set_text(draft.text, fcx);
  });
}

}  // namespace

// Builds a workspace with one group, one tab and one pane. The options are stored first because
// attach_pane reads the directory, font, theme and spawn function from the workspace.
TerminalWorkspace TerminalWorkspace::create(Options options, glaze::Window* window, Cx& cx) {
  TerminalWorkspace ws;
  ws.default_directory_ = std::move(options.default_directory);
  ws.draft_font_ = std::move(options.draft_font);
  ws.dark_ = options.dark;
  ws.spawn_ = std::move(options.spawn);
  ws.rename_field_ = cx.app().new_entity<input::TextInput>(
      [](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create(kNamePlaceholder, fcx); });
  ws.command_filter_ = cx.app().new_entity<input::TextInput>(
      [](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create(kHistoryFilterPlaceholder, fcx); });
  auto group = ws.new_id();
  auto tab = ws.new_id();
  // Without ids there can be no selected tab, and later code relies on one, so a failure here
  // aborts instead of returning a half-built workspace.
  if (!group || !tab) broken("no random source for terminal ids");
  ws.groups_.push_back({*group, "Group 1", false});
  // Runs while tabs_ is still empty, which makes create_pane_panel use the default directory
  // instead of asking for a focused pane.
  ws.attach_pane(*tab, cx, nullptr);
  // A tab's first pane takes the tab's own id, so the same string names the tab, its focused pane
  // and the single leaf of its layout.
  ws.tabs_.push_back({*tab, "Tab 1", *group, *tab, std::nullopt, PaneLayout::leaf(*tab)});
  ws.selected_tab_ = *tab;
  (void)window;
  return ws;
}

// Gives nullopt when no random UUID can be made. create aborts on that, while new_tab and
// split_focused_pane return nullopt themselves and change nothing.
std::optional<std::string> TerminalWorkspace::new_id() {
  auto id = Uuid::random_v4();
  if (!id) return std::nullopt;
  return id->to_string();
}

// Aborts when no tab has the selected id. Code that erases the selected tab must therefore give
// selected_tab_ another id before anything calls this.
const TerminalTab& TerminalWorkspace::selected_tab() const {
  for (const auto& tab : tabs_)
    if (tab.id == selected_tab_) return tab;
  broken("the selected tab exists");
}

TerminalTab& TerminalWorkspace::selected_tab_mut() {
  // The cast is valid because this overload runs on a non-const workspace; it shares the lookup
  // and the abort of the const one.
  return const_cast<TerminalTab&>(static_cast<const TerminalWorkspace&>(*this).selected_tab());
}

// Aborts when the focused id has no record, so a pane being closed has to hand over focus before
// the next call. Use pane() for an id that may be gone.
const TerminalPane& TerminalWorkspace::focused_pane() const {
  auto it = panes_.find(focused_pane_id());
  if (it == panes_.end()) broken("the focused pane has a pane record");
  return it->second;
}

TerminalPane& TerminalWorkspace::focused_pane_mut() { return const_cast<TerminalPane&>(focused_pane()); }

const TerminalPane* TerminalWorkspace::pane(const std::string& id) const {
  auto it = panes_.find(id);
  return it == panes_.end() ? nullptr : &it->second;
}

std::vector<std::string> TerminalWorkspace::visible_pane_ids() const {
  const auto& tab = selected_tab();
  // A zoomed pane hides its siblings: they keep their place in the layout but do not count as
  // visible, so sync_pane_activity reports them as not shown.
  if (tab.zoomed) return {*tab.zoomed};
  return panes_of(tab.layout);
}

// Stamps the control with the tab, pane, generation and session of this moment. check_action_owner
// later compares these four with the state at the time of the action.
std::string TerminalWorkspace::owner_for(std::string_view control, const glaze::App& app) const {
  const auto& panel = focused_pane().panel.read(app);
  return control_owner(selected_tab_, focused_pane_id(), panel.session_generation(), panel.selected_session(), control);
}

bool TerminalWorkspace::composing(const TerminalPane& pane, const glaze::App& app) const {
  return pane.command_input.read(app).is_composing();
}

void TerminalWorkspace::focus_command_input(glaze::Window* window, Cx& cx) {
  if (window) window->focus(focused_pane().command_input.read(cx.app()).focus_handle().id());
}

// Chooses the working directory and builds the panel. A retained pane uses its recorded directory,
// a new one the focused pane's live directory, and both fall back to default_directory_ when that
// is absent or empty.
glaze::Entity<TerminalPanel> TerminalWorkspace::create_pane_panel(const std::string& pane_id, Cx& cx,
                                                                  const retained::RetainedPane* retained) {
  std::filesystem::path directory = default_directory_;
  if (retained) {
    if (retained->cwd && !retained->cwd->empty()) directory = *retained->cwd;
    // A retained pane also hands over its session and owner, which the path for new panes leaves
    // empty.
    TerminalPanel::Options options{pane_id, directory, dark_, spawn_, retained->session, retained->owner};
    return cx.app().new_entity<TerminalPanel>(
        [&](glaze::Context<TerminalPanel>& pcx) { return TerminalPanel::create(std::move(options), pcx); });
  }
  // focused_pane() aborts without a tab, so the first pane has to skip this lookup.
  if (!tabs_.empty()) {
    if (auto snapshot = focused_pane().panel.read(cx.app()).live_snapshot(); snapshot && !snapshot->session.cwd.empty())
      directory = snapshot->session.cwd;
  }
  TerminalPanel::Options options{pane_id, directory, dark_, spawn_, std::nullopt, std::nullopt};
  return cx.app().new_entity<TerminalPanel>(
      [&](glaze::Context<TerminalPanel>& pcx) { return TerminalPanel::create(std::move(options), pcx); });
}

void TerminalWorkspace::attach_pane(const std::string& pane_id, Cx& cx, const retained::RetainedPane* retained) {
  terminal_command_draft(pane_id, create_pane_panel(pane_id, cx, retained), cx);
}

// Joins a panel and a new command field: each is told of the other, the workspace subscribes to
// both, and the record that holds the registrations goes into panes_.
void TerminalWorkspace::terminal_command_draft(const std::string& pane_id, glaze::Entity<TerminalPanel> panel, Cx& cx) {
  auto input = cx.app().new_entity<input::TextInput>([&](glaze::Context<input::TextInput>& fcx) {
    auto field = input::TextInput::create("Command", fcx);
    // The draft is typed in the terminal's own font, as the line will show in the pane.
    if (draft_font_) field.set_font(glaze::SharedString(draft_font_->first), draft_font_->second, fcx);
    return field;
  });
  panel.update(cx.app(), [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
    p.set_command_input(input);
    // Passes on the present lock, so a pane attached while input is locked starts out locked like
    // the others.
    p.set_input_locked(input_locked_, pcx);
  });
  input.update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>&) {
    field.set_interrupt_target(interrupt_link(panel));
  });
  // The callbacks capture the pane id and look the record up on each call. A captured pointer to
  // the record could dangle once the pane is released or replaced.
  auto subscription = cx.template subscribe<TerminalPanelEvent>(
      panel, [pane_id](TerminalWorkspace& ws, const glaze::Entity<TerminalPanel>&, const TerminalPanelEvent& e,
                       Cx& wcx) { ws.on_terminal_panel_event(pane_id, e, wcx); });
  auto submitted = cx.template subscribe<input::InputSubmitted>(
      input, [pane_id](TerminalWorkspace& ws, const glaze::Entity<input::TextInput>&, const input::InputSubmitted& e,
                       Cx& wcx) { ws.on_command_draft_submitted(pane_id, e, wcx); });
  auto changed = cx.observe(input, [pane_id](TerminalWorkspace& ws, glaze::Entity<input::TextInput>, Cx& wcx) {
    ws.on_command_draft_changed(pane_id, wcx);
  });
  // Replies change who reads the pane's keys without an event: the field follows every change.
  auto redraw = cx.observe(panel, [pane_id](TerminalWorkspace& ws, glaze::Entity<TerminalPanel>, Cx& wcx) {
    ws.sync_live_input(pane_id, wcx);
    wcx.notify();
  });
  // The pump starts after the subscriptions are made, so events it brings find the workspace
  // listening.
  panel.update(cx.app(), [](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) { p.start_pump(pcx); });
  // A pane attached again replaces its record, and with it the older registrations.
  panes_.insert_or_assign(pane_id, TerminalPane{{}, {}, {}, panel, input, false, std::move(subscription),
                                                std::move(submitted), std::move(changed), std::move(redraw)});
}

// A submitted command line goes to the pane's shell; it joins the pane's history and leaves the
// field once the service took it (a refused line stays in the field, out of history). Keys typed
// right after it are the command's: the field follows the pane at once.
void TerminalWorkspace::on_command_draft_submitted(const std::string& pane_id, const input::InputSubmitted& event,
                                                   Cx& cx) {
  auto it = panes_.find(pane_id);
  // An empty line is not sent, and a pane released in the meantime is ignored.
  if (it == panes_.end() || event.text.empty()) return;
  // A handed-back line sent again while the shell cannot take command lines (a plain terminal
  // whose start-up still runs a program in front) is typed into the terminal as keys would be:
  // the shell reads it once it is free.
  const auto& shown = it->second.panel.read(cx.app());
  // exchange stands first in the condition, so the mark is cleared by any submission, even when
  // the later tests fail and the line takes the ordinary path below.
  if (std::exchange(it->second.holds_returned_line, false) && shown.program_owns_input() && !shown.input_locked() &&
      shown.selected_session()) {
    it->second.panel.update(cx.app(), [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
      // The carriage return is what the Enter key sends: a returned line "ls" reaches the terminal
      // as "ls\r".
      p.submit_input(event.text + "\r", pcx);
    });
    // This path empties the field itself. On the ordinary path that is left to
    // take_accepted_command, once the command has been accepted.
    it->second.command_input.update(cx.app(), [](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      f.set_text("", fcx);
    });
    sync_live_input(pane_id, cx);
    return;
  }
  it->second.panel.update(cx.app(), [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
    (void)p.submit_command_draft(event.text, pcx);  // a refusal is the pane's status; the line stays
  });
  sync_live_input(pane_id, cx);
}

// The focused pane's draft follows its session (drafting or live input), and the workspace
// shows the edit.
void TerminalWorkspace::on_command_draft_changed(const std::string& pane_id, Cx& cx) {
  if (auto it = panes_.find(pane_id); it != panes_.end() && it->second.command_input.read(cx.app()).text().empty()) {
    auto& pane = it->second;
    // While the mark is set, sync_live_input keeps the field unlinked. An empty field ends that,
    // and live input may take over again.
    pane.holds_returned_line = false;
    // The line before it left (run, typed in, or emptied): the next handed-back one comes.
    if (!pane.returned_lines.empty()) {
      // Moved into a local first, because pop_front destroys the element. One line leaves the
      // queue at a time: with "b" and "c" waiting, emptying the field shows "b", and "c" waits
      // until the field is empty again.
      std::string next = std::move(pane.returned_lines.front());
      pane.returned_lines.pop_front();
      take_returned_line(pane, next, cx);
    }
  }
  // Follows the focused pane, which need not be the pane whose draft changed. Without a tab there
  // is no focused pane to follow.
  if (!tabs_.empty()) sync_live_input(focused_pane_id(), cx);
  cx.notify();
}

// Puts a handed-back line into the pane's field, queues it behind an earlier handed-back line, or
// leaves it out when the user's own text is in the way.
void TerminalWorkspace::take_returned_line(TerminalPane& pane, const std::string& line, Cx& cx) {
  const auto& field = pane.command_input.read(cx.app());
  // Only into an empty line: text the user typed (shown, or parked while keys were live) stays.
  const bool parked_text = field.parked_draft() && !field.parked_draft()->text.view().empty();
  if (line.empty()) return;
  if (pane.holds_returned_line && !field.text().empty()) {
    // Lines wait in arrival order, up to kMaxReturnedLines; one that arrives with the queue full
    // is not kept.
    if (pane.returned_lines.size() < kMaxReturnedLines) pane.returned_lines.push_back(line);
    return;
  }
  if (field.is_composing() || !field.text().empty() || parked_text) return;
  // Set before the field changes, so that a sync_live_input caused by those changes does not link
  // the field to the terminal again.
  pane.holds_returned_line = true;
  // The link is dropped before the text is set, so the line goes into a field that is a command
  // line again and not one passing keys on.
  pane.command_input.update(cx.app(), [](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    f.set_terminal_link(nullptr, fcx);
  });
  pane.command_input.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(line, fcx); });
}

// Handles the pane's own share first and then passes the event on: an accepted command goes into
// history, a refused one may return to the field, and returned keys go back after live input ends.
void TerminalWorkspace::on_terminal_panel_event(const std::string& pane, const TerminalPanelEvent& event, Cx& cx) {
  if (const auto* pane_event = std::get_if<PaneEvent>(&event))
    if (const auto* accepted = std::get_if<pane_event::CommandAccepted>(pane_event))
      take_accepted_command(pane, accepted->text, cx);
  // A pane without a record skips the steps that need one, but its event is still emitted below.
  auto it = panes_.find(pane);
  // Drawn in full, the pane's own command line is where a handed-back line is seen; in the bar
  // the composer there takes it (the terminal's join).
  if (const auto* pane_event = std::get_if<PaneEvent>(&event); pane_event && it != panes_.end() && visible_)
    if (const auto* refused = std::get_if<pane_event::CommandRefused>(pane_event); refused && refused->handed_back)
      take_returned_line(it->second, refused->text, cx);
  if (const auto* pane_event = std::get_if<PaneEvent>(&event); pane_event && it != panes_.end())
    if (const auto* returned = std::get_if<pane_event::InputReturned>(pane_event)) {
      // The refusal is the shell's word that it waits at its prompt, perhaps before any capture
      // says the program ended: live input ends first, so the keys go back into a command line
      // and a returned Enter runs it as one (the shared composer hears this event after it).
      it->second.panel.update(cx.app(), [](TerminalPanel& p, glaze::Context<TerminalPanel>&) { p.note_shell_at_prompt(); });
      sync_live_input(pane, cx);
      (void)return_keys_to_field(it->second.command_input, it->second.panel, returned->data, cx.app());
    }
  // Emitted after the handling above, with the pane id added, since the panel's event does not say
  // which pane it came from.
  cx.emit(TerminalWorkspaceEvent{event::PaneEvent{pane, event}});
  if (it != panes_.end() && !composing(it->second, cx.app())) sync_live_input(pane, cx);
}

// Sets the two ways the terminal can be on screen: in full, or as a preview in the command bar.
// The drafts are restored while the old flags still stand, as the comparison needs the old values.
void TerminalWorkspace::set_presentation(bool shown_in_full, bool shown_in_command_bar, Cx& cx) {
  // Leaving the terminal's presentation gives every pane walking its history its draft back.
  if ((visible_ || in_command_bar_) && (visible_ != shown_in_full || in_command_bar_ != shown_in_command_bar))
    restore_history_drafts(cx);
  visible_ = shown_in_full;
  in_command_bar_ = shown_in_command_bar;
  // The menu belongs to the full view; it is not open again when that view comes back.
  if (!shown_in_full) actions_menu_ = false;
  sync_pane_activity(cx);
}

// Works out each pane's shown and focused flags afresh from visibility, selected tab, zoom and
// focus. Call it after changing any of these; repeated calls arrive at the same flags.
void TerminalWorkspace::sync_pane_activity(Cx& cx) {
  std::vector<std::string> shown;
  if (visible_) shown = visible_pane_ids();
  const std::string focused = focused_pane_id();
  // Shown in full, the terminal takes the keys; in the command bar its focused pane is the one
  // the bar previews, followed without being drawn.
  const bool terminal_focused = visible_ || in_command_bar_;
  for (auto& [id, pane] : panes_) {
    const bool is_shown = contains(shown, id);
    // With the terminal only in the command bar, shown is empty and the focused pane gets shown
    // false and focused true.
    const bool is_focused = terminal_focused && id == focused;
    pane.panel.update(cx.app(), [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
      p.set_activity(is_shown, is_focused, pcx);
    });
  }
}

// The matches are indexes into the focused pane's submitted commands, so they mean nothing for
// another pane or a replaced history. Nothing is computed while the menu is closed; opening it
// calls this.
void TerminalWorkspace::refresh_command_matches(Cx& cx) {
  if (!history_menu_) return;
  const auto filter = command_filter_->read(cx.app()).text();
  command_matches_ = search_history(focused_pane().submitted, filter);
  if (command_matches_.size() > kMaxCommandMatches) command_matches_.resize(kMaxCommandMatches);
}

void TerminalWorkspace::set_input_locked(bool locked, Cx& cx) {
  // Kept as well as sent out, because new_tab and split_focused_pane test it and panes attached
  // later start from it.
  input_locked_ = locked;
  for (auto& [id, pane] : panes_)
    pane.panel.update(cx.app(),
                      [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) { p.set_input_locked(locked, pcx); });
  cx.notify();
}

// Records the command, then empties the field if it still holds what was run. A pane that is
// already gone is left out of both steps.
void TerminalWorkspace::take_accepted_command(const std::string& pane_id, const std::string& text, Cx& cx) {
  auto it = panes_.find(pane_id);
  if (it == panes_.end()) return;
  record_submission(pane_id, text);
  // A draft edited meanwhile, or one still composing, stays.
  it->second.command_input.update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
    if (!field.is_composing() && draft_was_run(field.text(), text)) field.set_text("", fcx);
  });
}

void TerminalWorkspace::record_submission(const std::string& pane, std::string command) {
  // at() throws for an unknown pane, so callers look the pane up first, as take_accepted_command
  // does.
  auto& p = panes_.at(pane);
  p.submitted.push(std::move(command));
  // The cursor is an index into the list as it was before the push, so the walk through history
  // ends here.
  p.history_cursor.reset();
}

void TerminalWorkspace::replace_pane_history(const std::string& pane, const std::vector<std::string>& entries, Cx& cx) {
  if (auto found = panes_.find(pane); found != panes_.end()) {
    found->second.submitted.replace(entries);
    // The old index may lie beyond the end of the new list.
    found->second.history_cursor.reset();
  }
  refresh_command_matches(cx);
}

// Tells two failures apart: text that is no control owner, and an owner drawn for another state. A
// control drawn at generation 3 is stale once the panel reports 4, even if tab, pane and session
// still match. On success the result is the bare control id.
Result<std::string> TerminalWorkspace::check_action_owner(std::string_view owner, const glaze::App& app) const {
  auto parsed = parse_owner(owner, true);
  if (!parsed) return fail(std::string(kInvalidOwner));
  const auto& panel = focused_pane().panel.read(app);
  if (!visible_ || parsed->tab != selected_tab_ || parsed->pane != focused_pane_id() ||
      parsed->generation != panel.session_generation() || parsed->session != panel.selected_session())
    return fail(std::string(kStaleOwner));
  return std::move(parsed->last);
}

void TerminalWorkspace::close_actions_menu(Cx& cx) {
  if (!actions_menu_) return;
  actions_menu_ = false;
  cx.notify();
}

// Adds a tab with one pane to the given group, or to the selected tab's group, and selects it.
// Locked input, the tab limit, an unknown group or a failed id gives nullopt with nothing changed.
std::optional<std::string> TerminalWorkspace::new_tab(std::optional<std::string> group, glaze::Window* window, Cx& cx) {
  if (input_locked_ || tabs_.size() >= kMaxTabs) return std::nullopt;
  const std::string group_id = group ? *group : selected_tab().group;
  if (std::none_of(groups_.begin(), groups_.end(), [&](const auto& g) { return g.id == group_id; }))
    return std::nullopt;
  auto id = new_id();
  if (!id) return std::nullopt;
  // Comes before the new tab is selected, so create_pane_panel still sees the earlier focused pane
  // and can start the shell in its directory.
  attach_pane(*id, cx);
  // The number comes from the present count, so titles can repeat: with tabs 1, 2 and 3, closing
  // the first and adding one gives a second "Tab 3". The id tells tabs apart.
  tabs_.push_back({*id, fmt::format("Tab {}", tabs_.size() + 1), group_id, *id, std::nullopt, PaneLayout::leaf(*id)});
  // select_tab refuses ids not in tabs_, so the tab has to be added first.
  select_tab(*id, window, cx);
  cx.emit(TerminalWorkspaceEvent{event::Changed{}});
  return id;
}

std::optional<std::string> TerminalWorkspace::split_focused_pane(Axis axis, glaze::Window* window, Cx& cx) {
  if (input_locked_) return std::nullopt;
  auto& tab = selected_tab_mut();
  if (panes_of(tab.layout).size() >= kMaxPanesPerTab) return std::nullopt;
  // A pane that has not been measured yet has no size to test and may be split.
  if (const auto& size = focused_pane().panel.read(cx.app()).measured_size()) {
    // Columns need enough width and rows enough height. The negated >= would also refuse a size
    // that is NaN.
    if (axis == Axis::columns && !(size->width >= kMinColumnSplitWidth)) return std::nullopt;
    if (axis == Axis::rows && !(size->height >= kMinRowSplitHeight)) return std::nullopt;
  }
  auto id = new_id();
  if (!id) return std::nullopt;
  attach_pane(*id, cx);
  // Looked up again after attach_pane, so the code below does not lean on a reference taken before
  // the callbacks that attaching can run.
  auto& t = selected_tab_mut();
  // The cast carries the axis over by its number, so the enumerators of Axis and
  // PaneTree::Direction must keep matching values.
  if (!t.layout.split(t.focused, *id, static_cast<PaneTree::Direction>(axis))) broken("the focused pane is in its layout");
  // With the zoom left on, the new pane would be focused but hidden.
  t.zoomed.reset();
  sync_pane_activity(cx);
  // focus_pane needs the new id in the layout and its record in panes_; both are in place by now.
  focus_pane(*id, window, cx);
  cx.emit(TerminalWorkspaceEvent{event::Changed{}});
  return id;
}

// An unknown id gives false and changes nothing. Choosing the tab already selected still reports
// the focus and moves the keys to its command line.
bool TerminalWorkspace::select_tab(const std::string& id, glaze::Window* window, Cx& cx) {
  if (std::none_of(tabs_.begin(), tabs_.end(), [&](const auto& t) { return t.id == id; })) return false;
  // Another tab's pane takes focus: every pane walking its history gets its draft back.
  if (selected_tab_ != id) restore_history_drafts(cx);
  // Everything below reads the selected tab, so the id changes before activity, matches and the
  // focus event are worked out.
  selected_tab_ = id;
  sync_pane_activity(cx);
  refresh_command_matches(cx);
  cx.emit(TerminalWorkspaceEvent{
      event::FocusChanged{focused_pane_id(), focused_pane().panel.read(cx.app()).selected_session()}});
  focus_command_input(window, cx);
  cx.notify();
  return true;
}

// Moves focus among the panes of the selected tab without touching the window's keyboard focus,
// which focus_pane adds. Handling a pane's request relies on that difference.
bool TerminalWorkspace::set_focused_pane(const std::string& pane, Cx& cx) {
  auto& tab = selected_tab_mut();
  if (!contains(panes_of(tab.layout), pane)) return false;
  // Counts as success but sends no event, so a caller that changed the focused pane by other means
  // has to report it itself.
  if (tab.focused == pane) return true;
  // Focus moves by the domain's pane-focus rule, which gives every pane walking its history its
  // own draft back.
  std::vector<PaneHistoryDraft> held;
  // Covers the panes of all tabs, as the focus rule works on the whole set and gives back every
  // draft held in it.
  for (const auto& [id, kept] : panes_) held.push_back(history_draft_of(id, kept, cx.app()));
  auto focused = terminal::workspace::focus_pane(held, pane);
  if (!focused) return false;
  show_history_drafts(held, cx);
  tab.focused = *focused;
  sync_pane_activity(cx);
  refresh_command_matches(cx);
  cx.emit(TerminalWorkspaceEvent{
      event::FocusChanged{focused_pane_id(), focused_pane().panel.read(cx.app()).selected_session()}});
  cx.notify();
  return true;
}

bool TerminalWorkspace::focus_pane(const std::string& pane, glaze::Window* window, Cx& cx) {
  if (!set_focused_pane(pane, cx)) return false;
  focus_command_input(window, cx);
  return true;
}

// Decides whether the pane's field is a command line or passes its keys to the running program,
// and changes the link when that differs from the present state. Call it after anything that
// affects the answer.
void TerminalWorkspace::sync_live_input(const std::string& pane_id, Cx& cx) {
  auto it = panes_.find(pane_id);
  // A field in the middle of a composition keeps its present link; a later call settles it.
  if (it == panes_.end() || composing(it->second, cx.app())) return;
  auto& pane = it->second;
  const auto& panel = pane.panel.read(cx.app());
  auto snapshot = panel.live_snapshot();
  // Where the shell reports structured command turns, live input chosen by hand lasts while a
  // command runs. Switching it on at the prompt is therefore undone right here, within the same
  // call.
  if (snapshot && snapshot->capabilities && snapshot->capabilities->structured_command_turns &&
      (!snapshot->command || snapshot->command->phase != jux::capture::CommandPhase::running))
    pane.live_input = false;
  // Four things must hold: no handed-back line fills the field, the session is running, the
  // snapshot belongs to the selected session and not an earlier one, and either the user or the
  // program asks for live keys.
  const bool wanted = !pane.holds_returned_line && snapshot && snapshot->session.status == "Running" &&
                      panel.selected_session() == std::optional<std::string>(snapshot->session.id) &&
                      (pane.live_input || panel.program_owns_input());
  const bool current = pane.command_input.read(cx.app()).is_linked();
  // Field changes lead back here through on_command_draft_changed; stopping when nothing differs
  // keeps that from going round in circles.
  if (wanted == current) return;
  auto link = wanted ? pane_link(pane.panel, pane.command_input.entity_id()) : nullptr;
  pane.command_input.update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
    field.set_terminal_link(std::move(link), fcx);
  });
}

// Opens the rename field with the present title of the selected tab, or of the group that tab is
// in.
void TerminalWorkspace::begin_rename(RenameKind kind, glaze::Window* window, Cx& cx) {
  const auto& tab = selected_tab();
  std::string id = tab.id, title = tab.title;
  if (kind == RenameKind::group) {
    auto g = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.id == tab.group; });
    if (g == groups_.end()) broken("the selected tab's group exists");
    id = g->id;
    title = g->title;
  }
  // Holds the id and not a pointer, since the tab or group can move or disappear while the user
  // types.
  rename_ = RenameTarget{kind, id};
  rename_field_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    f.set_text(title, fcx);
  });
  if (window) window->focus(rename_field_->read(cx.app()).focus_handle().id());
  cx.notify();
}

void TerminalWorkspace::save_rename(Cx& cx) {
  if (!rename_) return;
  const std::string text = title_text(rename_field_->read(cx.app()).text());
  // Stays null when the tab or group being renamed no longer exists.
  std::string* title = nullptr;
  if (rename_->kind == RenameKind::tab) {
    for (auto& t : tabs_)
      if (t.id == rename_->id) title = &t.title;
  } else {
    for (auto& g : groups_)
      if (g.id == rename_->id) title = &g.title;
  }
  // Leaves the rename open, so after an empty name the user can type another one or cancel.
  if (!title || text.empty()) return;
  *title = text;
  cx.emit(TerminalWorkspaceEvent{event::Changed{}});
  cx.notify();
  rename_.reset();
  cx.notify();
}

void TerminalWorkspace::release(const std::string& pane_id, Cx& cx) {
  auto it = panes_.find(pane_id);
  if (it == panes_.end()) return;
  // The handle is copied out because erasing the record destroys the one stored in it. The erase
  // also ends the workspace's registrations, so they are gone before the session is released.
  auto panel = it->second.panel;
  panes_.erase(it);
  panel.update(cx.app(), [](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
    p.set_activity(false, false, pcx);
    p.release_session(pcx);
  });
}

// Walks the focused pane's history. With three entries, older steps show index 2, 1, 0 and then
// stay at 0; newer steps go back to 1 and 2, and one more brings back the draft from before the
// walk.
void TerminalWorkspace::history_step(bool older, Cx& cx) {
  auto& pane = focused_pane_mut();
  const auto& entries = pane.submitted.entries();
  // A linked field passes its keys to the program, so there is no command line to show an entry
  // in.
  if (entries.empty() || pane.command_input.read(cx.app()).is_linked()) return;
  const std::size_t n = entries.size();
  auto& c = pane.history_cursor;
  if (older) {
    if (!c) {
      // The first step sets the user's draft aside before an entry replaces it in the field.
      PaneHistoryDraft held = history_draft_of(focused_pane_id(), pane, cx.app());
      save_history_draft(held);
      pane.history_saved_draft = std::move(held.saved);
      c = n - 1;
    } else if (*c > 0) {
      *c -= 1;
    }
  } else {
    // Without a walk there is nothing newer than the draft itself.
    if (!c) return;
    if (*c + 1 < n) {
      *c += 1;
    } else {
      // Past the newest entry the walk is over: the cursor is cleared, so the entry display below
      // is skipped and the restored draft stays.
      c.reset();
      PaneHistoryDraft held = history_draft_of(focused_pane_id(), pane, cx.app());
      if (restore_history_draft(held)) show_draft(pane, held.draft, cx.app());
      pane.history_saved_draft = std::move(held.saved);
    }
  }
  if (c) {
    const std::string text = entries[*c];
    pane.command_input.update(cx.app(),
                              [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
  }
  cx.notify();
}

void TerminalWorkspace::restore_history_drafts(Cx& cx) {
  std::vector<PaneHistoryDraft> held;
  // Panes without a saved draft are not walking their history and need no restoring.
  for (const auto& [id, pane] : panes_)
    if (pane.history_saved_draft) held.push_back(history_draft_of(id, pane, cx.app()));
  if (held.empty()) return;
  // The qualified name picks the free function that works on the copies; show_history_drafts then
  // carries its result into the panes.
  terminal::workspace::restore_history_drafts(held);
  show_history_drafts(held, cx);
}

// Writes the result of a restore back to the panes. A draft came back when the pane still has one
// saved while its copy no longer does.
void TerminalWorkspace::show_history_drafts(std::vector<PaneHistoryDraft>& held, Cx& cx) {
  bool changed = false;
  for (auto& back : held) {
    TerminalPane& pane = panes_.at(back.pane_id);
    // Only a pane whose kept draft came back ends its walk; the others show what they showed.
    if (!pane.history_saved_draft || back.saved) continue;
    // Both marks of the walk go before the draft is shown, so anything that reacts to the field's
    // change finds the walk ended.
    pane.history_cursor.reset();
    pane.history_saved_draft.reset();
    show_draft(pane, back.draft, cx.app());
    changed = true;
  }
  if (changed) cx.notify();
}

// Runs the action a control id stands for, once its owner matches the present state. Exact ids are
// tested first, then prefixed ones whose remainder names a tab, group, session or history entry.
Status TerminalWorkspace::handle_action(std::string_view owner, glaze::Window* window, Cx& cx) {
  auto checked = check_action_owner(owner, cx.app());
  if (!checked) return std::unexpected(std::move(checked).error());
  const std::string id = std::move(*checked);
  // Handled before close_actions_menu, which would close an open menu first and leave this toggle
  // to open it again.
  if (id == "terminal.workspace.actions") {
    actions_menu_ = !actions_menu_;
    cx.notify();
    return {};
  }
  close_actions_menu(cx);

  if (id == "terminal.workspace.new-tab") {
    new_tab(std::nullopt, window, cx);
    cx.notify();
    return {};
  }
  if (id == "terminal.workspace.new-group") {
    // At the group limit, or without an id, the action succeeds with nothing added.
    if (groups_.size() < kMaxGroups) {
      auto gid = new_id();
      if (!gid) return {};
      groups_.push_back({*gid, title_text(fmt::format("Group {}", groups_.size() + 1)), false});
      cx.emit(TerminalWorkspaceEvent{event::Changed{}});
      cx.notify();
      // The group is already in groups_, as new_tab looks it up there.
      new_tab(*gid, window, cx);
    }
    return {};
  }
  if (id == "terminal.split.columns" || id == "terminal.split.rows") {
    // The result is dropped: a split refused for lack of room, at the pane limit or under a lock
    // still counts as a handled action.
    split_focused_pane(id == "terminal.split.columns" ? Axis::columns : Axis::rows, window, cx);
    cx.notify();
    return {};
  }
  if (id == "terminal.zoom") {
    auto& tab = selected_tab_mut();
    if (tab.zoomed)
      tab.zoomed.reset();
    else
      tab.zoomed = tab.focused;
    sync_pane_activity(cx);
    cx.emit(TerminalWorkspaceEvent{event::Changed{}});
    cx.notify();
    return {};
  }
  if (id == "terminal.close-pane") {
    auto& tab = selected_tab_mut();
    // A copy, because focus_pane changes tab.focused further down.
    const std::string f = tab.focused;
    const auto ids = panes_of(tab.layout);
    // The tab's last pane stays; it goes when the tab itself is closed.
    if (ids.size() < 2 || !contains(ids, f)) return {};
    // Focus goes to the first other pane in layout order: of a, b, c, closing b gives a, and
    // closing a gives b.
    const std::string next = *std::find_if(ids.begin(), ids.end(), [&](const auto& p) { return p != f; });
    auto remaining = tab.layout.remove(f);
    if (!remaining) broken("a removed pane leaves its layout non-empty");
    tab.layout = std::move(*remaining);
    tab.zoomed.reset();
    // Until focus_pane has run, tab.focused names a pane without a record, and focused_pane()
    // would abort. Put nothing that calls it between these two lines.
    release(f, cx);
    focus_pane(next, window, cx);
    cx.emit(TerminalWorkspaceEvent{event::Changed{}});
    cx.notify();
    return {};
  }
  if (id == "terminal.history") {
    history_menu_ = !history_menu_;
    refresh_command_matches(cx);
    cx.notify();
    return {};
  }
  if (id == "terminal.history.older" || id == "terminal.history.newer") {
    // Showing an entry would replace the text still being composed.
    if (composing(focused_pane(), cx.app())) return refuse(kFinishComposition);
    history_step(id == "terminal.history.older", cx);
    return {};
  }
  if (id == "terminal.sessions") {
    sessions_menu_ = !sessions_menu_;
    if (sessions_menu_) {
      focused_pane().panel.update(cx.app(), [](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
        // The client has to be running before the refresh request is sent; this happens on opening
        // the menu, not on closing it.
        if (!p.has_client()) p.start_client(pcx);
        p.send_request(request::RefreshSessions{}, pcx);
      });
    }
    cx.notify();
    return {};
  }
  if (id == "terminal.kill-session") {
    focused_pane().panel.update(cx.app(), [](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
      if (auto session = p.selected_session()) p.send_request(request::Kill{*session}, pcx);
    });
    cx.notify();
    return {};
  }
  if (id == "terminal.live") {
    auto& pane = focused_pane_mut();
    pane.live_input = !pane.live_input;
    // May switch live_input off again at once when the shell waits at its prompt.
    sync_live_input(focused_pane_id(), cx);
    cx.notify();
    return {};
  }
  if (id == "terminal.rename-tab" || id == "terminal.rename-group") {
    begin_rename(id == "terminal.rename-tab" ? RenameKind::tab : RenameKind::group, window, cx);
    return {};
  }
  if (id == "terminal.move-tab") {
    move_tab_menu_ = !move_tab_menu_;
    cx.notify();
    return {};
  }
  // The rename buttons act while a rename is open. Otherwise their ids match nothing further down
  // and end in the refusal at the bottom.
  if (id == "terminal.rename-save" && rename_) {
    save_rename(cx);
    return {};
  }
  if (id == "terminal.rename-cancel" && rename_) {
    rename_.reset();
    focus_command_input(window, cx);
    cx.notify();
    return {};
  }
  if (auto arg = after(id, kTabPrefix)) {
    if (!select_tab(std::string(*arg), window, cx)) return refuse(kRetiredTab);
    return {};
  }
  if (auto arg = after(id, kClosePrefix)) {
    auto it = std::find_if(tabs_.begin(), tabs_.end(), [&](const auto& t) { return t.id == *arg; });
    // The last tab cannot be closed, as there has to be a selected tab.
    if (tabs_.size() < 2 || it == tabs_.end()) return refuse(kTabCannotClose);
    // Index, selection and pane ids are taken before the erase, which invalidates the iterator.
    const auto i = static_cast<std::size_t>(it - tabs_.begin());
    const bool was_selected = it->id == selected_tab_;
    const auto removed = panes_of(it->layout);
    tabs_.erase(it);
    for (const auto& p : removed) release(p, cx);
    // Selects the tab to the left, or the new first one: closing index 2 of four selects index 1,
    // and closing index 0 selects what was index 1.
    if (was_selected) selected_tab_ = tabs_[std::min(i == 0 ? 0 : i - 1, tabs_.size() - 1)].id;
    sync_pane_activity(cx);
    // This pane is already its tab's focused one, so the call just moves the keyboard focus. That
    // is why the focus event is sent separately below.
    focus_pane(focused_pane_id(), window, cx);
    cx.emit(TerminalWorkspaceEvent{
        event::FocusChanged{focused_pane_id(), focused_pane().panel.read(cx.app()).selected_session()}});
    cx.emit(TerminalWorkspaceEvent{event::Changed{}});
    cx.notify();
    return {};
  }
  if (auto arg = after(id, kGroupPrefix)) {
    auto g = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.id == *arg; });
    if (g == groups_.end()) return refuse(kRetiredGroup);
    g->collapsed = !g->collapsed;
    cx.emit(TerminalWorkspaceEvent{event::Changed{}});
    cx.notify();
    return {};
  }
  if (auto arg = after(id, kRemoveGroupPrefix)) {
    auto g = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.id == *arg; });
    // A group can go when it is empty and not the last one, so no tab is left naming a missing
    // group.
    if (groups_.size() < 2 || g == groups_.end() ||
        std::any_of(tabs_.begin(), tabs_.end(), [&](const auto& t) { return t.group == *arg; }))
      return refuse(kGroupCannotRemove);
    groups_.erase(g);
    cx.emit(TerminalWorkspaceEvent{event::Changed{}});
    cx.notify();
    return {};
  }
  if (auto arg = after(id, kMoveGroupPrefix); arg && move_tab_menu_) {
    if (std::none_of(groups_.begin(), groups_.end(), [&](const auto& g) { return g.id == *arg; }))
      return refuse(kRetiredGroup);
    selected_tab_mut().group = std::string(*arg);
    cx.emit(TerminalWorkspaceEvent{event::Changed{}});
    cx.notify();
    move_tab_menu_ = false;
    cx.notify();
    return {};
  }
  if (auto arg = after(id, kRetainedPrefix); arg && sessions_menu_) {
    const auto retained = focused_pane().panel.read(cx.app()).retained_sessions();
    if (std::none_of(retained.begin(), retained.end(), [&](const auto& r) { return r.id == *arg; }))
      return refuse(kRetiredSession);
    // Filled inside the update callback and returned at the end, so the panel's refusal reaches
    // the caller although the menu closes either way.
    Status selected;
    focused_pane().panel.update(cx.app(), [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
      selected = p.select_session(std::string(*arg), pcx);
    });
    sessions_menu_ = false;
    // The chosen entry goes with the menu; the keys go to the pane's command line.
    focus_command_input(window, cx);
    cx.notify();
    return selected;
  }
  if (auto arg = after(id, kCommandPrefix); arg && history_menu_) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(arg->data(), arg->data() + arg->size(), n);
    // The whole argument has to be a number, so "12x" is refused because parsing stops before the
    // end. It must also be among the present matches, which turns away an entry from an earlier
    // filter.
    if (arg->empty() || ec != std::errc{} || end != arg->data() + arg->size() ||
        std::find(command_matches_.begin(), command_matches_.end(), n) == command_matches_.end())
      return refuse(kRetiredControl);
    auto& pane = focused_pane_mut();
    if (composing(pane, cx.app())) return refuse(kFinishComposition);
    // The matches may have been computed for an earlier list, so the index is checked against the
    // present one.
    if (n < pane.submitted.entries().size()) {
      const std::string text = pane.submitted.entries()[n];
      pane.command_input.update(cx.app(),
                                [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
    }
    history_menu_ = false;
    focus_command_input(window, cx);
    cx.notify();
    return {};
  }
  // Reached by unknown ids and by ids whose menu or rename is no longer open.
  return refuse(kRetiredControl);
}

// Serves two kinds of owner: a pane's target, with the "panel:" prefix, and a workspace control.
// captured is the focus id the caller holds for the control, compared with the present one before
// focus moves there.
Status TerminalWorkspace::handle_control_request(std::string_view owner, std::optional<glaze::FocusId> captured,
                                                 const ControlRequest& request, glaze::Window* window, Cx& cx) {
  using namespace control_request;
  if (auto rest = after(owner, kPanelPrefix)) {
    auto parsed = parse_pane_owner(*rest);
    if (!parsed) return refuse(kInvalidGridOwner);
    const auto shown = visible_pane_ids();
    auto it = panes_.find(parsed->pane);
    if (!visible_ || !contains(shown, parsed->pane) || it == panes_.end()) return refuse(kPaneRetired);
    auto panel = it->second.panel;
    // Asked twice, before and after the pane takes focus, because moving focus sends events and
    // updates panels, which may change the session.
    auto matches = [&] {
      const auto& p = panel.read(cx.app());
      return p.session_generation() == parsed->generation && p.selected_session() == parsed->session;
    };
    if (!matches()) return refuse(kSessionOwnerChanged);
    if (parsed->pane != focused_pane_id() && composing(focused_pane(), cx.app())) return refuse(kFinishBeforeFocus);
    const auto handle = panel.read(cx.app()).control_focus_handle(parsed->target);
    // True when both sides have no focus id or both have the same one. Comparing has_value first
    // means captured is read only when it holds an id.
    auto same_focus = [&] { return handle.has_value() == captured.has_value() && (!handle || handle->id() == *captured); };
    // Tested before set_focused_pane, so a Focus request with an outdated id does not move the
    // focus between panes.
    if (std::holds_alternative<Focus>(request) && !same_focus()) return refuse(kFocusOwnerChanged);
    // Makes the pane the focused one but leaves the keyboard focus alone; the branches below move
    // it where the request calls for that.
    set_focused_pane(parsed->pane, cx);
    if (!panel.read(cx.app()).visible() || !matches()) return refuse(kGridSessionRetired);
    if (auto* press = std::get_if<Press>(&request); press && !press->has_argument) {
      // Pressing the grid gives it the keys. Any other target is a verb the panel runs, and its
      // status is returned.
      if (parsed->target == "grid") {
        if (window) window->focus(panel.read(cx.app()).grid_focus().id());
        return {};
      }
      Status result;
      panel.update(cx.app(), [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
        result = p.run_grid_verb(parsed->target, pcx);
      });
      return result;
    }
    if (auto* focus = std::get_if<Focus>(&request); focus && !focus->has_argument) {
      if (!handle) return refuse(kRetiredControl);
      if (!same_focus()) return refuse(kFocusOwnerChanged);
      if (window) window->focus(handle->id());
      return {};
    }
    // Sub-kind 1 is what control_request_for gives for replacing selected text. Setting a whole
    // value is sub-kind 2 and ends in the refusal below, as does any text while input is locked.
    if (auto* text = std::get_if<Text>(&request);
        text && text->sub_kind == 1 && parsed->target == "grid" && !panel.read(cx.app()).input_locked()) {
      Status result;
      panel.update(cx.app(), [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
        result = p.insert_accessible_text(text->text, window, pcx);
      });
      return result;
    }
    return refuse(kUnsupportedGridAction);
  }
  // A press or focus that carries an argument is no request a workspace control serves.
  if (auto* press = std::get_if<Press>(&request); press && !press->has_argument) return handle_action(owner, window, cx);
  if (auto* focus = std::get_if<Focus>(&request); focus && !focus->has_argument) {
    auto checked = check_action_owner(owner, cx.app());
    if (!checked) return std::unexpected(std::move(checked).error());
    auto it = control_registry_.find(*checked);
    if (it == control_registry_.end()) return refuse(kRetiredControl);
    // Stricter than the pane path: a missing captured id is refused here, since a registered
    // control has one to compare with.
    if (!captured || *captured != it->second.id()) return refuse(kFocusOwnerChanged);
    if (window) window->focus(it->second.id());
    return {};
  }
  return refuse(kUnsupportedControlAction);
}

// Reduces an action to the request kinds served here. For a click or focus just the presence of
// text is kept, and handle_control_request refuses those that carry any.
ControlRequest control_request_for(semantic::ActionKind kind, std::optional<std::string> text) {
  using namespace control_request;
  switch (kind) {
    case semantic::ActionKind::Click:
      return Press{text.has_value()};
    case semantic::ActionKind::Focus:
      return Focus{text.has_value()};
    case semantic::ActionKind::ReplaceSelectedText:
      // Missing text becomes an empty string, so the request still goes through as a replacement
      // with nothing.
      return Text{1, std::move(text).value_or(std::string())};
    case semantic::ActionKind::SetValue:
      return Text{2, std::move(text).value_or(std::string())};
    default:
      // Neither branch of handle_control_request serves this kind, so it ends in a refusal there.
      return Other{};
  }
}

Status TerminalWorkspace::handle_semantic_action(const semantic::PaintedAction& action,
                                                 std::optional<glaze::FocusId> captured, std::optional<std::string> text,
                                                 glaze::Window* window, Cx& cx) {
  // Controls drawn by the workspace carry their owner as a string; any other payload is refused as
  // a retired control.
  const auto* owner = std::get_if<std::string>(&action.payload);
  if (!owner) return refuse(kRetiredControl);
  return handle_control_request(*owner, captured, control_request_for(action.kind, std::move(text)), window, cx);
}

}  // namespace halvo::terminal::workspace
