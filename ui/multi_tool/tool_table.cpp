/*
 * Maps a tool kind, passed as a plain string, to fixed facts about its form by comparing it with
 * literals; the only state kept is the list of built-in tools, built on first use. form_fields
 * decides which fields a kind has, while the placeholder, font and note functions each answer for
 * the same kind on their own. An unknown kind is not an error: it falls through to an empty list,
 * false or a general text. A new kind therefore has to be added to each chain that should treat it
 * specially.
 */
#include "ui/multi_tool/tool_table.h"

#include <algorithm>
#include <vector>

#include "domain/state/tool_titles.h"

namespace halvo::multi_tool {

namespace {


// Kinds that take just the input field and can be run; form_fields and runnable_kind both read
// this list, so an entry added here changes both. The placeholder and font functions do not use it
// and name their kinds themselves.
constexpr std::array<std::string_view, 7> kTextKinds = {"web_search", "web_read", "web_resolve", "json_format",
                                                        "url_encode", "url_decode", "sha256"};

bool text_kind(std::string_view kind) {
  return std::find(kTextKinds.begin(), kTextKinds.end(), kind) != kTextKinds.end();
}

}  // namespace

std::string_view field_name(FieldName field) {
  switch (field) {
    case FieldName::input: return "input";
    case FieldName::endpoint: return "endpoint";
    case FieldName::key: return "key";
    case FieldName::source: return "source";
    case FieldName::target: return "target";
    case FieldName::record: return "record";
    case FieldName::name: return "name";
    case FieldName::filter: return "filter";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast. Without a
  // default case the compiler can warn when a new field is missing from the switch.
  return "input";
}

std::string_view base_placeholder(FieldName field) {
  switch (field) {
    case FieldName::input: return "Input";
    case FieldName::endpoint: return "API endpoint";
    case FieldName::key: return "API key, session only";
    case FieldName::source: return "From language";
    case FieldName::target: return "To language";
    case FieldName::record: return "DNS record type";
    case FieldName::name: return "Name your API tool";
    case FieldName::filter: return "Find a tool";
  }
  return "Input";
}

// Only input, endpoint and key depend on the kind; the other fields give the same text under any
// kind, so an unknown kind still gets usable placeholders.
std::string_view placeholder(FieldName field, std::string_view kind) {
  switch (field) {
    case FieldName::input:
      if (kind == "weather") return "City, then choose a matching location";
      if (kind == "dns") return "example.org";
      if (kind == "web_search") return "Search the web";
      if (kind == "calculator") return "Expression or conversion";
      if (kind == "api_request") return "JSON request body";
      if (kind == "translation") return "Text to translate";
      if (kind == "site_inspect" || kind == "web_read" || kind == "web_resolve") return "https://example.org";
      return "Input";
    case FieldName::endpoint: return kind == "translation" ? "Translation API URL" : "HTTPS endpoint";
    case FieldName::key:
      return kind == "weather" ? "Open-Meteo API key (commercial use)" : "API key or bearer token (optional, session only)";
    case FieldName::source: return "From: auto";
    case FieldName::target: return "To: en";
    case FieldName::record: return "Record: A, AAAA, MX, TXT, CNAME, NS, SOA or CAA";
    case FieldName::name: return "Name your API tool";
    case FieldName::filter: return "Find a tool";
  }
  return "Input";
}

// Every titled tool but the web resolver, which only opens an address typed elsewhere.
std::span<const BuiltInTool> built_in_tools() {
  // Filled on the first call and kept until the program ends, so the returned span stays valid
  // between calls. Each id is a view, so the text behind the title table has to live as long as
  // this list.
  static const std::vector<BuiltInTool> tools = [] {
    std::vector<BuiltInTool> out;
    for (const auto& row : state::tool_titles())
      if (row.first != "web_resolve") out.push_back({row.first, state::tool_title(row.first)});
    return out;
  }();
  return tools;
}

std::vector<FieldName> form_fields(std::string_view kind, bool post, bool saved_tool) {
  using F = FieldName;
  if (kind == "translation") return {F::endpoint, F::key, F::source, F::target, F::input};
  if (kind == "weather") return {F::input, F::key};
  if (kind == "dns") return {F::input, F::record};
  // The only kind whose fields depend on the flags: an unsaved POST request gives endpoint, key,
  // input, name, while a saved GET request gives just endpoint and key.
  if (kind == "api_request") {
    std::vector<F> fields{F::endpoint, F::key};
    if (post) fields.push_back(F::input);
    if (!saved_tool) fields.push_back(F::name);
    return fields;
  }
  // These kinds have nothing to type. The result equals the one for an unknown kind, so an empty
  // list does not tell the two apart.
  if (kind == "uuid" || kind == "bookmarks" || kind == "passwords") return {};
  if (kind == "site_inspect" || kind == "base64" || kind == "calculator" || text_kind(kind)) return {F::input};
  return {};
}

bool monospace_input(std::string_view kind, bool post) {
  return kind == "translation" || kind == "base64" || kind == "json_format" || kind == "sha256" ||
         kind == "url_encode" || kind == "url_decode" || (kind == "api_request" && post);
}

// A kind without fields can still be runnable: uuid is, while bookmarks and passwords are not. The
// calculator has an input field yet gives false.
bool runnable_kind(std::string_view kind) {
  return kind == "translation" || kind == "weather" || kind == "dns" || kind == "api_request" ||
         kind == "site_inspect" || kind == "base64" || kind == "uuid" || text_kind(kind);
}

// Each flag counts for one kind only: decode for base64, fahrenheit for weather and post for
// api_request. Elsewhere it is ignored, so callers can pass whatever they hold.
std::string_view tool_note(std::string_view kind, bool decode, bool fahrenheit, bool post) {
  if (kind == "api_request")
    return post ? "POST JSON \u2014 Run sends this body. Saving stores only the name, endpoint and method."
                : "GET \u2014 Run sends the request. Saving stores only the name, endpoint and method.";
  if (kind == "weather")
    return fahrenheit ? "Fahrenheit / mph. Forecasts by Open-Meteo. Commercial use requires a licensed API key."
                      : "Celsius / km/h. Forecasts by Open-Meteo. Commercial use requires a licensed API key.";
  if (kind == "calculator") return "Open Calculator to use the existing calculator and saved results.";
  if (kind == "bookmarks") return "Saved links shared with the browser.";
  // The vault on this platform is the desktop's Secret Service.
  if (kind == "passwords") return "Local Halvo credentials in the desktop keyring (Secret Service).";
  if (kind == "uuid") return "Generate a random version 4 UUID.";
  if (kind == "base64") return decode ? "Decode Base64 into UTF-8 text." : "Encode text as Base64.";
  return "Choose tools and run actions through Commands.";
}

}  // namespace halvo::multi_tool
