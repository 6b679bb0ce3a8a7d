#include <signal.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "platform/accounts/account_service.h"
#include "platform/accounts/account_requests.h"
#include "platform/tool_web/web_tools.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/chat_server/chat_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "tools/invocation.h"
#include "tools/json_tree.h"
#include "tools/network.h"

namespace halvo::tool_web {
namespace {
namespace search_test {

using tools::Tree;

// Keeps credentials in a map for the length of a test. The interface declares put and remove
// const, so the map and its lock are mutable, and each method takes the lock before it touches the
// map.
class MemoryStore : public CredentialStore {
 public:
  ServiceResult<std::optional<SecretBytes>> get(std::string_view key) const override {
    std::lock_guard guard(lock_);
    auto found = values_.find(std::string(key));
    // An unknown key is a success with no value, not an error.
    if (found == values_.end()) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(SecretBytes(std::string_view(found->second)));
  }
  ServiceResult<void> put(std::string_view key, std::string_view value) const override {
    std::lock_guard guard(lock_);
    values_[std::string(key)] = std::string(value);
    return {};
  }
  ServiceResult<void> remove(std::string_view key) const override {
    std::lock_guard guard(lock_);
    // Removing a key that is not there succeeds too.
    values_.erase(std::string(key));
    return {};
  }

 private:
  mutable std::mutex lock_;
  mutable std::map<std::string, std::string> values_;
};

// The Python HTTPS stand-in with a certificate from a test CA made for this run.
class HttpsStandIn {
 public:
  // The steps depend on each other: the CA comes first, then the server's key and request, then
  // the signed certificate, then the routes file, and only then the child that is given them all.
  // The constructor returns once the child has published its port.
  HttpsStandIn() {
    // A failing command is recorded with its error output, but the constructor carries on, since
    // EXPECT does not return.
    auto openssl = [&](std::vector<std::string> args) {
      testing::ProgramOptions options;
      options.args = std::move(args);
      auto run = testing::run_program("/usr/bin/openssl", options);
      EXPECT_EQ(run.exit_code, 0) << run.err;
    };
    std::string ca_key = dir_ / "ca.key", server_key = dir_ / "server.key", csr = dir_ / "server.csr";
    ca_ = dir_ / "ca.pem";
    std::string cert = dir_ / "server.pem";
    // TLS clients match the host they dialled against these names, so localhost, which origin()
    // uses, has to be among them.
    std::string ext = dir_.write("ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // A self-signed certificate that is marked as a CA and may sign others. Without these two
    // extensions a verifier could reject the chain built on it.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key,
             "-out", ca_, "-days", "2", "-subj", "/CN=halvo test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", server_key, "-out",
             csr, "-subj", "/CN=localhost"});
    // Signing takes the extensions from this file. Without it the certificate would lack the
    // subject names and match no host.
    openssl({"x509", "-req", "-in", csr, "-CA", ca_, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
             "-extfile", ext});
    routes_ = dir_ / "routes.json";
    // Written before the child starts, so that it finds valid JSON with no routes in it.
    set_routes("{}");
    ChildSpec launch;
    launch.program = "/usr/bin/python3";
    launch.args = {std::string(HALVO_TOOL_WEB_TESTS) + "/https_stand_in.py", cert, server_key, routes_, dir_ / "log",
                   dir_ / "port"};
    launch.stdin_spec = StdioNull{};
    auto child = spawn_child(launch);
    EXPECT_TRUE(child);
    if (child) pid_ = child->pid;
    // The port file doubles as the ready signal: the child is handed its path and the test waits
    // up to 20 seconds for it to appear.
    EXPECT_TRUE(testing::wait_for([&] { return std::ifstream(dir_ / "port").good(); }, std::chrono::seconds(20)));
    std::ifstream(dir_ / "port") >> port_;
  }
  // Stops and reaps the child in the destructor body, before the members are destroyed, so the
  // child is gone by the time its directory goes.
  ~HttpsStandIn() {
    // The guard matters because kill with -1, the value left when the spawn failed, would signal
    // every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      (void)wait_child(pid_, std::chrono::seconds(10));
    }
  }
  // Writes a second file and renames it over the first. The rename is atomic within one directory,
  // so the child sees the old table or the new one, but no half-written file.
  void set_routes(const std::string& json) { dir_.write("routes.json.new", json), std::rename((dir_ / "routes.json.new").c_str(), routes_.c_str()); }
  // Replaces the whole table, so one route exists at a time and a second call drops the first. The
  // key is the method and the path without a query, as in "GET /dns-query".
  void route(const std::string& key, int status, const std::string& body) {
    Tree routes = Tree::object();
    Tree entry = Tree::object();
    entry.set("status", status);
    Tree headers = Tree::object();
    headers.set("Content-Type", "application/json");
    entry.set("headers", headers);
    entry.set("body", body);
    routes.set(key, entry);
    set_routes(*tools::write_compact(routes));
  }
  // Reads the file afresh on each call, one JSON object per request, so the entries are in the
  // order in which they were logged.
  std::vector<Tree> log() const {
    std::vector<Tree> lines;
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);) lines.push_back(*tools::parse_tree(line));
    return lines;
  }
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }
  const std::string& ca() const { return ca_; }

 private:
  testing::TempDir dir_;
  std::string routes_, ca_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Builds an answer in Exa's shape with two unusable items in front of the count good ones: one
