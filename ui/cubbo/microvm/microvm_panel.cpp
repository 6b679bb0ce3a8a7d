/*
 * Drives the MicroVM panel: it checks each control's action text, changes the panel's choices and
 * runs provider work on a background thread. An action passes through handle_named_action, which
 * refuses stale or untimely ones, then dispatch, which either changes state at once or calls
 * start_effect. The effect gets its own copy of the inputs, run_effect works on that copy alone,
 * and finish_effect brings the result back into the panel. Destroying a box takes two actions: one
 * names the target, the next consumes it.
 */
#include "ui/cubbo/microvm/microvm_panel.h"

#include <fmt/format.h>

#include "glaze/window/window.h"
#include "ui/cubbo/action_text.h"

namespace halvo::ui::cubbo::microvm {

// Builds the name field as an entity of its own before the panel that refers to it. The home
// directory must be an absolute path, or no panel is made.
Result<glaze::Entity<MicroVmPanel>> MicroVmPanel::create(glaze::App& app, std::string home, bool dark,
                                                          std::uint8_t palette, semantic::SemanticSceneHandle scene) {
  if (home.empty() || home.front() != '/') return fail("The native home directory is unavailable.");
  auto field = app.new_entity<input::TextInput>([&](glaze::Context<input::TextInput>& fcx) {
    auto input = input::TextInput::create("Box name", fcx);
    input.set_semantic_label("MicroVM box name", fcx);
    input.set_display_flags(dark, palette, fcx);
    return input;
  });
  std::optional<std::string> binding_failure;
  // Without a scene there is nothing to register with, so the field simply gets no semantic id.
  if (scene) {
    field.update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      if (auto refused = f.set_semantic_id(scene, "cubbo-vm.name", fcx))
        binding_failure = fmt::format("MicroVM input binding failed: {}", refused->message);
    });
  }
  // The field stays in use without its accessible identity; the refusal is only reported.
  if (binding_failure) fmt::print(stderr, "{}\n", *binding_failure);
  return app.new_entity<MicroVmPanel>([&](glaze::Context<MicroVmPanel>& cx) {
    MicroVmPanel panel(cx.focus_handle());
    // Held by shared pointer because each effect takes a share of it to the background thread.
    panel.context_ = std::make_shared<halvo::cubbo::MicroVmContext>();
    panel.context_->home = std::move(home);
    panel.box_name_ = field;
    panel.dark_ = dark;
    panel.palette_ = palette;
    panel.binding_failure_ = std::move(binding_failure);
    panel.scene_ = scene;
    return panel;
  });
}

// Creates a handle on first use and returns the same one afterwards, so a control keeps its focus
// identity from one drawing to the next.
glaze::FocusHandle MicroVmPanel::control_focus(const std::string& element_id, glaze::Context<MicroVmPanel>& cx) {
  auto found = focus_handles_.find(element_id);
  if (found == focus_handles_.end()) found = focus_handles_.emplace(element_id, cx.focus_handle()).first;
  return found->second;
}

MicroVmPanel::~MicroVmPanel() {
  if (cancel_) cancel_->cancel();
}

void MicroVmPanel::activate(glaze::Window* window, glaze::Context<MicroVmPanel>& cx) {
  active_ = true;
  advance();
  // While an operation runs the focus goes to the panel itself, otherwise to the name field, ready
  // for typing.
  if (window != nullptr)
    window->focus(busy() ? focus_.id() : box_name_.read(cx.app()).focus_handle().id());
  cx.notify();
}

void MicroVmPanel::set_display_flags(bool dark, std::uint8_t palette, glaze::Context<MicroVmPanel>& cx) {
  dark_ = dark;
  palette_ = palette;
  // The field keeps its own display flags, so they have to be passed on as well.
  box_name_.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    f.set_display_flags(dark, palette, fcx);
  });
  // A hidden panel only stores the flags; activate asks for a redraw when it is shown again.
  if (active_) cx.notify();
}

// Asks the running effect to stop and hands its task to the caller, who now owns it and decides
// how long to wait.
std::optional<glaze::Task<void>> MicroVmPanel::prepare_shutdown() {
  cancel_->cancel();
  auto task = std::move(effect_);
  // A moved-from optional still counts as holding a value, so it is emptied explicitly.
  effect_.reset();
  return task;
}

// Takes "<revision>:<name>" and returns the refusal, if there is one. Only refusals from dispatch
// are also kept in error_; the checks before it just return their text.
std::optional<std::string> MicroVmPanel::handle_named_action(std::string_view action,
                                                             glaze::Context<MicroVmPanel>& cx) {
  // Only the first colon separates, so "12:ask-destroy:web" gives revision 12 and the name
  // "ask-destroy:web".
  std::size_t colon = action.find(':');
  if (colon == std::string_view::npos) return "Invalid MicroVM action.";
  auto revision = action_counter(action.substr(0, colon));
  // An action drawn at revision 12 is refused once the panel has moved on, so a late click cannot
  // act on a state the user no longer sees.
  if (!active_ || !revision || *revision != revision_) return "The MicroVM view changed. Choose its current action.";
  if (box_name_.read(cx.app()).is_composing()) return "Finish text composition first.";
  std::string_view name = action.substr(colon + 1);
  // Leaving and stopping must stay possible during an operation; everything else waits, which
  // keeps it to one effect at a time.
  if (busy() && name != "back" && name != "stop") return "Wait for the provider operation.";
  auto refused = dispatch(name, cx);
  if (refused) error_ = *refused;
  cx.notify();
  return refused;
}

