#pragma once
// Transcript rows drawn as elements: user bubbles, labelled rows, the blocks of an assistant
// reply (with the assistant header on a document's first row) and table rows, each inline run
// turned into a styled text run. The chat panel's list and the compact reply view both draw
// their rows through `render_transcript_row`.
//
//   auto element = chat_view::render_transcript_row(*rows, n, appearance);

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/entity.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat_markdown/transcript_rows.h"

namespace halvo::ui::chat_view {

inline constexpr float kTranscriptTextPx = 16.0f;
inline constexpr float kCompactTextPx = 13.0f;
inline constexpr std::string_view kUiFontFamily = ".SystemUIFont";

struct RowAppearance {
  bool dark = true;
  std::uint8_t palette = 1;
  bool compact = false;
  std::string header_name = "Halvo";
};

// The spans of one block as styled text: code spans in the monospaced family on the surface
// colour, bold and headings in weight 600, openable links in the accent colour underlined.
// With `id`, the text is interactive: a click on an openable link opens it through the platform.
glaze::AnyElement styled_runs(const chat_markdown::Spans& spans, glaze::Hsla base, bool heading, bool monospace,
                              const RowAppearance& appearance, std::optional<std::string> id = std::nullopt);

// Whether a link target may be opened: an http, https or mailto URL.
bool is_openable_link(std::string_view target);

// What a row needs of its panel to be interactive: code blocks get their copy control (and are
// recorded in the panel's `code_blocks`), links open through the platform.
struct RowActions {
  glaze::WeakEntity<chat::ChatPanel> panel;
};

// "halvo.chat.response." and the SHA-256 of `first`, a line feed and `second`, in hexadecimal.
std::string chat_response_key(std::string_view first, std::string_view second);
inline constexpr std::string_view kResponsePlaceholder = "Response";
inline constexpr std::string_view kInputRequestChanged =
    "This input request changed or belongs to a different conversation. No answer was sent.";
// Keeps exactly one answer field for each pending free-form request of the selected
// conversation: placeholder "Response", the panel's appearance, the semantic identity of its
// response key, and its text kept as the request's saved draft.
void sync_answer_fields(chat::ChatPanel& panel, glaze::Context<chat::ChatPanel>& cx);
// An option's or an answer's click for the request `request_id` of `conversation`, as drawn:
// refused with `kInputRequestChanged` unless the card still shows that pending request.
// With `option_id` it answers by that option, else with the trimmed text of the request's field.
void answer_from_card(chat::ChatPanel& panel, const std::string& conversation, const std::string& request_id,
                      glaze::Context<chat::ChatPanel>& cx, std::optional<std::string> option_id = std::nullopt);
// Row `n` of a detail list of (title, detail) pairs; an empty element past the list's end.
glaze::AnyElement two_line_row(const std::shared_ptr<const std::vector<std::pair<std::string, std::string>>>& rows,
                               std::size_t n, const RowAppearance& appearance);

// The row's element id: "chat.", the variant ("transcript" or "compact"), ".row." and `n`.
std::string row_element_id(std::size_t n, bool compact);
// The key the copy control of a code block dispatches.
std::string code_copy_key(std::string_view conversation_key, std::string_view row_id, std::string_view code);

glaze::AnyElement render_transcript_row(const chat_markdown::RowList& rows, std::size_t n,
                                        const RowAppearance& appearance);
glaze::AnyElement render_transcript_row(const chat_markdown::RowList& rows, std::size_t n,
                                        const RowAppearance& appearance, const RowActions* actions, glaze::App& app);

}  // namespace halvo::ui::chat_view
