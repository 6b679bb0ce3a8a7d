/*
 * Runs the command surfaces as a small state machine whose clicks, background jobs and drawing
 * meet in one generation number. Controls are drawn with the current generation in their action; a
 * click comes back through handle_named_action, which refuses another generation and passes the
 * verb on. Commands run on the background executor, and their results return to the panel through
 * a weak handle, where a changed generation drops them. Window commands need a target from
 * capture_target first. The pending interaction, the running flag and the volume reading together
 * keep a second command from starting.
 */
#include "ui/native_commands/native_commands_panel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/native_commands/window_commands.h"
#include "ui/panel_button/panel_button.h"
#include "ui/panel_button/tab_stop.h"
#include "ui/theme/theme.h"

namespace halvo::native_commands {

using glaze::Context;
using Cx = Context<NativeCommandsPanel>;
using Field = input::TextInput;

namespace {

// Trims both ends by narrowing the view, so nothing is copied and the result lives only as long as
// the caller's text. Text of nothing but spaces comes back empty.
std::string_view without_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) { return ascii_lowercase(text); }

// The whole text must be digits that fit 64 bits: "12" gives 12, while "", "-1", "12a" and a
// number too large give nothing.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Accepts " 42.5 " as 42.5, and both ends of the range, 0 and 100. "50%" fails because text is
// left over, and "nan" parses but fails the finite check.
std::optional<double> volume_value(std::string_view text) {
  text = without_space(text);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0 || value > 100) return std::nullopt;
  return value;
}

}  // namespace

// Fills in whatever the caller left empty before the options are stored; the other methods call
// execute, read_volume and windows without checking them.
NativeCommandsPanel NativeCommandsPanel::create(NativeCommandsOptions options, Cx& cx) {
  NativeCommandsPanel panel;
  if (!options.execute) options.execute = execute_system_request;
  if (!options.read_volume) options.read_volume = current_volume;
  if (!options.windows) options.windows = desktop_window_service();
  panel.options_ = std::move(options);
  // Both fields are made the same way, as tab stops, so the keyboard can reach them.
  const auto field = [&](std::string_view placeholder) {
    return cx.app().new_entity<Field>([&](Context<Field>& fcx) {
      auto input = Field::create(placeholder, fcx);
      input.make_tab_stop(fcx);
      return input;
    });
  };
  panel.volume_field_ = field("Volume percent, 0 to 100");
  panel.filter_field_ = field("Find a command");
  // The list follows the filter as it is typed.
  cx.subscribe<input::InputChanged>(panel.filter_field_, [](NativeCommandsPanel&, const auto&, const input::InputChanged&,
                                                             Cx& pcx) { pcx.notify(); })
      .detach();
  return panel;
}

// Stops at the largest value instead of wrapping to 0, where the numbers of long gone controls
// would come round again.
void NativeCommandsPanel::advance_generation() {
  if (generation_ != std::numeric_limits<std::uint64_t>::max()) ++generation_;
}

// While this holds, handle_named_action refuses every verb, because the text in the field is not
// settled yet.
bool NativeCommandsPanel::composing(const glaze::App& app) const {
  return volume_field_.read(app).is_composing() || filter_field_.read(app).is_composing();
}

void NativeCommandsPanel::set_status(std::optional<std::string> status, Cx& cx) {
  status_ = std::move(status);
  cx.notify();
}

// Advancing the generation is what keeps this quiet: a running command still ends and clears
// running_, but its result no longer matches and writes no status. The "cancel" verb leaves the
// generation alone, so there the result is still shown.
void NativeCommandsPanel::cancel_quietly(Cx& cx) {
  if (pending_ == PendingInteraction::confirmation) {
    pending_ = PendingInteraction::none;
    pending_request_.reset();
  }
  cancel_->store(true);
  status_.reset();
  advance_generation();
  cx.notify();
}

