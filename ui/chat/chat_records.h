/*
 * Describes the conversation store as plain structs, with constexpr tables that pair JSON keys
 * with member pointers. Archive is the root: encoding walks from it through the tables of the
 * nested records, and decoding rebuilds the same tree. Where a value needs other handling, its
 * table entry names a small type with `read` and `write`, such as StoredSettings or
 * StoredReplEvent. Conversations sit behind SharedRecord, so a copied archive shares them until
 * `edit` separates one. The order of the fields in a table belongs to the file format, because it
 * sets the order of the written keys and the positions in the array form.
 */
#pragma once
// The records of the private conversation store and the one JSON form of `conversations.json`:
// compact, keys in table order, map members in ascending byte order, unknown keys skipped,
// repeated or missing required keys fatal to the whole document, the array form read too.
//
//   auto archive = HALVO_TRY(chat::decode_archive(bytes));
//   std::string text = HALVO_TRY(chat::encode_archive(archive));   // byte-identical for equal stores

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "domain/chat/conversation_settings.h"
#include "foundation/json/record.h"
#include "foundation/result.h"
#include "jux/tolv_records/chat_records.h"
#include "platform/chat/connection.h"
#include "platform/records/hosted_conversation_records.h"
#include "platform/vey/records.h"

namespace halvo::ui::chat {

using platform::chat::ChatMessage;
using platform::chat::ProviderKind;
using platform::chat::ToolCall;
using platform::chat::ToolFunction;
using ChatRole = platform::chat::Role;
using platform::vey::VeyAuditEvent;
using platform::vey::VeyInputOption;
using platform::vey::VeyInputRequest;
using platform::vey::VeyMessage;
using platform::vey::VeyReceipt;
using platform::vey::VeySnapshot;
using records::hosted::CloudThread;
using ::halvo::chat::ConfigurationFields;
using ReplEvent = jux::tolv_records::ReplEvent;

// 32 MiB, that is 32 * 1,048,576 bytes.
inline constexpr std::uint64_t kArchiveLimitBytes = 33'554'432;

// A named constant rather than a `json_table` overload, so a record that stores a ProviderKind has
// to name it through `With`. `provider_kind_name` reads the same table, which keeps the spoken and
// the stored names equal.
inline constexpr auto kProviderKindTable = json::enumeration<ProviderKind>(
    "ProviderKind", {{ProviderKind::halvo_gateway, "halvo_gateway"},
                     {ProviderKind::open_ai_compatible, "open_ai_compatible"},
                     {ProviderKind::halvo_computer, "halvo_computer"}});
std::string_view provider_kind_name(ProviderKind kind);

// A stored message: "content" always written (null when none), "tool_call_id" and
// "tool_calls" only when they hold something.
inline constexpr auto kStoredMessageTable = [] {
  using namespace json;
  using T = ChatMessage;
  // A message with no text, no call id and no tool calls is written with two keys only, "role" and
  // a null "content".
  return record<T>("ChatMessage", lenient, required("role", &T::role), optional("content", &T::content),
                   optional("tool_call_id", &T::tool_call_id).omit_when_none(),
                   defaulted("tool_calls", &T::tool_calls).omit_when_default());
}();
using StoredMessage = json::With<kStoredMessageTable>;

// The file holds the names from the table below, not these numbers. Renaming a string there breaks
// the match with existing stores, and a new state needs an entry of its own.
enum class SubmissionDelivery : std::uint8_t { staged = 0, sending = 1, completed = 2, refused = 3, unconfirmed = 4, cancelled = 5 };
constexpr auto json_table(std::type_identity<SubmissionDelivery>) {
  using D = SubmissionDelivery;
  return json::enumeration<D>("SubmissionDelivery", {{D::staged, "staged"},
                                                     {D::sending, "sending"},
                                                     {D::completed, "completed"},
                                                     {D::refused, "refused"},
                                                     {D::unconfirmed, "unconfirmed"},
                                                     {D::cancelled, "cancelled"}});
}

// What is kept about one submission, so that its payload and delivery state survive a restart
// together with the conversation that holds it.
struct SubmissionReceipt {
  std::string idempotency_key;
  // Held as bytes rather than text, so equality compares the payload byte for byte.
  std::vector<std::uint8_t> exact_payload;
  SubmissionDelivery delivery = SubmissionDelivery::staged;
  std::optional<std::string> route_error;
  // None and zero differ: none means that no length was recorded, zero that a length of 0 was.
  std::optional<std::uint64_t> history_len_before;
  std::string submitted_text;
  bool draft_released = false;
  // The only flag here that starts true; code that builds a receipt which must leave the composer
  // alone has to clear it.
  bool consumes_composer = true;
  friend bool operator==(const SubmissionReceipt&, const SubmissionReceipt&) = default;
};
constexpr auto json_table(std::type_identity<SubmissionReceipt>) {
  using namespace json;
  using T = SubmissionReceipt;
  // "history_len_before" is defaulted so that the array form may end before it.
  return record<T>("SubmissionReceipt", lenient, required("idempotency_key", &T::idempotency_key),
                   required("exact_payload", &T::exact_payload), required("delivery", &T::delivery),
                   optional("route_error", &T::route_error), defaulted("history_len_before", &T::history_len_before),
                   defaulted("submitted_text", &T::submitted_text), defaulted("draft_released", &T::draft_released),
                   defaulted("consumes_composer", &T::consumes_composer));
}

struct SelectedChatSource {
  std::string title;
  std::string source_identifier;
  std::string content;
  bool is_vision = false;
  std::string metadata;
  friend bool operator==(const SelectedChatSource&, const SelectedChatSource&) = default;
};
constexpr auto json_table(std::type_identity<SelectedChatSource>) {
  using namespace json;
  using T = SelectedChatSource;
  // The last two keys may be missing, and a source without "metadata" reads with an empty string
  // there.
  return record<T>("SelectedChatSource", lenient, required("title", &T::title),
                   required("source_identifier", &T::source_identifier), required("content", &T::content),
                   defaulted("is_vision", &T::is_vision), defaulted("metadata", &T::metadata));
}

// Equality covers the four fields, so two identities that differ only in `base_url` are different
// connections. One read from a store without that key has an empty `base_url` and does not equal
// one where it is filled in.
struct ConnectionIdentity {
  ProviderKind provider = ProviderKind::halvo_gateway;
  std::string origin;
  std::string base_url;
  std::string account;
  friend bool operator==(const ConnectionIdentity&, const ConnectionIdentity&) = default;
};
constexpr auto json_table(std::type_identity<ConnectionIdentity>) {
  using namespace json;
  using T = ConnectionIdentity;
  // Names the provider table explicitly, since it is a constant and not an overload for the type.
  return record<T>("ConnectionIdentity", lenient, required<With<kProviderKindTable>>("provider", &T::provider),
                   required("origin", &T::origin), defaulted("base_url", &T::base_url),
                   required("account", &T::account));
}

struct InvitationSummary {
  std::string id;
  std::string name;
  std::string endpoint;
  friend bool operator==(const InvitationSummary&, const InvitationSummary&) = default;
};
constexpr auto json_table(std::type_identity<InvitationSummary>) {
  using namespace json;
  using T = InvitationSummary;
  // With these three keys required, an invitation that lacks one of them fails the whole document,
  // not just its own conversation.
  return record<T>("InvitationSummary", lenient, required("id", &T::id), required("name", &T::name),
                   required("endpoint", &T::endpoint));
}

// A snapshot whose two identifier sets collapse repeated members on reading.
struct StoredSnapshot {
  // Used in place of the plain snapshot table wherever a snapshot is stored, because only this
  // path removes the repeats.
  static bool read(json::Reader& r, VeySnapshot& out);
  // Writes the lists as they stand; repeats are dropped on the way in, not on the way out.
  static void write(json::Writer& w, const VeySnapshot& value) { json::TableKind<VeySnapshot>::write(w, value); }
};

struct VeyConversation {
  InvitationSummary connection;
  VeySnapshot snapshot;
  std::map<std::string, std::string> response_drafts;
  // A complete second snapshot, held by value beside the current one. Changing `snapshot`
  // therefore leaves it untouched.
  std::optional<VeySnapshot> staged_before;
  friend bool operator==(const VeyConversation&, const VeyConversation&) = default;
};
constexpr auto json_table(std::type_identity<VeyConversation>) {
  using namespace json;
  using T = VeyConversation;
  // Both snapshots go through StoredSnapshot. Without the `Nullable<StoredSnapshot>` on
  // "staged_before", that one would keep its repeated identifiers.
  return record<T>("VeyConversation", lenient, required("connection", &T::connection),
                   required<StoredSnapshot>("snapshot", &T::snapshot), defaulted("response_drafts", &T::response_drafts),
                   defaulted<Nullable<StoredSnapshot>>("staged_before", &T::staged_before));
}

// The strings in the table below are spelled the same as those from `recipient_name`, which does
// not read the table; change the two together.
enum class ChatRecipient : std::uint8_t { Bexa = 0, Pivra = 1 };
constexpr auto json_table(std::type_identity<ChatRecipient>) {
  return json::enumeration<ChatRecipient>("ChatRecipient", {{ChatRecipient::Bexa, "Bexa"}, {ChatRecipient::Pivra, "Pivra"}});
}
std::string_view recipient_name(ChatRecipient recipient);

// The conversation settings in their one stored form (domain/chat).
struct StoredSettings {
  static bool read(json::Reader& r, ConfigurationFields& out);
  // Returns nothing, so settings that cannot be encoded are reported through the writer.
  static void write(json::Writer& w, const ConfigurationFields& value);
};

// One conversation with its finished messages, the partial state of a reply, and whatever it is
// tied to. The optional members say by their absence that a part does not apply.
struct Conversation {
  std::string title;
  std::vector<ChatMessage> messages;
  std::optional<ConnectionIdentity> identity;
  std::string partial;
  std::optional<std::string> refusal;
  std::vector<ToolCall> partial_tools;
  std::optional<std::string> error;
  std::optional<SubmissionReceipt> receipt;
  // `namespace` is a C++ keyword, so the member needs a longer name and the table supplies the
  // real key.
  std::string conversation_namespace;  // "namespace"
  ConfigurationFields configuration;
  std::optional<SelectedChatSource> source;
  std::optional<VeyConversation> vey;
  std::optional<ChatRecipient> recipient;
  friend bool operator==(const Conversation&, const Conversation&) = default;
};
constexpr auto json_table(std::type_identity<Conversation>) {
  using namespace json;
  using T = Conversation;
  // Only the title and the messages are required: {"title":"T","messages":[]} loads, with the
  // other members at their defaults. A field added later should be defaulted as well, and placed
  // last, or older objects or arrays stop loading. Messages name StoredMessage so that they follow
  // the table above.
  return record<T>("Conversation", lenient, required("title", &T::title),
                   required<List<StoredMessage>>("messages", &T::messages), defaulted("identity", &T::identity),
                   defaulted("partial", &T::partial), defaulted("refusal", &T::refusal),
                   defaulted("partial_tools", &T::partial_tools), defaulted("error", &T::error),
                   defaulted("receipt", &T::receipt), defaulted("namespace", &T::conversation_namespace),
                   defaulted<StoredSettings>("configuration", &T::configuration), defaulted("source", &T::source),
                   defaulted("vey", &T::vey), defaulted("recipient", &T::recipient));
}

// Stored by name, and with capitals, unlike the lower-case names of SubmissionDelivery. Making the
// two alike would change the file format.
enum class GroupDeliveryState : std::uint8_t { Pending = 0, Sending = 1, Completed = 2, NeedsCheck = 3 };
constexpr auto json_table(std::type_identity<GroupDeliveryState>) {
  using S = GroupDeliveryState;
  return json::enumeration<S>("GroupDeliveryState", {{S::Pending, "Pending"},
                                                     {S::Sending, "Sending"},
                                                     {S::Completed, "Completed"},
                                                     {S::NeedsCheck, "NeedsCheck"}});
}

// The state of one group message for one member. It carries its own copy of the settings, so a
// later change to a member's settings does not alter deliveries already recorded.
struct GroupDelivery {
  std::string member_id;
  GroupDeliveryState state = GroupDeliveryState::Pending;
  std::optional<std::string> turn_id;
  std::optional<std::string> reply;
  std::optional<std::string> error;
  std::optional<std::string> request_message;
  ConfigurationFields configuration;
  friend bool operator==(const GroupDelivery&, const GroupDelivery&) = default;
};
constexpr auto json_table(std::type_identity<GroupDelivery>) {
  using namespace json;
  using T = GroupDelivery;
  // "configuration" is required here but defaulted in Conversation: a delivery without settings
  // makes the document fail to decode.
  return record<T>("GroupDelivery", lenient, required("member_id", &T::member_id), required("state", &T::state),
                   defaulted("turn_id", &T::turn_id), optional("reply", &T::reply), optional("error", &T::error),
                   optional("request_message", &T::request_message),
                   required<StoredSettings>("configuration", &T::configuration));
}

struct GroupMessage {
  std::string id;
  std::string text;
  // Members are told apart by `member_id` inside the entries; the vector itself keeps its order
  // and does not prevent two entries for the same member.
  std::vector<GroupDelivery> deliveries;
  friend bool operator==(const GroupMessage&, const GroupMessage&) = default;
};
constexpr auto json_table(std::type_identity<GroupMessage>) {
  using namespace json;
  using T = GroupMessage;
  return record<T>("GroupMessage", lenient, required("id", &T::id), required("text", &T::text),
                   required("deliveries", &T::deliveries));
}

struct ChatGroup {
  std::string id;
  // Renamed for the same reason as in Conversation; the stored key is "namespace".
  std::string group_namespace;  // "namespace"
  std::string title;
  std::vector<CloudThread> members;
  std::vector<GroupMessage> messages;
  std::string draft;
  friend bool operator==(const ChatGroup&, const ChatGroup&) = default;
};
constexpr auto json_table(std::type_identity<ChatGroup>) {
  using namespace json;
  using T = ChatGroup;
  // The six keys are required, even when empty: a group with no draft is written with "draft" as
  // an empty string, and leaving the key out fails the document.
  return record<T>("ChatGroup", lenient, required("id", &T::id), required("namespace", &T::group_namespace),
                   required("title", &T::title), required("members", &T::members),
                   required("messages", &T::messages), required("draft", &T::draft));
}

// A native session event in its own JSON form.
struct StoredReplEvent {
  static bool read(json::Reader& r, ReplEvent& out);
  // The event encoder produces a line of text, so the line ending is removed before the text goes
  // in as a value.
  static void write(json::Writer& w, const ReplEvent& value);
};

struct ReplEntry {
  std::string id;
  ReplEvent event;
  // None, false and true are three separate states, and both equality and the stored form keep
  // none apart from false.
  std::optional<bool> approval;
  // The harness's events have no equality of their own: compared in their written form.
  friend bool operator==(const ReplEntry& a, const ReplEntry& b);
};
constexpr auto json_table(std::type_identity<ReplEntry>) {
  using namespace json;
  using T = ReplEntry;
  return record<T>("ReplEntry", lenient, required("id", &T::id), required<StoredReplEvent>("event", &T::event),
                   optional("approval", &T::approval));
}

struct ReplTranscript {
  std::vector<ReplEntry> entries;
  bool interrupted = false;
  // A stored number that reading does not recompute from the entries. A transcript without the key
  // reads as 0, whatever its entries hold.
  std::uint64_t bytes = 0;
  // Compares entry by entry, so comparing long transcripts encodes the events of the matching
  // entries on both sides.
  friend bool operator==(const ReplTranscript&, const ReplTranscript&) = default;
};
constexpr auto json_table(std::type_identity<ReplTranscript>) {
  using namespace json;
  using T = ReplTranscript;
  return record<T>("ReplTranscript", lenient, required("entries", &T::entries),
                   required("interrupted", &T::interrupted), defaulted("bytes", &T::bytes));
}

// A record shared between the store and the snapshots handed to its writer: a copy copies a
// pointer, and the first change after a copy copies that one record, so saving the store costs
// what changed rather than the whole store. Changes go through `edit`.
template <typename T>
class SharedRecord {
 public:
  // Allocates even when empty, so reading needs no null check. A moved-from record is the
  // exception and must be assigned before it is used again.
  SharedRecord() : value_(std::make_shared<T>()) {}
  // Not explicit, so a plain value converts into a new record that nobody else shares yet.
  SharedRecord(T value) : value_(std::make_shared<T>(std::move(value))) {}
  // The reference belongs to the record held now. If `edit` has to copy, it still shows the old
  // record, so fetch it again after an edit.
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  // A snapshot may hold the record on another thread; it is never changed under it.
  T& edit() {
    // Counted through a lock, an acquiring read-modify-write of the count: a snapshot another
    // thread released has finished reading the record before it is written here.
    std::weak_ptr<T> probe = value_;
    // The count includes `value_` and the temporary from `lock`: a sole owner sees 2 and edits in
    // place, while one snapshot makes it 3 and forces a copy. The old record then stays with the
    // snapshot.
    if (probe.lock().use_count() > 2) value_ = std::make_shared<T>(*value_);
    // Do not keep this reference past the next copy of the record: writing through it then would
    // change the snapshot too, because only a new call to `edit` checks the count.
    return *value_;
  }
  friend bool operator==(const SharedRecord& a, const SharedRecord& b) {
    // Equal pointers settle it at once, so comparing an archive with a recent copy looks inside
    // only those conversations that were separated.
    return a.value_ == b.value_ || *a.value_ == *b.value_;
  }

