#include "platform/personal_apps/personal_apps.h"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/accounts/account_requests.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::personal_apps {
namespace {

using halvo::testing::RecordedRequest;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;

// Holds hex letters, so its upper-case spelling differs and the case rules can be tested with it.
const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kOtherId = "00000000-0000-4000-8000-000000000001";

// Valid as returned: the open path is built from the same id, so a case that changes one field has
// a single reason to be refused.
PersonalApp app_with(std::string id) {
  return PersonalApp{id, "Planner", "Plans the week", "v3", "2026-01-01", "/apps/" + id, true};
}

// The doubled braces are fmt's escape for literal ones. Name and id go in without JSON escaping,
// so pass only text that needs none. The "extra" member makes each record carry one that the
// decoder has to skip.
std::string app_json(const std::string& id, const std::string& name = "Planner") {
  return fmt::format(R"({{"canEdit":false,"id":"{}","name":"{}","description":"","activeVersion":"1",)"
                     R"("updatedAt":"","openPath":"/apps/{}","extra":1}})",
                     id, name, id);
}

TEST(PersonalAppsCatalog, EveryRecordMeetsItsLimits) {
  // Three emoji of 4 bytes joined by two 3-byte joiners: 18 bytes and 5 code points that count as
  // one character. 120 of them are 2,160 bytes and 600 code points, so a limit of 120 counted in
  // either unit would refuse a valid name.
  std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one cluster
  std::string emoji_120, emoji_121;
  for (int i = 0; i < 120; ++i) emoji_120 += family;
  emoji_121 = emoji_120 + family;
  struct Case {
    std::string name;
    std::function<void(PersonalApp&)> change;
    bool valid;
  };
  // The upper-case id gets a matching open path, so the case of the id is what fails there and not
  // a mismatch between the two.
  const std::vector<Case> cases = {
      {"as given", [](PersonalApp&) {}, true},
      {"120 emoji of several code points", [&](PersonalApp& a) { a.name = emoji_120; }, true},
      {"121 emoji", [&](PersonalApp& a) { a.name = emoji_121; }, false},
      {"name of spaces", [](PersonalApp& a) { a.name = "   "; }, false},
      {"uppercase id", [](PersonalApp& a) { a.id = "67E55044-10B1-426F-9247-BB680E5FE0C8"; a.open_path = "/apps/" + a.id; }, false},
      {"open path with trailing slash", [](PersonalApp& a) { a.open_path += "/"; }, false},
      {"open path of another app", [](PersonalApp& a) { a.open_path = "/apps/" + kOtherId; }, false},
      {"empty version", [](PersonalApp& a) { a.active_version.clear(); }, false},
      {"version of 257", [](PersonalApp& a) { a.active_version = std::string(257, 'v'); }, false},
      {"description of 2000", [](PersonalApp& a) { a.description = std::string(2000, 'd'); }, true},
      {"description of 2001", [](PersonalApp& a) { a.description = std::string(2001, 'd'); }, false},
      {"updated at of 65", [](PersonalApp& a) { a.updated_at = std::string(65, 'u'); }, false},
      {"empty description and date", [](PersonalApp& a) { a.description.clear(), a.updated_at.clear(); }, true},
  };
  for (const auto& c : cases) {
    // A fresh valid app for each case keeps one change from leaking into the next.
    PersonalApp app = app_with(kId);
    c.change(app);
    EXPECT_EQ(validate_catalog({app}), c.valid) << c.name;
  }
  EXPECT_TRUE(validate_catalog({}));
  EXPECT_TRUE(validate_catalog({app_with(kId), app_with(kOtherId)}));
  // The repeated id stands first and last, so comparing neighbours alone would miss it.
  EXPECT_FALSE(validate_catalog({app_with(kId), app_with(kOtherId), app_with(kId)}));
  std::vector<PersonalApp> many;
  // The bound is inclusive: 0 to 512 makes 513 apps, one over kMaxApps. Twelve zero-padded hex
  // digits keep each id distinct and well formed, so the count alone decides; removing one app
  // leaves exactly 512, which passes.
  for (int i = 0; i <= static_cast<int>(kMaxApps); ++i)
    many.push_back(app_with(fmt::format("00000000-0000-4000-8000-{:012x}", i)));
  EXPECT_FALSE(validate_catalog(many));
  many.pop_back();
  EXPECT_TRUE(validate_catalog(many));
}

// The reply body's forms: the object with "apps", the one-element array form, and every way a
// body is not a catalogue, each refused as the service's unexpected response.
TEST(PersonalAppsCatalog, DecodesTheRecordAndItsArrayForm) {
  const std::string unexpected = "The account service returned an unexpected response.";
  // Gives `levels` arrays inside one another. The enclosing object adds a level, so nested(126)
  // makes 127 in all and nested(128) makes 129.
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    std::string name;
    std::string body;
    int apps;  // -1: refused
  };
  const std::vector<Case> cases = {
      {"empty apps", R"({"apps":[]})", 0},
      {"one app and an unknown member", fmt::format(R"({{"apps":[{}],"next":{{"a":[1,2]}}}})", app_json(kId)), 1},
      {"surrounding white space", " \n{\"apps\":[]}\t\r\n", 0},
      {"array form of an empty list", "[[]]", 0},
      {"array form with two apps", fmt::format("[[{},{}]]", app_json(kId), app_json(kOtherId)), 2},
      {"empty array", "[]", -1},
      {"array of two elements", "[[],[]]", -1},
      {"empty object", "{}", -1},
      {"apps twice", R"({"apps":[],"apps":[]})", -1},
      {"apps not an array", R"({"apps":{}})", -1},
      {"null", "null", -1},
      {"string", R"("apps")", -1},
      {"number", "12", -1},
      {"boolean", "true", -1},
      {"an app missing a member", R"({"apps":[{"id":"x"}]})", -1},
      {"an app of the wrong type", R"({"apps":[1]})", -1},
      {"trailing bytes", R"({"apps":[]} x)", -1},
      {"a second value", R"({"apps":[]}{})", -1},
      {"not JSON", "apps", -1},
      {"empty body", "", -1},
      {"a skipped member, 127 levels in all", "{\"apps\":[],\"x\":" + nested(126) + "}", 0},
      {"a skipped member, 129 levels in all", "{\"apps\":[],\"x\":" + nested(128) + "}", -1},
  };
  for (const auto& c : cases) {
    auto decoded = decode_catalog(c.body);
    if (c.apps < 0) {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error().message, unexpected) << c.name;
      EXPECT_EQ(decoded.error().kind, ServiceErrorKind::unexpected) << c.name;
    } else {
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
      EXPECT_EQ(decoded->apps.size(), static_cast<std::size_t>(c.apps)) << c.name;
    }
  }
  // The ids stand in descending order here, so a decoder that sorted the apps would fail.
  auto two = decode_catalog(fmt::format("[[{},{}]]", app_json(kId), app_json(kOtherId)));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->apps[0].id, kId);
  EXPECT_EQ(two->apps[1].id, kOtherId);
  EXPECT_FALSE(two->apps[0].can_edit);
}

