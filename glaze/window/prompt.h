#pragma once
// Window prompts: a question with answers drawn above a window's root view until one is picked.
// `Window::prompt` opens a one-shot channel, has the application's prompt builder (or, while the
// application set none, the installed fallback) build the prompt view, makes it the window's
// prompt and hands back the receiving side, which gets the index of the chosen answer. A prompt
// that is replaced or whose window closes is never answered: its receiver reports the channel
// cancelled.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "glaze/app/oneshot.h"
#include "glaze/window/window.h"

namespace glaze {

inline constexpr const char* kNoPromptRenderer =
    "cannot show a prompt: the application set no prompt builder and no fallback prompt renderer is installed";

enum class PromptLevel : std::uint8_t { Info, Warning, Critical };

// What a prompt asks.
struct PromptRequest {
  PromptLevel level = PromptLevel::Info;
  std::string message;
  std::optional<std::string> detail;
  std::vector<std::string> answers;  // the labels, by answer index
};

// The event a prompt view emits when an answer is picked.
struct PromptResponse {
  std::size_t index = 0;
};

// The answering side of one prompt, handed to the prompt builder.
class PromptHandle {
 public:
  PromptHandle(OneShotSender<std::size_t> sender, std::optional<FocusHandle> focus_before)
      : sender_(std::move(sender)), focus_before_(std::move(focus_before)) {}

  // Wires `view` up as the prompt of `window`: the first `PromptResponse` it emits is sent on the
  // channel, the window's prompt is cleared and the focus goes back to the element focused before
  // the prompt. Then `focus` takes the window's focus. Returns the view to draw.
  template <typename V>
  AnyView with_view(const Entity<V>& view, const FocusHandle& focus, Window& window, App& app) && {
    return std::move(*this).attach(AnyView::from_entity(view), focus.id(), window, app);
  }

 private:
  AnyView attach(AnyView view, FocusId focus, Window& window, App& app) &&;

  OneShotSender<std::size_t> sender_;
  std::optional<FocusHandle> focus_before_;
};

// The builder that windows use while the application set none (an application global, installed
// by the component that draws the fallback prompt).
struct FallbackPromptBuilder {
  App::PromptBuilder build;
};

}  // namespace glaze