// Returns nothing when no command was ever started. The task is not cleared when a command ends,
// so the one returned may already be finished.
std::optional<glaze::Task<void>> NativeCommandsPanel::prepare_shutdown(Cx& cx) {
  pending_ = PendingInteraction::none;
  pending_request_.reset();
  status_.reset();
  cancel_->store(true);
  advance_generation();
  cx.notify();
  std::optional<glaze::Task<void>> task = std::move(task_);
  // A moved-from optional still counts as filled, so it is emptied by hand; otherwise a second
  // call would return a hollow task.
  task_.reset();
  return task;
}

void NativeCommandsPanel::set_display(bool dark, std::uint8_t palette, Cx& cx) {
  // Called with unchanged values, this spares both fields an update.
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  for (const auto* field : {&volume_field_, &filter_field_})
    field->update(cx.app(), [&](Field& f, Context<Field>& fcx) { f.set_display_flags(dark, palette, fcx); });
}

// Opening the surface that is already current keeps its question, status and generation. Switching
// between the two closes them, and a command still running goes on, but its result is dropped
// because the generation moved.
void NativeCommandsPanel::open(bool system, Cx& cx) {
  if (system != system_mode_) {
    pending_ = PendingInteraction::none;
    pending_request_.reset();
    volume_reading_.reset();
    advance_generation();
    status_.reset();
  }
  system_mode_ = system;
  focus_wanted_ = true;
  cx.notify();
}

// Nothing returned means the action was accepted; otherwise the text says why not. The early
// returns leave the panel untouched, while a refusal kept in `refused` comes after state may have
// changed, so it goes through the notify at the end.
std::optional<std::string> NativeCommandsPanel::handle_named_action(std::string_view action, Cx& cx) {
  const auto colon = action.find(':');
  if (colon == std::string_view::npos) return std::string(kInvalidAction);
  // Only the first colon splits: "7:system:restart" gives generation 7 and the verb
  // "system:restart".
  const auto generation = unsigned_decimal(action.substr(0, colon));
  if (!generation || *generation != generation_ || composing(cx.app())) return std::string(kStale);
  const std::string_view verb = action.substr(colon + 1);
  std::optional<std::string> refused;
  if (verb == "cancel") {
    pending_ = PendingInteraction::none;
    volume_reading_.reset();
    // Only raises the flag. A running command stays marked as running until its job returns, and
    // since the generation is unchanged its result then replaces this status.
    cancel_->store(true);
    status_ = std::string(running_ ? kCancelRequested : kCancelled);
    if (!running_) focus_wanted_ = true;
  } else if (verb == "confirm") {
    // Checked before the pending state is taken, so a refused Confirm leaves the question open.
    if (running_) return std::string(kStillRunning);
    // Takes the interaction and closes it in one step, so the same confirmation cannot be used
    // twice.
    const auto was = std::exchange(pending_, PendingInteraction::none);
    if (was != PendingInteraction::confirmation || !pending_request_) refused = std::string(kNoConfirmation);
    else run_system_command(*pending_request_, cx);
    // The clicked Confirm leaves the view: the focus must land on what is drawn now.
    focus_wanted_ = true;
  } else if (verb == "volume") {
    // The number is read before the entry is closed: a typing mistake returns here and the entry
    // stays open to be corrected.
    const auto value = volume_value(volume_field_.read(cx.app()).text());
    if (!value) return std::string(kEnterVolume);
    const auto was = std::exchange(pending_, PendingInteraction::none);
    if (was != PendingInteraction::volume_entry || !pending_request_) {
      refused = std::string(kVolumeClosed);
    } else if (!std::isfinite(*value) || *value < 0 || *value > 100) {
      refused = std::string(kVolumeNumber);
    } else {
      // Works on a copy: the pending request was stored without a volume, and the typed one is
      // added only to what is run.
      SystemCommandRequest request = *pending_request_;
      request.volume = *value;
      run_system_command(request, cx);
    }
    focus_wanted_ = true;
  } else if (verb.starts_with("select:")) {
    if (running_ || pending_ != PendingInteraction::none || system_mode_) return std::string(kSelectionUnavailable);
    // The prefixes "select:", "window:" and "system:" are each seven characters long, hence the 7
    // here and below: "select:12" leaves "12".
    if (auto refused_selection = select_window(verb.substr(7), cx)) return refused_selection;
  } else if (verb.starts_with("window:")) {
    if (system_mode_) return std::string(kWindowClosed);
    const auto command = window_actions::parse_window_command(verb.substr(7));
    if (!command) return std::string(kUnknownWindow);
    refused = start_window_command(*command, cx);
  } else if (verb.starts_with("system:")) {
    // A system verb counts only while the system list is the open surface, just as a window verb
    // needs the other one.
    if (!system_mode_) return std::string(kSystemClosed);
    const auto command = system_command_by_id(verb.substr(7));
    if (!command) return std::string(kUnknownSystem);
    refused = choose_system_command(*command, cx);
    if (!refused) focus_wanted_ = true;
  } else {
    return std::string(kUnknownAction);
  }
  cx.notify();
  return refused;
}