// with a javascript address and one with a user name in it. Titles carry stray spaces and a line
// break, so "  Result \n 0" must come out as "Result 0".
std::string results_json(int count, int highlights, bool distinct_hosts) {
  Tree::Array items;
  for (int i = 0; i < count; ++i) {
    Tree item = Tree::object();
    // The second title is long: titles are kept whole.
    item.set("title", "  Result \n " + std::to_string(i) + (i == 1 ? " " + std::string(300, 'w') : std::string()));
    item.set("url", distinct_hosts ? "https://site" + std::to_string(i) + ".example/page" : "https://one.example/p" + std::to_string(i));
    Tree::Array h;
    // Each passage is 1,000 copies of its own letter, so no two passages of an item are equal and
    // merged into one.
    for (int k = 0; k < highlights; ++k) h.push_back(Tree(std::string(1000, static_cast<char>('a' + k))));
    item.set("highlights", Tree(h));
    // The remainder keeps the day to one digit: item 0 gives 01, item 8 gives 09 and item 9 gives
    // 01 again.
    item.set("publishedDate", "2024-01-0" + std::to_string(i % 9 + 1));
    items.push_back(item);
  }
  Tree::Array bad;
  Tree js = Tree::object();
  js.set("url", "javascript:alert(1)");
  Tree user = Tree::object();
  user.set("url", "https://user@x.example/");
  // Placed in front so that the refused items come before the good ones instead of falling beyond
  // a limit on the number of results.
  items.insert(items.begin(), js);
  items.insert(items.begin() + 1, user);
  Tree answer = Tree::object();
  answer.set("results", Tree(items));
  return *tools::write_compact(answer);
}

class Providers : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<MemoryStore>();
    store_->put("web-search-brave", "brave-key");
    store_->put("web-search-exa", "exa-key");
    hosts_.brave = hosts_.exa = server_.origin();
    hosts_.ca_bundle = server_.ca();
  }
  // Uses hosts_ as it is at the time of the call, so a test can change it and ask for new tools.
  std::shared_ptr<WebTools> tools_for(WebProvider provider) { return *WebTools::create(store_, {"", "", provider}, hosts_); }

  HttpsStandIn server_;
  std::shared_ptr<MemoryStore> store_;
  WebHosts hosts_;
};

