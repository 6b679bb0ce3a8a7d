#include "ui/terminal/terminal_panel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/utf8.h"
#include "glaze/window/window.h"
#include "glaze/platform/clipboard.h"
#include "glaze/platform/platform.h"
#include "ui/input/terminal_keys.h"
#include "ui/input/text_offsets.h"
#include "ui/terminal/command_draft.h"
#include "ui/terminal/pane_view.h"
#include "ui/terminal/shell_completion.h"
#include "ui/theme/theme.h"

namespace halvo::terminal {

std::optional<input::TerminalModes> key_modes(const CaptureSnapshot* snapshot) {
  if (!snapshot || !snapshot->modes) return std::nullopt;
  const auto& m = *snapshot->modes;
  return input::TerminalModes{m.application_cursor, m.application_keypad, m.bracketed_paste, m.mouse != 0,
                              m.mouse_encoding, m.newline};
}

namespace {

class PanelLink final : public input::TerminalPaneLink {
 public:
  PanelLink(glaze::Entity<TerminalPanel> panel, std::optional<glaze::EntityId> sender)
      : panel_(std::move(panel)), sender_(sender) {}
  glaze::EntityId pane_id() const override { return panel_.entity_id(); }
  bool alive(glaze::App&) const override { return true; }
  bool foreground_holds_input(glaze::App& app) const override { return panel_.read(app).program_owns_input(); }
  void submit_input(std::string bytes, glaze::App& app) override {
    panel_.update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
      p.set_live_sender(sender_, begins_typing());
      p.submit_input(bytes, cx);
    });
  }
  void paste_text(std::string text, glaze::App& app) override {
    panel_.update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
      p.set_live_sender(sender_, begins_typing());
      p.paste_into_terminal(text, cx);
    });
  }
  bool send_keystroke(const glaze::Keystroke& keystroke, glaze::Window&, glaze::App& app) override {
    return apply(input::terminal_keystroke_outcome(keystroke, modes(app)), app);
  }
  bool send_key_event(const glaze::KeyDownEvent& event, glaze::Window&, glaze::App& app) override {
    auto outcome = input::terminal_key_event_outcome(event, modes(app));
    if (outcome.kind == input::TerminalKeyOutcome::Kind::NotHandled) {
      auto text = typed_key_text(event);
      if (!text) return false;
      submit_input(std::string(*text), app);
      return true;
    }
    return apply(outcome, app);
  }

 private:
  // The first key sent through this link begins a new stretch of live typing.
  bool begins_typing() { return !std::exchange(typed_, true); }
  std::optional<input::TerminalModes> modes(glaze::App& app) const {
    auto snapshot = panel_.read(app).live_snapshot();
    return key_modes(snapshot.get());
  }
  bool apply(const input::TerminalKeyOutcome& outcome, glaze::App& app) {
    using Kind = input::TerminalKeyOutcome::Kind;
    return panel_.update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
      if (outcome.kind == Kind::Submit) p.set_live_sender(sender_, begins_typing());
      switch (outcome.kind) {
        case Kind::NotHandled: return false;
        case Kind::Copy: return p.copy_selection(app);
        case Kind::Paste: p.paste_clipboard(nullptr, cx); return true;
        case Kind::Submit: p.submit_input(outcome.bytes, cx); return true;
        case Kind::Status:
          p.set_view_status(std::string(outcome.status));
          cx.notify();
          return true;
      }
      return false;
    });
  }
  glaze::Entity<TerminalPanel> panel_;
  std::optional<glaze::EntityId> sender_;
  bool typed_ = false;
};

