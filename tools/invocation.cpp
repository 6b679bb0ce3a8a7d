/*
 * Turns one JSON tool request into one JSON answer. execute_json bounds the length, has the text
 * read into an Invocation and passes it to run_operation, which picks the work by the type the
 * variant holds. Network and text operations are handed to their own functions, while password
 * actions are checked here and then refused. Failures travel as Result errors up to execute_json,
 * which wraps them as {"error": sentence}.
 */
#include "tools/invocation.h"

#include <mutex>

#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "tools/network.h"
#include "tools/text_operations.h"

namespace halvo::tools {
namespace {

Tree error_answer(std::string_view message) {
  Tree answer = Tree::object();
  answer.set("error", message);
  return answer;
}

// Only lower-case hexadecimal digits pass, with hyphens at 8, 13, 18 and 23, so the same id
// written with "A" for "a" is refused. The version and variant digits are not examined.
bool canonical_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Vault actions are ordered within the process; on this platform every one ends refused.
std::mutex vault_lock;

// The fields are checked first, so a malformed action gets its own message; a well-formed one, and
// a list, which has no fields, reach the fixed refusal at the end. No path returns a Tree.
Result<Tree> passwords(const Action& action) {
  if (const auto* save = std::get_if<invocation::Save>(&action)) {
    // Limits count bytes, not characters: a title of 300 two-byte letters is 600 long and is
    // refused. Only the title is trimmed, and only for the emptiness test; a password of one space
    // passes, and so does an empty username.
    if (trim_white_space(save->title).empty() || save->title.size() > 512 || save->username.size() > 1024 ||
        save->password.empty() || save->password.size() > 4096)
      return fail("Enter a title and password within the allowed length.");
    // An absent id is accepted; one that is present has to be canonical.
    if (save->id && !canonical_id(*save->id)) return fail("Credential was not found.");
  } else if (const auto* reveal = std::get_if<invocation::Reveal>(&action)) {
    if (!canonical_id(reveal->id)) return fail("Credential was not found.");
  } else if (const auto* remove = std::get_if<invocation::Remove>(&action)) {
    if (!canonical_id(remove->id)) return fail("Credential was not found.");
  }
  std::lock_guard lock(vault_lock);
  return fail("The password vault requires the macOS host.");
}

// An empty attribution leaves the member out instead of writing an empty string.
Tree catalogue_entry(std::string_view id, std::string_view execution, bool network, std::string_view attribution = {}) {
  Tree entry = Tree::object();
  entry.set("id", id);
  entry.set("execution", execution);
  entry.set("network", network);
  if (!attribution.empty()) entry.set("attribution", attribution);
  return entry;
}

}  // namespace


Tree value_answer(std::string text) {
  Tree answer = Tree::object();
  answer.set("value", std::move(text));
  return answer;
}

// The ids here are not the "op" values of requests: the list has "translation" and "base64", where
// a request says "translate", "base64_encode" or "base64_decode".
Tree catalogue() {
  Tree::Array tools;
  tools.push_back(catalogue_entry("passwords", "host_keychain", false));
  tools.push_back(catalogue_entry("translation", "host_api", true));
  tools.push_back(catalogue_entry("weather", "host_api", true, "Open-Meteo"));
  tools.push_back(catalogue_entry("dns", "host_api", true, "Cloudflare"));
  tools.push_back(catalogue_entry("api_request", "host_api", true));
  tools.push_back(catalogue_entry("site_inspect", "host_api", true));
  for (std::string_view id : {"uuid", "base64", "json_format", "url_encode", "url_decode", "sha256"})
    tools.push_back(catalogue_entry(id, "host", false));
  Tree answer = Tree::object();
  answer.set("tools", Tree(std::move(tools)));
  return answer;
}

// The branches are chosen at compile time, because each reads members that only its own type has.
// The final else takes every type not named before it, which is Passwords alone; a new operation
// needs a branch above it, or the build fails for want of an `action` member.
Result<Tree> run_operation(const Invocation& request) {
  using namespace invocation;
  return std::visit(
      [](const auto& op) -> Result<Tree> {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, Catalogue>) {
          return catalogue();
        } else if constexpr (std::is_same_v<T, Translate>) {
          return translate(op.text, op.source, op.target, op.endpoint, op.api_key);
        } else if constexpr (std::is_same_v<T, WeatherPlaces>) {
          return weather_places(op.city, op.api_key);
        } else if constexpr (std::is_same_v<T, Weather>) {
          return weather(op.latitude, op.longitude, op.fahrenheit, op.api_key);
        } else if constexpr (std::is_same_v<T, Dns>) {
          return dns_lookup(op.name, op.record_type);
        } else if constexpr (std::is_same_v<T, ApiRequest>) {
          // The method shrinks to a flag, true for post; the body is passed along for get as well.
          return api_call(op.endpoint, op.method == Method::post, op.body, op.bearer);
        } else if constexpr (std::is_same_v<T, SiteInspect>) {
          return site_inspect(op.url);
        } else if constexpr (std::is_same_v<T, invocation::Uuid>) {
          // The qualification is needed: plain Uuid would name the request type here, not the
          // identifier class.
          auto id = halvo::Uuid::random_v4();
          if (!id) return fail("A new identifier could not be made.");
          return value_answer(id->to_string());
        } else if constexpr (std::is_same_v<T, Base64Encode>) {
          return value_answer(base64_encode(op.text));
        } else if constexpr (std::is_same_v<T, Base64Decode>) {
          auto bytes = base64_decode_strict(trim_white_space(op.text));
          // The decoded bytes become a JSON string, so they have to be UTF-8: "/w==" is sound
          // Base64 but decodes to the single byte ff, and is refused.
          if (!bytes || !is_valid_utf8(*bytes)) return fail("Enter Base64 containing UTF-8 text.");
          return value_answer(std::move(*bytes));
        } else if constexpr (std::is_same_v<T, JsonFormat>) {
          return value_answer(HALVO_TRY(json_format(op.text)));
        } else if constexpr (std::is_same_v<T, UrlEncode>) {
          return value_answer(url_encode(op.text));
        } else if constexpr (std::is_same_v<T, UrlDecode>) {
          return value_answer(HALVO_TRY(url_decode(op.text)));
        } else if constexpr (std::is_same_v<T, Sha256>) {
          return value_answer(sha256_hex(op.text));
        } else {
          return passwords(op.action);
        }
      },
      request);
}

// The length is tested before any parsing, and a request of exactly kMaxRequestBytes still passes.
// A reading error is replaced by one fixed sentence, whereas an operation's own message reaches
// the caller unchanged.
Tree execute_json(std::string_view request) {
  if (request.size() > kMaxRequestBytes) return error_answer(kRequestTooLarge);
  auto invocation = read_invocation(request);
  if (!invocation) return error_answer(kInvalidRequest);
  if (std::holds_alternative<invocation::Catalogue>(*invocation)) return catalogue();
  auto answer = run_operation(*invocation);
  if (!answer) return error_answer(answer.error().message);
  return std::move(*answer);
}

}  // namespace halvo::tools
