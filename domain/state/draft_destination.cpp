/*
 * Turns a draft destination into compact JSON: a kind without a payload becomes a bare string, one
 * with a payload an object whose single member is named after the kind. Since the result serves as
 * a map key, changing a name, the member order or an escape would give the same destination a
 * different key from one stored earlier.
 */
#include "domain/state/draft_destination.h"

#include <fmt/format.h>

#include "foundation/utf8.h"

namespace halvo {
namespace {

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // The cast matters where char is signed: the bytes of "é" would be negative there, fall
        // below 0x20 and be escaped one by one instead of copied through.
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          out.push_back(c);
    }
  }
  out.push_back('"');
}

std::string object_of(std::string_view name, std::string_view value) {
  std::string out = "{";
  append_json_string(out, name);
  out.push_back(':');
  append_json_string(out, value);
  out.push_back('}');
  return out;
}

std::string bare(std::string_view name) {
  std::string out;
  append_json_string(out, name);
  return out;
}

}  // namespace

Result<std::string> DraftDestination::to_json() const {
  // Both strings are checked whatever the kind, so bad bytes in a field the kind does not write
  // also fail.
  if (!is_valid_utf8(key) || !is_valid_utf8(pane_id))
    return fail("A draft destination identifier is not valid UTF-8.");
  switch (kind) {
    case Kind::search: return bare("Search");
    case Kind::terminal_entry: return bare("TerminalEntry");
    case Kind::terminal_pending_pane: return object_of("TerminalPendingPane", key);
    // Two ids need a nested object: session s and pane p give
    // {"TerminalPane":{"session":"s","pane":"p"}}.
    case Kind::terminal_pane: {
      std::string out = "{";
      append_json_string(out, "TerminalPane");
      out += ":{";
      append_json_string(out, "session");
      out.push_back(':');
      append_json_string(out, key);
      out.push_back(',');
      append_json_string(out, "pane");
      out.push_back(':');
      append_json_string(out, pane_id);
      out += "}}";
      return out;
    }
    case Kind::browser_entry: return bare("BrowserEntry");
    case Kind::browser_tab: return object_of("BrowserTab", key);
    case Kind::conversation_entry: return bare("ConversationEntry");
    case Kind::conversation_entry_namespace: return object_of("ConversationEntryNamespace", key);
    case Kind::conversation: return object_of("Conversation", key);
    case Kind::capture: return object_of("Capture", mode.key());
    case Kind::music_query: return bare("MusicQuery");
    case Kind::auxiliary: return object_of("Auxiliary", mode.key());
  }
  return fail("Unknown draft destination kind.");
}

}  // namespace halvo