// The pane a text field interrupts with Ctrl+C, held weakly: the field outlives no pane.
class WeakPanelLink final : public input::TerminalPaneLink {
 public:
  explicit WeakPanelLink(glaze::WeakEntity<TerminalPanel> panel) : panel_(std::move(panel)) {}
  glaze::EntityId pane_id() const override { return panel_.entity_id(); }
  bool alive(glaze::App&) const override { return panel_.upgrade().has_value(); }
  bool foreground_holds_input(glaze::App& app) const override {
    auto strong = panel_.upgrade();
    return strong && strong->read(app).program_owns_input();
  }
  void submit_input(std::string bytes, glaze::App& app) override {
    if (auto strong = panel_.upgrade()) PanelLink(*strong, std::nullopt).submit_input(std::move(bytes), app);
  }
  void paste_text(std::string text, glaze::App& app) override {
    if (auto strong = panel_.upgrade()) PanelLink(*strong, std::nullopt).paste_text(std::move(text), app);
  }
  bool send_keystroke(const glaze::Keystroke& keystroke, glaze::Window& window, glaze::App& app) override {
    auto strong = panel_.upgrade();
    return strong && PanelLink(*strong, std::nullopt).send_keystroke(keystroke, window, app);
  }
  bool send_key_event(const glaze::KeyDownEvent& event, glaze::Window& window, glaze::App& app) override {
    auto strong = panel_.upgrade();
    return strong && PanelLink(*strong, std::nullopt).send_key_event(event, window, app);
  }

 private:
  glaze::WeakEntity<TerminalPanel> panel_;
};

}  // namespace

std::shared_ptr<input::TerminalPaneLink> pane_link(glaze::Entity<TerminalPanel> panel,
                                                   std::optional<glaze::EntityId> sender) {
  return std::make_shared<PanelLink>(std::move(panel), sender);
}

std::shared_ptr<input::TerminalPaneLink> interrupt_link(glaze::Entity<TerminalPanel> panel) {
  return std::make_shared<WeakPanelLink>(panel.downgrade());
}

bool holds_control_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // C1 controls are U+0080..U+009F, two bytes in UTF-8: C2 80..C2 9F.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::optional<std::string_view> typed_key_text(const glaze::KeyDownEvent& event) {
  const auto& keystroke = event.keystroke;
  const auto& m = keystroke.modifiers;
  if (m.control || m.alt || m.platform || m.function) return std::nullopt;
  if (!keystroke.key_char || keystroke.key_char->empty() || holds_control_characters(*keystroke.key_char))
    return std::nullopt;
  return std::string_view(*keystroke.key_char);
}

TerminalPanel TerminalPanel::create(Options options, glaze::Context<TerminalPanel>& cx) {
  TerminalPanel panel;
  panel.pane_id_ = std::move(options.pane_id);
  panel.working_directory_ = std::move(options.working_directory);
  panel.dark_ = options.dark;
  panel.palette_ = options.dark ? 1 : 0;
  panel.grid_focus_ = cx.focus_handle();
  // The history controls are walked with Tab; the screen is not, since it keeps Tab for the shell.
  for (auto verb : kGridVerbs) panel.verb_focus_.emplace(std::string(verb), cx.focus_handle().set_tab_stop(true));
  PaneClient::Options client;
  client.rows = kInitialRows;
  client.cols = kInitialCols;
  client.default_directory = panel.working_directory_.string();
  client.retained_session = options.retained_session;
  client.retained_owner = options.retained_owner;
  panel.retained_owner_ = options.retained_owner;
  client.spawn = std::move(options.spawn);
  auto weak = cx.weak_entity();
  glaze::App* app = &cx.app();
  // The client's own changes may leave events for the pump even when no reply came.
  std::weak_ptr<PumpSignal> signal = panel.pump_signal_;
  client.notify = [weak, app, signal] {
    app->notify(weak.entity_id());
    if (auto s = signal.lock()) s->wake();
  };
  panel.client_ = std::make_unique<PaneClient>(std::move(client));
  panel.client_->on_wake([signal] {
    if (auto s = signal.lock()) s->wake();
  });
  return panel;
}

std::optional<std::string> TerminalPanel::selected_session() const {
  if (test_session_) return test_session_;
  if (released_) return std::nullopt;
  return client_->session_id();
}

std::string TerminalPanel::metadata_line() const {
  if (test_snapshot_) return capture_metadata_line(*test_snapshot_);
  return client_->metadata_line();
}

