/*
 * Turns a query or typed address into JSON for the web tools, using one of four search routes: the
 * built-in results page, Brave, Exa or the account gateway. The configured provider picks the
 * route in search, and each route yields the same list of SearchResult, with links passed through
 * public_url. web_search returns that list as plain suggestions. web_resolve first tries to read
 * its input as an address, and otherwise searches, merges duplicates and adds an evidence bundle.
 * Failures travel back as a Result with a message, mostly through HALVO_TRY, so a later step runs
 * only once the earlier one has succeeded.
 */
#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "platform/accounts/account_service.h"
#include "platform/accounts/chat_credential.h"
#include "platform/tool_web/markdown.h"
#include "platform/tool_web/web_tools.h"
#include "tools/network.h"
#include "tools/text_operations.h"

namespace halvo::tool_web {
namespace {

using tools::Tree;

// Counts the space and the bytes from tab to carriage return as white space. Empty text is blank
// too, because all_of holds for an empty range.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::size_t char_count(std::string_view text) { return utf8_char_count(text); }

// Gives -1 for a character that is not a hexadecimal digit, so callers must test the sign before
// doing arithmetic with the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query parameter's name or value as a form decodes it: "+" is a space, a percent sign with
// two hexadecimal digits is that byte, and any other percent sign stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the byte for "/". The bound i + 2 keeps both digits inside
      // the text, so a trailing "%" or "%4" is copied unchanged.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Keeps two failures apart: a store that cannot be read, and an entry that is missing or empty,
// which asks the user to connect a provider. The value is copied into a string of its own.
Result<std::string> read_credential(const CredentialStore& store, std::string_view key) {
  auto value = store.get(key);
  if (!value) return fail("The private web credential could not be read.");
  if (!*value || (*value)->size() == 0) return fail("Connect the selected web provider in Settings.");
  return std::string((*value)->view());
}

// Used for the Brave and Exa keys. The gateway's saved session goes through read_credential
// directly, so neither the length limit nor the control-character rule here applies to it.
Result<std::string> provider_key(const CredentialStore& store, std::string_view key) {
  auto value = HALVO_TRY(read_credential(store, key));
  if (!is_valid_utf8(value)) return fail("The web provider credential is not valid UTF-8.");
  if (value.size() > kMaxProviderKeyBytes || text_has_control_character(value)) return fail("The web provider credential is invalid.");
  return value;
}

// Line breaks and NUL would end or split a header line, so they are refused along with other
// control bytes except tab. The cast to unsigned char matters: where char is signed, bytes from
// 0x80 up would otherwise compare as negative and be refused as well.
bool header_value_ok(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c != '\r' && c != '\n' && c != '\0'; }) &&
         std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 || c == '\t'; });
}

// Callers test body.responded first, since the status means something only once a response has
// arrived. The body is parsed only for 2xx; other statuses become a message built from the status
// and the provider's name, without quoting the body.
Result<Tree> provider_json(const http::BodyCollector& body, const http::TransferResult& result, std::string_view name) {
  auto status = body.response.status;
  if (status >= 200 && status <= 299) {
    auto text = read_bounded_body(body, result);
    if (!text) return fail(fmt::format("{} returned an unreadable response.", name));
    auto tree = tools::parse_tree(*text);
    if (!tree) return fail(fmt::format("{} returned an unreadable response.", name));
    return std::move(*tree);
  }
  if (status == 401 || status == 403) return fail(fmt::format("{} did not accept its credential. Check Settings.", name));
  if (status == 429) return fail(fmt::format("{} has reached its request limit. Try again later.", name));
  return fail(fmt::format("{} returned HTTP {}.", name, status));
}