TEST_F(Providers, BraveOverVerifiedTls) {
  Tree web_results = *tools::parse_tree(results_json(11, 0, true));
  Tree brave = Tree::object();
  Tree web = Tree::object();
  // Brave nests its list under "web", so the generated list is moved there from the top level.
  web.set("results", web_results["results"]);
  brave.set("web", web);
  server_.route("GET /res/v1/web/search", 200, *tools::write_compact(brave));
  auto web_tools = tools_for(WebProvider::brave);
  auto answer = web_tools->run("web_search", "rust lang");
  ASSERT_TRUE(answer) << answer.error().message;
  // Two items refused, then the first ten of the rest.
  ASSERT_EQ((*answer)["suggestions"].as_array().size(), 8u);
  // The first suggestion is the first good item, which shows that the two unusable ones in front
  // were left out.
  EXPECT_EQ(*tools::write_compact((*answer)["suggestions"].at(0)), R"({"title":"Result 0","url":"https://site0.example/page"})");
  EXPECT_EQ((*answer)["suggestions"].at(1)["title"].as_string(), "Result 1 " + std::string(300, 'w'));
  auto log = server_.log();
  ASSERT_EQ(log.size(), 1u);
  // The space is sent as %20, not as a plus sign, and ten results are asked for.
  EXPECT_EQ(log[0]["target"].as_string(), "/res/v1/web/search?q=rust%20lang&count=10");
  EXPECT_EQ(log[0]["headers"]["x-subscription-token"].as_string(), "brave-key");
  EXPECT_EQ(log[0]["headers"]["user-agent"].as_string(), "halvo/0.1 text browser");

  // The list is at the top level here, not under "web". That is reported as an unreadable answer
  // and is not taken for an empty one.
  server_.route("GET /res/v1/web/search", 200, R"({"results":[]})");
  EXPECT_EQ(web_tools->run("web_search", "q").error().message, "brave returned unreadable search results.");
  server_.route("GET /res/v1/web/search", 401, "{}");
  EXPECT_EQ(web_tools->run("web_search", "q").error().message, "Brave Search did not accept its credential. Check Settings.");
  server_.route("GET /res/v1/web/search", 429, "{}");
  EXPECT_EQ(web_tools->run("web_search", "q").error().message, "Brave Search has reached its request limit. Try again later.");
  server_.route("GET /res/v1/web/search", 500, "{}");
  EXPECT_EQ(web_tools->run("web_search", "q").error().message, "Brave Search returned HTTP 500.");

  // Verification stays on: without the test CA the stand-in's certificate is refused.
  hosts_.ca_bundle.clear();
  // New tools are needed for the changed hosts. The failed handshake is reported like any other
  // connection failure.
  EXPECT_EQ(tools_for(WebProvider::brave)->run("web_search", "q").error().message, "Brave Search is unavailable. Try again.");
  store_->remove("web-search-brave");
  // The tools object is the earlier one, which has already searched with this key. Removing the
  // key still takes effect, so the credential is looked up again for a new search.
  EXPECT_EQ(web_tools->run("web_search", "q").error().message, "Connect the selected web provider in Settings.");
}

TEST_F(Providers, ExaEvidenceBundle) {
  server_.route("POST /search", 200, results_json(10, 5, true));
  auto answer = tools_for(WebProvider::exa)->run("web_resolve", "how do page readers work");
  ASSERT_TRUE(answer) << answer.error().message;
  auto log = server_.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body"].as_string(),
            R"({"query":"how do page readers work","numResults":10,"type":"auto","contents":{"highlights":true}})");
  EXPECT_EQ(log[0]["headers"]["x-api-key"].as_string(), "exa-key");
  const Tree& evidence = (*answer)["evidence"];
  EXPECT_EQ(evidence["status"].as_string(), "evidence_available");
  EXPECT_EQ(evidence["provider"].as_string(), "exa");
  // Ten sources with passages: 1,200 characters each, at most three excerpts.
  const auto& sources = evidence["sources"].as_array();
  ASSERT_EQ(sources.size(), 8u);  // two of the ten items were refused
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // The ids follow the order of the sources and start at S1, not S0.
    EXPECT_EQ(sources[i]["id"].as_string(), "S" + std::to_string(i + 1));
    std::size_t total = 0;
    for (const auto& excerpt : sources[i]["excerpts"].as_array()) total += excerpt.as_string().size();
    EXPECT_LE(sources[i]["excerpts"].as_array().size(), 3u);
    // A budget of 12,000 characters is shared equally between the sources. With eight sources each
    // gets 1,500, which one passage of 1,000 and half of the next can fill.
    EXPECT_EQ(total, 12000u / 8);
  }
  // All the sources have passages and they come from several hosts, so the general caution is the
  // one gap left.
  EXPECT_EQ(*tools::write_compact(evidence["gaps"]),
            R"(["Source relevance, contradictions and skill acceptance criteria still require inference and verification."])");
  EXPECT_EQ(answer->as_object().back().key, "evidence");
  EXPECT_EQ(sources[0]["publishedDate"].as_string(), "2024-01-01");
}