std::shared_ptr<const CaptureSnapshot> TerminalPanel::live_snapshot() const {
  if (test_snapshot_) return test_snapshot_;
  if (released_) return nullptr;
  return client_->latest_capture();
}

std::vector<RetainedSessionEntry> TerminalPanel::retained_sessions() const {
  std::vector<RetainedSessionEntry> out;
  for (const auto& s : client_->sessions()) out.push_back({s.id, session_title(s)});
  return out;
}

std::optional<glaze::FocusHandle> TerminalPanel::control_focus_handle(std::string_view target) const {
  if (target == "grid") return *grid_focus_;
  if (auto it = verb_focus_.find(target); it != verb_focus_.end()) return it->second;
  return std::nullopt;
}

void TerminalPanel::start_client(glaze::Context<TerminalPanel>& cx) {
  if (!client_->started()) client_->start_service_client();
  start_pump(cx);
  cx.notify();
}

void TerminalPanel::send_request(ClientRequest request, glaze::Context<TerminalPanel>& cx) {
  client_->send_request(std::move(request));
  cx.notify();
}

void TerminalPanel::set_activity(bool visible, bool focused, glaze::Context<TerminalPanel>& cx) {
  // Both flags are stored: a pane shown and focused at once must not keep an old focused flag.
  const bool visible_changed = visible_->exchange(visible) != visible;
  const bool focused_changed = focused_->exchange(focused) != focused;
  const bool changed = visible_changed || focused_changed;
  // An Escape pressed before the pane went away is no first half of a double Escape after it
  // comes back.
  if (!visible) escape_.reset();
  if (!changed) return;
  if (visible && released_) return;  // a released panel belongs to a removed pane
  client_->set_activity(visible, focused);
  // Shown, the pane may just have started its client: its replies need the pump.
  start_pump(cx);
  cx.notify();
}

void TerminalPanel::want_session(glaze::Context<TerminalPanel>& cx) {
  if (released_ || test_session_ || selected_session()) return;
  client_->want_session();
  start_pump(cx);
  cx.notify();
}

void TerminalPanel::set_input_locked(bool locked, glaze::Context<TerminalPanel>& cx) {
  if (input_locked_ == locked) return;
  input_locked_ = locked;
  client_->set_input_locked(locked);
  // A new generation: requests and views captured under the old lock state are stale, a
  // session creation still in flight among them.
  const auto generation = next_sequence(*client_->counter());
  client_->supersede_pending_creation();
  const auto session = selected_session();
  if (client_->started()) {
    // Locking drops the session's input lease; unlocking views the session again taking input,
    // under the owner it was shown with.
    if (locked)
      client_->send_request(request::LockInput{});
    else if (session)
      client_->send_request(request::Attach{.session = *session,
                                            .retained_owner = client_->shown_owner(),
                                            .sequence = generation,
                                            .rows = rows_,
                                            .cols = cols_,
                                            .take_input = true,
                                            .verify_owner = true});
    // The service learns the lock too, and refuses keys and lines for the session while it holds.
    if (session) client_->send_request(request::InputLock{*session, locked});
  }
  cx.notify();
}

void TerminalPanel::set_measured_size(MeasuredSize size, glaze::Context<TerminalPanel>& cx) {
  if (measured_size_ && measured_size_->width == size.width && measured_size_->height == size.height) return;
  measured_size_ = size;
  cx.notify();
}

void TerminalPanel::set_presentation_flags(bool dark, std::uint8_t palette, glaze::Context<TerminalPanel>& cx) {
  if (dark_ == dark && palette_ == palette) return;
  dark_ = dark;
  palette_ = palette;
  client_->set_look(look());
  cx.notify();
}

void TerminalPanel::set_cell_pixels(std::uint16_t width, std::uint16_t height) {
  if (cell_pixel_width_ == width && cell_pixel_height_ == height) return;
  cell_pixel_width_ = width;
  cell_pixel_height_ = height;
  client_->set_look(look());
}