// Acceptance, shown by an empty result, does not mean the command ran: it may have opened a
// confirmation or begun reading the volume. Commands with neither start at once.
std::optional<std::string> NativeCommandsPanel::choose_system_command(std::uint8_t command, Cx& cx) {
  if (running_ || pending_ != PendingInteraction::none || volume_reading_) return std::string(kFinishFirst);
  // The command is used as an index into the table below, so the bound comes before any lookup.
  if (command >= kSystemCommandCount) return std::string(kUnknownSystem);
  if (auto reason = system_command_unavailable(command)) return std::string(*reason);
  system_mode_ = true;
  status_.reset();
  // Makes the controls drawn so far stale, and must come before the jobs below note the generation
  // they belong to.
  advance_generation();
  const SystemCommandRow& row = system_commands()[command];
  // A row with a prompt is one that asks first. Its request waits in pending_request_ until the
  // "confirm" verb runs it.
  if (!row.prompt.empty()) {
    pending_ = PendingInteraction::confirmation;
    pending_request_ = SystemCommandRequest{command, std::nullopt};
    cx.notify();
    return std::nullopt;
  }
  if (command == kSetVolume) {
    // The reading runs off the interface thread under a short deadline: a stuck audio session
    // delays the entry, never the window. It opens empty when no reading comes.
    const std::uint64_t generation = generation_;
    // The job holds its own copy of the reader, so the worker touches nothing of the panel.
    auto job = cx.app().background_executor().spawn(
        [read = options_.read_volume] { return read(kVolumeReadingDeadline); });
    auto finish = [job = std::move(job), generation](glaze::WeakEntity<NativeCommandsPanel> weak,
                                                     glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto volume = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](NativeCommandsPanel& p, Cx& pcx) {
          p.volume_reading_.reset();
          // A reading that comes after the panel moved on opens no entry. The busy mark was
          // cleared just before, so it does not block the next command either.
          if (p.generation_ != generation) return;
          // One decimal, in a form volume_value reads back: 37.46 becomes "37.5". Without a
          // reading the field is emptied, which also removes text from an earlier entry.
          const std::string text = volume ? fmt::format("{:.1f}", *volume) : std::string();
          p.volume_field_.update(pcx.app(), [&](Field& f, Context<Field>& fcx) { f.set_text(text, fcx); });
          p.pending_ = PendingInteraction::volume_entry;
          p.pending_request_ = SystemCommandRequest{kSetVolume, std::nullopt};
          p.focus_wanted_ = true;
          pcx.notify();
        });
      });
    };
    // While this is set, choose_system_command and start_window_command refuse, so no other
    // command slips in between the choice and the entry.
    volume_reading_ = cx.spawn(std::move(finish));
    cx.notify();
    return std::nullopt;
  }
  run_system_command({command, std::nullopt}, cx);
  return std::nullopt;
}

