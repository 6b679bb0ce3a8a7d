#include "ui/quicklinks/opening.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/file_digest.h"
#include "testing/temp_dir.h"

namespace halvo::quicklinks {
namespace {
namespace opening_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same characters resolve differently for web links and files, so each case says which kind it
// is.
TEST(QuicklinkOpening, DestinationsResolveToWebAndFileAddresses) {
  struct Case {
    std::string link;
    bool file;
    std::string home;
    std::expected<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"example.com/a b", false, "/home/u", "https://example.com/a%20b"},
      {"https://example.com/q?x=1#top", false, "/home/u", "https://example.com/q?x=1#top"},
      {"two words", false, "/home/u", std::unexpected(std::string(kUnresolvedUrl))},
      {"nodot", false, "/home/u", std::unexpected(std::string(kUnresolvedUrl))},
      {"~/Notes/a b.md", true, "/home/u", "file:///home/u/Notes/a%20b.md"},
      {"~", true, "/home/u", "file:///home/u"},
      {"~/x", true, "", std::unexpected(std::string(kHomeUnavailable))},
      {"~/x", true, "relative", std::unexpected(std::string(kHomeUnavailable))},
      {"/srv/a#b", true, "", "file:///srv/a%23b"},
      {"notes/a", true, "/home/u", std::unexpected(std::string(kNotAbsolute))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(resolve_destination(c.link, c.file, c.home), c.expected);
  }
}

TEST(QuicklinkOpening, ApplicationIdsAndStatusWording) {
  for (const char* good : {"org.gnome.Nautilus", "firefox", "a_b-c.1"}) EXPECT_TRUE(valid_application_id(good)) << good;
  // The id is passed to gtk-launch as an argument, where a leading hyphen would read as an option.
  // Empty ids, slashes, spaces and a length of 256 are refused as well.
  for (std::string bad : {std::string(), std::string("-x"), std::string("a/b"), std::string("a b"), std::string(256, 'a')})
    EXPECT_FALSE(valid_application_id(bad)) << bad;
  // A child ends either with an exit code or by a signal, so one of the two members is set in each
  // case.
  EXPECT_EQ(exit_status_text(ChildExit{3, std::nullopt}), "exit status: 3");
  EXPECT_EQ(exit_status_text(ChildExit{std::nullopt, SIGKILL}), "signal: 9 (SIGKILL)");
}

// A stand-in owner of the approved snippet sources, whose answers the test sets.
struct Owner {
  // A success holding an empty optional means the approvals are still pending, which is a
  // different answer from a failed call. By default the owner holds revision 4.
  Result<std::optional<std::uint64_t>> approvals = std::optional<std::uint64_t>(4);
  Result<catalogue_service::ExpandedTemplates> expanded = catalogue_service::ExpandedTemplates{};
  // The callbacks read this object's members when they are called, so assigning a member later
  // changes what an existing handle answers. The Owner must outlive its handles, because they
  // point back to it.
  std::shared_ptr<const SnippetSourceOwner> handle() {
    auto owner = std::make_shared<SnippetSourceOwner>();
    owner->approvals = [this] { return approvals; };
    owner->expand = [this] { return expanded; };
    return owner;
  }
};

TEST(QuicklinkSnippets, PreparationAsksTheOwnerOnlyForSnippetPlaceholders) {
  Owner owner;
  owner.approvals = std::optional<std::uint64_t>();
  // Without snippet placeholders the owner is not consulted: pending approvals are no error.
  EXPECT_TRUE(prepare_template("https://example.com/?q={argument name=\"q\"}", owner.handle().get()).has_value());
  struct Case {
    const char* what;
    Result<std::optional<std::uint64_t>> approvals;
    Result<catalogue_service::ExpandedTemplates> expanded;
    std::string error;
  };
  // "sig" itself is available here, yet the template is still refused: errors about other snippets
  // are enough. The messages are joined with "; " behind the kTemplatesIncomplete prefix.
  catalogue_service::ExpandedTemplates incomplete;
  incomplete.templates = {{"sig", "Ada"}};
  incomplete.errors = {"Template a is truncated and cannot be expanded", "Template b changed; indexing pending"};
  incomplete.failure_count = 2;
  const Case cases[] = {
      {"pending", std::optional<std::uint64_t>(), catalogue_service::ExpandedTemplates{}, std::string(kApprovalsPending)},
      {"owner failed", fail("Source service lock failed"), catalogue_service::ExpandedTemplates{}, "Source service lock failed"},
      {"incomplete", std::optional<std::uint64_t>(4), incomplete,
       "Approved snippet templates are incomplete: Template a is truncated and cannot be expanded; Template b changed; "
       "indexing pending"},
      {"expansion failed", std::optional<std::uint64_t>(4), fail("Template context exceeded its 32MiB bound"),
       "Template context exceeded its 32MiB bound"},
  };
  // The pending row pairs missing approvals with a successful expansion, so its error can only
  // come from the approvals.
  for (const Case& c : cases) {
    owner.approvals = c.approvals;
    owner.expanded = c.expanded;
    EXPECT_EQ(prepare_template("https://example.com/{snippet:sig}", owner.handle().get()), std::unexpected(c.error)) << c.what;
  }
  // Without an owner argument a snippet placeholder is an error, although links without snippets
  // prepare fine.
  EXPECT_EQ(prepare_template("{snippet:sig}"), std::unexpected(std::string(kNoSnippetOwner)));

  // A snippet's own argument becomes a field of the form, and the approvals are remembered.
  owner.approvals = std::optional<std::uint64_t>(4);
  // The three parts are the snippets by name, the errors and the failure count.
  owner.expanded = catalogue_service::ExpandedTemplates{{{"sig", "ada-{argument name=\"who\"}"}}, {}, 0};
  auto prepared = prepare_template("https://example.com/{snippet:sig}", owner.handle().get());
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  ASSERT_EQ(prepared->arguments.size(), 1u);
  EXPECT_EQ(prepared->arguments[0].key, "who");
  ASSERT_TRUE(prepared->approvals.has_value());
  EXPECT_EQ(prepared->approvals->revision, 4u);
  // The digest covers the body as the owner gave it, with its placeholder unfilled. Values typed
  // later therefore do not affect the check made at opening.
  EXPECT_EQ(prepared->approvals->digest, snippet_digest({{"sig", "ada-{argument name=\"who\"}"}}));
}

TEST(QuicklinkSnippets, TheDigestTakesEveryNameAndBodyWithItsLength) {
  // Lengths keep the boundaries: moving a byte from a name to its body changes the digest.
  EXPECT_NE(snippet_digest({{"ab", "c"}}), snippet_digest({{"a", "bc"}}));
  // A snippet with an empty body still counts, through its name and the two lengths.
  EXPECT_NE(snippet_digest({{"a", "b"}}), snippet_digest({{"a", "b"}, {"c", ""}}));
  // The bodies sit in a map, which sorts by name, so the order they were listed in has no effect.
  EXPECT_EQ(snippet_digest({{"b", "2"}, {"a", "1"}}), snippet_digest({{"a", "1"}, {"b", "2"}}));
  // The name's length as eight little-endian bytes, the name, then the same for the body.
  const std::string one("\x01\0\0\0\0\0\0\0", 8);
  // The digest's input is 18 bytes: 8 + 1 for the name and 8 + 1 for the body. The explicit size
  // of 8 above keeps the zero bytes, where a plain C string would end at the first one.
  EXPECT_EQ(snippet_digest({{"a", "b"}}), sha256_hex(one + "a" + one + "b"));
}

// The opener stand-ins on PATH log their argument vectors; one never exits within the deadline.
class QuicklinkOpener : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Copied before SetUp changes PATH, since the pointer getenv returns may not survive a later
  // setenv.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::shared_ptr<user_catalogues::UserCatalogueStore> catalogues;