std::optional<std::string> MicroVmPanel::dispatch(std::string_view name, glaze::Context<MicroVmPanel>& cx) {
  // Going back does not cancel a running effect; its result is still stored by finish_effect, only
  // without a redraw.
  if (name == "back") {
    active_ = false;
    advance();
    cx.emit(MicroVmPanelClosed{});
    return std::nullopt;
  }
  // This only asks for a stop. The task stays in place until the effect has ended and
  // finish_effect has run.
  if (name == "stop") {
    cancel_->cancel();
    notice_ = std::string(kStoppingNotice);
    return std::nullopt;
  }
  // Only remembers the target, nothing is destroyed yet. The name is looked up again because the
  // list may have changed since the control was drawn.
  if (name.starts_with("ask-destroy:")) {
    std::string_view box = name.substr(std::string_view("ask-destroy:").size());
    bool listed = boxes_ && std::any_of(boxes_->begin(), boxes_->end(), [&](const auto& b) { return b.name == box; });
    if (!listed) return "This box is no longer listed.";
    destroy_target_ = std::string(box);
    advance();
    return std::nullopt;
  }
  if (name == "cpus") {
    // Steps through 1 to 8 and round again: 3 becomes 4, and 8 becomes 8 % 8 + 1 = 1.
    cpus_ = static_cast<std::uint8_t>(cpus_ % 8 + 1);
    advance();
    return std::nullopt;
  }
  if (name == "memory") {
    // The remainder keeps the index inside kMemoryShapes, which start_effect relies on when it
    // reads the entry.
    memory_index_ = (memory_index_ + 1) % kMemoryShapes.size();
    advance();
    return std::nullopt;
  }
  if (name == "dismiss-destroy") {
    destroy_target_.reset();
    advance();
    return std::nullopt;
  }
  if (name == "refresh" || name == "provision" || name == "destroy") return start_effect(name, cx);
  return "This MicroVM action is unavailable.";
}

std::optional<std::string> MicroVmPanel::start_effect(std::string_view action, glaze::Context<MicroVmPanel>& cx) {
  const auto& field = box_name_.read(cx.app());
  if (field.is_composing()) return "Finish text composition first.";
  // Everything the job needs is copied here, so later edits in the panel cannot change an
  // operation already under way.
  MicroVmEffect effect;
  effect.action = std::string(action);
  effect.name = std::string(field.text());
  effect.memory = std::string(kMemoryShapes[memory_index_]);
  effect.cpus = cpus_;
  effect.context = context_;
  if (action == "destroy") {
    // Refused before the signal and the messages below are touched, so a missing confirmation
    // leaves them as they were.
    if (!destroy_target_) return "Choose a box and confirm its destruction first.";
    // Takes the target out of the panel, so one confirmation serves one attempt; after a failure
    // the user has to ask again.
    effect.destroy_target = std::exchange(destroy_target_, std::nullopt);
  }
  // Each effect gets a new signal, since the previous one may already be cancelled.
  cancel_ = CancelSignal::make();
  effect.cancel = cancel_;
  error_.reset();
  notice_.reset();
  // The value from begin() is kept in the job's closure and so lives as long as the closure does.
  auto job = cx->background_executor().spawn([effect = std::move(effect), end = background_->begin()] { return run_effect(effect); });
  // This task waits for the job and then applies the result through the app. It holds the panel
  // weakly, so a pending operation does not keep the panel alive.
  effect_ = cx.spawn([job = std::move(job)](glaze::WeakEntity<MicroVmPanel> weak,
                                            glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await job;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](MicroVmPanel& panel, glaze::Context<MicroVmPanel>& pcx) {
        panel.finish_effect(std::move(result), pcx);
      });
    });
  });
  advance();
  return std::nullopt;
}

void MicroVmPanel::finish_effect(std::expected<MicroVmOutcome, std::string> result,
                                 glaze::Context<MicroVmPanel>& cx) {
  // The task that runs this stays alive until it returns: it is only released afterwards.
  auto finished = std::move(effect_);
  effect_.reset();
  // Success replaces both the list and the notice; a failure sets only the error and leaves the
  // last known list in place.
  if (result) {
    boxes_ = std::move(result->boxes);
    notice_ = std::move(result->notice);
  } else {
    error_ = std::move(result.error());
  }
  advance();
  if (active_) cx.notify();
  if (finished) std::move(*finished).detach();
}

// Runs on the background executor, without access to the panel: everything comes from the effect
// and goes back in the result.
std::expected<MicroVmOutcome, std::string> MicroVmPanel::run_effect(const MicroVmEffect& effect) {
  if (effect.action == "refresh") return MicroVmOutcome{{}, "Refreshed actual provider state."};
  if (effect.action == "provision") {
    auto guard = effect.context->effect_lock->try_lock();
    if (!guard || guard->poisoned()) return std::unexpected(std::string(halvo::cubbo::kEffectInProgress));
    bool listed = std::find(kMemoryShapes.begin(), kMemoryShapes.end(), effect.memory) != kMemoryShapes.end();
    if (!halvo::cubbo::valid_box_name(effect.name) || effect.cpus < 1 || effect.cpus > 8 || !listed)
      return std::unexpected(std::string(kNamingRule));
    return std::unexpected(std::string(kProviderNotReady));
  }
  if (effect.action == "destroy") {
    if (!effect.destroy_target) return std::unexpected(std::string("No approved destroy target."));
    // The box is the one confirmed earlier, not whatever the name field holds now.
    auto destroyed = halvo::cubbo::destroy_box(*effect.context, *effect.destroy_target);
    if (!destroyed) return std::unexpected(std::move(destroyed.error()));
    return MicroVmOutcome{{}, {}};
  }
  return std::unexpected(std::string("Unknown MicroVM action."));
}

}  // namespace halvo::ui::cubbo::microvm