// An entry whose url is not a string, or is refused by public_url, gives nothing, and the caller
// skips it. A title that is not a string is replaced by the url as the provider wrote it. Brave
// entries match neither highlight branch, so they carry no highlights.
std::optional<SearchResult> result_from_json(const Tree& item, std::string_view provider) {
  const Tree& url_value = item["url"];
  if (!url_value.is_string()) return std::nullopt;
  auto url = public_url(url_value.as_string());
  if (!url) return std::nullopt;
  SearchResult result;
  result.url = url->href();
  const Tree& title = item["title"];
  // The title's whitespace is normalised and nothing else: it is not shortened.
  result.title = normalize_whitespace(title.is_string() ? title.as_string() : url_value.as_string());
  if (provider == "gateway") {
    const Tree& snippet = item["snippet"];
    // The gateway sends one snippet per entry, so it becomes a single highlight. For Exa, blank
    // strings are kept here and drop out later, when evidence_bundle trims them.
    if (snippet.is_string() && !blank(snippet.as_string())) result.highlights.push_back(snippet.as_string());
  } else if (provider == "exa") {
    const Tree& highlights = item["highlights"];
    if (highlights.is_array())
      for (const auto& h : highlights.as_array())
        if (h.is_string()) result.highlights.push_back(h.as_string());
  }
  if (item["publishedDate"].is_string()) result.published_date = item["publishedDate"].as_string();
  return result;
}

Result<std::vector<SearchResult>> builtin_search(const WebTools& web, std::string_view query) {
  auto start = Url::parse(web.hosts().builtin_search + "/html/?" + tools::query_string({{"q", std::string(query)}}));
  if (!start) return fail("Could not prepare Built-in search.");
  auto response = HALVO_TRY(fetch_public_page(web.hosts(), *start));
  auto page = HALVO_TRY(read_page(*response));
  // The page is searched for these markers before any hit is read, so a challenge page ends in an
  // error instead of looking like a search with no results.
  if (page.text.find("anomaly-modal") != std::string::npos || page.text.find("challenge-form") != std::string::npos)
    return fail("Search service requested a verification challenge; no results were used.");
  const std::string& domain = web.hosts().builtin_search_domain;
  std::vector<SearchResult> results;
  for (auto& hit : tool_web_markdown::search_page_hits(page.text)) {
    // Counts accepted results, not hits, so skipped hits do not use up places.
    if (results.size() >= kMaxResults) break;
    std::string href = hit.url;
    if (href.starts_with("//")) href = "https:" + href;
    auto url = public_url(href);
    if (!url) continue;
    const std::string& host = *url->host;
    const bool service = host == domain || (host.size() > domain.size() && host.ends_with("." + domain));
    // The service's own "/l/" links are redirects that carry the real address in a query
    // parameter. They are unwrapped so that results show and compare by the destination, not by
    // the search service's host.
    if (service && url->pathname().starts_with("/l/")) {
      std::optional<std::string> target;
      const std::string query_copy = url->query.value_or("");
      std::string_view query_text = query_copy;
      while (!query_text.empty()) {
        std::size_t amp = query_text.find('&');
        std::string_view pair = query_text.substr(0, amp);
        const std::size_t equals = pair.find('=');
        // Names are decoded before comparison and the first match wins. When the pair has no "=",
        // equals is npos, so substr takes the whole pair as the name.
        if (form_decode(pair.substr(0, equals)) == "uddg") {
          target = equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
          break;
        }
        if (amp == std::string_view::npos) break;
        query_text.remove_prefix(amp + 1);
      }
      // A redirect without a destination is dropped, not shown as a link to the search service.
      // The destination goes through public_url again, because the earlier call judged only the
      // wrapping link.
      if (!target) continue;
      url = public_url(*target);
      if (!url) continue;
    }
    std::string title = tool_web_markdown::collapse(hit.text);
    if (title.empty()) continue;
    // The page's own link text, whole: the page is already bounded by the reader's size limit.
    results.push_back({url->href(), std::move(title), {}, std::nullopt});
  }
  return results;
}