PaneLook TerminalPanel::look() const {
  // The screen's default text and the panel ground it is drawn on.
  const auto rgb = [](glaze::Hsla colour) {
    const glaze::Rgba c = glaze::to_rgba(colour);
    const auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
  };
  return {cell_pixel_width_, cell_pixel_height_, rgb(theme::text(dark_)), rgb(theme::surface(dark_, palette_))};
}

void TerminalPanel::set_scroll_offset(std::uint64_t offset, glaze::Context<TerminalPanel>& cx) {
  const auto snapshot = live_snapshot();
  if (!snapshot) return;
  if (!snapshot->history) {
    view_status_ = std::string(kHistoryUnavailable);
    cx.notify();
    return;
  }
  // Only the rows beyond the screen can be scrolled to, of what the session shows: its readable
  // transcript when it shows one (it holds only the newest rows of a long output, so the
  // scrollback's count would leave a stretch where scrolling moves nothing), else its scrollback.
  const std::uint64_t screen = snapshot->rows;
  const std::uint64_t rows = snapshot->readable ? snapshot->readable->available_rows : snapshot->history->available_rows;
  const std::uint64_t limit = rows > screen ? rows - screen : 0;
  offset = std::min(offset, limit);
  const bool had_selection = selection_.has_value() || selection_hold_ != nullptr;
  selection_hold_.reset();
  if (scroll_offset_ == offset) {
    if (had_selection) cx.notify();
    return;
  }
  scroll_offset_ = offset;
  selection_.reset();
  if (selected_session()) client_->set_viewport(offset);
  cx.notify();
}

void TerminalPanel::set_grid_size(GridSize size, glaze::Context<TerminalPanel>& cx) {
  if (size.rows == rows_ && size.cols == cols_) return;
  rows_ = size.rows;
  cols_ = size.cols;
  selection_.reset();
  selection_hold_.reset();
  // Also before a session is shown: the session made or attached next starts at this size.
  client_->set_grid_size(rows_, cols_);
  cx.notify();
}

void TerminalPanel::release_session(glaze::Context<TerminalPanel>& cx) {
  auto session = selected_session();
  if (!session) return;
  released_ = true;
  selection_.reset();
  selection_hold_.reset();
  test_snapshot_.reset();
  test_session_.reset();
  client_->counter()->fetch_add(1);
  client_->send_request(request::Detach{*session});
  cx.notify();
}

Status TerminalPanel::select_session(const std::string& id, glaze::Context<TerminalPanel>& cx) {
  // Re-attaching the session already shown keeps the composition's target, so only a change waits.
  if (command_input_ && command_input_->read(cx.app()).is_composing() && selected_session() != id)
    return fail(std::string(kFinishCompositionForSession));
  released_ = false;
  const auto sequence = next_sequence(*client_->counter());
  // A session chosen from the list is shown to be used: it takes the pane's keys unless input is
  // locked.
  client_->send_request(
      request::Attach{.session = id, .sequence = sequence, .rows = rows_, .cols = cols_, .take_input = !input_locked_});
  cx.notify();
  return {};
}

void TerminalPanel::scroll_history_page(int direction, glaze::Context<TerminalPanel>& cx) {
  const std::uint64_t page = rows_ > 1 ? rows_ - 1u : 1u;
  if (direction > 0) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    set_scroll_offset(scroll_offset_ > max - page ? max : scroll_offset_ + page, cx);
  } else if (direction < 0) {
    set_scroll_offset(scroll_offset_ > page ? scroll_offset_ - page : 0, cx);
  }
}

Status TerminalPanel::run_grid_verb(std::string_view verb, glaze::Context<TerminalPanel>& cx) {
  if (verb == "older") {
    scroll_history_page(1, cx);
  } else if (verb == "newer") {
    scroll_history_page(-1, cx);
  } else if (verb == "latest") {
    set_scroll_offset(0, cx);
  } else if (verb == "copy-history") {
    if (auto session = selected_session()) {
      client_->send_request(request::History{*session});
      cx.notify();
    }
  } else {
    return fail(std::string(kUnsupportedGridAction));
  }
  return {};
}