// The saved copy of one account's catalogue is one plain entry of a private store that refuses
// entries above 2 MiB; its name stands for the origin and the namespace together.
TEST(PersonalAppsSavedCopy, EntryNameAndStoreLimit) {
  // The expected name is written out in full because saved copies are found by it: a change to the
  // hashed text or its separator would leave existing entries unreachable.
  EXPECT_EQ(inventory_entry_name("https://gateway.example", "apps"),
            "d99ef8a9d7cc2cfa2c31ea1090b62208adfc7511daa817495b0e88ea5eb45323.json");
  testing::TempDir temp;
  auto store = open_catalogue_store(temp.path() + "/PersonalApps");
  ASSERT_TRUE(store) << store.error().message;
  // Spelled as a number instead of kInventoryLimit, so a change to the constant shows up here.
  EXPECT_EQ(store->limit(), 2'097'152u);
}

TEST(PersonalAppsPages, PathsFromCheckedIdentifiersAndTokens) {
  EXPECT_EQ(*canonical_app_id("67E55044-10B1-426F-9247-BB680E5FE0C8"), kId);
  // Other common spellings of a UUID are 38, 45 and 32 bytes long and fail on length. The last has
  // the right 36 bytes but ends in "g", which is no hex digit.
  for (std::string form : {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                           "67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0cg"})
    EXPECT_FALSE(canonical_app_id(form)) << form;

  EXPECT_EQ(*app_page_path(NewApp{}), "/dashboard/apps?new=1");
  EXPECT_EQ(*app_page_path(App{"67E55044-10B1-426F-9247-BB680E5FE0C8"}), "/apps/" + kId);
  EXPECT_EQ(app_page_path(App{"../admin"}).error().message, "Invalid personal-app identifier.");
  // 27 + 5 = 32 bytes, the lower bound, with upper case, a digit, "-" and "_" among them.
  const std::string shortest = std::string(27, 'a') + "Ab-9_";
  EXPECT_EQ(*app_page_path(Invitation{shortest}), "/apps/invite/" + shortest);
  EXPECT_EQ(*app_page_path(Invitation{std::string(127, 'a') + "_"}), "/apps/invite/" + std::string(127, 'a') + "_");
  // 31 and 129 bytes lie just outside the range. The tokens ending in "=" and "+" are 32 bytes
  // long, so there the character is the only ground for refusal.
  for (std::string token : {std::string(), std::string("a"), std::string(31, 'a'), std::string(129, 'a'), std::string(31, 'a') + "=", std::string(31, 'a') + "+",
                            std::string("a/b"), std::string("a\x01")})
    EXPECT_EQ(app_page_path(Invitation{token}).error().message, "Invalid personal-app invitation.") << token;
}