// Needs a credential store, since each of the three branches reads its secret from web.store().
// Only the gateway branch uses revision, and only the Exa branch uses evidence. Any provider other
// than Brave or Exa falls through to the gateway.
Result<std::vector<SearchResult>> json_search(const WebTools& web, const WebConfig& config, std::uint64_t revision,
                                              std::string_view query, bool evidence) {
  auto client = HALVO_TRY(build_transport());
  http::BodyCollector body(kMaxBodyBytes, true);
  if (config.provider == WebProvider::brave) {
    auto key = HALVO_TRY(provider_key(*web.store(), "web-search-brave"));
    auto url = Url::parse(web.hosts().brave + "/res/v1/web/search?" +
                          tools::query_string({{"q", std::string(query)}, {"count", "10"}}));
    if (!url) return fail("Could not prepare Brave Search.");
    if (!header_value_ok(key)) return fail("The provider credential is invalid.");
    auto request = web_request(web.hosts(), "GET", url->href());
    request.any_http_host = false;  // the key goes out only over TLS (or to loopback)
    request.headers.push_back({"X-Subscription-Token", key, true});
    auto result = client.send(request, body);
    if (!body.responded) return fail("Brave Search is unavailable. Try again.");
    auto answer = HALVO_TRY(provider_json(body, result, "Brave Search"));
    return parse_results(answer, "brave");
  }
  if (config.provider == WebProvider::exa) {
    auto key = HALVO_TRY(provider_key(*web.store(), "web-search-exa"));
    if (!header_value_ok(key)) return fail("The provider credential is invalid.");
    Tree payload = Tree::object();
    payload.set("query", query);
    payload.set("numResults", 10);
    payload.set("type", "auto");
    // Highlights are requested only when an evidence bundle will be built; web_search discards
    // them, so it passes false.
    if (evidence) {
      Tree contents = Tree::object();
      contents.set("highlights", true);
      payload.set("contents", std::move(contents));
    }
    auto request = web_request(web.hosts(), "POST", web.hosts().exa + "/search");
    request.any_http_host = false;  // the key goes out only over TLS (or to loopback)
    request.headers.push_back({"x-api-key", key, true});
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = *tools::write_compact(payload);
    auto result = client.send(request, body);
    if (!body.responded) return fail("Exa search is unavailable. Try again.");
    auto answer = HALVO_TRY(provider_json(body, result, "Exa"));
    return parse_results(answer, "exa");
  }
  // The account gateway.
  auto origin = HALVO_TRY(settings::gateway_origin(config.gateway_origin));
  auto saved = HALVO_TRY(read_credential(*web.store(), config.credential_key));
  if (!is_valid_utf8(saved)) return fail("The account session is invalid. Sign in again.");
  auto connection = chat::load_saved_credential(config.gateway_origin, saved);
  if (!connection) return fail(connection.error().message);
  auto service = settings_account::build_account_transport(config.gateway_origin, web.store(), config.credential_key);
  if (!service) return fail(service.error().message);
  auto current = service->current_session();
  if (!current) return fail(current.error().message);
  // Placed after the session step, so the revision the search started with is checked close to
  // sending, not merely at the beginning.
  HALVO_TRY(check_revision(web, revision));
  // The headers are built from the credential parsed out of the first read. Reading the store
  // again and comparing the whole value stops the search if the entry was replaced or removed in
  // between, for example by signing in to another account.
  auto again = read_credential(*web.store(), config.credential_key);
  if (!again || *again != saved) return fail("The account session changed. Run the search again.");
  auto headers = chat::credential_headers(connection->credential, origin);
  if (!headers) return fail(headers.error().message);
  // Header names are compared without regard to case. Without an authorization or cookie header
  // the request would be anonymous, so the search stops with a sign-in message and sends nothing.
  bool carries = std::any_of(headers->begin(), headers->end(), [](const chat::Header& h) {
    return equals_ignoring_ascii_case(h.name, "authorization") || equals_ignoring_ascii_case(h.name, "cookie");
  });
  if (!carries) return fail("Sign in to Halvo to use gateway search.");
  auto endpoint = resolve_url(origin, "/api/search");
  if (!endpoint) return fail("Invalid gateway origin.");
  Tree payload = Tree::object();
  payload.set("query", query);
  payload.set("limit", 10);
  auto request = web_request(web.hosts(), "POST", endpoint->href());
  request.any_http_host = false;  // the account credential goes only where the account transport may send it
  for (auto& field : http::header_fields(*headers)) request.headers.push_back(std::move(field));
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = *tools::write_compact(payload);
  auto result = client.send(request, body);
  if (!body.responded) return fail("Gateway search is unavailable. No other provider was contacted.");
  auto status = body.response.status;
  if (status >= 200 && status <= 299) {
    auto answer = HALVO_TRY(provider_json(body, result, "Gateway"));
    // A 2xx status is not enough: the answer must also hold "ok" as a boolean true. A missing
    // value, or the string "true", counts as failure.
    if (!answer["ok"].is_bool() || !answer["ok"].as_bool()) return fail("Gateway search failed.");
    return parse_results(answer, "gateway");
  }
  // The gateway has its own messages for failing statuses, because here 401 concerns the account
  // sign-in and not a provider key. provider_json is therefore reached only with a 2xx status.
  if (status == 401) return fail("Sign in to Halvo to use gateway search.");
  if (status == 403) return fail("Gateway search is not permitted for this account.");
  if (status == 409) return fail("Enable Search and configure its provider keys in the Gateway.");
  if (status == 429) return fail("Search has reached its request limit. Try again later.");
  return fail("Gateway search is unavailable. Check Search in the Gateway.");
}