 private:
  std::shared_ptr<T> value_;
};

struct StoredConversation {
  // Fills a local value and then replaces the pointer. A failed read leaves `out` as it was, and
  // another holder of the old record sees no change.
  static bool read(json::Reader& r, SharedRecord<Conversation>& out) {
    Conversation value;
    if (!json::TableKind<Conversation>::read(r, value)) return false;
    out = SharedRecord<Conversation>(std::move(value));
    return true;
  }
  // Writes the record itself, so sharing leaves no trace in the file.
  static void write(json::Writer& w, const SharedRecord<Conversation>& value) {
    json::TableKind<Conversation>::write(w, *value);
  }
};

// Copying it copies a key and a pointer per conversation, but the groups, transcripts and settings
// in full.
struct Archive {
  // The ordered map gives the ascending key order that makes equal stores encode to identical
  // bytes.
  std::map<std::string, SharedRecord<Conversation>> conversations;
  // A plain string with no link to the maps: erasing a conversation does not clear it, so the code
  // that erases has to.
  std::optional<std::string> selected;
  std::map<std::string, std::string> selected_by_namespace;
  std::map<std::string, ChatGroup> groups;
  std::map<std::string, std::string> group_selection;
  std::map<std::string, ReplTranscript> repl;
  std::map<std::string, ConfigurationFields> hosted_configurations;
  friend bool operator==(const Archive&, const Archive&) = default;
};
constexpr auto json_table(std::type_identity<Archive>) {
  using namespace json;
  using T = Archive;
  // Only "conversations" is required: {"conversations":{}} decodes to an archive equal to a newly
  // constructed one. The two wrapped maps name the form of their values, because these are not
  // read through a table of their own.
  return record<T>("Archive", lenient, required<Map<StoredConversation>>("conversations", &T::conversations),
                   optional("selected", &T::selected), defaulted("selected_by_namespace", &T::selected_by_namespace),
                   defaulted("groups", &T::groups), defaulted("group_selection", &T::group_selection),
                   defaulted("repl", &T::repl),
                   defaulted<Map<StoredSettings>>("hosted_configurations", &T::hosted_configurations));
}

Result<std::string> encode_archive(const Archive& archive);
// Gives a whole archive or an error, never a partly filled one.
Result<Archive> decode_archive(std::string_view bytes);

}  // namespace halvo::ui::chat