  void SetUp() override {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "calls");
    for (const char* name : {"xdg-open", "gtk-launch"}) fs::create_symlink(HALVO_DESKTOP_OPENER_STAND_IN, dir / (std::string("bin/") + name));
    ::setenv("PATH", (dir / "bin" + ":" + old_path).c_str(), 1);
    ::setenv("DESKTOP_OPENER_STAND_IN_DIR", (dir / "calls").c_str(), 1);
    auto store = private_storage::PrivateStore::open(dir / "catalogues", user_catalogues::kFileLimit);
    ASSERT_TRUE(store.has_value());
    auto loaded = user_catalogues::load(*store);
    ASSERT_TRUE(loaded.has_value());
    catalogues = std::make_shared<user_catalogues::UserCatalogueStore>(std::move(*store), std::move(*loaded));
  }
  // PATH belongs to the whole process, so without this later tests would look for programs in a
  // removed folder.
  void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

  // Appends a quicklink to the catalogue and returns a request for it. Each call moves the
  // catalogue on, so a request must be opened before the next call or it is refused as changed.
  OpeningRequest saved(std::string link, std::optional<std::string> application = std::nullopt) {
    records::Quicklink quicklink;
    quicklink.id = *Uuid::random_v4();
    quicklink.name = "Link " + link;
    quicklink.link = std::move(link);
    quicklink.open_with_bundle_id = std::move(application);
    quicklink.created_at = "2026-12-17T00:00:00Z";
    auto result = catalogues->save(user_catalogues::CatalogueFile::quicklinks, [&](user_catalogues::UserCatalogueSnapshot& s) -> Status {
      s.quicklinks.push_back(quicklink);
      return {};
    });
    EXPECT_TRUE(result.has_value());
    // The revision is read after the save. Taken earlier, it would already be out of date when the
    // request is opened.
    return OpeningRequest{quicklink, catalogues, catalogues->current()->revision, "/home/u"};
  }
  // A log that does not exist yet reads as an empty string, which is how the tests state that no
  // opener was started.
  std::string calls() {
    std::ifstream in(dir / "calls/calls");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(QuicklinkOpener, OpensThroughTheDesktopOpenerWithAnArgumentVector) {
  auto opened = run_opening(saved("example.com/a b"));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->destination, "https://example.com/a%20b");
  // No process id is left because the opener ended within the deadline.
  EXPECT_FALSE(opened->running);
  opened = run_opening(saved("~/Notes", "org.example.Files"));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // Without an application the link goes to xdg-open. With one, gtk-launch gets the application id
  // first and then the address.
  EXPECT_EQ(calls(), "xdg-open\thttps://example.com/a%20b\ttoken=\ngtk-launch\torg.example.Files\tfile:///home/u/Notes\ttoken=\n");
}

TEST_F(QuicklinkOpener, ATemplateOpensWithTheValuesTypedIntoItsForm) {
  struct Case {
    std::string link;
    std::map<std::string, std::string> arguments;
    std::optional<std::string> history;
    std::expected<std::string, std::string> destination;
  };
  // A typed value is encoded as a whole: "a b&c" becomes a%20b%26c, so its "&" cannot begin
  // another query parameter. With offset=1 the history ["new","old"] yields "old" rather than the
  // typed text, whereas a blank history leaves the typed text in use. A history that is a JSON
  // object is refused, and so is a missing argument value.
  const Case cases[] = {
      {"https://example.com/search?q={argument query}", {{"query", "a b&c"}}, std::nullopt,
       "https://example.com/search?q=a%20b%26c"},
      {"~/Notes/{argument name}.md", {{"name", "x y"}}, std::nullopt, "file:///home/u/Notes/x%20y.md"},
      {"https://example.com/{clipboard offset=1}", {{"clipboard", "typed"}}, R"(["new","old"])",
       "https://example.com/old"},
      {"https://example.com/{clipboard}", {{"clipboard", "typed"}}, "  ", "https://example.com/typed"},
      {"https://example.com/{clipboard}", {{"clipboard", "typed"}}, R"({"a":1})",
       std::unexpected(std::string(kClipboardHistoryPrefix))},
      {"https://example.com/{argument q}", {}, std::nullopt, std::unexpected(std::string("Enter a value for q."))},
  };
  std::string expected_calls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // Saved inside the loop, so that each request holds the revision current at its own opening.
    auto request = saved(c.link);
    auto prepared = prepare_template(c.link);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    request.prepared = std::move(*prepared);
    request.arguments = c.arguments;
    request.clipboard_history = c.history;
    auto opened = run_opening(request);
    if (c.destination) {
      ASSERT_TRUE(opened.has_value()) << opened.error();
      EXPECT_EQ(opened->destination, *c.destination);
      expected_calls += "xdg-open\t" + *c.destination + "\ttoken=\n";
    } else {
      ASSERT_FALSE(opened.has_value());
      // Only the beginning is compared, which lets an error carry further detail after its fixed
      // prefix.
      EXPECT_TRUE(opened.error().starts_with(c.destination.error())) << opened.error();
    }
  }
  EXPECT_EQ(calls(), expected_calls);  // a refused expansion starts nothing
  EXPECT_EQ(prepare_template("{snippet:sig}"), std::unexpected(std::string(kNoSnippetOwner)));
}

