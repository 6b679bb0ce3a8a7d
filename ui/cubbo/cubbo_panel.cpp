/*
 * Turns the text of a button into a change of the panel and runs the slow work in the background.
 * An action passes handle_named_action, which checks its generation, and then dispatch, which
 * answers at once or starts a task in the operation_ or save_ slot. That task awaits its job and
 * writes the outcome back through a weak handle, after comparing instance_. A slot stays filled
 * until its task or prepare_shutdown empties it, and a filled slot makes busy() true, which holds
 * back a second job. Starting and finishing work both raise generation_, so buttons rendered
 * earlier are refused.
 */
#include "ui/cubbo/cubbo_panel.h"

#include <cstdlib>

#include <fmt/format.h>

#include "foundation/uuid/uuid.h"
#include "glaze/platform/clipboard.h"
#include "glaze/platform/platform.h"
#include "glaze/window/window.h"
#include "ui/cubbo/action_text.h"
#include "platform/public_address/public_address.h"
#include "ui/cubbo/extraction.h"
#include "ui/cubbo/message_channel.h"

namespace halvo::ui::cubbo {
namespace {

using halvo::cubbo::CubboError;
using halvo::cubbo::Receipt;

// Packs the first eight bytes of a random UUID into a number, first byte highest, and mixes in a
// process-wide count. Without a UUID the token stays 0, so the first calls give 1, 2, 3.
std::uint64_t fresh_instance() {
  auto id = Uuid::random_v4();
  std::uint64_t token = 0;
  if (id)
    for (int i = 0; i < 8; ++i) token = (token << 8) | id->bytes()[i];
  static std::atomic<std::uint64_t> counter{0};
  return token ^ ++counter;  // distinct even when the random source failed
}

}  // namespace

glaze::Entity<CubboPanel> CubboPanel::create(glaze::App& app,
                                             std::shared_ptr<const settings_account_cubbo::CubboGateway> gateway,
                                             bool dark, std::uint8_t palette, semantic::SemanticSceneHandle scene) {
  auto field = app.new_entity<input::TextInput>([&](glaze::Context<input::TextInput>& fcx) {
    auto input = input::TextInput::create("Web address", fcx);
    input.set_display_flags(dark, palette, fcx);
    return input;
  });
  std::optional<std::string> binding_failure;
  // Without a scene the field gets no semantic identifier, and that is not reported as a failure.
  if (scene) {
    field.update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      if (auto refused = f.set_semantic_id(scene, "cubbo.address", fcx))
        binding_failure = fmt::format("Cubbo input binding failed: {}", refused->message);
    });
  }
  // The field stays in use without its accessible identity; the refusal is only reported.
  if (binding_failure) fmt::print(stderr, "{}\n", *binding_failure);
  return app.new_entity<CubboPanel>([&](glaze::Context<CubboPanel>&) {
    CubboPanel panel;
    panel.gateway_ = std::move(gateway);
    panel.address_ = field;
    panel.instance_ = fresh_instance();
    panel.dark_ = dark;
    panel.palette_ = palette;
    // Moved only after the report above has read it; the panel keeps the text for
    // binding_failure().
    panel.binding_failure_ = std::move(binding_failure);
    panel.scene_ = scene;
    return panel;
  });
}

// A moved-from panel has a null stop_, because the defaulted move empties the shared pointer,
// hence the test.
CubboPanel::~CubboPanel() {
  if (stop_) stop_->cancel();
}

// shown_ must be set first, since changed() notifies only while the panel is shown.
void CubboPanel::show(glaze::Context<CubboPanel>& cx) {
  shown_ = true;
  changed(cx);
}

// Entries are not removed, so an identifier keeps one handle for the panel's life.
// handle_named_action can focus the stop button only after the view has asked for its handle here.
glaze::FocusHandle CubboPanel::control_focus(const std::string& element_id, glaze::Context<CubboPanel>& cx) {
  auto found = focus_handles_.find(element_id);
  if (found == focus_handles_.end()) found = focus_handles_.emplace(element_id, cx.focus_handle()).first;
  return found->second;
}