// The tools library has its own host settings, separate from WebHosts, so certificate checking is
// tested for it too: once with the test CA and once without.
TEST_F(Providers, ToolLibraryOverVerifiedTls) {
  server_.route("GET /dns-query", 200, R"({"Status":0})");
  tools::ServiceHosts hosts;
  hosts.dns_over_https = server_.origin();
  hosts.ca_bundle = server_.ca();
  tools::set_service_hosts(hosts);
  // The reply holds a status and no answer list, which comes out as an empty list and not as an
  // error.
  EXPECT_EQ(*tools::write_compact(tools::execute_json(R"({"op":"dns","name":"example.com","record_type":"AAAA"})")),
            R"({"answers":[],"attribution":"Cloudflare DNS"})");
  EXPECT_EQ(server_.log().back()["target"].as_string(), "/dns-query?name=example.com&type=AAAA");
  hosts.ca_bundle.clear();  // the system's anchors do not know the test CA
  tools::set_service_hosts(hosts);
  EXPECT_EQ(*tools::write_compact(tools::execute_json(R"({"op":"dns","name":"example.com"})")),
            R"({"error":"The API could not be reached. Check your connection."})");
  tools::set_service_hosts({});
}

// The missing date matters to one test, which expects publishedDate to come out as null.
SearchResult hit(std::string url, std::vector<std::string> highlights = {}) {
  return SearchResult{std::move(url), "t", std::move(highlights), std::nullopt};
}

TEST(Evidence, LimitsMergingAndGaps) {
  std::vector<SearchResult> ten;
  for (int i = 0; i < 10; ++i)
    ten.push_back(hit("https://h" + std::to_string(i) + ".example/", std::vector<std::string>(5, std::string(2000, 'x'))));
  // Ten sources share the 12,000 characters, so each gets 1,200, and the first passage of 2,000 is
  // cut to that length.
  Tree bundle = evidence_bundle("q", merge_results(ten), "brave");
  for (const auto& source : bundle["sources"].as_array()) {
    ASSERT_EQ(source["excerpts"].as_array().size(), 1u);  // 1,200 characters fill the budget at once
    EXPECT_EQ(source["excerpts"].at(0).as_string().size(), 1200u);
  }

  // The first two addresses differ by an ordinary fragment and count as one page. Fragments that
  // start with "#/" name different views of an application, so route1 and route2 stay apart.
  auto merged = merge_results({hit("https://a.example/page#intro", {"one"}), hit("https://a.example/page", {"one", "two"}),
                               hit("https://a.example/app#/route1"), hit("https://a.example/app#/route2"),
                               hit("https://www.a.example/x"), hit("https://b.example/y")});
  std::string urls;
  for (const auto& r : merged) urls += r.url + " ";
  EXPECT_EQ(urls, "https://a.example/page#intro https://b.example/y https://a.example/app#/route1 "
                  "https://a.example/app#/route2 https://www.a.example/x ");
  // The merged hit keeps the first address and gains the passages it lacked. "one" was in both and
  // appears once.
  EXPECT_EQ(merged[0].highlights, (std::vector<std::string>{"one", "two"}));

  // The first two addresses count as one host, and the third brings no passage and so no evidence.
  // This yields both specific gaps, followed by the general one.
  Tree one_host = evidence_bundle("q", {hit("https://a.example/1", {"p"}), hit("https://www.a.example/2", {"p"}), hit("https://c.example/")}, "exa");
  EXPECT_EQ(*tools::write_compact(one_host["gaps"]),
            R"(["Some sources have no retrieved passages; open and verify them before inference.",)"
            R"("Evidence comes from one host; retrieve another source host and verify independence.",)"
            R"("Source relevance, contradictions and skill acceptance criteria still require inference and verification."])");
  EXPECT_EQ(one_host["status"].as_string(), "needs_evidence");
  EXPECT_TRUE(one_host["sources"].at(2)["publishedDate"].is_null());
}