// Checks neither whether a command is running nor whether the index is valid; callers must have
// done both. The request is taken by value, because callers pass the panel's own pending request.
void NativeCommandsPanel::run_system_command(SystemCommandRequest request, Cx& cx) {
  running_ = true;
  status_ = fmt::format("{}: sending request\u2026", system_commands()[request.command].title);
  // Each run gets a new flag. Clearing the old one instead would also take back the cancellation
  // for whatever still holds it.
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t generation = generation_;
  auto job = cx.app().background_executor().spawn([execute = options_.execute, request] { return execute(request); });
  auto finish = [job = std::move(job), generation](glaze::WeakEntity<NativeCommandsPanel> weak,
                                                   glaze::AsyncApp app) mutable -> glaze::Future<void> {
    Status done = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](NativeCommandsPanel& p, Cx& pcx) {
        // Both surfaces are usable again whatever the result, including an uncertain one.
        p.running_ = false;
        // The running view's Cancel goes away with the run; the filter takes the keys again.
        p.focus_wanted_ = true;
        if (p.generation_ != generation) return pcx.notify();
        // Success reports only that the request was submitted; a failure shows its own message.
        // The event carries the same text, marked as a system command.
        p.status_ = done ? std::string(kSubmitted) : done.error().message;
        pcx.emit(NativeCommandCompleted{*p.status_, generation, true, !done});
        pcx.notify();
      });
    });
  };
  task_ = cx.spawn(std::move(finish));
  cx.notify();
}

// Clicking a window toggles it. The new set is built and checked on the side, and stored only
// after the service accepted it, so a refusal leaves both target and selection as they were.
std::optional<std::string> NativeCommandsPanel::select_window(std::string_view id_text, Cx&) {
  const auto id = unsigned_decimal(id_text);
  if (!id) return std::string(kInvalidSelection);
  if (!target_windows_ || !target_) return std::string(kListGone);
  const auto& windows = *target_windows_;
  if (std::none_of(windows.begin(), windows.end(), [&](const TargetWindow& w) { return w.id == *id; }))
    return std::string(kWindowGone);
  std::set<std::uint64_t> chosen = selection_;
  // Erase returns 0 for an id that is not in the set, and only then is it added. From {0, 2},
  // clicking 2 gives {0}; clicking 0 after that would leave nothing and is refused.
  if (!chosen.erase(*id)) chosen.insert(*id);
  if (chosen.empty()) return std::string(kKeepOne);
  // The set is ordered, so checking its last id checks them all: with three windows listed, the
  // highest id allowed is 2.
  if (chosen.size() > kMaxSelection || *chosen.rbegin() >= windows.size()) return std::string(kSelectionBounds);
  // The ids are places in the listed windows, so the selection narrows the listing's target.
  auto narrowed = options_.windows->select(list_token_, std::vector<std::uint64_t>(chosen.begin(), chosen.end()));
  if (!narrowed) return narrowed.error().message;
  target_ = std::move(*narrowed);
  selection_ = std::move(chosen);
  advance_generation();
  return std::nullopt;
}

// Clears the target and everything derived from it together, so no window rows are drawn for a
// target that is gone. The error stays behind for the view and for start_window_command to show.
void NativeCommandsPanel::drop_target(std::string error) {
  target_.reset();
  target_windows_.reset();
  list_token_.clear();
  selection_.clear();
  capture_error_ = std::move(error);
}

