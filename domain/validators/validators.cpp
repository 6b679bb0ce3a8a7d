/*
 * Implements the rules that need no template, while the templates in the header reduce records and
 * statuses to plain texts and an OutcomeTexts value before calling in here. Most answers are a
 * plain bool; the gateway check returns a Status whose message the caller can show. Blank texts
 * are recognised by the Unicode trim, and addresses are judged on the parts that Url::parse
 * yields.
 */
#include "domain/validators/validators.h"

#include <fmt/format.h>

#include "domain/validators/unicode_text.h"
#include "foundation/url/url.h"
#include "foundation/utf8.h"

namespace halvo {

bool bounded_text::is_valid(std::string_view text, std::size_t limit_bytes) {
  return text.size() <= limit_bytes && !unicode_text::trim(text).empty() && text.find('\0') == std::string_view::npos;
}

Status gateway::check_account_binding(const AccountBinding& binding) {
  auto url = Url::parse(binding.origin);
  if (!url) return fail(std::string(kInvalidOrigin));
  auto refuse = [] { return fail(std::string(kNonCanonicalBinding)); };
  // The host is an optional that is dereferenced below, so its presence has to be settled first.
  if (binding.origin.size() > kMaxOriginBytes || !url->host || url->host->empty()) return refuse();
  bool https = url->scheme == "https";
  bool loopback_http = url->scheme == "http" && *url->host == "127.0.0.1";
  if (!https && !loopback_http) return refuse();
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) return refuse();
  if (url->opaque_path || url->pathname() != "/") return refuse();
  if (url->port && *url->port == 0) return refuse();
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += fmt::format(":{}", *url->port);
  // Comparing with a text rebuilt from the parsed parts catches spellings that the parser
  // normalises. A trailing slash passes the pathname test above, for instance, but is missing from
  // the rebuilt origin.
  if (binding.origin != origin) return refuse();
  const std::string& identity = binding.identity;
  if (!bounded_text::is_valid(identity, kMaxIdentityBytes) || unicode_text::trim(identity) != identity ||
      text_has_control_character(identity))
    return refuse();
  return {};
}

bool projects::task_texts_are_consistent(OutcomeTexts rule, const std::optional<std::string>& result,
                                         const std::optional<std::string>& error) {
  // Present texts are checked before the rule, so a blank or oversized one fails whatever the
  // status allows.
  if (result && !bounded_text::is_valid(*result, kMaxTaskResultBytes)) return false;
  if (error && !bounded_text::is_valid(*error, kMaxTaskErrorBytes)) return false;
  switch (rule) {
    case OutcomeTexts::none: return !result && !error;
    case OutcomeTexts::error_required: return error.has_value();
    case OutcomeTexts::result_required: return result.has_value() && !error;
  }
  // Reached only when rule holds a value outside the enumerators.
  return false;
}

bool multi_tool::is_safe_https_endpoint(std::string_view address) {
  if (address.size() > kMaxEndpointBytes || address.find('\0') != std::string_view::npos) return false;
  auto url = Url::parse(address);
  return url && url->scheme == "https" && url->host && !url->host->empty() && url->username.empty() &&
         url->password.empty() && !url->query && !url->fragment;
}

// The id is limited in bytes but the title in Unicode scalars, so 100 two-byte letters, 200 bytes
// in all, still fit.
bool multi_tool::recipe_fields_are_valid(std::string_view id, std::string_view title, std::string_view endpoint) {
  return !id.empty() && id.size() <= kMaxRecipeIdBytes && !text_has_control_character(id) &&
         !unicode_text::trim(title).empty() && unicode_text::scalar_count(title) <= kMaxRecipeTitleCharacters &&
         is_safe_https_endpoint(endpoint);
}

std::pair<double, double> window_size::for_kind(std::uint8_t kind, double width, double height) {
  switch (kind) {
    case 0: return {440, 104};
    case 1: return {440, 350};
    case 2: return {width + 40, height + 40};
    case 3: return {width, height};
    case 4: return {440, 312};
    case 5: return {360, 200};
    // An unknown kind gets the size of kind 0.
    default: return {440, 104};
  }
}

}  // namespace halvo