// The generation stays as it is: colours don't alter which buttons are offered, so those already
// rendered remain valid.
void CubboPanel::set_display_flags(bool dark, std::uint8_t palette, glaze::Context<CubboPanel>& cx) {
  dark_ = dark;
  palette_ = palette;
  address_.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    f.set_display_flags(dark, palette, fcx);
  });
  if (shown_) cx.notify();
}

CubboPanel::Shutdown CubboPanel::prepare_shutdown() {
  // Cancelling comes first, so that a job still waiting on the signal can end while the caller
  // holds its task.
  stop_->cancel();
  Shutdown out{std::move(operation_), std::move(save_)};
  // A moved-from optional still counts as holding a value; without these resets busy() would stay
  // true.
  operation_.reset();
  save_.reset();
  return out;
}

// Splits at the first colon: "12:extract" gives generation 12 and the name "extract", accepted
// only while generation_ is 12 and the panel is shown. Refusals made here go back to the caller
// alone; those from dispatch are also kept in error_ for the view.
std::optional<std::string> CubboPanel::handle_named_action(std::string_view action, glaze::Window* window,
                                                           glaze::Context<CubboPanel>& cx) {
  std::size_t colon = action.find(':');
  if (colon == std::string_view::npos) return "Invalid Cubbo action.";
  auto generation = action_counter(action.substr(0, colon));
  if (!shown_ || !generation || *generation != generation_) return "The Cubbo view changed. Choose its current action.";
  if (address_.read(cx.app()).is_composing()) return "Finish text composition first.";
  auto refused = dispatch(action.substr(colon + 1), cx);
  if (refused) error_ = *refused;
  // Tested after dispatch, so work that has just started counts. The focus moves only when a
  // window was given and the stop button already has a handle.
  if (busy() && window != nullptr) {
    auto stop = focus_handles_.find(std::string(kStopElement));
    if (stop != focus_handles_.end()) window->focus(stop->second.id());
  }
  cx.notify();
  return refused;
}

// Returns none when the action was accepted. Conditions are checked again here although the view
// disables buttons, because an action arrives as plain text.
std::optional<std::string> CubboPanel::dispatch(std::string_view name, glaze::Context<CubboPanel>& cx) {
  if (name == "back") {
    shown_ = false;
    // Makes the buttons of the hidden view stale. Running work goes on, and its result is stored
    // without a notification.
    advance();
    cx.emit(CubboPanelEvent::Back);
    return std::nullopt;
  }
  if (name == "microvms") {
    cx.emit(CubboPanelEvent::MicroVms);
    return std::nullopt;
  }
  if (name == "stop") {
    // Only signals: operation_ stays filled, and the panel busy, until the task itself finishes. A
    // save does not use this signal.
    stop_->cancel();
    status_ = "Stopping local waiting; remote work is not cancelled.";
    return std::nullopt;
  }
  if (name == "copy") return copy(cx);
  if (name == "javascript") {
    if (busy()) return "This Cubbo action is unavailable.";
    // The switch is read when an extraction starts, and its label changes with it, so the
    // generation advances too.
    javascript_ = !javascript_;
    advance();
    return std::nullopt;
  }
  if (name == "extract" || name == "resume" || name == "restore" || name == "save") {
    if (busy()) return "Wait for the current operation.";
    // Without a signed-in account there is no gateway to submit to or to restore from.
    if (name != "save" && !gateway_) return CubboError::sign_in_again().message();
    if (name == "extract") return start_operation(false, cx);
    if (name == "resume") return start_operation(true, cx);
    if (name == "restore") return restore(cx);
    return save(cx);
  }
  return "This Cubbo action is unavailable.";
}