// Opening a link prepared with approved snippets checks them once more: changed approvals or
// bodies start nothing; unchanged ones open the link with the snippet's text.
TEST_F(QuicklinkOpener, ApprovedSnippetsAreCheckedAgainBeforeTheLinkOpens) {
  Owner owner;
  owner.expanded = catalogue_service::ExpandedTemplates{{{"sig", "ada lovelace"}}, {}, 0};
  auto request = saved("https://example.com/{snippet:sig}");
  auto prepared = prepare_template(request.quicklink.link, owner.handle().get());
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  request.prepared = std::move(*prepared);
  // A second handle onto the same Owner, so the answers set below are what the opening sees.
  request.snippet_owner = owner.handle();
  struct Step {
    const char* what;
    Result<std::optional<std::uint64_t>> approvals;
    std::map<std::string, std::string> templates;
    std::uint64_t failures;
    std::string error;
  };
  // The template was prepared at revision 4 with "ada lovelace" and no failures, and each row
  // departs from that in one respect. In the last row the bodies are identical, but a failure
  // count of 1 is enough to refuse.
  const Step refused[] = {
      {"approvals moved on", std::optional<std::uint64_t>(5), {{"sig", "ada lovelace"}}, 0, std::string(kApprovalsChanged)},
      {"approvals gone", std::optional<std::uint64_t>(), {{"sig", "ada lovelace"}}, 0, std::string(kApprovalsChanged)},
      {"body edited", std::optional<std::uint64_t>(4), {{"sig", "ada byron"}}, 0, std::string(kSnippetBodiesChanged)},
      {"a snippet became unreadable", std::optional<std::uint64_t>(4), {{"sig", "ada lovelace"}}, 1,
       std::string(kSnippetBodiesChanged)},
  };
  for (const Step& s : refused) {
    owner.approvals = s.approvals;
    owner.expanded = catalogue_service::ExpandedTemplates{s.templates, {}, s.failures};
    EXPECT_EQ(run_opening(request), std::unexpected(s.error)) << s.what;
  }
  // A request prepared with snippets cannot be opened without an owner to check them against.
  auto without = request;
  without.snippet_owner = nullptr;
  EXPECT_EQ(run_opening(without), std::unexpected(std::string(kNoSnippetOwner)));
  EXPECT_EQ(calls(), "");

  // Putting the prepared state back lets the very same request open, so the earlier refusals have
  // not used it up.
  owner.approvals = std::optional<std::uint64_t>(4);
  owner.expanded = catalogue_service::ExpandedTemplates{{{"sig", "ada lovelace"}}, {}, 0};
  auto opened = run_opening(request);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->destination, "https://example.com/ada%20lovelace");
  EXPECT_EQ(calls(), "xdg-open\thttps://example.com/ada%20lovelace\ttoken=\n");
}

