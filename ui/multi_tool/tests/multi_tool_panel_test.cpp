// The multi tool's named actions against a tool library held on latches: one request in view,
// stopping without claiming a cancel, the bound on abandoned requests, stale actions, the
// requests each tool builds, copying, and the saved API tools in a real private store.
#include <fstream>
#include <iterator>

#include "ui/multi_tool/tests/multi_tool_fixture.h"

namespace halvo::multi_tool::testing {
namespace {
namespace multi_tool_panel_test {

// Reads in binary mode, so a comparison with the document that was written is byte for byte. A
// file that cannot be opened gives an empty string, which fails both checks made with it: equality
// with a non-empty document and the search for a title.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Follows one request past its cancel. The latch in the fixture keeps the reply back, so the test
// can stop the request first and deliver the reply afterwards.
TEST_F(MultiToolTest, OneRequestInViewAndStoppingDropsItsLateReply) {
  build();
  ASSERT_TRUE(panel().ready());
  ASSERT_EQ(now("choose:uuid"), std::nullopt);
  ASSERT_EQ(now("run"), std::nullopt);
  ASSERT_EQ(runs_.size(), 1u);
  // The whole request text is compared, so a renamed, reordered or additional member fails here.
  EXPECT_EQ(runs_[0].request, R"({"op":"uuid"})");
  EXPECT_TRUE(panel().running());
  // The refusal comes back as the action's answer, and the count below shows that the panel turned
  // the action away before it called the run service.
  EXPECT_EQ(now("run"), kWaitForRequest);
  EXPECT_EQ(runs_.size(), 1u) << "a second run started nothing";

  EXPECT_EQ(now("cancel"), std::nullopt);
  EXPECT_FALSE(panel().running());
  EXPECT_EQ(panel().reply().error, std::string(kStopped));
  // A request counts as pending until its reply arrives, not until the user stops it. The limit on
  // abandoned requests is measured in this number.
  EXPECT_EQ(panel().pending_runs(), 1u) << "the abandoned request is not cancelled";
  // The stopped request still takes its reply: the pending count falls to 0 below, while the shown
  // reply keeps the stop message and gets no value.
  answer(0, value_reply("late"));
  EXPECT_EQ(panel().reply().error, std::string(kStopped)) << "the late reply never replaces a newer one";
  EXPECT_FALSE(panel().reply().value);
  EXPECT_EQ(panel().pending_runs(), 0u);

  ASSERT_EQ(now("run"), std::nullopt);
  // Finished requests stay in `runs_`, so an index counts from the start of the test: the stopped
  // request is 0 and this one is 1.
  answer(1, value_reply("0b5e8c4e-6a6b-4b7a-9d55-2f1d3c4b5a69"));
  EXPECT_FALSE(panel().running());
  EXPECT_EQ(panel().reply().value, "0b5e8c4e-6a6b-4b7a-9d55-2f1d3c4b5a69");
}

// Each run and cancel leaves one latch unreleased. None of the eight is running in the panel's
// view, so the limit met by the ninth run concerns pending requests only.
TEST_F(MultiToolTest, ANinthRunWaitsForEightAbandonedRequests) {
  build();
  ASSERT_EQ(now("choose:uuid"), std::nullopt);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(now("run"), std::nullopt) << i;
    ASSERT_EQ(now("cancel"), std::nullopt) << i;
  }
  EXPECT_EQ(panel().pending_runs(), 8u);
  // Taken before the refused run, to show that a run turned away at the limit uses up no request
  // number.
  const auto sequence = panel().request_sequence();
  // This refusal takes another path than kWaitForRequest: the action itself answers with nothing,
  // and the message appears as the reply's error.
  EXPECT_EQ(now("run"), std::nullopt);
  EXPECT_EQ(panel().reply().error, std::string(kStillFinishing));
  EXPECT_EQ(runs_.size(), 8u) << "nothing started";
  EXPECT_FALSE(panel().running());
  EXPECT_EQ(panel().request_sequence(), sequence);
  // Any finished request frees a place, not just the oldest. Answering number 3 takes the count
  // from 8 to 7, so the next run is accepted and becomes the ninth entry in `runs_`.
  answer(3, value_reply("done"));
  EXPECT_EQ(panel().pending_runs(), 7u);
  EXPECT_EQ(now("run"), std::nullopt);
  EXPECT_EQ(runs_.size(), 9u);
  EXPECT_TRUE(panel().running());
}

TEST_F(MultiToolTest, RefusedAndFailedActions) {
  build();
  struct Case {
    std::string action;  // "{}" stands for the current view revision
    std::optional<std::string_view> answer;
    bool shown;  // also shown as the reply
  };
  // The first three cases fail on the revision: absent, not the current one, not a number. They
  // are returned without touching the reply. The others carry the current revision and fail on
  // their name, their argument or the panel's state. `link:two` is no index and so unavailable,
  // while `link:0` is well formed but the panel has no result to open.
  const Case cases[] = {
      {"run", kInvalidAction, false},
      {"99999:run", kStale, false},
      {"x:run", kStale, false},
      {"{}:dance", kUnavailable, true},
      {"{}:forecast:x", kUnavailable, true},
      {"{}:link:two", kUnavailable, true},
      {"{}:choose:nothing", kToolGone, true},
      {"{}:forecast:0", kLocationGone, true},
      {"{}:link:0", kResultGone, true},
      {"{}:copy", kNothingToCopy, true},
      {"{}:open-url", kNoResolvedPage, true},
  };
  for (const auto& c : cases) {
    // The revision is read again for each case, so a case that moves it cannot make the next one
    // stale. fmt::runtime is needed because the pattern is not a compile-time constant; a pattern
    // without braces ignores the argument.
    const std::string action = fmt::format(fmt::runtime(c.action), panel().view_revision());
    EXPECT_EQ(act(action), c.answer) << action;
    if (c.shown) {
      EXPECT_EQ(panel().reply().error, c.answer ? std::optional<std::string>(*c.answer) : std::nullopt) << action;
    }
  }
  // No refusal moves the selection, not even `choose:nothing`. web_search is the tool selected in
  // a new panel.
  EXPECT_EQ(panel().selected_tool(), "web_search");
}

TEST_F(MultiToolTest, AnActionDrawnBeforeAFieldEditIsStale) {
  build();
  // The action text is fixed here with the revision of this moment. The edit that follows moves
  // the revision, so the same text no longer matches.
  const auto drawn = fmt::format("{}:run", panel().view_revision());
  type(FieldName::input, "halvo");
  EXPECT_EQ(panel().text(FieldName::input), "halvo");
  EXPECT_EQ(act(drawn), kStale);
  EXPECT_TRUE(runs_.empty());
  EXPECT_EQ(now("run"), std::nullopt);
  ASSERT_EQ(runs_.size(), 1u);
  // No tool was chosen in this test, so the request is that of the initially selected web_search.
  EXPECT_EQ(runs_[0].request, R"({"op":"web_search","text":"halvo"})");
  // While it runs an edit is not taken; the next action puts the panel's text back.
  type(FieldName::input, " more");
  // text() gives the panel's own copy, field_text() what the input element holds. The two can
  // differ after an edit made during a request, and the panel's copy is the one that counts.
  EXPECT_EQ(panel().text(FieldName::input), "halvo");
  (void)now("commands");
  EXPECT_EQ(field_text(FieldName::input), "halvo");
}

TEST_F(MultiToolTest, ARefusalFromOutsideTheViewShowsInThePanelOnce) {
  build();
  // A copy on purpose: panel() gives a reference to the live panel, so comparing through a
  // reference would compare the reply with itself.
  const auto reply = panel().reply();
  // The shell router hands the refusal back to the panel, which shows it beside its reply.
  auto refused = act("99999:run");
  ASSERT_EQ(refused, kStale);
  with([&](App& app) { panel_.update(app, [&](MultiToolPanel& p, Cx& cx) { p.show_refusal(*refused, cx); }); });
  // The notice is kept apart from the reply, so the refusal can be shown without losing the result
  // the user was looking at.
  EXPECT_EQ(panel().notice(), std::string(kStale));
  EXPECT_EQ(panel().reply(), reply);
}

// Runs the cases one after another on a single panel, so it also shows that choosing a tool starts
// a fresh form: neither typed text nor a switched mode may leak into the next request.
TEST_F(MultiToolTest, EachToolBuildsItsRequest) {
  build();
  struct Case {
    const char* tool;
    std::vector<const char*> before;  // actions before the fields are typed
    std::vector<std::pair<FieldName, const char*>> fields;
    // A case sets either this or `refusal`. The loop uses the presence of the request to decide
    // which of the two outcomes to check.
    std::optional<const char*> request;  // none: refused with `refusal`
    std::optional<std::string_view> refusal;
  };
  // In the api_request cases `method` switches from GET to POST. With GET the input is left out of
  // the request; with POST it is parsed and embedded as a JSON value, not as a quoted string, so
  // `{not json` is refused. The third of them would not reach that refusal if POST were still set
  // from the second, since `method` would then switch back to GET.
  const Case cases[] = {
      {"uuid", {}, {}, R"({"op":"uuid"})", {}},
      {"sha256", {}, {{FieldName::input, "abc"}}, R"({"op":"sha256","text":"abc"})", {}},
      {"base64", {}, {{FieldName::input, "hi"}}, R"({"op":"base64_encode","text":"hi"})", {}},
      {"base64", {"decode"}, {{FieldName::input, "aGk="}}, R"({"op":"base64_decode","text":"aGk="})", {}},
      {"dns", {}, {{FieldName::input, "example.org"}}, R"({"op":"dns","name":"example.org","record_type":"A"})", {}},
      {"site_inspect", {}, {{FieldName::input, "https://example.org"}}, R"({"op":"site_inspect","url":"https://example.org"})", {}},
      {"weather", {}, {{FieldName::input, "Oslo"}, {FieldName::key, "k1"}},
       R"({"op":"weather_places","city":"Oslo","api_key":"k1"})", {}},
      {"api_request", {}, {{FieldName::endpoint, "https://api.example.org/v1"}, {FieldName::input, "ignored"}},
       R"({"op":"api_request","endpoint":"https://api.example.org/v1","method":"get","bearer":""})", {}},
      {"api_request", {"method"}, {{FieldName::endpoint, "https://api.example.org/v1"}, {FieldName::input, R"({"a":[1,true]})"}},
       R"({"op":"api_request","endpoint":"https://api.example.org/v1","method":"post","bearer":"","body":{"a":[1,true]}})", {}},
      {"api_request", {"method"}, {{FieldName::endpoint, "https://api.example.org/v1"}, {FieldName::input, "{not json"}},
       {}, kInvalidBody},
      {"calculator", {}, {{FieldName::input, "1+1"}}, {}, kExistingView},
      {"bookmarks", {}, {}, {}, kExistingView},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(now(std::string("choose:") + c.tool), std::nullopt) << c.tool;
    for (const char* a : c.before) ASSERT_EQ(now(a), std::nullopt) << c.tool << " " << a;
    // Typed only after the `before` actions, each of which must be accepted first. The expected
    // requests contain this case's text alone, so nothing from an earlier case may remain in these
    // fields.
    for (const auto& [name, text] : c.fields) type(name, text);
    // `runs_` grows over the whole table, so each case is measured against the count just before
    // its own run.
    const std::size_t before = runs_.size();
    const auto refused = now("run");
    if (c.request) {
      EXPECT_EQ(refused, std::nullopt) << c.tool;
      ASSERT_EQ(runs_.size(), before + 1) << c.tool;
      EXPECT_EQ(runs_.back().request, *c.request) << c.tool;
      // The request has to be finished before the next case: while one is running, a further run
      // is refused with kWaitForRequest.
      answer(runs_.size() - 1, value_reply("ok"));
    } else {
      EXPECT_EQ(refused, c.refusal) << c.tool;
      EXPECT_EQ(runs_.size(), before) << c.tool;
    }
  }
}

// Checks both sides of the size limit: kMaxInputBytes + 1 bytes are refused and exactly
// kMaxInputBytes are accepted. Choosing the tool again before each text gives it an empty field.
TEST_F(MultiToolTest, OversizedOrNulInputIsRefusedBeforeAnythingRuns) {
  build();
  ASSERT_EQ(now("choose:sha256"), std::nullopt);
  type(FieldName::input, std::string(kMaxInputBytes + 1, 'a'));
  EXPECT_EQ(now("run"), kInvalidInput);
  ASSERT_EQ(now("choose:sha256"), std::nullopt);
  // The length is passed explicitly because a string built from the literal alone would end at the
  // NUL and hold just "a".
  type(FieldName::input, std::string("a\0b", 3));
  EXPECT_EQ(now("run"), kInvalidInput);
  ASSERT_EQ(now("choose:sha256"), std::nullopt);
  type(FieldName::input, std::string(kMaxInputBytes, 'a'));
  EXPECT_EQ(now("run"), std::nullopt);
  // One request after three attempts: neither refused input reached the run service.
  EXPECT_EQ(runs_.size(), 1u);
}

TEST_F(MultiToolTest, PlacesOpenForecastsWithinTheirBounds) {
  build();
  ASSERT_EQ(now("choose:weather"), std::nullopt);
  type(FieldName::input, "Paris");
  ASSERT_EQ(now("run"), std::nullopt);
  Reply places;
  // Index 0 is a usable place. Index 1 exists but has latitude 91, beyond the 90 degrees a
  // latitude can reach. Index 2, asked for below, is past the end of the list. The three forecasts
  // therefore meet three different outcomes.
  places.places = std::vector<records::web_tools::Place>{{"Paris", "Ile-de-France", "France", 48.85, 2.35},
                                                          {"Nowhere", "", "", 91, 0}};
  answer(0, places);
  EXPECT_EQ(now("forecast:2"), kLocationGone);
  // A refusal is shown as the reply, where the places were, so the search is repeated before the
  // next forecast is tried.
  ASSERT_EQ(now("choose:weather"), std::nullopt);
  type(FieldName::input, "Paris");
  ASSERT_EQ(now("run"), std::nullopt);
  answer(1, places);
  EXPECT_EQ(now("forecast:1"), kLocationInvalid);
  ASSERT_EQ(now("choose:weather"), std::nullopt);
  type(FieldName::input, "Paris");
  type(FieldName::key, "k");
  // Switches to Fahrenheit, which appears as `"fahrenheit":true` in the forecast request below.
  ASSERT_EQ(now("units"), std::nullopt);
  ASSERT_EQ(now("run"), std::nullopt);
  answer(2, places);
  EXPECT_EQ(now("forecast:0"), std::nullopt);
  ASSERT_EQ(runs_.size(), 4u);
  // Entries 0 to 2 are the three place searches, and the forecast is a request of its own at index
  // 3. It takes its coordinates from place 0 and the key from the form.
  EXPECT_EQ(runs_[3].request, R"({"op":"weather","latitude":48.85,"longitude":2.35,"fahrenheit":true,"api_key":"k"})");
}

TEST_F(MultiToolTest, CopyingIsReportedOnlyWhenTheClipboardReadsBack) {
  build();
  ASSERT_EQ(now("choose:uuid"), std::nullopt);
  ASSERT_EQ(now("run"), std::nullopt);
  // The reply has both a value and a formatted text, so the clipboard shows which of them is
  // copied: the value.
  Reply reply = value_reply("value text");
  reply.formatted = "formatted text";
  answer(0, reply);
  EXPECT_EQ(now("copy"), std::nullopt);
  EXPECT_EQ(panel().notice(), std::string(kCopied));
  // Reads the platform's clipboard directly, so the check does not rest on the panel's own notice.
  auto held = with([](App& app) { return app.platform().read_from_clipboard(); });
  ASSERT_TRUE(held);
  EXPECT_EQ(held->text(), "value text");

  // Another owner takes the clipboard and rewrites it.
  platform->clipboard_owner = [](glaze::ClipboardItem) {
    // Whatever is written, the clipboard now holds this item instead. The copy therefore reads
    // back "rewritten" where "value text" was put, and has to be reported as failed.
    glaze::ClipboardItem rewritten;
    rewritten.entries.push_back(glaze::ClipboardString{"rewritten", std::nullopt});
    return std::optional<glaze::ClipboardItem>(std::move(rewritten));
  };
  EXPECT_EQ(now("copy"), kNotCopied);
  EXPECT_EQ(panel().reply().error, std::string(kNotCopied));
}

// Collects the events through the fixture's recorder, which keeps them in the order they were
// emitted, and compares that order at the end.
TEST_F(MultiToolTest, TheEventsThePanelAsksTheWorkspaceFor) {
  build();
  ASSERT_EQ(now("choose:calculator"), std::nullopt);
  type(FieldName::input, "10 usd to eur");
  // The calculator is opened by an action of its own; `run` on this tool is refused with
  // kExistingView.
  ASSERT_EQ(now("calculator"), std::nullopt);
  ASSERT_EQ(now("choose:web_search"), std::nullopt);
  type(FieldName::input, "halvo");
  ASSERT_EQ(now("run"), std::nullopt);
  Reply found;
  found.suggestions = std::vector<records::web_tools::Link>{{"Halvo", "https://halvo.example/"}};
  // These two give index 1 something it could wrongly resolve to: with a suggestion present,
  // `link:1` must not reach into this list.
  found.links = std::vector<records::web_tools::Link>{{"Other", "https://other.example/"}, {"Third", "https://third.example/"}};
  found.url = "https://resolved.example/";
  answer(0, found);
  ASSERT_EQ(now("link:0"), std::nullopt);
  ASSERT_EQ(now("open-url"), std::nullopt);
  // Asked after `open-url` because a refusal is shown as the reply, and the address to open
  // belongs to the reply.
  EXPECT_EQ(now("link:1"), kResultGone) << "only the suggestions are links when there are any";
  ASSERT_EQ(now("back"), std::nullopt);
  // One event each for the calculator, the suggestion, the resolved page and back. The refused
  // `link:1` adds none.
  ASSERT_EQ(events_.size(), 4u);
  EXPECT_EQ(std::get<MultiToolEvent::OpenCalculator>(events_[0].event).text, "10 usd to eur");
  EXPECT_EQ(std::get<MultiToolEvent::OpenUrl>(events_[1].event).address, "https://halvo.example/");
  EXPECT_EQ(std::get<MultiToolEvent::OpenUrl>(events_[2].event).address, "https://resolved.example/");
  EXPECT_TRUE(std::holds_alternative<MultiToolEvent::Back>(events_[3].event));
}

TEST_F(MultiToolTest, BackAndAWebSettingChangeForgetTheKeyAndTheShownRequest) {
  build();
  ASSERT_EQ(now("choose:weather"), std::nullopt);
  type(FieldName::key, "secret-key");
  EXPECT_EQ(panel().text(FieldName::key), "secret-key");
  type(FieldName::input, "Oslo");
  ASSERT_EQ(now("run"), std::nullopt);
  // Ends the request in view as a cancel does, but without leaving the stop message: the reply is
  // still an empty Reply after the late answer below.
  on_panel([](MultiToolPanel& p, Cx& cx) { p.web_configuration_changed(cx); });
  EXPECT_FALSE(panel().running());
  // The key exists twice, in the panel's copy and in the input element, and both have to be
  // emptied.
  EXPECT_EQ(panel().text(FieldName::key), "");
  EXPECT_EQ(field_text(FieldName::key), "");
  answer(0, value_reply("late"));
  EXPECT_EQ(panel().reply(), Reply{});
  type(FieldName::key, "another");
  ASSERT_EQ(now("back"), std::nullopt);
  EXPECT_EQ(field_text(FieldName::key), "");
}

TEST_F(MultiToolTest, AnUnreadablePreferencesFileIsNeverOverwritten) {
  // 101 saved tools: one more than a file may hold.
  std::string list;
  // The ids run from t0 to t100, which makes 101 entries. Doubled braces stand for literal ones in
  // the format string, and the comma is left out before the first entry.
  for (int i = 0; i < 101; ++i)
    list += fmt::format(R"({}{{"id":"t{}","title":"Tool {}","endpoint":"https://api.example.org/{}","post":false}})",
                        i ? "," : "", i, i, i);
  const std::string bytes = fmt::format(R"({{"recipes":[{}],"translation_endpoint":""}})", list);
  {
    // The block releases this store before build() loads from the same folder.
    auto store = private_storage::PrivateStore::open(dir_ / "MultiTool", kStoreLimitBytes);
    ASSERT_TRUE(store);
    ASSERT_TRUE(private_storage::write_private(*store, kPreferencesKey, bytes));
  }
  build();
  // A failed load still makes the panel ready. It goes on with empty preferences and a message,
  // and only saving is barred.
  ASSERT_TRUE(panel().ready());
  EXPECT_EQ(panel().tool_message(), std::string(tools::kToolPreferencesUnreadable));
  EXPECT_TRUE(panel().preferences().recipes.empty());
  ASSERT_EQ(now("choose:api_request"), std::nullopt);
  type(FieldName::name, "Weather");
  type(FieldName::endpoint, "https://api.example.org/weather");
  EXPECT_EQ(now("save"), std::string(tools::kToolPreferencesUnreadable));
  ASSERT_EQ(now("choose:translation"), std::nullopt);
  ASSERT_EQ(now("deepl-free"), std::nullopt);
  ASSERT_EQ(now("run"), std::nullopt) << "the translation runs although its endpoint cannot be saved";
  // ATranslationRemembersItsEndpoint takes the same steps with a readable file and gets one write.
  // Here neither the refused save nor the translation may ask for one, since a write of the empty
  // preferences would replace the user's 101 tools.
  EXPECT_TRUE(writes_.empty());
  EXPECT_EQ(read_file(dir_ / "MultiTool/preferences.json"), bytes);
}

// Takes one API tool from a refused save through a held write to its removal. While the write is
// held, the panel must refuse further saves and runs.
TEST_F(MultiToolTest, SavingAndRemovingAnApiTool) {
  build();
  ASSERT_EQ(now("choose:api_request"), std::nullopt);
  // The surrounding spaces stay in the field, as the check after the next choice shows, and are
  // gone from the title once the tool is saved.
  type(FieldName::name, "  Weather  ");
  // The query part makes this endpoint unacceptable for a saved tool; the same address without it
  // is saved below.
  type(FieldName::endpoint, "https://api.example.org/weather?key=1");
  EXPECT_EQ(now("save"), kInvalidRecipe);
  ASSERT_EQ(now("choose:api_request"), std::nullopt);
  EXPECT_EQ(panel().text(FieldName::name), "  Weather  ") << "choosing a tool keeps the name";
  type(FieldName::endpoint, "https://api.example.org/weather");
  // Set after the last choice of the tool, because choosing it again would return to GET. It is
  // what makes the saved recipe's `post` true.
  ASSERT_EQ(now("method"), std::nullopt);
  ASSERT_EQ(now("save"), std::nullopt);
  EXPECT_TRUE(panel().saving());
  EXPECT_EQ(now("save"), kWaitForSaving);
  EXPECT_EQ(now("run"), kWaitForSaving);
  std::optional<std::string> direct;
  // Calls the save directly, past the checks of the named actions, to show that it has a guard of
  // its own with its own message.
  on_panel([&](MultiToolPanel& p, Cx& cx) { direct = p.save_preferences(p.preferences(), std::nullopt, cx); });
  EXPECT_EQ(direct, std::string(kWaitForCurrentSave));
  ASSERT_EQ(writes_.size(), 1u);
  // Released as a success, so the fixture performs the real write. The file read further down is
  // the one the store produced.
  finish_write(0);
  EXPECT_FALSE(panel().saving());
  EXPECT_EQ(panel().notice(), std::string(kSavedLocally));
  EXPECT_EQ(panel().text(FieldName::name), "");
  ASSERT_EQ(panel().preferences().recipes.size(), 1u);
  // A copy, because removing the tool below takes the entry out of the panel's list while the id
  // and title are still local values here.
  const records::Recipe saved = panel().preferences().recipes[0];
  EXPECT_EQ(saved.title, "Weather");
  EXPECT_TRUE(saved.post);
  // A UUID in text form has 32 digits and 4 hyphens, 36 characters. The version digit opens the
  // third group, at index 8 + 1 + 4 + 1 = 14.
  EXPECT_EQ(saved.id.size(), 36u);
  EXPECT_EQ(saved.id[14], '4') << "a version-4 UUID";
  EXPECT_NE(read_file(dir_ / "MultiTool/preferences.json").find("\"title\":\"Weather\""), std::string::npos);

  // The saved tool is a tool of its own: its endpoint and method, and no name field.
  ASSERT_EQ(now("choose:" + saved.id), std::nullopt);
  EXPECT_EQ(panel().text(FieldName::endpoint), "https://api.example.org/weather");
  EXPECT_TRUE(panel().post());
  for (const auto& row : rows()) EXPECT_NE(row.field, FieldName::name);
  ASSERT_EQ(now("remove"), std::nullopt);
  // Removing is a save like any other: it waits on a second write, and the panel's list is empty
  // once that write has succeeded.
  finish_write(1);
  EXPECT_TRUE(panel().preferences().recipes.empty());
  // The removed tool was the selected one, so the selection falls back to the built-in API tool.
  EXPECT_EQ(panel().selected_tool(), "api_request");
}

TEST_F(MultiToolTest, AFailedWriteBlocksEveryLaterSave) {
  build();
  ASSERT_EQ(now("choose:api_request"), std::nullopt);
  type(FieldName::name, "One");
  type(FieldName::endpoint, "https://api.example.org/one");
  ASSERT_EQ(now("save"), std::nullopt);
  // Released as a failure, so the fixture returns the error without writing. The new tool is then
  // not installed in the panel's preferences either.
  finish_write(0, fail(std::string(kNotWritten)));
  EXPECT_EQ(panel().tool_message(), std::string(kNotWritten));
  EXPECT_TRUE(panel().preferences().recipes.empty());
  type(FieldName::name, "Two");
  // The second save is answered with the stored failure message, and the unchanged count of writes
  // shows that it was turned away before the write service.
  EXPECT_EQ(now("save"), std::string(kNotWritten));
  EXPECT_EQ(writes_.size(), 1u);
}

// Running a translation does two things at once: it sends the request and saves the endpoint. Each
// waits on its own latch, so the test can finish the save first.
TEST_F(MultiToolTest, ATranslationRemembersItsEndpoint) {
  build();
  ASSERT_EQ(now("choose:translation"), std::nullopt);
  EXPECT_EQ(panel().text(FieldName::endpoint), "");
  ASSERT_EQ(now("deepl-free"), std::nullopt);
  type(FieldName::input, "hallo");
  ASSERT_EQ(now("run"), std::nullopt);
  ASSERT_EQ(writes_.size(), 1u);
  ASSERT_EQ(runs_.size(), 1u);
  // The request already carries the chosen endpoint while its save is still held, so the
  // translation does not wait for the write.
  EXPECT_EQ(runs_[0].request, fmt::format(R"({{"op":"translate","text":"hallo","source":"auto","target":"en","endpoint":"{}","api_key":""}})",
                                          kDeepLFree));
  finish_write(0);
  EXPECT_EQ(panel().preferences().translation_endpoint, kDeepLFree);
  EXPECT_EQ(panel().notice(), std::string(kSavedLocally));
  answer(0, value_reply("hello"));
  // Goes away to another tool and back, so that the endpoint seen afterwards is the remembered one
  // and not text left in the form.
  ASSERT_EQ(now("choose:uuid"), std::nullopt);
  ASSERT_EQ(now("choose:translation"), std::nullopt);
  EXPECT_EQ(panel().text(FieldName::endpoint), kDeepLFree);
}

TEST_F(MultiToolTest, NothingRunsBeforeThePreferencesLoadHasFinished) {
  // Without the settle the load is only queued, which keeps the panel in the state before its
  // preferences and catalogue arrive.
  build(false);
  EXPECT_FALSE(panel().ready());
  // Acted on without letting the load finish in between.
  const auto action = [&](std::string_view name) {
    // Goes to the panel directly because act() ends in settle(), which would let the queued load
    // finish after the first action.
    return with([&](App& app) {
      return panel_.update(app, [&](MultiToolPanel& p, Cx& cx) {
        return p.handle_named_action(fmt::format("{}:{}", p.view_revision(), name), cx);
      });
    });
  };
  EXPECT_EQ(action("choose:uuid"), kToolGone) << "the catalogue is not there yet";
  EXPECT_EQ(action("run"), std::nullopt);
  EXPECT_FALSE(panel().running());
  settle();
  // The early run was dropped, not put aside: finishing the load does not start it.
  EXPECT_TRUE(runs_.empty());
  EXPECT_TRUE(panel().ready());
  EXPECT_EQ(now("choose:uuid"), std::nullopt);
}

// Prepares the two kinds of work that can outlive the view, three stopped requests and one held
// save, and then takes them out of the panel.
TEST_F(MultiToolTest, TheShutdownStepHandsOverEveryUnfinishedRequestAndTheSave) {
  build();
  ASSERT_EQ(now("choose:uuid"), std::nullopt);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(now("run"), std::nullopt);
    ASSERT_EQ(now("cancel"), std::nullopt);
  }
  ASSERT_EQ(now("choose:api_request"), std::nullopt);
  type(FieldName::name, "One");
  type(FieldName::endpoint, "https://api.example.org/one");
  type(FieldName::key, "secret");
  ASSERT_EQ(now("save"), std::nullopt);
  // Holds the tasks to the end of the test, so they still have an owner when the latches are
  // released below.
  std::vector<glaze::Task<void>> work;
  on_panel([&](MultiToolPanel& p, Cx& cx) { work = p.take_work_for_shutdown(cx); });
  // Three stopped requests and one save. The pending count drops to 0 because the tasks now belong
  // to the caller, not because they have finished.
  EXPECT_EQ(work.size(), 4u);
  EXPECT_EQ(panel().pending_runs(), 0u);
  EXPECT_EQ(panel().text(FieldName::key), "");
  // The save still finishes and is installed; the abandoned replies are dropped.
  finish_write(0);
  // The three requests sit at indexes 0 to 2 of `runs_`; the save is counted separately in
  // `writes_`.
  for (std::size_t i = 0; i < 3; ++i) answer(i, value_reply("late"));
  EXPECT_FALSE(panel().saving());
  EXPECT_EQ(panel().preferences().recipes.size(), 1u);
  EXPECT_FALSE(panel().reply().value);
}

}  // namespace multi_tool_panel_test
}  // namespace
}  // namespace halvo::multi_tool::testing
