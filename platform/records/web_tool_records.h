/*
 * Maps the JSON answer of the web tools to plain structs, one table of keys for each struct.
 * Callers hand a parsed value to decode_reply, which walks the Reply table and through it the
 * tables of the nested lists. The single Reply type serves different tools, so a caller has to
 * check which of its members are present.
 */
#pragma once
// The tools library's answer to the multi tool, read from a parsed JSON value. Lenient.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/json/record.h"

namespace halvo::records::web_tools {

struct Descriptor {
  std::string id;
  bool network = false;
  friend bool operator==(const Descriptor&, const Descriptor&) = default;
};
// Found by argument-dependent lookup through the type inside type_identity, so each table must
// stay in the namespace of its struct.
constexpr auto json_table(std::type_identity<Descriptor>) {
  using namespace json;
  return record<Descriptor>("Descriptor", lenient, required("id", &Descriptor::id),
                            required("network", &Descriptor::network));
}

struct Place {
  std::string name;
  std::string region;
  std::string country;
  double latitude = 0;
  double longitude = 0;
  friend bool operator==(const Place&, const Place&) = default;
};
// Region and country may be missing, but the coordinates may not: 0 is a valid latitude and
// longitude, so a default could not be told from a real place.
constexpr auto json_table(std::type_identity<Place>) {
  using namespace json;
  return record<Place>("Place", lenient, required("name", &Place::name), defaulted("region", &Place::region),
                       defaulted("country", &Place::country), required("latitude", &Place::latitude),
                       required("longitude", &Place::longitude));
}

struct Link {
  std::string title;
  std::string url;
  friend bool operator==(const Link&, const Link&) = default;
};
constexpr auto json_table(std::type_identity<Link>) {
  using namespace json;
  return record<Link>("Link", lenient, required("title", &Link::title), required("url", &Link::url));
}

struct Reply {
  std::optional<std::string> value;
  std::optional<std::string> error;
  std::optional<std::string> text;
  std::optional<std::string> url;
  std::optional<std::vector<Descriptor>> tools;
  std::optional<std::vector<Place>> places;
  std::optional<std::vector<Link>> suggestions;
  std::optional<std::vector<Link>> links;
  std::optional<std::string> attribution;
  std::optional<std::string> formatted;
  friend bool operator==(const Reply&, const Reply&) = default;
};
// With all keys optional, an empty object decodes successfully. Nothing here makes value and error
// exclude each other either, so success in decoding does not mean that the tool succeeded.
constexpr auto json_table(std::type_identity<Reply>) {
  using namespace json;
  using R = Reply;
  return record<R>("Reply", lenient, optional("value", &R::value), optional("error", &R::error),
                   optional("text", &R::text), optional("url", &R::url), optional("tools", &R::tools),
                   optional("places", &R::places), optional("suggestions", &R::suggestions),
                   optional("links", &R::links), optional("attribution", &R::attribution),
                   optional("formatted", &R::formatted));
}

inline constexpr std::string_view kUnreadableReply = "The tool returned an unreadable response.";

// The decode error of the reply; callers report it as kUnreadableReply.
inline Result<Reply> decode_reply(const json::Value& answer) { return json::decode_value<Reply>(answer); }

}  // namespace halvo::records::web_tools