bool TerminalPanel::draft_takes_text(const glaze::App& app) const {
  auto snapshot = live_snapshot();
  return snapshot && !program_owns_input() && snapshot->capabilities &&
         snapshot->capabilities->structured_command_turns && command_input_ && !command_input_->read(app).is_linked();
}

Status TerminalPanel::insert_accessible_text(std::string_view text, glaze::Window* window,
                                             glaze::Context<TerminalPanel>& cx) {
  if (holds_control_characters(text)) return fail(std::string(kPeerTextControl));
  if (draft_takes_text(cx.app())) {
    if (window) window->focus(command_input_->read(cx.app()).focus_handle().id());
    command_input_->update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
      field.replace_text_in_range(std::nullopt, text, fcx);
    });
    return {};
  }
  send_text(text, cx);
  cx.notify();
  return {};
}

Status TerminalPanel::submit_command_draft(std::string_view text, glaze::Context<TerminalPanel>& cx) {
  // Both refusals leave the draft where it is, to be submitted again once input is free.
  auto refuse = [&](std::string_view sentence) -> Status {
    view_status_ = std::string(sentence);
    cx.notify();
    return fail(std::string(sentence));
  };
  if (input_locked_) return refuse(kInputLocked);
  // A line submitted now would wait unseen behind the program that reads the keys.
  if (const auto shown = live_snapshot(); shown && foreground_owns_input(*shown) && !shell_at_prompt_since_capture())
    return refuse(kForegroundOwnsDraft);
  const auto line = command_line_of(text);
  if (line.empty()) {
    // Nothing to run: the blank draft goes, nothing is sent.
    if (command_input_)
      command_input_->update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
        if (!field.is_composing() && field.text() == text) field.set_text("", fcx);
      });
    cx.notify();
    return {};
  }
  // An earlier status text stays: a line sent is no news that replaces it.
  // The draft leaves its field once the service took the line (`CommandAccepted`), so a line the
  // service never got is not lost. A pane without a session gets one, and the line is its first.
  if (!selected_session() && !test_session_) {
    client_->want_session();
    start_pump(cx);
  }
  client_->submit(std::string(line));
  cx.notify();
  return {};
}

void TerminalPanel::complete_draft(glaze::Entity<input::TextInput> field, glaze::Context<TerminalPanel>& cx) {
  const auto& shown = field.read(cx.app());
  if (shown.is_composing() || shown.is_linked()) return;
  std::string line(shown.text());
  const std::size_t caret = shown.cursor_offset();
  // The session's own shell knows what its prompt would offer; it is asked while it waits there.
  const auto snapshot = live_snapshot();
  const bool shell_waits = snapshot && snapshot->session.status == "Running" && snapshot->command &&
                           snapshot->command->ready && !snapshot->command->error && !test_session_;
  if (shell_waits) {
    const auto word = completion_word(line, caret);
    if (client_->complete(command_up_to_word(line, word), line, caret)) {
      asked_completion_ = AskedCompletion{field, std::move(line), caret};
      return;
    }
  }
  complete_with_plain_bash(field, std::move(line), caret, cx);
}

void TerminalPanel::complete_with_plain_bash(glaze::Entity<input::TextInput> field, std::string line, std::size_t caret,
                                             glaze::Context<TerminalPanel>& cx) {
  const auto word = completion_word(line, caret);
  std::optional<std::filesystem::path> folder;
  if (const auto snapshot = live_snapshot(); snapshot && !snapshot->session.cwd.empty()) folder = snapshot->session.cwd;
  auto job = cx.app().background_executor().spawn([word, folder] { return shell_candidates(word, folder); });
  auto finish = [job = std::move(job), field, word, line, caret](glaze::WeakEntity<TerminalPanel> weak,
                                                                glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto found = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
        const auto& f = field.read(pcx.app());
        // Keys typed while bash looked are the user's newer word: the answer is for an old one.
        if (std::string_view(f.text()) != line || f.cursor_offset() != caret || f.is_composing() || f.is_linked()) return;
        if (!found) {
          p.view_status_ = found.error().message;
          pcx.notify();
          return;
        }
        p.apply_completion(field, complete_line(line, word, std::move(*found)), line, pcx);
      });
    });
  };
  completion_ = cx.spawn(std::move(finish));
}