void CubboPanel::set_pending(Receipt receipt) {
  // The lines and the page check both need the receipt, so they come before it is moved into
  // pending_.
  auto lines = halvo::cubbo::result_lines(receipt);
  if (receipt.completed_page() != nullptr)
    lines_ = std::move(lines);
  else
    lines_.reset();
  pending_ = std::move(receipt);
}

// A resume carries the unresolved receipt and leaves the address empty; a fresh start needs a
// public web address and no unresolved receipt. The two conditions exclude each other, so one
// receipt is never both resumed and replaced.
std::optional<std::string> CubboPanel::start_operation(bool resume, glaze::Context<CubboPanel>& cx) {
  std::string address;
  if (resume) {
    if (!pending_ || !pending_->is_unresolved()) return "No pending receipt to resume.";
  } else {
    if (pending_ && pending_->is_unresolved()) return "Resume the unresolved receipt before starting another extraction.";
    pending_.reset();
    lines_.reset();
    address = std::string(address_.read(cx.app()).text());
    if (!public_web_address(address)) return CubboError::invalid_address().message();
  }
  // An earlier stop may have cancelled the old signal, so each run gets its own, shared between
  // the panel and the request.
  stop_ = CancelSignal::make();
  error_.reset();
  status_.reset();

  auto [sender, receiver] = message_channel<halvo::cubbo::ExtractionMessage>();
  halvo::cubbo::ExtractionRequest request;
  request.address = std::move(address);
  if (resume) request.pending = pending_;
  request.javascript = javascript_;
  request.gateway = gateway_;
  request.stop = stop_;
  cx->background_executor()
      .spawn([request = std::move(request), sender = std::move(sender), end = background_->begin()]() mutable {
        // Refers to the sender owned by the job's closure, so it may be called only while that
        // closure is running.
        request.send = [&sender](halvo::cubbo::ExtractionMessage message) { sender.send(std::move(message)); };
        halvo::cubbo::run_extraction(std::move(request));
      })
      .detach();
  operation_ = cx.spawn([receiver = std::move(receiver), token = instance_](
                            glaze::WeakEntity<CubboPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    // Reaches the panel from the task: nothing happens if it is gone or its instance token
    // differs. The change runs before changed(), so the new generation covers the new state.
    auto apply = [&](auto&& change) {
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](CubboPanel& panel, glaze::Context<CubboPanel>& pcx) {
          if (panel.instance_ != token) return;
          change(panel);
          panel.changed(pcx);
        });
      });
    };
    while (auto message = co_await receiver.next()) {
      apply([&](CubboPanel& panel) {
        if (auto* progress = std::get_if<halvo::cubbo::ExtractionProgress>(&*message)) {
          // The worker sends the display lines ready made with the receipt, so they are not
          // computed here as set_pending does.
          panel.pending_ = std::move(progress->receipt);
          if (panel.pending_->completed_page() != nullptr)
            panel.lines_ = std::move(progress->lines);
          else
            panel.lines_.reset();
        } else if (auto& error = std::get<halvo::cubbo::ExtractionFinished>(*message).error) {
          panel.error_ = error->message();
        }
      });
    }
    // Runs once no more messages come, whether or not one reported an error. This code is inside
    // the very task that operation_ holds, so the handle is moved out and detached instead of
    // being destroyed under it.
    apply([](CubboPanel& panel) {
      auto finished = std::move(panel.operation_);
      panel.operation_.reset();
      if (finished) std::move(*finished).detach();
    });
  });
  advance();
  return std::nullopt;
}