// Member order matters: the gateway calls apps_reply, the service needs the gateway's origin and
// the temporary directory, and the session copies the service's origin. Members are built in this
// order and destroyed in reverse.
struct CatalogFetchTest : ::testing::Test {
  std::function<StandInReply(const RecordedRequest&)> apps_reply = [](const RecordedRequest&) {
    return StandInReply{200, {}, fmt::format(R"({{"apps":[{},{}]}})", app_json(kOtherId), app_json(kId))};
  };
  StandInGateway gateway{[this](const RecordedRequest& request) {
    // The workspaceId equals the session's account_id below; the account check passes only while
    // the two agree.
    if (request.target == settings_account::kAccountPath)
      return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
    return apps_reply(request);
  }};
  halvo::testing::TempDir temp;
  AccountService service = *settings_account::build_account_transport(
      gateway.origin(), *PrivateCredentialStore::open(temp / "secrets"), settings_account::kSettingsSessionKey);
  // A session that passes the checks: it expires an hour from now, converted from Unix seconds to
  // the reference epoch. The 43-character value is what the requests carry as their bearer token.
  ManagedSession session = [this] {
    ManagedSession s;
    s.version = 1;
    s.origin = service.origin();
    s.cookie_name = "halvo_session";
    s.value = std::string(43, 'v');
    s.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
    s.account_id = "acct-1";
    s.transport = "native_bearer";
    return s;
  }();

  ServiceResult<Catalog> fetch(const CancelWatch& watch) {
    auto runtime = *settings_account::account_worker_runtime();
    // block_on returns only when the fetch has ended, so capturing the watch by reference is
    // sound.
    return runtime.block_on([&] { return fetch_catalog(service, session, watch); });
  }
  ServiceResult<Catalog> fetch() {
    // The flag has to be named and kept although nothing sets it: if it were destroyed before the
    // fetch ended, the refresh would be cancelled.
    auto [flag, watch] = make_cancel_flag();
    return fetch(watch);
  }
};

TEST_F(CatalogFetchTest, ChecksTheAccountThenReadsTheCatalogInOrder) {
  auto catalog = fetch();
  ASSERT_TRUE(catalog) << catalog.error().message;
  ASSERT_EQ(catalog->apps.size(), 2u);
  EXPECT_EQ(catalog->apps[0].id, kOtherId);
  EXPECT_EQ(catalog->apps[1].id, kId);
  auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/halvo/v1/account");
  EXPECT_EQ(requests[1].target, "/halvo/v1/apps");
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer " + std::string(43, 'v'));
  EXPECT_EQ(requests[1].headers.at("accept"), "application/json");
}

