#pragma once
// The built-in prompt view: the window dimmed by a backdrop and, centred both ways, a white box
// with the message, the optional detail and one row per answer. A click on an answer row emits
// that answer's index as the prompt's `PromptResponse`.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/prompt.h"

namespace glaze::window::prompts {

// Sizes in rems of the window.
inline constexpr float kPromptWidthRems = 18.0f;
inline constexpr float kPromptCornerRadiusRems = 0.5f;
inline constexpr float kPromptPaddingRems = 0.75f;
inline constexpr float kPromptSmallTextRems = 0.875f;
inline constexpr float kPromptDetailBottomMarginRems = 0.5f;
inline constexpr float kAnswerCornerRadiusRems = 0.125f;
inline constexpr float kAnswerTopMarginRems = 0.25f;
inline constexpr float kAnswerBorderPixels = 1.0f;
inline constexpr Hsla kBackdropColor{0, 0, 0.5f, 0.6f};
inline constexpr Hsla kPromptBoxColor{0, 0, 1, 1};
inline constexpr Hsla kAnswerBorderColor{0, 0, 0.2f, 0.5f};

class FallbackPromptRenderer {
 public:
  FallbackPromptRenderer(PromptRequest request, FocusHandle focus)
      : request_(std::move(request)), focus_(std::move(focus)) {}

  AnyElement render(Window& window, Context<FallbackPromptRenderer>& cx);

  PromptLevel level() const { return request_.level; }
  const std::string& message() const { return request_.message; }
  const std::optional<std::string>& detail() const { return request_.detail; }
  const std::vector<std::string>& answers() const { return request_.answers; }
  const FocusHandle& focus_handle() const { return focus_; }

 private:
  PromptRequest request_;
  FocusHandle focus_;
  std::size_t active_answer_ = 0;
};

// The fallback builder: a `FallbackPromptRenderer` for the request, wired up as the window's
// prompt through `handle`, its own focus handle focused.
AnyView build_fallback_prompt(PromptRequest request, PromptHandle handle, Window& window, App& app);

// Makes the windows of `app` draw prompts with the fallback while the application set no
// prompt builder of its own.
void install_fallback_prompt_renderer(App& app);

}  // namespace glaze::window::prompts