std::string without_www(std::string_view host) {
  return std::string(host.starts_with("www.") ? host.substr(4) : host);
}

std::string host_of(const std::string& url) {
  auto parsed = Url::parse(url);
  return parsed && parsed->host ? without_www(*parsed->host) : std::string();
}

}  // namespace

// Brave nests its list under "web"; the other providers put it at the top level. An empty list is
// a success with no results, while a missing or different value is an error.
Result<std::vector<SearchResult>> parse_results(const Tree& answer, std::string_view provider) {
  const Tree& list = provider == "brave" ? answer["web"]["results"] : answer["results"];
  if (!list.is_array()) return fail(fmt::format("{} returned unreadable search results.", provider));
  std::vector<SearchResult> results;
  // The limit applies to positions in the provider's list, so an unusable entry among the first
  // kMaxResults is not made up for by a later one.
  for (std::size_t i = 0; i < list.as_array().size() && i < kMaxResults; ++i)
    if (auto result = result_from_json(list.as_array()[i], provider)) results.push_back(std::move(*result));
  return results;
}

Result<std::vector<SearchResult>> search(const WebTools& web, const WebConfig& config, std::uint64_t revision,
                                         std::string_view query, bool evidence) {
  if (config.provider == WebProvider::builtin) return builtin_search(web, query);
  return json_search(web, config, revision, query, evidence);
}

// An empty list is still a successful answer, with an "error" text beside the empty suggestions.
Tree suggestions(const std::vector<SearchResult>& results) {
  Tree::Array list;
  for (const auto& result : results) {
    Tree item = Tree::object();
    item.set("title", result.title);
    item.set("url", result.url);
    list.push_back(std::move(item));
  }
  Tree answer = Tree::object();
  // Must be read before the list is moved into the answer; afterwards its contents can no longer
  // be relied on.
  bool none = list.empty();
  answer.set("suggestions", Tree(std::move(list)));
  if (none) answer.set("error", "No site found for this query.");
  return answer;
}

Result<Tree> web_search(const WebTools& web, const WebConfigState& state, std::string_view query) {
  auto results = HALVO_TRY(search(web, state.config, state.revision, query, false));
  return suggestions(results);
}