void TerminalPanel::take_shell_completion(pane_event::Completed answer, glaze::Context<TerminalPanel>& cx) {
  if (!asked_completion_ || asked_completion_->line != answer.draft || asked_completion_->caret != answer.caret) return;
  auto asked = std::move(*asked_completion_);
  asked_completion_.reset();
  const auto& f = asked.field.read(cx.app());
  if (std::string_view(f.text()) != asked.line || f.cursor_offset() != asked.caret || f.is_composing() || f.is_linked())
    return;
  // A shell that cannot answer (none is set up, or it runs a command now), or zsh past the first
  // word, leaves the word to plain bash.
  if (answer.shell_declined || answer.completions.kind == "fallback")
    return complete_with_plain_bash(asked.field, std::move(asked.line), asked.caret, cx);
  if (answer.error) {
    view_status_ = *answer.error;
    cx.notify();
    return;
  }
  const auto word = completion_word(asked.line, asked.caret);
  auto candidates = shell_answer_candidates(word, std::move(answer.completions.candidates));
  apply_completion(asked.field, complete_line(asked.line, word, std::move(candidates), answer.completions.kind == "files"),
                   asked.line, cx);
}

void TerminalPanel::apply_completion(glaze::Entity<input::TextInput> field, const CompletedLine& completed,
                                     std::string_view line, glaze::Context<TerminalPanel>& cx) {
  if (completed.text != line) {
    field.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& icx) {
      input.set_text(completed.text, icx);
      input.move_to(completed.caret, icx);
    });
    if (view_status_) view_status_.reset();
  } else {
    view_status_ = completed.listed.empty() ? std::string(kNoCompletions) : listing_text(completed.listed);
  }
  cx.notify();
}

void TerminalPanel::send_text(std::string_view bytes, glaze::Context<TerminalPanel>& cx) { submit_input(bytes, cx); }

void TerminalPanel::submit_input(std::string_view bytes, glaze::Context<TerminalPanel>& cx) {
  if (bytes.empty()) return;
  // Input sent to the program ends a local selection and follows the live screen again.
  bool changed = selection_.has_value() || selection_hold_ != nullptr;
  selection_.reset();
  selection_hold_.reset();
  if (scroll_offset_ != 0) set_scroll_offset(0, cx);
  auto show = [&](std::string_view status) {
    changed |= view_status_ != status;
    view_status_ = std::string(status);
  };
  if (input_locked_) {
    show(kInputLocked);
  } else if (!selected_session()) {
    show(kNoSession);
  } else {
    client_->type(std::string(bytes));
  }
  // A key that only goes to the program changes nothing here: the screen is drawn when its echo
  // comes, and a frame drawn now would only hold the echo's frame up.
  if (changed) cx.notify();
}

std::optional<std::string> TerminalPanel::selected_text() const {
  const auto snapshot = drawn_snapshot();
  if (!selection_ || !snapshot) return std::nullopt;
  return terminal::selected_text(*snapshot, *selection_);
}

bool TerminalPanel::copy_selection(glaze::App& app) {
  auto text = selected_text();
  if (!text || text->empty()) return false;
  app.platform().write_to_clipboard(glaze::ClipboardItem::new_string(std::move(*text)));
  return true;
}

void TerminalPanel::paste_clipboard(glaze::Window* window, glaze::Context<TerminalPanel>& cx) {
  auto item = cx.app().platform().read_from_clipboard();
  if (!item) return;
  auto text = item->text();
  if (!text) return;
  if (draft_takes_text(cx.app())) {
    if (window) window->focus(command_input_->read(cx.app()).focus_handle().id());
    command_input_->update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
      field.replace_text_in_range(std::nullopt, *text, fcx);
    });
    return;
  }
  paste_into_terminal(*text, cx);
}

