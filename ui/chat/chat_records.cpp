/*
 * Implements the parts of the stored JSON that the tables alone cannot express, and the two calls
 * that turn an archive into text and back. Settings and session events are read as a generic
 * value, passed to the decoder that owns their form, and assigned to the output only on success.
 * Their writers insert that module's finished text raw. Snapshots use their ordinary table and
 * then lose repeated identifiers.
 */
#include "ui/chat/chat_records.h"

#include <algorithm>
#include <unordered_set>

namespace halvo::ui::chat {
namespace {

// Keeps the first of each repeated member, in reading order.
void collapse_repeats(std::vector<std::string>& members) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(members.size());
  // The set takes its own copy before the move, so later lookups still see intact text: a, b, a
  // becomes a, b.
  for (auto& member : members)
    if (seen.insert(member).second) kept.push_back(std::move(member));
  members = std::move(kept);
}

}  // namespace

std::string_view provider_kind_name(ProviderKind kind) { return kProviderKindTable.name_of(kind); }

std::string_view recipient_name(ChatRecipient recipient) {
  // Any value other than Bexa is named Pivra, so a third recipient needs its own branch.
  return recipient == ChatRecipient::Bexa ? "Bexa" : "Pivra";
}

bool StoredSnapshot::read(json::Reader& r, VeySnapshot& out) {
  if (!json::TableKind<VeySnapshot>::read(r, out)) return false;
  collapse_repeats(out.applied_append_ids);
  collapse_repeats(out.completed_message_ids);
  return true;
}

bool StoredSettings::read(json::Reader& r, ConfigurationFields& out) {
  json::Value value;
  if (!json::read_value(r, value)) return false;
  auto fields = ::halvo::chat::read_conversation_settings(value);
  if (!fields) return r.fail(fields.error().message);
  out = std::move(*fields);
  return true;
}

void StoredSettings::write(json::Writer& w, const ConfigurationFields& value) {
  auto text = ::halvo::chat::write_conversation_settings(value);
  if (!text) {
    // The failure goes to the writer, and the null still gives the key a value.
    w.fail(text.error().message);
    w.null();
    return;
  }
  w.raw(*text);
}

bool StoredReplEvent::read(json::Reader& r, ReplEvent& out) {
  json::Value value;
  if (!json::read_value(r, value)) return false;
  auto event = jux::tolv_records::decode_repl_event_value(value);
  if (!event) return r.fail(event.error().message);
  out = std::move(*event);
  return true;
}

void StoredReplEvent::write(json::Writer& w, const ReplEvent& value) {
  // The line ending must go before the text is placed inside a larger document.
  std::string line = jux::tolv_records::encode_repl_event(value);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  w.raw(line);
}

bool operator==(const ReplEntry& a, const ReplEntry& b) {
  // The events are encoded only when id and approval already match.
  return a.id == b.id && a.approval == b.approval &&
         jux::tolv_records::encode_repl_event(a.event) == jux::tolv_records::encode_repl_event(b.event);
}

Result<std::string> encode_archive(const Archive& archive) { return json::encode(archive); }

Result<Archive> decode_archive(std::string_view bytes) { return json::decode<Archive>(bytes); }

}  // namespace halvo::ui::chat
