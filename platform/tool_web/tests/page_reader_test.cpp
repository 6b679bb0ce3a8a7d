/*
 * Runs the web_read operation against a local HTTP server and checks the text, title, links and
 * error messages it gives. The fixture maps each request path to one scripted reply, so a test
 * picks a server behaviour by picking a path. Its two reading helpers turn a failure into a string
 * that starts with "error: ", so a single comparison covers success and failure alike. A test that
 * needs other host rules changes the shared hosts value and then creates the tools again.
 */
#include <gtest/gtest.h>

#include "platform/accounts/account_service.h"
#include "platform/accounts/credential_store.h"
#include "platform/tool_web/web_tools.h"
#include "testing/chat_server/chat_server.h"
#include "tools/json_tree.h"

namespace halvo::tool_web {
namespace {
namespace page_reader_test {

using testing::ChatServer;
using testing::ScriptedResponse;
using testing::ServerRequest;

// A credential store that holds nothing: the page reader never reads one.
class EmptyStore : public CredentialStore {
 public:
  // Success with an empty optional means that no credential is stored, which is different from a
  // failed lookup.
  ServiceResult<std::optional<SecretBytes>> get(std::string_view) const override { return std::optional<SecretBytes>(); }
  ServiceResult<void> put(std::string_view, std::string_view) const override { return {}; }
  ServiceResult<void> remove(std::string_view) const override { return {}; }
};

// The status is left at the response's default, so a caller that wants an error page sets it
// afterwards, as the 404 reply does. The body is sent as a single piece.
ScriptedResponse page(std::string body, std::string type = "text/html; charset=utf-8", bool chunked = false) {
  ScriptedResponse response;
  // An empty type leaves the header out altogether instead of sending an empty one.
  if (!type.empty()) response.headers.push_back({"Content-Type", std::move(type)});
  response.pieces.push_back({std::move(body), {}, {}});
  response.chunked = chunked;
  return response;
}

// The h1 differs from the title only in letter case, and the expected Markdown leaves it out as a
// repeat. The first link hides a span and a script, whose text must reach neither the Markdown nor
// the link's recorded title. Line breaks inside a paragraph come out as spaces.
constexpr const char* kArticle = R"(<!doctype html>
<html><head><title>The Article Title</title></head>
<body>
<header><a href="/">Home</a> <a href="/about">About</a></header>
<nav class="menu"><ul><li><a href="/a">Section A</a></li><li><a href="/b">Section B</a></li></ul></nav>
<article class="post-content">
<h1>The ARTICLE title</h1>
<p>This article explains, in some detail, how a page reader turns a page into Markdown. It keeps the text that matters;
it leaves the menus, the footers and the sidebars behind.</p>
<h2>Links</h2>
<p>Read <a href="/guide.html">the guide<span style="display:none">hidden words</span><script>steal()</script></a> first, then the
<a href="https://other.example/reference">reference</a>.</p>
<ul><li>First point, with a comma.</li><li>Second point: with a colon.</li></ul>
</article>
<aside class="sidebar"><p>Subscribe to our newsletter for more.</p></aside>
<footer><p>Copyright notice and legal text.</p></footer>
</body></html>)";

// PORT is filled in by the test once the server's port is known. It appears in the guide link
// because that href is relative, while the reference link is already absolute.
constexpr const char* kArticleMarkdown =
    "This article explains, in some detail, how a page reader turns a page into Markdown. It keeps the text that "
    "matters; it leaves the menus, the footers and the sidebars behind.\n"
    "\n"
    "## Links\n"
    "\n"
    "Read [the guide](http://127.0.0.1:PORT/guide.html) first, then the [reference](https://other.example/reference).\n"
    "\n"
    "- First point, with a comma.\n"
    "- Second point: with a colon.";

class PageReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers requests that have no route of their own. A route added later, such as /hop, takes
    // precedence.
    server_.fallback([this](const ServerRequest& request) { return answer(request); });
    web_ = *WebTools::create(std::make_shared<EmptyStore>(), {}, hosts_);
  }