void TerminalPanel::start_pump(glaze::Context<TerminalPanel>& cx) {
  // Without a client there is nothing to drain: a pane that was never shown costs no wake-ups
  // (its client's start starts the pump).
  if (!has_client()) return;
  if (pumping_) {
    pump_signal_->wake();  // the caller may have queued events of its own
    return;
  }
  pumping_ = true;
  auto weak = cx.weak_entity();
  glaze::App* app = &cx.app();
  // Sleeps until the client thread has replies (or the pane queued something): no timer while
  // nothing arrives.
  app->foreground_executor()
      .spawn([weak, app]() -> glaze::Future<void> {
        while (true) {
          std::optional<glaze::OneShotReceiver<bool>> woken;
          if (auto strong = weak.upgrade())
            woken.emplace(strong->read(*app).pump_signal_->next());
          else
            co_return;
          if (auto outcome = co_await *woken; !outcome) co_return;  // the panel went
          auto strong = weak.upgrade();
          if (!strong) co_return;
          strong->update(*app, [](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
            // Several rounds: a burst of output drains within one frame; what is left waits for
            // the next turn of the loop rather than for another reply.
            bool more = false;
            for (int round = 0; round < 4 && (more = p.pump(pcx)); ++round) {
            }
            if (more) p.pump_signal_->wake();
          });
        }
      })
      .detach();
}

// The screen's own composition: the marked text and its selection, in UTF-16 units.
void TerminalPanel::compose(std::optional<glaze::Utf16Range> range, const std::string& text,
                            std::optional<glaze::Utf16Range> new_selection, glaze::Context<TerminalPanel>& cx) {
  selection_.reset();
  selection_hold_.reset();
  if (scroll_offset_ != 0) set_scroll_offset(0, cx);
  input::ByteRange replaced{0, marked_text_.size()};
  if (range) {
    replaced = input::utf16_range_to_utf8(marked_text_, range->start, range->end);
    if (replaced.end < replaced.start) replaced.end = replaced.start;
  }
  const std::size_t p = input::utf8_to_utf16(marked_text_, replaced.start);
  const std::size_t n = input::utf8_to_utf16(text, text.size());
  marked_text_.replace(replaced.start, replaced.end - replaced.start, text);
  if (new_selection)
    marked_selection_ = {p + std::min(new_selection->start, n), p + std::min(new_selection->end, n)};
  else
    marked_selection_ = {p + n, p + n};
  cx.notify();
}

std::optional<glaze::InputSelection> TerminalPanel::selected_range(bool ignore_disabled_input, glaze::Window& window,
                                                                   glaze::Context<TerminalPanel>& cx) {
  if (draft_takes_text(cx.app()))
    return command_input_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      return f.selected_range(ignore_disabled_input, window, fcx);
    });
  return glaze::InputSelection{marked_selection_, false};
}

std::optional<glaze::Utf16Range> TerminalPanel::marked_range(glaze::Window& window, glaze::Context<TerminalPanel>& cx) {
  if (draft_takes_text(cx.app()))
    return command_input_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      return f.marked_range(window, fcx);
    });
  if (marked_text_.empty()) return std::nullopt;
  return glaze::Utf16Range{0, input::utf8_to_utf16(marked_text_, marked_text_.size())};
}

std::optional<std::string> TerminalPanel::text_in_range(glaze::Utf16Range range, std::optional<glaze::Utf16Range>& adjusted,
                                                        glaze::Window& window, glaze::Context<TerminalPanel>& cx) {
  if (draft_takes_text(cx.app()))
    return command_input_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      return f.text_in_range(range, adjusted, window, fcx);
    });
  auto bytes = input::utf16_range_to_utf8(marked_text_, range.start, range.end);
  bytes.end = std::max(bytes.start, std::min(bytes.end, marked_text_.size()));
  bytes.start = std::min(bytes.start, bytes.end);
  adjusted = glaze::Utf16Range{input::utf8_to_utf16(marked_text_, bytes.start), input::utf8_to_utf16(marked_text_, bytes.end)};
  return marked_text_.substr(bytes.start, bytes.end - bytes.start);
}

