#include "ui/terminal/returned_keys.h"

#include <algorithm>

namespace halvo::terminal {

std::string command_line_text(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1b) {
      // An escape sequence (CSI or SS3) is a key, not text: skip it through its final byte.
      if (i + 1 < bytes.size() && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
        i += 2;
        while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) ++i;
      }
      continue;
    }
    if (b < 0x20 || b == 0x7f) continue;
    text.push_back(static_cast<char>(b));
  }
  return text;
}

bool return_keys_to_field(glaze::Entity<input::TextInput> field, glaze::Entity<TerminalPanel> panel, std::string_view bytes,
                          glaze::App& app) {
  const auto& p = panel.read(app);
  if (p.live_sender() != std::optional<glaze::EntityId>(field.entity_id())) return false;
  // The field may still type into the pane until the capture says the program ended; the keys
  // then join the draft it shows once it is a command line again.
  const auto& f = field.read(app);
  if (f.is_composing()) return false;
  const std::string text = command_line_text(bytes);
  const std::size_t at = std::min(p.returned_bytes(), f.text().size());
  // Enter among them ends the line when nothing was typed after the returned keys.
  const bool enter = bytes.find('\r') != std::string_view::npos && at == f.text().size();
  field.update(app, [&](input::TextInput& input, glaze::Context<input::TextInput>& cx) {
    if (!text.empty()) {
      const std::string before(input.text());
      const std::size_t caret = input.cursor_offset();
      input.set_text(before.substr(0, at) + text + before.substr(at), cx);
      input.move_to(caret >= at ? caret + text.size() : caret, cx);
    }
    if (enter && !input.text().empty()) cx.emit(input::InputSubmitted{std::string(input.text())});
  });
  panel.update(app, [&](TerminalPanel& tp, glaze::Context<TerminalPanel>&) { tp.add_returned_bytes(text.size()); });
  return true;
}

}  // namespace halvo::terminal