// Works in three steps: ask who has the focus, capture that application, then list its windows.
// The new target is stored only when all three succeed; a failure on the way drops the old one
// too.
void NativeCommandsPanel::capture_target(Cx& cx) {
  WindowService& service = *options_.windows;
  const FocusQuery focused = service.focused_window();
  if (const auto* failed = std::get_if<std::string>(&focused)) {
    focused_pid_.reset();
    drop_target(*failed);
    return cx.notify();
  }
  const auto* found = std::get_if<FocusedApplication>(&focused);
  // This window, or none of another application: what was captured before still stands.
  if (!found || found->pid == 0) return cx.notify();
  focused_pid_ = found->pid;
  auto captured = service.capture(found->pid, {});
  if (!captured) {
    drop_target(captured.error().message);
    return cx.notify();
  }
  // The focus can move between the question and the capture. A capture that names another process
  // is thrown away, since commands would act on the wrong application.
  if (captured->pid != found->pid) {
    drop_target(std::string(kFocusMoved));
    return cx.notify();
  }
  auto listed = service.list(captured->token);
  if (!listed) {
    drop_target(listed.error().message);
    return cx.notify();
  }
  target_windows_ = std::move(listed->windows);
  // Kept apart from the target's own token: select_window replaces the target with a narrowed one,
  // but the next toggle must again start from the full listing.
  list_token_ = std::move(listed->token);
  // The ids are places in the previous listing and would point at other windows in this one.
  selection_.clear();
  target_ = std::move(*captured);
  capture_error_.reset();
  // Every action drawn for the previous target is now stale.
  advance_generation();
  cx.notify();
}

// Runs the arrangement as one background transaction. It can be refused before anything changes:
// while another command is busy, or without a target, when the last capture's error is given if
// there is one.
std::optional<std::string> NativeCommandsPanel::start_window_command(WindowAction action, Cx& cx) {
  if (running_ || pending_ != PendingInteraction::none || volume_reading_) return std::string(kFinishFirst);
  if (!target_) return capture_error_ ? *capture_error_ : std::string(kFocusTarget);
  system_mode_ = false;
  running_ = true;
  status_ = std::string(kApplying);
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t generation = generation_;
  // The job carries a copy of the target, so a capture made meanwhile does not redirect it. The
  // cancel flag is shared, which lets the panel reach it while it runs, and transactions_ is
  // passed to every such job.
  TransactionJob job{options_.windows, transactions_, *target_, cancel_, action, spacing_};
  auto work = cx.app().background_executor().spawn([job = std::move(job)] { return run_window_transaction(job); });
  auto finish = [work = std::move(work), generation](glaze::WeakEntity<NativeCommandsPanel> weak,
                                                     glaze::AsyncApp app) mutable -> glaze::Future<void> {
    TransactionOutcome outcome = co_await std::move(work);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](NativeCommandsPanel& p, Cx& pcx) {
        p.running_ = false;
        p.focus_wanted_ = true;
        // The running mark is cleared above even for a stale result; only the status and the event
        // are held back.
        if (p.generation_ != generation) return pcx.notify();
        p.status_ = outcome_status(outcome);
        // False marks a window command, and an outcome that carries a message counts as failed.
        pcx.emit(NativeCommandCompleted{*p.status_, generation, false, outcome.message.has_value()});
        pcx.notify();
      });
    });
  };
  task_ = cx.spawn(std::move(finish));
  cx.notify();
  return std::nullopt;
}

// Window rows come first, one for each listed window and untouched by the filter; render counts on
// this to split the list by position.
void NativeCommandsPanel::window_controls(const std::string& filter, std::vector<CommandControl>& out) const {
  const auto action = [&](std::string_view verb) { return fmt::format("{}:{}", generation_, verb); };
  if (target_windows_) {
    std::size_t position = 0;
    for (const TargetWindow& window : *target_windows_) {
      ++position;
      const std::string_view glyph = selection_.contains(window.id) ? "\u2611" : "\u2610";
      // Untitled windows are numbered by place, counted from 1: the second one, not selected,
      // reads "☐ Window 2".
      std::string label = window.title.empty() ? fmt::format("{} Window {}", glyph, position)
                                               : fmt::format("{} {}", glyph, window.title);
      out.push_back({fmt::format("native-commands.select.{}", window.id), std::move(label),
                     action(fmt::format("select:{}", window.id)), false});
    }
  }
  for (const WindowAction command : window_actions::all_commands()) {
    const std::string_view title = window_command_title(command);
    // The filter arrives in lower case, so the match ignores ASCII case. An empty filter is found
    // in every title and hides nothing.
    if (ascii_lower(title).find(filter) == std::string::npos) continue;
    const std::string_view name = window_actions::command_name(command);
    out.push_back({fmt::format("native-commands.{}", name), std::string(title), action(fmt::format("window:{}", name)),
                   !target_ || running_});
  }
}