void TerminalPanel::replace_range(std::optional<glaze::Utf16Range> range, const std::string& text, glaze::Window& window,
                                  glaze::Context<TerminalPanel>& cx) {
  if (draft_takes_text(cx.app())) {
    window.focus(command_input_->read(cx.app()).focus_handle().id());
    command_input_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      f.replace_text_in_range(range, text, fcx);
    });
    return;
  }
  // Only a composition that was on screen is drawn away; the text itself shows once echoed.
  const bool composing = !marked_text_.empty();
  marked_text_.clear();
  marked_selection_ = {};
  submit_input(text, cx);
  if (composing) cx.notify();
}

void TerminalPanel::replace_and_mark_range(std::optional<glaze::Utf16Range> range, const std::string& text,
                                           std::optional<glaze::Utf16Range> new_selection, glaze::Window& window,
                                           glaze::Context<TerminalPanel>& cx) {
  if (draft_takes_text(cx.app())) {
    window.focus(command_input_->read(cx.app()).focus_handle().id());
    command_input_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      f.replace_and_mark_range(range, text, new_selection, window, fcx);
    });
    return;
  }
  compose(range, text, new_selection, cx);
}

void TerminalPanel::unmark(glaze::Window& window, glaze::Context<TerminalPanel>& cx) {
  if (draft_takes_text(cx.app())) {
    command_input_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.unmark(window, fcx); });
    return;
  }
  marked_text_.clear();
  marked_selection_ = {};
  cx.notify();
}

std::chrono::milliseconds TerminalPanel::monotonic_now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - reference_);
}

void TerminalPanel::handle_escape(bool modified, std::chrono::milliseconds now, glaze::Context<TerminalPanel>& cx) {
  if (composition_key_ || !marked_text_.empty()) {
    composition_key_ = false;
    escape_.reset();
    return;
  }
  const auto session = selected_session();
  if (!session) return;
  EscapeRecord record{*session, pane_id_, std::string(kEscapeOrigin), now};
  if (!modified) {
    if (escape_ && escape_->session == record.session && escape_->pane == record.pane &&
        escape_->origin == record.origin && now >= escape_->at && now - escape_->at <= kDoubleEscapeWindow) {
      escape_.reset();
      cx.emit(TerminalPanelEvent{panel_event::DoubleEscape{}});
      return;
    }
    escape_ = std::move(record);
  } else {
    escape_.reset();
  }
  if (foreground_input_allowed(live_snapshot().get())) send_text("\x1b", cx);
}

void TerminalPanel::paste_into_terminal(std::string_view text, glaze::Context<TerminalPanel>& cx) {
  if (text.empty()) return;
  const auto snapshot = live_snapshot();
  if (!snapshot || !snapshot->modes) {
    view_status_ = std::string(kPasteUnavailable);
    cx.notify();
    return;
  }
  auto bytes = input::terminal_paste_bytes(text, *key_modes(snapshot.get()));
  if (!bytes) {
    view_status_ = bytes.error().message;
    cx.notify();
    return;
  }
  send_text(*bytes, cx);
}

bool TerminalPanel::pump(glaze::Context<TerminalPanel>& cx) {
  const bool applied = client_->drain();
  for (auto& event : client_->take_events()) {
    if (auto* completed = std::get_if<pane_event::Completed>(&event)) {
      take_shell_completion(std::move(*completed), cx);
      continue;
    }
    if (auto* opened = std::get_if<pane_event::SessionOpened>(&event)) {
      released_ = false;
      // The retained state keeps the owner that created or verified the session.
      if (opened->owner) retained_owner_ = opened->owner;
    }
    cx.emit(TerminalPanelEvent{std::move(event)});
  }
  if (applied) cx.notify();
  return applied;
}

}  // namespace halvo::terminal
