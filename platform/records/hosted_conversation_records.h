/*
 * Declares what the account service sends back about hosted conversations and how its keys map to
 * members. The inner records hold one turn, recipient or thread, and the envelopes wrap them under
 * a single key. A caller passes a parsed value to the matching reader and gets either the envelope
 * or that reader's fixed error.
 */
#pragma once
// The account service's replies about hosted conversations, read from parsed JSON values.
// Lenient; each envelope's failure becomes its reader's own message.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/json/record.h"

namespace halvo::records::hosted {

// assistant_message and session_id may be missing, so a turn without an answer still decodes; test
// for a value before reading them.
struct CloudTurn {
  std::string id;
  std::string user_message;
  std::optional<std::string> assistant_message;
  std::optional<std::string> session_id;
  // Kept as text rather than an enumeration, so a state this code does not know still decodes and
  // is left to the caller.
  std::string state;
  friend bool operator==(const CloudTurn&, const CloudTurn&) = default;
};
constexpr auto json_table(std::type_identity<CloudTurn>) {
  using namespace json;
  using T = CloudTurn;
  // The service's keys are in camel case and the members are not: "userMessage" fills
  // user_message. The key strings have to follow the service.
  return record<T>("CloudTurn", lenient, required("id", &T::id), required("userMessage", &T::user_message),
                   optional("assistantMessage", &T::assistant_message), optional("sessionId", &T::session_id),
                   required("state", &T::state));
}

// Both flags start as false, but the table requires them, so a reply has to state them outright.
struct CloudRecipient {
  std::string id;
  std::string name;
  bool available = false;
  bool worker = false;
  friend bool operator==(const CloudRecipient&, const CloudRecipient&) = default;
};
constexpr auto json_table(std::type_identity<CloudRecipient>) {
  using namespace json;
  using R = CloudRecipient;
  return record<R>("CloudRecipient", lenient, required("id", &R::id), required("name", &R::name),
                   required("available", &R::available), required("worker", &R::worker));
}

struct CloudThread {
  std::string id;
  std::string title;
  std::string bot_id;
  friend bool operator==(const CloudThread&, const CloudThread&) = default;
};
constexpr auto json_table(std::type_identity<CloudThread>) {
  using namespace json;
  return record<CloudThread>("CloudThread", lenient, required("id", &CloudThread::id),
                             required("title", &CloudThread::title), required("botId", &CloudThread::bot_id));
}

// The envelopes define no operator==, unlike the records inside them; compare their contents
// instead.
struct Turns {
  std::vector<CloudTurn> turns;
};
// Holds a single turn under "turn", not a list under "turns".
struct Submitted {
  CloudTurn turn;
};
struct Bots {
  std::vector<CloudRecipient> bots;
};
struct Threads {
  std::vector<CloudThread> threads;
};
constexpr auto json_table(std::type_identity<Turns>) {
  // The key itself is required: {"turns": []} gives an empty list, while {} is an error.
  return json::record<Turns>("Turns", json::lenient, json::required("turns", &Turns::turns));
}
constexpr auto json_table(std::type_identity<Submitted>) {
  return json::record<Submitted>("Submitted", json::lenient, json::required("turn", &Submitted::turn));
}
constexpr auto json_table(std::type_identity<Bots>) {
  return json::record<Bots>("Bots", json::lenient, json::required("bots", &Bots::bots));
}
constexpr auto json_table(std::type_identity<Threads>) {
  return json::record<Threads>("Threads", json::lenient, json::required("threads", &Threads::threads));
}

// "The hosted replies are malformed." and so on; the decode detail is not passed on.
Result<Turns> decode_turns(const json::Value& reply);
Result<Submitted> decode_submitted(const json::Value& reply);
Result<Bots> decode_bots(const json::Value& reply);
Result<Threads> decode_threads(const json::Value& reply);

}  // namespace halvo::records::hosted