// Serves whatever page_ holds as the result page of the built-in search. The handler reads page_
// at each request, so a test sets it just before a run.
class BuiltinSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("GET", "/html/", [this](const testing::ServerRequest&) {
      testing::ScriptedResponse response;
      response.headers.push_back({"Content-Type", "text/html"});
      response.pieces.push_back({page_, {}, {}});
      response.chunked = false;
      return response;
    });
    start("127.0.0.1");
  }
  // The stand-in serves the page; `domain` is the search site's own domain for its redirects.
  void start(std::string domain) {
    // Can be called again in a test: it replaces the tools while the server and its route stay.
    WebHosts hosts;
    hosts.builtin_search = server_.base_url();
    // Separate from the address that is fetched: it decides which links are treated as the search
    // site's own redirects and unwrapped.
    hosts.builtin_search_domain = std::move(domain);
    web_ = *WebTools::create(std::make_shared<MemoryStore>(), {}, hosts);
  }
  testing::ChatServer server_;
  std::string page_;
  std::shared_ptr<WebTools> web_;
};

TEST_F(BuiltinSearch, ResultsTopicsAndChallenges) {
  // Seven links of which four survive. A script address, a blank title and a result without a
  // title element are skipped. In the last two links the target needs care: the plus sign means a
  // space, the parameter name is itself percent-encoded, and "100%" ends in a percent sign that
  // encodes nothing.
  page_ = R"html(<div class="result"><h2 class="result__title"><a href="//127.0.0.1/l/?uddg=https%3A%2F%2Fdocs.example%2Fguide&rut=x">The  guide</a></h2></div>
<div class="result x"><h2 class="result__title"><a href="https://plain.example/">Plain</a></h2></div>
<div class="result"><h2 class="result__title"><a href="javascript:x()">Script</a></h2></div>
<div class="result"><h2 class="result__title"><a href="https://empty.example/"> </a></h2></div>
<div class="result"><a href="https://no-title.example/">no title element</a></div>
<div class="result"><h2 class="result__title"><a href="//127.0.0.1/l/?uddg=https%3A%2F%2Fdocs.example%2Fa+b%3Fq%3D1">Plus</a></h2></div>
<div class="result"><h2 class="result__title"><a href="//127.0.0.1/l/?ud%64g=https%3A%2F%2Fdocs.example%2F100%">Stray</a></h2></div>)html";
  auto answer = web_->run("web_search", "guide & more");
  ASSERT_TRUE(answer) << answer.error().message;
  // "a+b%3Fq%3D1" decodes to "a b?q=1", and the space is encoded again as %20. The stray percent
  // sign is kept as it is, and the extra "rut" parameter does not reach the result.
  EXPECT_EQ(*tools::write_compact(*answer),
            R"({"suggestions":[{"title":"The guide","url":"https://docs.example/guide"},{"title":"Plain","url":"https://plain.example/"},)"
            R"({"title":"Plus","url":"https://docs.example/a%20b?q=1"},{"title":"Stray","url":"https://docs.example/100%"}]})");
  // The ampersand has to be encoded, or the query would end at "guide".
  EXPECT_EQ(server_.requests().back().target, "/html/?q=guide%20%26%20more");

  auto resolved = web_->run("web_resolve", "a research topic");
  ASSERT_TRUE(resolved);
  // These results have titles and addresses but no passages, so links alone do not count as
  // evidence.
  EXPECT_EQ((*resolved)["evidence"]["status"].as_string(), "needs_evidence");

  page_ = "<p>nothing</p>";
  // Finding nothing is still a successful answer: it carries an error text beside an evidence
  // bundle that lists three gaps.
  auto none = web_->run("web_resolve", "an unknown topic");
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["error"].as_string(), "No site found for this query.");
  EXPECT_EQ((*none)["evidence"]["gaps"].as_array().size(), 3u);
  EXPECT_EQ((*none)["evidence"]["status"].as_string(), "needs_evidence");
  EXPECT_EQ((*none)["evidence"]["provider"].as_string(), "private");

  // A challenge page also has no results in it, so it must be recognised first. Otherwise it would
  // be reported as a query that found nothing.
  page_ = R"(<form id="challenge-form"></form>)";
  EXPECT_EQ(web_->run("web_search", "x").error().message,
            "Search service requested a verification challenge; no results were used.");
}

