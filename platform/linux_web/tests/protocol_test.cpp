/*
 * Feeds hand-written worker events to apply_event and compares the resulting WebRendererState,
 * without starting a worker or a browser. event() supplies the JSON and expecting() the state it
 * is judged against: the navigation sequence decides whether an event counts at all, and the input
 * sequence whether its text input or selection does. The remaining tests call the address,
 * viewport, environment and launch record functions directly, and look at the worker's program
 * text.
 */
#include "platform/linux_web/protocol.h"

#include <gtest/gtest.h>

#include "platform/linux_web/renderer.h"

namespace halvo::linux_web {
namespace {
namespace protocol_test {

// An event of the worker with the given members replacing the defaults.
std::string event(std::string_view extra) {
  std::string text =
      R"({"url":"http://a/","requested_url":"http://a/","title":"T","loading":false,"ready":true,)"
      R"("error":null,"loader_id":"L","generation":2,"can_go_back":false,"can_go_forward":false,"found":null,)"
      R"("input_sequence":0)";
  // The given members follow the defaults, so a repeated name such as "ready" stands in the text
  // twice, with the given value last.
  if (!extra.empty()) text += "," + std::string(extra);
  // The navigation sequence is added only when the test gave none, so a stale or malformed one is
  // never accompanied by a valid 3.
  if (text.find("\"navigation_sequence\"") == std::string::npos) text += ",\"navigation_sequence\":3";
  return text + "}";
}

// "iVBORw0KGgo=" is the PNG signature in Base64.
constexpr std::string_view kSignaturePng = R"("png":"iVBORw0KGgo=")";

// The state as it stands after that many navigations and inputs were sent. It is visible because
// text input is dropped for a hidden page.
WebRendererState expecting(std::uint64_t navigation, std::uint64_t input = 0) {
  WebRendererState state;
  state.navigation_sequence = navigation;
  state.input_sequence = input;
  state.visible = true;
  return state;
}

// A stale event is not a failure: apply_event succeeds, reports no change and leaves the state
// alone. Only text that is not JSON makes it fail.
TEST(WebEvents, OnlyTheExpectedNavigationIsApplied) {
  struct Case {
    std::string sequence;
    bool applied;
  };
  // The sequence must be written as a plain integer: 3.0 equals 3 in value and is still ignored,
  // as are a string and null.
  const Case cases[] = {{"3", true}, {"2", false}, {"3.0", false}, {"-3", false}, {"\"3\"", false}, {"null", false}};
  for (const auto& c : cases) {
    auto state = expecting(3);
    // Starts as true so that an ignored event has to clear it.
    bool changed = true;
    ASSERT_TRUE(apply_event(state, event("\"navigation_sequence\":" + c.sequence + "," + std::string(kSignaturePng)), changed));
    EXPECT_EQ(changed, c.applied) << c.sequence;
    EXPECT_EQ(state.revision, c.applied ? 1u : 0u) << c.sequence;
    EXPECT_EQ(state.frame != nullptr, c.applied) << c.sequence;
    EXPECT_EQ(state.title, c.applied ? "T" : "") << c.sequence;
  }
  auto state = expecting(3);
  bool changed = false;
  EXPECT_FALSE(apply_event(state, "not json", changed));
}

TEST(WebEvents, ImagesAndReadiness) {
  auto state = expecting(3);
  bool changed = false;
  ASSERT_TRUE(apply_event(state, event(kSignaturePng), changed));
  ASSERT_TRUE(state.frame);
  // Kept to show later that the very same image object stays in place, not merely an equal one.
  auto shown = state.frame;
  // A corrupt image turns ready off and keeps the frame that was there.
  for (std::string_view bad : {R"("png":"AAAA")", R"("png":"iVBORw0KGgo")", R"("png":"iVBO*w0KGgo=")"}) {
    // The three are valid Base64 that is no PNG, the signature without its padding, and a
    // character outside the alphabet. Each event itself says ready is true, so the false below
    // comes from the image alone.
    ASSERT_TRUE(apply_event(state, event(bad), changed));
    EXPECT_FALSE(state.ready) << bad;
    EXPECT_EQ(state.error, std::string(kImageInvalid)) << bad;
    EXPECT_EQ(state.frame, shown) << bad;
  }
  // Not ready removes the image before the event's own image is looked at.
  ASSERT_TRUE(apply_event(state, event(R"("ready":false)"), changed));
  // The frame survived the corrupt images although ready was off; it goes only when the worker
  // itself reports not ready.
  EXPECT_FALSE(state.frame);
}

// Text input is taken whole or not at all: one missing, repeated or mistyped member drops the
// object, while the event around it still applies.
TEST(WebEvents, TextInputOnlyWhenCurrentAndWhole) {
  const std::string whole =
      R"("text_input":{"text":"ab","owner":"F:1:1","version":"v","start":1,"end":2,"reversed":false,"marked":null,"bounds":[1,2,3,4.5],"marked_bounds":null,"selection":"b"})";
  struct Case {
    std::string members;
    std::uint64_t expected_input;
    bool visible;
    bool has_input;
  };
  // The last two cases give "text" twice and "start" as a string.
  const Case cases[] = {
      {whole, 0, true, true},
      {whole, 1, true, false},   // an older input sequence
      {whole, 0, false, false},  // hidden
      {R"("text_input":{"text":"ab","owner":"F:1:1","version":"v","start":1,"end":2})", 0, true, false},  // no "reversed"
      {R"("text_input":{"text":"ab","text":"ab","owner":"F:1:1","version":"v","start":1,"end":2,"reversed":false})", 0, true, false},
      {R"("text_input":{"text":"ab","owner":"F:1:1","version":"v","start":"1","end":2,"reversed":false})", 0, true, false},
  };
  for (const auto& c : cases) {
    auto state = expecting(3, c.expected_input);
    state.visible = c.visible;
    bool changed = false;
    ASSERT_TRUE(apply_event(state, event(c.members + R"(,"input_error":"E")"), changed));
    EXPECT_EQ(state.text_input != nullptr, c.has_input) << c.members;
    if (state.text_input) {
      EXPECT_EQ(state.text_input->text, "ab");
      EXPECT_EQ(state.text_input->bounds, (std::array<float, 4>{1, 2, 3, 4.5}));
    }
  }
}

// A selection reply counts only if its sequence equals the state's input sequence. A reply for 4
// that arrives when 5 is expected is dropped without an error, since input has moved on.
TEST(WebEvents, SelectionRepliesMatchTheInputSequence) {
  struct Case {
    std::string members;
    std::uint64_t input;
    std::optional<std::string> text;
    std::optional<std::string> error;
  };
  // The third reply has neither text nor error; it still answers the request, with the general
  // message, so the asker is not left waiting.
  const Case cases[] = {
      {R"("selection_request":7,"selection_sequence":4,"selection":"words")", 4, "words", std::nullopt},
      {R"("selection_request":7,"selection_sequence":4,"selection_error":"The page has no selected text.")", 4,
       std::nullopt, "The page has no selected text."},
      {R"("selection_request":7,"selection_sequence":4)", 4, std::nullopt, std::string(kSelectionUnavailable)},
      {R"("selection_request":7,"selection_sequence":4,"selection":"late")", 5, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto state = expecting(3, c.input);
    bool changed = false;
    ASSERT_TRUE(apply_event(state, event(c.members), changed));
    if (!c.text && !c.error) {
      EXPECT_FALSE(state.selection) << c.members;
      continue;
    }
    ASSERT_TRUE(state.selection) << c.members;
    EXPECT_EQ(state.selection->request, 7u);
    // The reply takes its generation from the event around it, here the default 2.
    EXPECT_EQ(state.selection->generation, 2u);
    EXPECT_EQ(state.selection->ok(), c.text.has_value());
    EXPECT_EQ(state.selection->text(), c.text ? *c.text : *c.error);
  }
}

TEST(WebAddresses, TheWorkersRule) {
  EXPECT_TRUE(check_address("http://127.0.0.1:8080/page"));
  // The prefix is 20 characters long, so this address has exactly 8,192. The last refused one
  // below has 8,212.
  EXPECT_TRUE(check_address("https://example.org/" + std::string(8192 - 20, 'a')));
  for (std::string bad : {std::string("ftp://example.org/"), std::string("https://user@example.org/"),
                          std::string("https://example.org/a\x7f"), std::string("https://example.org/\n"),
                          std::string("https:///path"), std::string("about:blank"),
                          "https://example.org/" + std::string(8192, 'a')}) {
    auto checked = check_address(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message, kBadAddress);
  }
}

// Width and height are each held between 1 and 4096. The scale is what gives way to the other
// bounds, so the cases with scales of 10, 4 and 0.1 keep their size.
TEST(WebViewport, ClampedToTheWorkersBoundsAndTheCaptureBound) {
  struct Case {
    std::uint32_t width, height;
    float scale;
    std::uint32_t want_width, want_height;
  };
  const Case cases[] = {{800, 600, 1, 800, 600}, {5000, 700, 1, 4096, 700}, {0, 0, 1, 1, 1},
                        {1920, 1080, 10, 1920, 1080}, {4096, 4096, 4, 4096, 4096}, {640, 480, 0.1f, 640, 480}};
  for (const auto& c : cases) {
    auto v = bounded_viewport(c.width, c.height, c.scale);
    EXPECT_EQ(v.width, c.want_width);
    EXPECT_EQ(v.height, c.want_height);
    EXPECT_GE(v.scale, kMinViewportScale);
    EXPECT_LE(v.scale, kMaxViewportScale);
    // The cast makes the whole product a double; the extra 1 leaves room for rounding in the float
    // scale.
    EXPECT_LE(double(v.width) * v.height * v.scale * v.scale, kMaxCaptureDevicePixels + 1) << c.width << "x" << c.height;
  }
  EXPECT_EQ(bounded_viewport(800, 600, 1.5f).scale, 1.5f);
}

// The added 1 counts the terminating zero byte, which Linux includes in an argument's length.
TEST(WebWorker, TextFitsOneArgument) {
  // Linux refuses a single argument of 131,072 bytes or more.
  EXPECT_LT(worker_program().size() + 1, 131072u);
  // With this switch Chromium takes its DevTools commands over inherited pipes instead of a
  // listening port.
  EXPECT_NE(worker_program().find("--remote-debugging-pipe"), std::string_view::npos);
}

// The worker's environment is a list of what may pass, not of what is barred, so an unknown
// variable is dropped. PYTHONPATH and LD_PRELOAD would otherwise bring foreign code into the
// worker, and the key would leak to it.
TEST(WebWorker, GetsOnlyTheEnvironmentItNeeds) {
  auto kept = worker_environment({"HOME=/home/u", "PATH=/usr/bin", "LANG=C.UTF-8", "LC_ALL=C", "TZ=UTC",
                                  "XDG_CACHE_HOME=/c", "PYTHONPATH=/evil", "PYTHONSTARTUP=/evil.py",
                                  "OPENAI_API_KEY=sk-secret", "LD_PRELOAD=/evil.so", "DISPLAY=:0"});
  EXPECT_EQ(kept, (std::vector<std::string>{"HOME=/home/u", "PATH=/usr/bin", "LANG=C.UTF-8", "LC_ALL=C", "TZ=UTC",
                                            "XDG_CACHE_HOME=/c"}));
}

TEST(WebLaunchRecord, MembersAndPortal) {
  // The exact text is compared: a missing profile is written as null, and without a claim there is
  // no portal member.
  EXPECT_EQ(*encode_launch_record("http://a/", "browser", std::nullopt, nullptr),
            R"({"url":"http://a/","policy":"browser","profile":null})");
  LaunchClaim claim{.host = "apps.example", .expires = 1700000000.5, .secret = std::string(43, 'a')};
  auto record = encode_launch_record("https://apps.example:8443/x", "hosted", std::nullopt, &claim);
  ASSERT_TRUE(record);
  // The origin keeps the port of the address, while the host comes from the claim without one. The
  // half second must survive the encoding.
  EXPECT_NE(record->find(R"("portal":{"origin":"https://apps.example:8443","host":"apps.example","expires":1700000000.5})"),
            std::string::npos);
  EXPECT_EQ(record->find('a' + std::string(42, 'a')), std::string::npos);  // the secret is never in JSON
}

}  // namespace protocol_test
}  // namespace
}  // namespace halvo::linux_web
