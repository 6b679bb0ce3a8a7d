/*
 * Pairs each wire type with a json_table overload that fixes its member names and which members
 * may be absent. The overloads take a std::type_identity tag, so argument-dependent lookup finds
 * them from the type alone, and they must stay in this namespace. A request is read in two steps:
 * the envelope first, with its payload left as a JSON value, then the payload as the record its
 * operation calls for. A session is both what the registry holds and what an event carries.
 */
#pragma once
// The records of the display protocol and their JSON forms (camelCase members, written in the
// order below, compact). Decode with json::decode<T>, encode with json::encode.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "domain/display/display_rules.h"
#include "foundation/json/record.h"

namespace halvo::display {

// The first enumerator, wide, is the initial value wherever a record holds a plain preset.
enum class DisplayPreset { wide, square, portrait, compact };
// A new session starts as registered. validate_request refuses that value in a report, so a viewer
// can report only the other three.
enum class ViewStatus { registered, loading, loaded, failed };
// Shares loading, loaded and failed with ViewStatus. Both are scoped enums, and each table opens
// just its own with using enum, so the names do not clash.
enum class DisplayEventKind { shown, updated, loading, loaded, failed, closed, expired };

constexpr auto json_table(std::type_identity<DisplayPreset>) {
  using enum DisplayPreset;
  // The strings are the wire form, so renaming an enumerator leaves the protocol alone, while
  // changing a string breaks it for peers.
  return json::enumeration<DisplayPreset>(
      "DisplayPreset", {{wide, "wide"}, {square, "square"}, {portrait, "portrait"}, {compact, "compact"}});
}
constexpr auto json_table(std::type_identity<ViewStatus>) {
  using enum ViewStatus;
  return json::enumeration<ViewStatus>(
      "ViewStatus", {{registered, "registered"}, {loading, "loading"}, {loaded, "loaded"}, {failed, "failed"}});
}
constexpr auto json_table(std::type_identity<DisplayEventKind>) {
  using enum DisplayEventKind;
  return json::enumeration<DisplayEventKind>("DisplayEventKind", {{shown, "shown"},
                                                                  {updated, "updated"},
                                                                  {loading, "loading"},
                                                                  {loaded, "loaded"},
                                                                  {failed, "failed"},
                                                                  {closed, "closed"},
                                                                  {expired, "expired"}});
}

// The request envelope: exactly these four members (or the four-element array form).
struct WireRequest {
  // parse_request accepts no value but 1.
  std::uint32_t version = 1;
  std::string request_id;
  std::string operation;
  // Left undecoded because its record type depends on operation. parse_request insists on an
  // object before it looks up members.
  json::Value payload;
};
constexpr auto json_table(std::type_identity<WireRequest>) {
  using namespace json;
  // The one table here marked strict; the payload, session and event records are lenient.
  // encode_request writes these members by hand, so a change here must be repeated there.
  return record<WireRequest>("WireRequest", strict, required("version", &WireRequest::version),
                             required("requestId", &WireRequest::request_id),
                             required("operation", &WireRequest::operation),
                             required("payload", &WireRequest::payload));
}

// The payload of "show". Only url and project must be sent; a request with just those two gets the
// wide preset and kDefaultTtlSeconds.
struct ShowView {
  std::string url;
  std::string project;
  DisplayPreset preset = DisplayPreset::wide;
  double ttl_seconds = kDefaultTtlSeconds;
  friend bool operator==(const ShowView&, const ShowView&) = default;
};
constexpr auto json_table(std::type_identity<ShowView>) {
  using namespace json;
  return record<ShowView>("ShowView", lenient, required("url", &ShowView::url), required("project", &ShowView::project),
                          defaulted("preset", &ShowView::preset), defaulted("ttlSeconds", &ShowView::ttl_seconds));
}

// The payload of "update". An empty optional means the field was not given, which keeps it
// distinct from any real value; validate_request checks only the fields that are present, so an id
// alone is valid.
struct UpdateView {
  std::string id;
  std::optional<std::string> url;
  std::optional<std::string> project;
  std::optional<DisplayPreset> preset;
  std::optional<double> ttl_seconds;
  friend bool operator==(const UpdateView&, const UpdateView&) = default;
};
constexpr auto json_table(std::type_identity<UpdateView>) {
  using namespace json;
  // With omit_when_none an unset field is left out of the encoded text, so it reads back as not
  // given.
  return record<UpdateView>("UpdateView", lenient, required("id", &UpdateView::id),
                            optional("url", &UpdateView::url).omit_when_none(),
                            optional("project", &UpdateView::project).omit_when_none(),
                            optional("preset", &UpdateView::preset).omit_when_none(),
                            optional("ttlSeconds", &UpdateView::ttl_seconds).omit_when_none());
}

// The payload of "close", which needs nothing but the view's id.
struct ViewId {
  std::string id;
  friend bool operator==(const ViewId&, const ViewId&) = default;
};
constexpr auto json_table(std::type_identity<ViewId>) {
  using namespace json;
  return record<ViewId>("ViewId", lenient, required("id", &ViewId::id));
}

// The payload of "report". The two expected fields let a viewer say which URL and generation its
// report is about; both may be absent.
struct ReportView {
  std::string id;
  // The initial value never stands in for a missing member, because the table makes status
  // required.
  ViewStatus status = ViewStatus::loading;
  std::optional<std::string> message;
  std::optional<std::string> expected_url;
  // Zero is refused by validate_request. Generations from next_generation start at 1, so zero
  // would name none of them.
  std::optional<std::uint64_t> expected_generation;
  friend bool operator==(const ReportView&, const ReportView&) = default;
};
constexpr auto json_table(std::type_identity<ReportView>) {
  using namespace json;
  return record<ReportView>("ReportView", lenient, required("id", &ReportView::id),
                            required("status", &ReportView::status),
                            optional("message", &ReportView::message).omit_when_none(),
                            optional("expectedUrl", &ReportView::expected_url).omit_when_none(),
                            optional("expectedGeneration", &ReportView::expected_generation).omit_when_none());
}

// A display request without URL or project; both of its members have defaults, so an empty object
// is enough.
struct Music {
  DisplayPreset preset = DisplayPreset::wide;
  double ttl_seconds = kDefaultTtlSeconds;
  friend bool operator==(const Music&, const Music&) = default;
};
constexpr auto json_table(std::type_identity<Music>) {
  using namespace json;
  return record<Music>("Music", lenient, defaulted("preset", &Music::preset),
                       defaulted("ttlSeconds", &Music::ttl_seconds));
}

struct DisplaySession {
  std::string id;
  std::string project;
  std::string url;
  DisplayPreset preset = DisplayPreset::wide;
  double expires_at = 0;
  ViewStatus status = ViewStatus::registered;
  // Zero is the unset value: a fresh registry, whose last_generation is 0, issues 1 first.
  std::uint64_t generation = 0;
  std::optional<std::string> message;
  friend bool operator==(const DisplaySession&, const DisplaySession&) = default;
};
constexpr auto json_table(std::type_identity<DisplaySession>) {
  using namespace json;
  // A generation of 0 is not written, and a missing one reads back as 0, so the round trip holds.
  // Making it required would refuse sessions encoded without it.
  return record<DisplaySession>("DisplaySession", lenient, required("id", &DisplaySession::id),
                                required("project", &DisplaySession::project), required("url", &DisplaySession::url),
                                required("preset", &DisplaySession::preset),
                                required("expiresAt", &DisplaySession::expires_at),
                                required("status", &DisplaySession::status),
                                defaulted("generation", &DisplaySession::generation).omit_when_default(),
                                optional("message", &DisplaySession::message).omit_when_none());
}

// Carries the whole session, not just its id, so a receiver can act on an event such as closed
// without asking for the view.
struct DisplayEvent {
  std::uint32_t version = 1;
  DisplayEventKind event = DisplayEventKind::shown;
  DisplaySession view;
  friend bool operator==(const DisplayEvent&, const DisplayEvent&) = default;
};
constexpr auto json_table(std::type_identity<DisplayEvent>) {
  using namespace json;
  return record<DisplayEvent>("DisplayEvent", lenient, required("version", &DisplayEvent::version),
                              required("event", &DisplayEvent::event), required("view", &DisplayEvent::view));
}

// In this order: identity, project, loopback URL, message, expiration.
Status validate_session(const DisplaySession& session);

}  // namespace halvo::display