TEST_F(QuicklinkOpener, RefusalsStartNothing) {
  // Saved first on purpose: the two saves in the loop move the catalogue past this request's
  // revision.
  const auto first = saved("https://example.com/");
  for (const char* application : {"-x", "a/b"})
    EXPECT_EQ(run_opening(saved("https://example.com/", application)), std::unexpected(std::string(kInvalidApplication)));
  // The catalogue changed since the quicklink was chosen.
  EXPECT_EQ(run_opening(first), std::unexpected(std::string(kCatalogueChanged)));
  EXPECT_EQ(calls(), "");
}

TEST_F(QuicklinkOpener, AFailingOpenerIsReportedWithItsStatus) {
  std::ofstream(dir / "calls/xdg-open.status") << "3\n";
  EXPECT_EQ(run_opening(saved("https://example.com/")), std::unexpected(std::string("No app could open this destination (exit status: 3).")));
  std::ofstream(dir / "calls/gtk-launch.status") << "4\n";
  EXPECT_EQ(run_opening(saved("https://example.com/", "firefox")),
            std::unexpected(std::string("The selected opening app could not open this destination (exit status: 4).")));
}

TEST_F(QuicklinkOpener, AnOpenerThatKeepsRunningIsAcceptedAfterTheDeadline) {
  fs::remove(dir / "bin/xdg-open");
  // With exec the shell becomes the sleep, so the process id reported below is the sleeping
  // process itself.
  dir.write("bin/xdg-open", "#!/bin/sh\nexec sleep 30\n", 0755);
  auto request = saved("https://example.com/");
  request.deadline = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto opened = run_opening(request);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The bound lies below the 30 seconds of sleep, so passing it shows that the opening did not
  // wait for the opener to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // The id of the opener still running is handed to the caller. The test kills and reaps it, so
  // neither a sleeping process nor a zombie is left behind.
  ASSERT_TRUE(opened->running.has_value());
  ::kill(*opened->running, SIGKILL);
  reap_opener(*opened->running);
}

}  // namespace opening_test
}  // namespace
}  // namespace halvo::quicklinks