TEST_F(CatalogFetchTest, RepliesThatAreRefused) {
  const std::string too_large = "The personal-app catalog exceeds its size limit.";
  // A body that arrived whole but is no catalogue is the service's unexpected response.
  const std::string unexpected = "The account service returned an unexpected response.";
  // Serves a valid catalogue, so a followed redirect would show both as an accepted fetch and as a
  // request recorded here.
  StandInGateway elsewhere([](const RecordedRequest&) { return StandInReply{200, {}, R"({"apps":[]})"}; });
  std::string exact = R"({"apps":[],"pad":")";
  // The opening text is 18 bytes and the closing quote and brace are 2, so 2,097,132 letters bring
  // the body to exactly 2,097,152 bytes.
  exact += std::string(kMaxCatalogBytes - exact.size() - 2, 'p') + "\"}";
  struct Case {
    std::string name;
    StandInReply reply;
    std::string message;  // empty: accepted
  };
  // Announces one byte over the bound but sends no body, so the refusal has to come from the
  // announced length.
  StandInReply announced{200, {}, ""};
  announced.announced_length = kMaxCatalogBytes + 1;
  announced.stall = true;
  // The extra byte goes in after the 12th, just inside the quote of "pad". The body stays valid
  // JSON with the key "ppad", which leaves size as the only reason to refuse it.
  const std::vector<Case> cases = {
      {"empty catalogue", {200, {}, R"({"apps":[]})"}, ""},
      {"exactly the bound", {200, {}, exact}, ""},
      {"one byte more", {200, {}, exact.substr(0, 12) + "p" + exact.substr(12)}, too_large},
      {"announced over the bound", announced, too_large},
      {"no apps member", {200, {}, R"({"items":[]})"}, unexpected},
      {"apps given twice", {200, {}, R"({"apps":[],"apps":[]})"}, unexpected},
      {"trailing text", {200, {}, R"({"apps":[]} x)"}, unexpected},
      {"a bad record", {200, {}, fmt::format(R"({{"apps":[{}]}})", app_json(kId, " "))}, unexpected},
      {"a missing member", {200, {}, R"({"apps":[{"id":"x"}]})"}, unexpected},
      {"401", {401, {}, R"({"apps":[]})"}, unexpected},
      {"500", {500, {}, R"({"apps":[]})"}, unexpected},
      {"redirect", {302, {{"Location", elsewhere.origin() + "/halvo/v1/apps"}}, ""}, unexpected},
  };
  for (const auto& c : cases) {
    apps_reply = [&](const RecordedRequest&) { return c.reply; };
    auto result = fetch();
    EXPECT_EQ(result ? "" : result.error().message, c.message) << c.name;
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  apps_reply = [&](const RecordedRequest&) { return StandInReply{401, {}, ""}; };
  EXPECT_EQ(fetch().error().kind, ServiceErrorKind::unexpected);
}