// Redirects go through any host of the search site's domain, whatever host served the page;
// a long title is kept whole.
TEST_F(BuiltinSearch, RedirectsOfTheSitesDomainAreFollowedAndTitlesKeptWhole) {
  start("search.test");
  const std::string long_title(300, 'w');
  // The domain itself and a host under it are unwrapped. "notsearch.test" ends in the same letters
  // without a dot in front, so it is an ordinary link, and so is the host that served the page.
  page_ = R"html(<div class="result"><h2 class="result__title"><a href="//search.test/l/?uddg=https%3A%2F%2Fa.example%2F">Apex</a></h2></div>
<div class="result"><h2 class="result__title"><a href="//html.search.test/l/?uddg=https%3A%2F%2Fb.example%2F">Sub</a></h2></div>
<div class="result"><h2 class="result__title"><a href="//notsearch.test/l/?uddg=https%3A%2F%2Fc.example%2F">Other</a></h2></div>
<div class="result"><h2 class="result__title"><a href="//127.0.0.1/l/?uddg=https%3A%2F%2Fd.example%2F">Page host</a></h2></div>
<div class="result"><h2 class="result__title"><a href="https://long.example/">)html" + long_title + R"html(</a></h2></div>)html";
  auto answer = web_->run("web_search", "q");
  ASSERT_TRUE(answer) << answer.error().message;
  // Links that are not unwrapped keep their whole query, and an address without a scheme is given
  // https even though the page came over HTTP.
  EXPECT_EQ(*tools::write_compact(*answer),
            R"({"suggestions":[{"title":"Apex","url":"https://a.example/"},{"title":"Sub","url":"https://b.example/"},)"
            R"({"title":"Other","url":"https://notsearch.test/l/?uddg=https%3A%2F%2Fc.example%2F"},)"
            R"({"title":"Page host","url":"https://127.0.0.1/l/?uddg=https%3A%2F%2Fd.example%2F"},)"
            R"({"title":")" + long_title + R"(","url":"https://long.example/"}]})");
}

TEST_F(BuiltinSearch, ResolveTellsAddressesFromTopics) {
  const std::string http = "Only HTTP and HTTPS sites without inline credentials are supported.";
  struct Case {
    std::string input, result;
  } cases[] = {
      {"example.com", "https://example.com/"},
      {"www.example.com", "https://www.example.com/"},
      {"example.com:8080/path", "https://example.com:8080/path"},
      {"http://example.org/x", "http://example.org/x"},
      {"localhost:3000", http},
      {"mailto:a@b.example", http},
      {"ftp://files.example/", http},
      {"  JaVaScRiPt:alert(1)", http},
      {"data:text/html,<h1>hello world</h1>", http},
      {"vbscript:msgbox(1)", http},
      {"chrome://settings", http},
      {"view-source:https://example.com/", http},
      {"file:///etc/passwd", http},
      {std::string(2049, 'w'), "Use a search query of at most 2048 characters."},
  };
  for (const auto& c : cases) {
    auto answer = web_->run("web_resolve", c.input);
    // Folds three outcomes into one string: the address if there is one, "topic" for a search
    // answer, or the error message.
    std::string got = answer ? (*answer)["url"].is_string() ? (*answer)["url"].as_string() : "topic" : answer.error().message;
    EXPECT_EQ(got, c.result) << c.input.substr(0, 40);
  }
  page_ = "<p>none</p>";
  // The spaces make this a topic although it contains a dotted word, so the search page is fetched
  // and an evidence bundle comes back.
  auto topic = web_->run("web_resolve", "words with a.dot inside");
  ASSERT_TRUE(topic);
  EXPECT_TRUE(topic->has("evidence"));
}

}  // namespace search_test
}  // namespace
}  // namespace halvo::tool_web

