/*
 * Turns observed keystrokes into single text lines and writes them to standard error.
 * install_key_trace registers an observer that owns the marker path and passes each event to
 * trace_keystroke, which looks for the marker file every time, so the trace can be switched on and
 * off while the application runs. Only then is the line built, with the key's name replaced by a
 * placeholder when the key would type text.
 */
#include "ui/workspace/key_trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "glaze/app/app.h"
#include "glaze/window/window.h"

namespace halvo::workspace {
namespace {

void quote_into(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    // Quotes and backslashes get a backslash in front, so a"b is written as "a\"b" and the closing
    // quote stays recognisable.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// A key that types text when pressed without a command modifier: its name would be the text.
bool types_text(const glaze::Keystroke& k) {
  // Shift is left out of this test on purpose: a shifted letter still types text and has to be
  // hidden.
  if (k.modifiers.control || k.modifiers.alt || k.modifiers.platform || k.modifiers.function) return false;
  if (k.key == "space") return true;
  if (k.key_char && !k.key_char->empty()) return true;
  // One character names a printable key even when the platform gave no text for it.
  return k.key.size() == 1 || (static_cast<unsigned char>(k.key.front()) >= 0x80);
}

}  // namespace

std::optional<std::string> key_trace_marker_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  std::string path = home;
  // HOME set to /home/u or /home/u/ gives the same path, with one slash before the marker's part.
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path + std::string(kKeyTraceMarker);
}

std::string key_trace_line(const glaze::KeystrokeEvent& event) {
  const glaze::Keystroke& k = event.keystroke;
  std::string line = "halvo-key ";
  if (k.modifiers.function) line += "fn-";
  if (k.modifiers.control) line += "ctrl-";
  if (k.modifiers.alt) line += "alt-";
  if (k.modifiers.platform) line += "super-";
  if (k.modifiers.shift) line += "shift-";
  // The empty test comes first because types_text reads the first character of the name. Control
  // with a prints ctrl-a, while shift with a prints shift-<typed>.
  line += k.key.empty() || types_text(k) ? std::string(kTypedKeyPlaceholder) : k.key;
  line += " -> ";
  if (event.action != nullptr) {
    line += "Some(";
    quote_into(line, event.action->name());
    line += ")";
  } else {
    line += "None";
  }
  line += " contexts=[";
  bool first_context = true;
  for (const glaze::KeyContext& context : event.context_stack) {
    if (!first_context) line += ", ";
    first_context = false;
    std::string text;
    // Entries of one context are joined by spaces, with =value only where there is one, as in
    // "Pane mode=edit".
    for (const glaze::ContextEntry& entry : context.entries()) {
      if (!text.empty()) text.push_back(' ');
      text += std::string_view(entry.key);
      if (entry.value) {
        text.push_back('=');
        text += std::string_view(*entry.value);
      }
    }
    quote_into(line, text);
  }
  line += "]";
  return line;
}

void trace_keystroke(const std::optional<std::string>& marker, const glaze::KeystrokeEvent& event) {
  if (!marker) return;
  struct stat st;
  // Any failure of stat counts as no marker, so the keystroke is skipped without a message.
  if (::stat(marker->c_str(), &st) != 0) return;
  std::string line = key_trace_line(event);
  line.push_back('\n');
  // One write, so that lines of several processes never interleave.
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void install_key_trace(glaze::App& app, std::optional<std::string> marker) {
  app.observe_keystrokes([marker = std::move(marker)](const glaze::KeystrokeEvent& event, glaze::Window&, glaze::App&) {
       trace_keystroke(marker, event);
       return true;
     })
      .detach();
}

}  // namespace halvo::workspace