TEST_F(CatalogFetchTest, CancellationBeforeAndDuringTheRefresh) {
  auto [raised, raised_watch] = make_cancel_flag(true);
  auto before = fetch(raised_watch);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message, "Personal-app refresh cancelled.");
  EXPECT_EQ(before.error().kind, ServiceErrorKind::invalid);
  // Not even the account check was sent.
  EXPECT_TRUE(gateway.requests().empty());

  // Raised while the body is being read: the exchange is abandoned.
  apps_reply = [](const RecordedRequest&) {
    // 9 bytes of an announced 1,000, then a stall: the fetch is left waiting in the middle of the
    // body.
    StandInReply partial{200, {}, R"({"apps":[)"};
    partial.announced_length = 1000;
    partial.stall = true;
    return partial;
  };
  auto [flag, watch] = make_cancel_flag();
  // fetch blocks this thread, so another one raises the flag. The second recorded request is the
  // catalogue's, since the cancelled fetch above sent none.
  std::thread raiser([&] {
    halvo::testing::wait_for([&] { return gateway.requests().size() == 2; });
    flag.set(true);
  });
  auto during = fetch(watch);
  // Joined before the assertions, because a failed ASSERT returns at once and destroying a thread
  // that is still joinable ends the process.
  raiser.join();
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().message, "Personal-app refresh cancelled.");
  // Waits, since the gateway may notice the closed connection a little after fetch returns.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return gateway.client_left(); }));

  // Dropping the flag cancels too, whatever its value.
  auto [dropped, dropped_watch] = make_cancel_flag();
  { auto gone = std::move(dropped); }
  // The flag moved into `gone` and was destroyed at the closing brace, so the watch reports a
  // change though the value stayed false.
  EXPECT_EQ(fetch(dropped_watch).error().message, "Personal-app refresh cancelled.");
}

TEST_F(CatalogFetchTest, TheSessionMustStillBelongToTheAccount) {
  session.account_id = "acct-2";
  auto changed = fetch();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "The stored session account changed. Import a fresh account session.");
  // Only the account check went out: the gateway names acct-1, the session acct-2, and the
  // catalogue is never requested.
  EXPECT_EQ(gateway.requests().size(), 1u);
}

// A private page claim: one POST of the page's path with the bearer session, and a reply that
// must name every part of the claim; only the native bearer session may ask.
TEST_F(CatalogFetchTest, APrivatePageClaimIsAskedForWithTheNativeSession) {
  const std::string path = "/apps/" + kId;
  apps_reply = [&](const RecordedRequest& request) {
    // Any other target gets a 404, so a claim can succeed only through kClaimPath.
    if (request.target != kClaimPath) return StandInReply{404, {}, ""};
    return StandInReply{200, {}, fmt::format(R"({{"ok":true,"url":"https://apps.test{}","token":"{}",)"
                                             R"("binding":"acct-1","expiresAt":1800000600.5}})",
                                             path, std::string(43, 't'))};
  };
  // Reads the fixture's session at each call, so the change to its transport further down takes
  // effect.
  const auto claim = [&] {
    auto [flag, watch] = make_cancel_flag();
    auto runtime = *settings_account::account_worker_runtime();
    return runtime.block_on([&] { return claim_private_page(service, session, path, watch); });
  };
  auto claimed = claim();
  ASSERT_TRUE(claimed) << claimed.error().message;
  EXPECT_EQ(claimed->page_url, "https://apps.test" + path);
  EXPECT_EQ(claimed->token, std::string(43, 't'));
  EXPECT_EQ(claimed->binding, "acct-1");
  // The half second is exact in binary, so comparing for equality is sound, and it shows that the
  // fraction survives.
  EXPECT_EQ(claimed->expires, 1800000600.5);
  auto requests = gateway.requests();
  // Unlike a catalogue fetch, a claim sends no account check first.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"path":"/apps/)" + kId + R"("})");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer " + std::string(43, 'v'));

  // A reply that leaves out a part, or gives the expiry as text, is not a claim.
  for (std::string reply : {std::string(R"({"ok":true,"url":"https://apps.test/a","binding":"b","expiresAt":1})"),
                            std::string(R"({"ok":true,"url":"https://apps.test/a","token":"t","binding":"b","expiresAt":"1"})")}) {
    apps_reply = [&](const RecordedRequest&) { return StandInReply{200, {}, reply}; };
    auto refused = claim();
    ASSERT_FALSE(refused) << reply;
    EXPECT_EQ(refused.error().message, settings_account::unexpected_response().message) << reply;
  }
  // A session of another kind never reaches the service.
  session.transport.reset();
  // Earlier claims have already been recorded, so the count is compared before and after instead
  // of with zero.
  const std::size_t asked = gateway.requests().size();
  auto other = claim();
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, kCannotClaim);
  EXPECT_EQ(gateway.requests().size(), asked);
}

}  // namespace
}  // namespace halvo::personal_apps