// Dereferences the gateway, so dispatch must have ruled out a missing one. The job holds its own
// shared pointer, which keeps the gateway alive if set_gateway replaces it meanwhile.
std::optional<std::string> CubboPanel::restore(glaze::Context<CubboPanel>& cx) {
  stop_ = CancelSignal::make();
  auto job = cx->background_executor().spawn(
      [gateway = gateway_, stop = stop_, end = background_->begin()] { return halvo::cubbo::load_latest_receipt(*gateway, *stop); });
  operation_ = cx.spawn([job = std::move(job), token = instance_](glaze::WeakEntity<CubboPanel> weak,
                                                                  glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await job;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](CubboPanel& panel, glaze::Context<CubboPanel>& pcx) {
        if (panel.instance_ != token) return;
        auto finished = std::move(panel.operation_);
        panel.operation_.reset();
        // Three outcomes: the load failed, it succeeded without finding a receipt, or it found
        // one. Only the last replaces pending_.
        if (!result)
          panel.error_ = result.error().message();
        else if (!*result)
          panel.error_ = "No extraction receipts for this account.";
        else
          panel.set_pending(std::move(**result));
        panel.changed(pcx);
        if (finished) std::move(*finished).detach();
      });
    });
  });
  advance();
  return std::nullopt;
}

std::optional<std::string> CubboPanel::copy(glaze::Context<CubboPanel>& cx) {
  const halvo::cubbo::Page* page = pending_ ? pending_->completed_page() : nullptr;
  if (page == nullptr) return "There is no completed result.";
  auto& platform = cx.app().platform();
  platform.write_to_clipboard(glaze::ClipboardItem::new_string(page->markdown));
  // Reads the clipboard back, so that success is reported only when the same text is there.
  auto back = platform.read_from_clipboard();
  if (!back || back->text() != page->markdown) return "The Markdown could not be copied.";
  status_ = "Copied original Markdown.";
  return std::nullopt;
}

std::optional<std::string> CubboPanel::save(glaze::Context<CubboPanel>& cx) {
  const halvo::cubbo::Page* page = pending_ ? pending_->completed_page() : nullptr;
  if (page == nullptr) return "There is no completed Markdown result.";
  // The task outlives this call, so it takes its own copy instead of a pointer into pending_.
  std::string markdown = page->markdown;
  std::string name = halvo::cubbo::suggested_markdown_name(*page);
  // An unset or empty HOME makes the dialog start at "/".
  const char* home = std::getenv("HOME");
  std::filesystem::path start = home != nullptr && *home != '\0' ? std::filesystem::path(home) : "/";
  auto prompt = cx.app().platform().prompt_for_new_path(start, name);
  // The task shares background_ itself, because it marks the write only after the dialog, when the
  // panel may be gone.
  save_ = cx.spawn([prompt = std::move(prompt), markdown = std::move(markdown), token = instance_, background = background_](
                       glaze::WeakEntity<CubboPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto finish = [&](auto&& change) {
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](CubboPanel& panel, glaze::Context<CubboPanel>& pcx) {
          if (panel.instance_ != token) return;
          auto finished = std::move(panel.save_);
          panel.save_.reset();
          change(panel);
          panel.changed(pcx);
          if (finished) std::move(*finished).detach();
        });
      });
    };
    auto chosen = co_await prompt;
    // The outer value is missing when the dialog failed, the inner one when no path was chosen.
    // The second case frees the save slot without a message.
    if (!chosen) {
      finish([](CubboPanel& panel) { panel.error_ = "The native save dialog could not select a destination."; });
      co_return;
    }
    if (!*chosen) {
      finish([](CubboPanel&) {});
      co_return;
    }
    std::string path = (*chosen)->string();
    // The path is copied into the job, since the status text below still needs it.
    auto job = app.background_executor().spawn(
        [path, markdown = std::move(markdown), end = background->begin()] { return halvo::cubbo::save_markdown(path, markdown); });
    auto saved = co_await job;
    finish([&](CubboPanel& panel) {
      if (saved)
        panel.status_ = fmt::format("Saved {} bytes to {} · SHA-256 {}", saved->bytes, path, saved->sha256_hex);
      else
        panel.error_ = saved.error();
    });
  });
  advance();
  return std::nullopt;
}

}  // namespace halvo::ui::cubbo