// Describes what can be pressed now without drawing it. The order matters to render, which picks
// controls by position.
std::vector<CommandControl> NativeCommandsPanel::controls(const glaze::App& app) const {
  std::vector<CommandControl> out;
  const auto action = [&](std::string_view verb) { return fmt::format("{}:{}", generation_, verb); };
  // An open interaction replaces the lists by two buttons. Confirm carries "confirm" or "volume"
  // depending on what is open, and it is disabled while a command runs; Cancel is not.
  if (pending_ != PendingInteraction::none) {
    out.push_back({"native-commands.confirm", "Confirm",
                   action(pending_ == PendingInteraction::confirmation ? "confirm" : "volume"), running_});
    out.push_back({"native-commands.cancel", "Cancel", action("cancel"), false});
    return out;
  }
  const std::string filter = ascii_lower(filter_field_.read(app).text());
  if (!system_mode_) {
    window_controls(filter, out);
    if (running_) out.push_back({"native-commands.cancel", "Cancel remaining work", action("cancel"), false});
    return out;
  }
  // The loop counts by index because the place in the table is the command number that
  // system_command_unavailable expects.
  for (std::size_t i = 0; i < system_commands().size(); ++i) {
    const SystemCommandRow& row = system_commands()[i];
    if (ascii_lower(row.title).find(filter) == std::string::npos) continue;
    const auto reason = system_command_unavailable(static_cast<std::uint8_t>(i));
    // An unavailable command stays in the list, disabled, with the reason after its title.
    std::string label = reason ? fmt::format("{} \u00b7 {}", row.title, *reason) : std::string(row.title);
    out.push_back({"native-commands." + std::string(row.id), std::move(label), action("system:" + std::string(row.id)),
                   reason.has_value() || running_});
  }
  // Must stay the last entry: render draws the last control as the cancel button while a command
  // runs.
  if (running_) out.push_back({"native-commands.cancel", "Cancel remaining work", action("cancel"), false});
  return out;
}

// Looked up by element id, so that focus and control get the handle of the same button.
glaze::FocusHandle NativeCommandsPanel::focus_handle(const std::string& element_id, Cx& cx) {
  return panel_button::tab_stop(focus_map_, element_id, cx);
}

void NativeCommandsPanel::focus(glaze::Window& window, Cx& cx) {
  // Cleared first, so one wish moves the focus once and later renders leave it where the user put
  // it.
  focus_wanted_ = false;
  // A confirmation starts on Cancel rather than Confirm. During a run Cancel is also the target,
  // because render leaves the filter field out then.
  if (pending_ == PendingInteraction::confirmation || (running_ && pending_ == PendingInteraction::none))
    window.focus(focus_handle("native-commands.cancel", cx).id());
  else if (pending_ == PendingInteraction::volume_entry) window.focus(volume_field_.read(cx.app()).focus_handle().id());
  else window.focus(filter_field_.read(cx.app()).focus_handle().id());
}

glaze::AnyElement NativeCommandsPanel::control(const CommandControl& c, Cx& cx) {
  auto weak = cx.weak_entity();
  // Holds the action text as drawn, with its generation, so a click after the panel moved on is
  // refused, and the refusal appears in the status line. The weak handle keeps the button from
  // owning the panel.
  const auto run = [weak, action = c.action](glaze::App& app) {
    (void)weak.update(app, [&](NativeCommandsPanel& p, Cx& pcx) {
      if (auto refused = p.handle_named_action(action, pcx)) p.set_status(std::move(*refused), pcx);
    });
  };
  const glaze::FocusHandle handle = focus_handle(c.element_id, cx);
  return panel_button::panel_button({c.element_id, c.label, c.disabled, "native-commands:" + c.action}, handle, run, scene_,
                                    dark_, palette_);
}