  // Branches compare the path without its query, so a request for /landing?x=1 still reaches the
  // /landing branch.
  ScriptedResponse answer(const ServerRequest& request) {
    const std::string& path = request.path;
    // Runs before the reply is built, so whatever the hook does happens while the read is still
    // waiting.
    if (on_request_) on_request_();
    if (path.starts_with("/r/")) {
      // The number is how many redirects remain: /r/2 leads to /r/1, then to /r/0, which is the
      // page.
      int n = std::stoi(path.substr(3));
      if (n == 0) return page("<title>End</title><p>arrived</p>");
      return ChatServer::redirect(302, "/r/" + std::to_string(n - 1));
    }
    // Resolved against /relative/start, the ".." climbs out of /relative/, which gives
    // /landing?x=1.
    if (path == "/relative/start") return ChatServer::redirect(301, "../landing?x=1");
    if (path == "/landing") return page("<p>landed</p>");
    // A redirect status with no Location header, so there is nowhere to go.
    if (path == "/no-location") {
      ScriptedResponse response;
      response.status = 302;
      return response;
    }
    if (path == "/ftp") return ChatServer::redirect(302, "ftp://127.0.0.1/file");
    if (path == "/to-loopback") return ChatServer::redirect(302, "http://localhost:" + std::to_string(server_.port()) + "/landing");
    if (path == "/to-metadata") return ChatServer::redirect(302, "http://169.254.169.254/latest/meta-data/");
    // The two sizes sit on either side of the limit: exactly kMaxBodyBytes is accepted and one
    // byte more is refused.
    if (path == "/exact") return page(std::string(kMaxBodyBytes, 'a'), "text/plain");
    if (path == "/over") return page(std::string(kMaxBodyBytes + 1, 'a'), "text/plain");
    // A chunked reply declares no total length, so here the limit has to be kept by counting bytes
    // as they arrive.
    if (path == "/exact-chunked") return page(std::string(kMaxBodyBytes, 'a'), "text/plain", true);
    if (path == "/over-chunked") return page(std::string(kMaxBodyBytes + 1, 'a'), "text/plain", true);
    if (path == "/untyped") return page("<title>Untyped</title><p>read as HTML</p>", "");
    if (path == "/upper") return page("<p>upper type</p>", "TEXT/HTML; Charset=UTF-8");
    if (path == "/json") return page("{}", "application/json");
    // Despite its path this is a successful plain-text page. The 404 comes from paths that match
    // no branch.
    if (path == "/missing") return page("gone", "text/plain");
    if (path == "/article.html") return page(kArticle);
    if (path == "/long") {
      // Every "*" is escaped, so 1.4 MB of them give more Markdown than the bound.
      std::string html = "<title>Long</title><div>";
      // Each paragraph becomes up to four digits and 1,980 bytes of escaped stars, so 1,400 of
      // them give about 2.8 million bytes, while the HTML itself stays within the body limit.
      for (int i = 0; i < 1400; ++i) html += "<p>" + std::to_string(i) + std::string(990, '*') + "</p>";
      return page(html + "</div>");
    }
    // The byte E9 alone is not valid UTF-8, and the reply names no charset.
    if (path == "/latin1") return page("caf\xe9", "text/plain");
    auto response = page("not found", "text/plain");
    response.status = 404;
    return response;
  }

  // Gives the whole result as compact JSON, so key order and empty fields are compared as well.
  std::string read(const std::string& path) {
    auto answer = web_->run("web_read", server_.base_url() + path);
    if (!answer) return "error: " + answer.error().message;
    return *tools::write_compact(*answer);
  }
  // Leaves out the url, title and links, which suits tests where the server's port would get in
  // the way.
  std::string text_of(const std::string& path) {
    auto answer = web_->run("web_read", server_.base_url() + path);
    return answer ? (*answer)["text"].as_string() : "error: " + answer.error().message;
  }

  ChatServer server_;
  WebHosts hosts_;
  std::shared_ptr<WebTools> web_;
  // Empty unless a test sets it. It runs for each request that reaches answer, including the later
  // hops of a redirect chain.
  std::function<void()> on_request_;
};

