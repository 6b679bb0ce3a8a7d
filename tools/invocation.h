#pragma once
// The tool invocation library: one tool request as JSON text, tagged by "op", read into an
// Invocation, run synchronously, and answered with one JSON object (the operation's answer,
// the catalogue, or {"error": sentence}).
//
//   tools::Tree answer = tools::execute_json(R"({"op":"sha256","text":"abc"})");
//   answer["value"].as_string();   // "ba7816bf..."

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/result.h"
#include "tools/json_tree.h"

namespace halvo::tools {

// A request longer than this is refused unread.
inline constexpr std::size_t kMaxRequestBytes = 131'072;
inline constexpr std::string_view kRequestTooLarge = "Tool request is too large.";
inline constexpr std::string_view kInvalidRequest = "Invalid tool request.";

namespace invocation {

struct Catalogue {};
struct Translate {
  std::string text, source, target, endpoint, api_key;
};
struct WeatherPlaces {
  std::string city, api_key;
};
struct Weather {
  double latitude = 0, longitude = 0;
  bool fahrenheit = false;
  std::string api_key;
};
struct Dns {
  std::string name;
  std::string record_type = "A";
};
enum class Method : std::uint8_t { get, post };
struct ApiRequest {
  std::string endpoint;
  Method method = Method::get;
  Tree body;
  std::string bearer;
};
struct SiteInspect {
  std::string url;
};
struct Uuid {};
struct Base64Encode {
  std::string text;
};
struct Base64Decode {
  std::string text;
};
struct JsonFormat {
  std::string text;
};
struct UrlEncode {
  std::string text;
};
struct UrlDecode {
  std::string text;
};
struct Sha256 {
  std::string text;
};

// The password vault action, tagged by "kind".
struct List {};
struct Save {
  std::optional<std::string> id;
  std::string title, username, password;
};
struct Reveal {
  std::string id;
};
struct Remove {
  std::string id;
};
using Action = std::variant<List, Save, Reveal, Remove>;

// The action as the vault reads it: "kind" may also be the action's position 0 to 3 in
// (list, save, reveal, remove), given as a JSON number.
struct ActionKind {
  static bool read(json::Reader& r, Action& out);
  static void write(json::Writer& w, const Action& action);
};

struct Passwords {
  Action action;
};

using Invocation = std::variant<Catalogue, Translate, WeatherPlaces, Weather, Dns, ApiRequest, SiteInspect, Uuid,
                                Base64Encode, Base64Decode, JsonFormat, UrlEncode, UrlDecode, Sha256, Passwords>;

constexpr auto json_table(std::type_identity<Catalogue>) { return json::record<Catalogue>("Catalogue", json::strict); }
constexpr auto json_table(std::type_identity<Translate>) {
  using namespace json;
  using T = Translate;
  return record<T>("Translate", strict, required("text", &T::text), required("source", &T::source),
                   required("target", &T::target), required("endpoint", &T::endpoint), defaulted("api_key", &T::api_key));
}
constexpr auto json_table(std::type_identity<WeatherPlaces>) {
  using namespace json;
  using T = WeatherPlaces;
  return record<T>("WeatherPlaces", strict, required("city", &T::city), defaulted("api_key", &T::api_key));
}
constexpr auto json_table(std::type_identity<Weather>) {
  using namespace json;
  using T = Weather;
  return record<T>("Weather", strict, required("latitude", &T::latitude), required("longitude", &T::longitude),
                   defaulted("fahrenheit", &T::fahrenheit), defaulted("api_key", &T::api_key));
}
constexpr auto json_table(std::type_identity<Dns>) {
  using namespace json;
  return record<Dns>("Dns", strict, required("name", &Dns::name), defaulted("record_type", &Dns::record_type));
}
constexpr auto json_table(std::type_identity<Method>) {
  return json::enumeration<Method>("Method", {{Method::get, "get"}, {Method::post, "post"}});
}
constexpr auto json_table(std::type_identity<ApiRequest>) {
  using namespace json;
  using T = ApiRequest;
  return record<T>("ApiRequest", strict, required("endpoint", &T::endpoint), defaulted("method", &T::method),
                   defaulted<TreeKind>("body", &T::body), defaulted("bearer", &T::bearer));
}
constexpr auto json_table(std::type_identity<SiteInspect>) {
  return json::record<SiteInspect>("SiteInspect", json::strict, json::required("url", &SiteInspect::url));
}
constexpr auto json_table(std::type_identity<Uuid>) { return json::record<Uuid>("Uuid", json::strict); }
#define HALVO_TOOLS_TEXT_RECORD(T) \
  constexpr auto json_table(std::type_identity<T>) { return json::record<T>(#T, json::strict, json::required("text", &T::text)); }
HALVO_TOOLS_TEXT_RECORD(Base64Encode)
HALVO_TOOLS_TEXT_RECORD(Base64Decode)
HALVO_TOOLS_TEXT_RECORD(JsonFormat)
HALVO_TOOLS_TEXT_RECORD(UrlEncode)
HALVO_TOOLS_TEXT_RECORD(UrlDecode)
HALVO_TOOLS_TEXT_RECORD(Sha256)
#undef HALVO_TOOLS_TEXT_RECORD
constexpr auto json_table(std::type_identity<List>) { return json::record<List>("List", json::strict); }
constexpr auto json_table(std::type_identity<Save>) {
  using namespace json;
  return record<Save>("Save", strict, optional("id", &Save::id), required("title", &Save::title),
                      required("username", &Save::username), required("password", &Save::password));
}
constexpr auto json_table(std::type_identity<Reveal>) {
  return json::record<Reveal>("Reveal", json::strict, json::required("id", &Reveal::id));
}
constexpr auto json_table(std::type_identity<Remove>) {
  return json::record<Remove>("Remove", json::strict, json::required("id", &Remove::id));
}
constexpr auto json_table(std::type_identity<Action>) {
  using namespace json;
  return tagged<Action>("Action", "kind", alternative<List>("list"), alternative<Save>("save"),
                        alternative<Reveal>("reveal"), alternative<Remove>("remove"));
}
constexpr auto json_table(std::type_identity<Passwords>) {
  return json::record<Passwords>("Passwords", json::strict, json::required<ActionKind>("action", &Passwords::action));
}
constexpr auto json_table(std::type_identity<Invocation>) {
  using namespace json;
  return tagged<Invocation>(
      "Invocation", "op", alternative<Catalogue>("catalogue"), alternative<Translate>("translate"),
      alternative<WeatherPlaces>("weather_places"), alternative<Weather>("weather"), alternative<Dns>("dns"),
      alternative<ApiRequest>("api_request"), alternative<SiteInspect>("site_inspect"), alternative<Uuid>("uuid"),
      alternative<Base64Encode>("base64_encode"), alternative<Base64Decode>("base64_decode"),
      alternative<JsonFormat>("json_format"), alternative<UrlEncode>("url_encode"),
      alternative<UrlDecode>("url_decode"), alternative<Sha256>("sha256"), alternative<Passwords>("passwords"));
}

}  // namespace invocation

using invocation::Action;
using invocation::Invocation;

// Reads one request by the rules of the record: exactly one value, "op" once, only the
// operation's members, each once and of its type. The error is the reader's own text.
Result<Invocation> read_invocation(std::string_view request);

// The tool entry: never fails as a call.
Tree execute_json(std::string_view request);

// The catalogue answer {"tools": [...]}, twelve entries.
Tree catalogue();

// One operation (every variant but the catalogue): its answer object or one sentence.
Result<Tree> run_operation(const Invocation& invocation);

// {"value": text}
Tree value_answer(std::string text);

}  // namespace halvo::tools