// Draws either the open interaction or the list, never both. The controls are fetched once and
// then split by position, so the parts cannot disagree within a frame.
glaze::AnyElement NativeCommandsPanel::render(glaze::Window& window, Cx& cx) {
  if (focus_wanted_) focus(window, cx);
  const glaze::Hsla secondary = theme::secondary_text(dark_, palette_);
  const auto line = [&](std::string text, glaze::Hsla colour, float size) {
    return glaze::into_any_element(glaze::div()
                                       .text_size(glaze::AbsoluteLength::px(size))
                                       .text_color(colour)
                                       .child(glaze::text(glaze::SharedString(std::move(text)))));
  };
  auto root = glaze::div()
                  .id(glaze::ElementId::name("native-commands"))
                  .size_full()
                  .flex_col()
                  .gap(glaze::DefiniteLength::px(4))
                  .p(glaze::DefiniteLength::px(12))
                  .overflow_hidden()
                  .child(line(system_mode_ ? "System Commands" : "Window Commands", theme::text(dark_), 16));
  if (status_) (void)std::move(root).child(line(*status_, secondary, 13));
  const auto controls_now = controls(cx.app());
  if (pending_ != PendingInteraction::none) {
    if (pending_ == PendingInteraction::confirmation && pending_request_)
      (void)std::move(root).child(line(std::string(system_commands()[pending_request_->command].prompt), secondary, 13));
    else
      (void)std::move(root)
          .child(line(std::string(kVolumePrompt), secondary, 13))
          .child(glaze::div().p(glaze::DefiniteLength::px(4)).bg(theme::surface(dark_, palette_)).child(glaze::into_any_element(volume_field_)));
    auto buttons = glaze::div().flex_row().gap(glaze::DefiniteLength::px(8));
    for (const auto& c : controls_now) (void)std::move(buttons).child(control(c, cx));
    (void)std::move(root).child(std::move(buttons));
    return glaze::into_any_element(std::move(root));
  }
  // Marks where the window rows end in controls_now. It stays 0 for system commands and without a
  // listing, so the command rows then start at the first control.
  std::size_t listed_windows = 0;
  if (!system_mode_) {
    if (target_) (void)std::move(root).child(line(fmt::format("Target application \u00b7 {}", target_->name), secondary, 13));
    else (void)std::move(root).child(line(capture_error_.value_or(std::string(kFocusWindowHint)), secondary, 13));
    if (target_windows_) {
      listed_windows = target_windows_->size();
      auto windows = glaze::div().id(glaze::ElementId::name("native-commands.windows")).flex_col().gap(glaze::DefiniteLength::px(2));
      for (std::size_t i = 0; i < listed_windows && i < controls_now.size(); ++i)
        (void)std::move(windows).child(control(controls_now[i], cx));
      (void)std::move(root)
          .child(std::move(windows))
          .child(line(std::string(selection_.empty() ? kFocusedHint : kSelectedHint), secondary, 12));
    }
  }
  // The filter is drawn only while nothing runs; its text still applies to the rows below.
  if (!running_)
    (void)std::move(root).child(
        glaze::div().p(glaze::DefiniteLength::px(4)).bg(theme::surface(dark_, palette_)).child(glaze::into_any_element(filter_field_)));
  auto rows = glaze::div().id(glaze::ElementId::name("native-commands.rows")).flex_row().flex_wrap().gap(glaze::DefiniteLength::px(4));
  // Continues after the window rows. The cancel control is passed over here and drawn on its own
  // below the rows.
  for (std::size_t i = listed_windows; i < controls_now.size(); ++i)
    if (controls_now[i].label != "Cancel remaining work") (void)std::move(rows).child(control(controls_now[i], cx));
  (void)std::move(root).child(std::move(rows));
  // Here the list cannot be empty: with no interaction open and a command running, controls ends
  // with the cancel entry.
  if (running_) (void)std::move(root).child(control(controls_now.back(), cx));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::native_commands