TEST_F(PageReader, RedirectChains) {
  EXPECT_EQ(text_of("/r/5"), "arrived");
  // Five redirects and the final page make six requests. /r/6 would need a sixth redirect, which
  // is one too many.
  EXPECT_EQ(server_.request_count(), 6u);
  EXPECT_EQ(read("/r/6"), "error: The public page redirected too many times.");
  EXPECT_EQ(text_of("/relative/start"), "landed");
  EXPECT_EQ(server_.requests().back().target, "/landing?x=1");
  // A missing Location is reported with the same message as a target whose scheme is refused.
  EXPECT_EQ(read("/no-location"), "error: The page redirected to an unsafe address.");
  EXPECT_EQ(read("/ftp"), "error: The page redirected to an unsafe address.");
  // Typed by the user, loopback hosts are read, and redirects within loopback are followed.
  EXPECT_EQ(text_of("/to-loopback"), "landed");
  auto first = server_.requests().front();
  EXPECT_EQ(*first.header("user-agent"), "halvo/0.1 text browser");
}

TEST_F(PageReader, APublicPageCannotRedirectToAPrivateAddress) {
  // The test server is on loopback, so its address is declared public to make its pages count as
  // public ones. Otherwise redirects to private addresses would be judged by the looser loopback
  // rule.
  hosts_.treat_as_public = {"127.0.0.1"};
  web_ = *WebTools::create(std::make_shared<EmptyStore>(), {}, hosts_);
  std::size_t before = server_.request_count();
  EXPECT_EQ(read("/to-metadata"), "error: The page redirected to an unsafe address.");
  // One more request than before: the server was asked for the redirecting page and the read ended
  // there.
  EXPECT_EQ(server_.request_count(), before + 1);
  // localhost resolves to ::1 as well, which is not the address judged public.
  hosts_.treat_as_public = {"127.0.0.1"};
  // Each call replaces the /hop route and reads it. The target is captured by value because the
  // handler outlives this call's parameter.
  auto redirect_to = [&](std::string target) {
    server_.route("GET", "/hop", [target](const ServerRequest&) { return ChatServer::redirect(302, target); });
    return read("/hop");
  };
  // This reaches the same machine on the same port, but ::1 is not in treat_as_public and so
  // counts as private.
  EXPECT_EQ(redirect_to("http://[::1]:" + std::to_string(server_.port()) + "/landing"),
            "error: The page redirected to an unsafe address.");
  EXPECT_EQ(redirect_to("http://10.0.0.1/"), "error: The page redirected to an unsafe address.");
  EXPECT_EQ(redirect_to("http://100.64.0.1/"), "error: The page redirected to an unsafe address.");
  EXPECT_EQ(redirect_to("http://[fe80::1]/"), "error: The page redirected to an unsafe address.");
  // Staying on the address judged public is fine.
  EXPECT_EQ(redirect_to("/landing").find("landed") != std::string::npos, true);
}

TEST_F(PageReader, BodyBoundAndContentTypes) {
  // Plain text of ASCII letters passes through unchanged, so the text's size equals the body's.
  EXPECT_EQ(text_of("/exact").size(), kMaxBodyBytes);
  EXPECT_EQ(read("/over"), "error: The web response is too large.");
  EXPECT_EQ(text_of("/exact-chunked").size(), kMaxBodyBytes);
  EXPECT_EQ(read("/over-chunked"), "error: The web response is too large.");
  EXPECT_EQ(text_of("/untyped"), "read as HTML");
  EXPECT_EQ(text_of("/upper"), "upper type");
  EXPECT_EQ(read("/json"), "error: This content type is not supported by Page Reader.");
  EXPECT_EQ(read("/nowhere"), "error: Site returned HTTP 404.");
  // The single invalid byte becomes U+FFFD, which takes three bytes in UTF-8.
  EXPECT_EQ(text_of("/latin1"), "caf\xEF\xBF\xBD");
  // Plain text has no title element, so the host stands in for it, without the port.
  EXPECT_EQ(read("/missing"), R"({"url":")" + server_.base_url() + R"(/missing","title":"127.0.0.1","text":"gone","links":[]})");
}

