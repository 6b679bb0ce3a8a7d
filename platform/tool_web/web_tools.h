#pragma once
// The web tools: reading a public page as Markdown ("web_read"), searching the web through the
// configured provider ("web_search") and turning a typed address or topic into a site or a
// research bundle ("web_resolve"). One entry, WebTools::run, answers with a JSON value or one
// sentence for the user. It blocks its thread and runs on a plain background thread.
//
//   auto web = HALVO_TRY(WebTools::create(store, {"", "", settings::WebProvider::builtin}));
//   auto page = web->run("web_read", "https://example.com/");   // {"url","title","text","links"}
//
// Pages the user names may be on loopback or private hosts, but a redirect from a public
// address may not lead to one: every request resolves its host once, judges the addresses it
// got, and pins them for the connection, so a second DNS answer cannot change where it goes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http/http_transport.h"
#include "foundation/result.h"
#include "foundation/url/url.h"
#include "platform/accounts/credential_store.h"
#include "platform/settings/web_destinations.h"
#include "tools/json_tree.h"

namespace halvo::tool_web {

using settings::WebConfig;
using settings::WebProvider;

inline constexpr std::size_t kMaxInputBytes = 8'192;
inline constexpr int kMaxRequests = 6;  // the first and at most five redirects
inline constexpr std::chrono::milliseconds kFetchDeadline{15'000};
inline constexpr std::chrono::milliseconds kConnectTimeout{8'000};
inline constexpr std::chrono::milliseconds kRequestTimeout{15'000};
inline constexpr std::size_t kMaxBodyBytes = 1'500'000;
inline constexpr std::string_view kUserAgent = "halvo/0.1 text browser";
inline constexpr std::size_t kMaxResults = 10;
inline constexpr std::size_t kMaxQueryChars = 2'048;
inline constexpr std::size_t kEvidenceBudget = 12'000;
inline constexpr std::size_t kMaxExcerpts = 3;
inline constexpr std::size_t kMaxExcerptChars = 1'500;
inline constexpr std::size_t kMaxProviderKeyBytes = 16'384;

// The outside services' origins and the trust anchors: settings of the implementation.
struct WebHosts {
  std::string builtin_search = "https://html.duckduckgo.com";
  // The built-in search site's own domain: its result pages link their redirects through any
  // host of it ("//duckduckgo.com/l/?uddg=…"), not only through the page's host.
  std::string builtin_search_domain = "duckduckgo.com";
  std::string brave = "https://api.search.brave.com";
  std::string exa = "https://api.exa.ai";
  std::string ca_bundle;  // empty: the system's trusted certificates
  // Test seam: addresses judged public although they are not (a loopback stand-in as "the web").
  std::vector<std::string> treat_as_public;
};

struct WebConfigState {
  std::uint64_t revision = 0;
  WebConfig config;
};

struct FetchedPage {
  std::string text;
  std::string url;
  std::string content_type;
};

struct Link {
  std::string title;
  std::string url;
};

struct SearchResult {
  std::string url;
  std::string title;
  std::vector<std::string> highlights;
  std::optional<std::string> published_date;
};

// The final response of a fetch: head and body as far as they were read.
struct PageResponse {
  http::BodyCollector body{kMaxBodyBytes, true};
  http::TransferResult result;
  std::string url;
};

class WebTools {
 public:
  static Result<std::shared_ptr<WebTools>> create(std::shared_ptr<CredentialStore> store, WebConfig config,
                                                  WebHosts hosts = {});

  // op is "web_search", "web_read" or "web_resolve"; the error is the sentence to show.
  Result<tools::Tree> run(std::string_view op, std::string_view text) const;

  // A checked configuration from the settings: the same one again changes nothing; another
  // raises the revision, so operations that started before it are refused at their end.
  Result<void> offer(const WebConfig& config);
  WebConfigState snapshot() const;

  const WebHosts& hosts() const { return hosts_; }
  const std::shared_ptr<CredentialStore>& store() const { return store_; }

  WebTools(std::shared_ptr<CredentialStore> store, WebConfig config, WebHosts hosts)
      : store_(std::move(store)), hosts_(std::move(hosts)), state_{0, std::move(config)} {}

 private:
  std::shared_ptr<CredentialStore> store_;
  WebHosts hosts_;
  mutable std::mutex lock_;
  WebConfigState state_;
};

// The public-URL rule: at most 8,192 bytes, no control character, an absolute http or https
// URL with a host and without user name or password.
std::optional<Url> public_url(std::string_view text);
// The same rule under the name the search view uses.
inline std::optional<Url> parse_public_link(std::string_view text) { return public_url(text); }

// A fresh client with the web tools' time-outs.
Result<http::Client> build_transport();
// A request of the web tools: user agent, no proxy, the trust anchors of `hosts`.
http::Request web_request(const WebHosts& hosts, std::string method, std::string url);

// GET with the redirect, deadline and address rules; the final response or the sentence.
Result<std::unique_ptr<PageResponse>> fetch_public_page(const WebHosts& hosts, const Url& url);
Result<FetchedPage> read_page(const PageResponse& response);
// The bounded body of a response already read (the 1,500,000-byte rule).
Result<std::string> read_bounded_body(const http::BodyCollector& body, const http::TransferResult& result);
// The end-of-operation check: the revision must still be `expected`.
Result<void> check_revision(const WebTools& web, std::uint64_t expected);

// web_read on the trimmed input.
Result<tools::Tree> read_public_page(const WebHosts& hosts, std::string_view text);

// Search and resolve (search.cpp).
Result<std::vector<SearchResult>> search(const WebTools& web, const WebConfig& config, std::uint64_t revision,
                                         std::string_view query, bool evidence);
tools::Tree suggestions(const std::vector<SearchResult>& results);
Result<tools::Tree> web_search(const WebTools& web, const WebConfigState& state, std::string_view query);
Result<tools::Tree> web_resolve(const WebTools& web, const WebConfigState& state, std::string_view input);
// The evidence bundle of results already merged and ordered (exposed for its limits).
tools::Tree evidence_bundle(std::string_view query, const std::vector<SearchResult>& kept, std::string_view provider);
// Merges duplicates and orders by host, as web_resolve does.
std::vector<SearchResult> merge_results(std::vector<SearchResult> results);
Result<std::vector<SearchResult>> parse_results(const tools::Tree& answer, std::string_view provider);

// The body decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);
// Characters (not bytes) at most `count`.
std::string cut_chars(std::string_view text, std::size_t count);

}  // namespace halvo::tool_web