// Results for the same page become one, then the first result of each host is moved ahead of
// further results from hosts already seen. The order within each group stays as the provider gave
// it.
std::vector<SearchResult> merge_results(std::vector<SearchResult> results) {
  std::vector<SearchResult> merged;
  std::vector<std::string> keys;
  for (auto& result : results) {
    auto url = public_url(result.url);
    if (!url) continue;
    if (url->fragment && !url->fragment->starts_with("/") && !url->fragment->starts_with("!/")) url->fragment.reset();
    std::string key = url->href();
    auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) {
      // keys[i] belongs to merged[i], so both lists must grow together; the lookup below relies on
      // the shared index. The result keeps its own url, fragment included, since only the key was
      // shortened.
      keys.push_back(std::move(key));
      merged.push_back(std::move(result));
      continue;
    }
    auto& first = merged[static_cast<std::size_t>(found - keys.begin())];
    // A repeat adds just the highlights the first result lacks. The title, url and date of the
    // first one stay.
    for (auto& highlight : result.highlights)
      if (std::find(first.highlights.begin(), first.highlights.end(), highlight) == first.highlights.end())
        first.highlights.push_back(std::move(highlight));
  }
  std::vector<SearchResult> ordered;
  std::vector<bool> taken(merged.size(), false);
  std::set<std::string> hosts;
  // insert reports whether the host was new. For a.com/1, a.com/2, b.com/1 this pass takes a.com/1
  // and b.com/1, and the next pass appends a.com/2.
  for (std::size_t i = 0; i < merged.size(); ++i)
    if (hosts.insert(host_of(merged[i].url)).second) ordered.push_back(merged[i]), taken[i] = true;
  for (std::size_t i = 0; i < merged.size(); ++i)
    if (!taken[i]) ordered.push_back(merged[i]);
  // Cutting after the reordering lets the limit drop repeated hosts before it drops a host's first
  // result.
  if (ordered.size() > kMaxResults) ordered.resize(kMaxResults);
  return ordered;
}

Tree evidence_bundle(std::string_view query, const std::vector<SearchResult>& kept, std::string_view provider) {
  std::size_t with_highlights = 0;
  for (const auto& result : kept)
    if (std::any_of(result.highlights.begin(), result.highlights.end(), [](const std::string& h) { return !blank(h); }))
      ++with_highlights;
  // The character budget is split evenly among results with a non-blank highlight; those without
  // take no share. The minimum of 1 prevents division by zero when there are none.
  std::size_t budget = kEvidenceBudget / std::max<std::size_t>(1, with_highlights);
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  Tree::Array sources;
  std::size_t passages = 0;
  std::set<std::string> passage_hosts;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& result = kept[i];
    std::size_t remaining = budget;
    Tree::Array excerpts;
    for (std::size_t h = 0; h < result.highlights.size() && h < kMaxExcerpts; ++h) {
      // White space is trimmed before cutting, so it uses up none of the allowance. Each excerpt
      // is limited both by its own maximum and by what the source has left.
      std::string excerpt = cut_chars(std::string(tools::trim_white_space(result.highlights[h])), std::min(remaining, kMaxExcerptChars));
      // The sizes are unsigned, so the min keeps the subtraction from wrapping round to a huge
      // allowance.
      remaining -= std::min(remaining, char_count(excerpt));
      if (!excerpt.empty()) excerpts.push_back(Tree(std::move(excerpt)));
    }
    // Counts sources that have an excerpt, not the excerpts themselves: one source with three
    // excerpts adds 1.
    if (!excerpts.empty()) ++passages, passage_hosts.insert(host_of(result.url));
    Tree source = Tree::object();
    // Ids follow the position in kept and start at S1, so they match the order of the suggestions
    // web_resolve builds from the same list.
    source.set("id", fmt::format("S{}", i + 1));
    source.set("url", result.url);
    source.set("title", result.title);
    source.set("excerpts", Tree(std::move(excerpts)));
    source.set("publishedDate", result.published_date ? Tree(cut_chars(*result.published_date, 64)) : Tree());
    source.set("retrievedAtUnix", Tree(now));
    source.set("provider", provider);
    sources.push_back(std::move(source));
  }
  Tree::Array gaps;
  if (sources.empty()) gaps.push_back(Tree("No usable sources were retrieved."));
  // The gaps are worked out while sources is still filled; it is moved into the bundle further
  // down. With no sources at all this condition is 0 < 0, so only the "No usable sources" text
  // covers that case.
  if (passages < sources.size())
    gaps.push_back(Tree("Some sources have no retrieved passages; open and verify them before inference."));
  if (passages <= 1)
    gaps.push_back(Tree("Retrieve passages from at least two sources before drawing conclusions."));
  else if (passage_hosts.size() < 2)
    gaps.push_back(Tree("Evidence comes from one host; retrieve another source host and verify independence."));
  // Added every time, so the list of gaps is not empty even when the status is
  // "evidence_available".
  gaps.push_back(Tree("Source relevance, contradictions and skill acceptance criteria still require inference and verification."));
  Tree bundle = Tree::object();
  bundle.set("skill", "research");
  bundle.set("skillVersion", 1);
  bundle.set("objective", query);
  bundle.set("deliverable", "A cited brief with findings, uncertainties and next steps.");
  bundle.set("status", passages >= 2 && passage_hosts.size() >= 2 ? "evidence_available" : "needs_evidence");
  bundle.set("sources", Tree(std::move(sources)));
  bundle.set("gaps", Tree(std::move(gaps)));
  bundle.set("queries", Tree(Tree::Array{Tree(query)}));
  bundle.set("provider", provider);
  return bundle;
}