TEST_F(PageReader, ArticlePageGivesOnlyItsArticle) {
  auto answer = web_->run("web_read", server_.base_url() + "/article.html");
  ASSERT_TRUE(answer) << answer.error().message;
  std::string expected = kArticleMarkdown;
  expected.replace(expected.find("PORT"), 4, std::to_string(server_.port()));
  EXPECT_EQ((*answer)["text"].as_string(), expected);
  EXPECT_EQ((*answer)["title"].as_string(), "The Article Title");
  // Two links and no more: those in the header, the menu and the footer lie outside the article
  // and are not recorded.
  EXPECT_EQ(*tools::write_compact((*answer)["links"]),
            R"([{"title":"the guide","url":")" + server_.base_url() + R"(/guide.html"},)"
            R"({"title":"reference","url":"https://other.example/reference"}])");
}

TEST_F(PageReader, AnOverLongPageEndsAtItsLastWholeBlock) {
  std::string text = text_of("/long");
  // The notice is added on top of the bounded text, so it is removed before the size is checked.
  const std::string notice = "\n\nThe page was too long to show in full.";
  ASSERT_TRUE(text.ends_with(notice)) << text.substr(text.size() - 100);
  std::string body = text.substr(0, text.size() - notice.size());
  EXPECT_LE(body.size(), 2'000'000u);
  // The last paragraph is whole: its number and 990 escaped stars.
  std::string last = body.substr(body.rfind("\n\n") + 2);
  // The first backslash follows the paragraph's number, so its position is the number of digits: a
  // four-digit paragraph must be 4 + 1,980 = 1,984 bytes long.
  std::size_t digits = last.find('\\');
  EXPECT_EQ(last.size(), digits + 990 * 2) << last.substr(0, 12);
  // A block with its separator is at most 1,986 bytes, so stopping before the one that does not
  // fit leaves less than 2,000 unused.
  EXPECT_GT(body.size(), 2'000'000u - 2'000);
}

// If one of these variables were honoured, the request would go to port 9 instead of the test
// server and the read would fail.
TEST_F(PageReader, ProxyVariablesAreIgnored) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::setenv(name, "http://127.0.0.1:9", 1);
  std::string text = text_of("/landing");
  // The environment belongs to the whole process, so the variables are cleared before the
  // comparison to keep them from later tests.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  EXPECT_EQ(text, "landed");
}

TEST_F(PageReader, InputChecks) {
  const std::string input = "error: Enter a web address or query without control characters (at most 8192 bytes).";
  const std::string http = "error: Only HTTP and HTTPS sites without inline credentials are supported.";
  auto run = [&](std::string op, std::string text) {
    auto answer = web_->run(op, text);
    return answer ? std::string("ok") : "error: " + answer.error().message;
  };
  EXPECT_EQ(run("web_read", std::string(8193, 'a')), input);
  EXPECT_EQ(run("web_read", "a\tb"), input);
  EXPECT_EQ(run("web_read", "   "), input);
  // At exactly 8,192 bytes the length check passes and the next check fails, which shows that the
  // limit is inclusive.
  EXPECT_EQ(run("web_read", std::string(8192, 'a')), http);
  EXPECT_EQ(run("web_fetch", "x"), "error: Unknown web operation.");
  auto runtime = settings_account::account_worker_runtime();
  ASSERT_TRUE(runtime);
  // The same read that works on the test's thread is refused inside the account runtime, because a
  // blocking request there would hold up its work.
  EXPECT_EQ(runtime->block_on([&] { return run("web_read", server_.base_url() + "/landing"); }),
            "error: Web tools must run on their background worker.");
  for (const char* refused : {"ftp://example.com/", "https://user@example.com/", "https://u:p@example.com/"})
    EXPECT_EQ(run("web_read", refused), http) << refused;
}

// The change arrives through the request hook, after the read has started and before it has its
// reply. A result obtained under the old settings is refused, and the revision number shows
// whether anything really changed.
TEST_F(PageReader, ASettingsChangeDuringAReadRefusesItsResult) {
  on_request_ = [this] { web_->offer({"", "", WebProvider::brave}); };
  EXPECT_EQ(read("/landing"), "error: Web settings changed while this request was running. Run it again.");
  EXPECT_EQ(web_->snapshot().revision, 1u);
  on_request_ = [this] { web_->offer({"", "", WebProvider::brave}); };  // the same again
  // Offering equal settings leaves the revision at 1, so the read that is under way keeps its
  // result.
  EXPECT_EQ(text_of("/landing"), "landed");
  EXPECT_EQ(web_->snapshot().revision, 1u);
  EXPECT_EQ(web_->offer({"https://g.example/path", "k", WebProvider::gateway}).error().message,
            "Use an HTTPS gateway origin without a path or inline credentials.");
  // A refused offer leaves the earlier settings in force.
  EXPECT_EQ(web_->snapshot().config.provider, WebProvider::brave);
}

}  // namespace page_reader_test
}  // namespace
}  // namespace halvo::tool_web