namespace halvo::tool_web {
namespace {
namespace search_test {

using testing::RecordedRequest;
using testing::StandInReply;

// Prepares a signed-in account before each test, because gateway search sends the user's session
// and not a provider key. The session is saved under the same origin and credential name that the
// tools are given, which is how they find it.
class GatewaySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ManagedSession session;
    session.version = 1;
    session.origin = gateway_.origin();
    session.cookie_name = "halvo_session";
    session.value = std::string(43, 'v');
    // One hour ahead. The offset is subtracted because the session counts its seconds from a
    // reference epoch and not from the Unix one.
    session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
    session.account_id = "acct-1";
    auto service = *settings_account::build_account_transport(gateway_.origin(), store_, kKey);
    // Held until SetUp returns, so the session is saved under the service's lock.
    auto guard = service.lock();
    ASSERT_TRUE(settings_account::save_session(service, session, true));
    web_ = *WebTools::create(store_, {gateway_.origin(), kKey, WebProvider::gateway});
  }

  static constexpr const char* kKey = "gateway-session";
  // Read by the gateway's handler at each search request, together with body_, so a test can
  // change the reply without a new gateway.
  int status_ = 200;
  std::string body_ = R"({"ok":true,"results":[{"url":"https://a.example/","title":"A","snippet":"passage"}]})";
  // The profile and every other path succeed whatever the test has set, so a changed status
  // affects the search request alone.
  testing::StandInGateway gateway_{[this](const RecordedRequest& request) {
    if (request.target == settings_account::kProfilePath) return StandInReply{200, {}, R"({"ok":true,"profile":{}})"};
    if (request.target == "/api/search") return StandInReply{status_, {{"Content-Type", "application/json"}}, body_};
    return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
  }};
  testing::TempDir temp_;
  // Members are initialised in the order in which they are declared, so temp_ has to stand above
  // this line.
  std::shared_ptr<PrivateCredentialStore> store_ = *PrivateCredentialStore::open(temp_ / "secrets");
  std::shared_ptr<WebTools> web_;
};

TEST_F(GatewaySearch, StatusesAndTheSignedInRequest) {
  auto answer = web_->run("web_resolve", "a topic");
  ASSERT_TRUE(answer) << answer.error().message;
  // The gateway's "snippet" field takes the place of a highlight and becomes the source's first
  // excerpt.
  EXPECT_EQ((*answer)["evidence"]["sources"].at(0)["excerpts"].at(0).as_string(), "passage");
  EXPECT_EQ((*answer)["evidence"]["provider"].as_string(), "gateway");
  // Takes the last request, since others for the session may come before the search.
  auto search = gateway_.requests().back();
  EXPECT_EQ(search.method, "POST");
  EXPECT_EQ(search.body, R"({"query":"a topic","limit":10})");
  // Either way of carrying the session is accepted, but one of the two must be present.
  EXPECT_TRUE(search.headers.count("cookie") || search.headers.count("authorization"));
  struct Case {
    int status;
    std::string error;
  } cases[] = {
      {401, "Sign in to Halvo to use gateway search."},
      {403, "Gateway search is not permitted for this account."},
      {409, "Enable Search and configure its provider keys in the Gateway."},
      {429, "Search has reached its request limit. Try again later."},
      {500, "Gateway search is unavailable. Check Search in the Gateway."},
  };
  for (const auto& c : cases) {
    status_ = c.status;
    // Each status has its own message, so the user can tell a missing sign-in from a missing
    // permission, a missing setup or a limit.
    EXPECT_EQ(web_->run("web_search", "q").error().message, c.error) << c.status;
  }
  status_ = 200;
  // The HTTP status is a success here, so the failure has to be read from the body's "ok" field.
  body_ = R"({"ok":false})";
  EXPECT_EQ(web_->run("web_search", "q").error().message, "Gateway search failed.");
}

}  // namespace search_test
}  // namespace
}  // namespace halvo::tool_web