// Answers in one of two shapes: an address gives "url" with empty suggestions, and a search gives
// suggestions with "evidence" and no "url". Input containing "://" is treated as an address and
// does not fall back to a search.
Result<Tree> web_resolve(const WebTools& web, const WebConfigState& state, std::string_view input) {
  const std::string http_only = "Only HTTP and HTTPS sites without inline credentials are supported.";
  auto address = [](const Url& url) {
    Tree answer = Tree::object();
    answer.set("url", url.href());
    answer.set("suggestions", Tree(Tree::Array{}));
    return answer;
  };
  if (input.find("://") != std::string_view::npos) {
    auto url = public_url(input);
    if (!url) return fail(http_only);
    return address(*url);
  }
  bool looks_like_address = true;
  std::size_t colon = input.find(':');
  if (colon != std::string_view::npos && input.substr(0, colon).find('.') == std::string_view::npos &&
      !input.starts_with("localhost:"))
    looks_like_address = false;
  // "a.com/x" is tried with https in front. "what is a.com" contains spaces and goes on to the
  // search. If public_url refuses the result, the input also continues below.
  if (looks_like_address &&
      (input.starts_with("www.") || (input.find('.') != std::string_view::npos && input.find(' ') == std::string_view::npos)))
    if (auto url = public_url("https://" + std::string(input))) return address(*url);
  if (Url::parse(input)) return fail(http_only);
  // The length limit concerns searches alone, since addresses have already returned by now. It
  // counts characters, not bytes.
  if (char_count(input) > kMaxQueryChars) return fail("Use a search query of at most 2048 characters.");
  // Passing true asks for highlights where the provider offers that choice. Suggestions and
  // evidence are then built from the same merged list, so they describe the same sources.
  auto results = HALVO_TRY(search(web, state.config, state.revision, input, true));
  auto kept = merge_results(std::move(results));
  Tree answer = suggestions(kept);
  answer.set("evidence", evidence_bundle(input, kept, settings::provider_key(state.config.provider)));
  return answer;
}

}  // namespace halvo::tool_web
