// The multi tool as drawn, headless: the controls of each tool and state in drawing order
// (element, label, action, disabled), the fields as drawn while busy, and a frame rendered
// through a real window.
#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "ui/multi_tool/tests/multi_tool_fixture.h"

namespace halvo::multi_tool::testing {
namespace {
namespace multi_tool_view_test {

// "element|label|name|disabled" per control, the revision taken out of each action.
std::vector<std::string> golden(const std::vector<ToolControl>& controls, std::uint64_t revision) {
  std::vector<std::string> out;
  for (const auto& c : controls) {
    const std::string prefix = fmt::format("{}:", revision);
    // Every control has to carry the current revision, or pressing it would be refused as stale.
    // EXPECT is used because an ASSERT returns without a value and cannot stand in a function that
    // returns a vector.
    EXPECT_TRUE(c.action.starts_with(prefix)) << c.action;
    // Drops the first 18 characters of the element id and leaves the part that tells controls
    // apart, such as `run` or `forecast-0`. An id shorter than that would make substr throw.
    out.push_back(fmt::format("{}|{}|{}|{}", c.element_id.substr(18), c.label, c.action.substr(prefix.size()),
                              c.disabled ? "disabled" : "enabled"));
  }
  return out;
}

class MultiToolView : public MultiToolTest {
 protected:
  // The controls and the revision are read with no action in between, so the prefix that golden()
  // removes is the one the controls were made with.
  std::vector<std::string> drawn() { return golden(controls(), panel().view_revision()); }
};

using Lines = std::vector<std::string>;

TEST_F(MultiToolView, TheCommandsOfEachTool) {
  build();
  const Lines header = {"back|Back|back|enabled", "commands|Commands|commands|enabled"};
  EXPECT_EQ(drawn(), header) << "the Commands list is closed when the panel opens";
  struct Case {
    const char* tool;
    std::vector<const char*> actions;
    Lines commands;  // after the header
  };
  // `actions` are performed after the tool is chosen and before the list is read. A switch is
  // labelled with what it would change to: after `units` the weather tool offers Celsius, and
  // after `decode` base64 offers encode.
  const Case cases[] = {
      {"uuid", {}, {"browse|Choose tool|browse|enabled", "run|Run|run|enabled"}},
      {"calculator", {}, {"browse|Choose tool|browse|enabled", "calculator|Open Calculator|calculator|enabled"}},
      {"bookmarks", {}, {"browse|Choose tool|browse|enabled", "bookmarks|Open Bookmarks|bookmarks|enabled"}},
      {"passwords", {}, {"browse|Choose tool|browse|enabled", "passwords|Open Password Manager|passwords|enabled"}},
      {"base64", {}, {"browse|Choose tool|browse|enabled", "run|Run|run|enabled", "decode|Switch to decode|decode|enabled"}},
      {"base64", {"decode"}, {"browse|Choose tool|browse|enabled", "run|Run|run|enabled", "decode|Switch to encode|decode|enabled"}},
      {"weather", {"units"}, {"browse|Choose tool|browse|enabled", "run|Run|run|enabled", "units|Use Celsius / km/h|units|enabled"}},
      {"translation", {}, {"browse|Choose tool|browse|enabled", "run|Run|run|enabled",
                           "deepl-free|Use DeepL Free|deepl-free|enabled", "deepl-pro|Use DeepL Pro|deepl-pro|enabled"}},
      {"api_request", {}, {"browse|Choose tool|browse|enabled", "run|Run|run|enabled", "method|Use POST JSON|method|enabled",
                           "save|Save API tool|save|enabled"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(now(std::string("choose:") + c.tool), std::nullopt) << c.tool;
    for (const char* a : c.actions) ASSERT_EQ(now(a), std::nullopt) << c.tool;
    // The commands are listed only while the list is open, so each pass opens it after its
    // actions. Without this step just the two header controls would be drawn.
    ASSERT_EQ(now("commands"), std::nullopt);
    Lines expected = header;
    expected.insert(expected.end(), c.commands.begin(), c.commands.end());
    EXPECT_EQ(drawn(), expected) << c.tool;
  }
}

TEST_F(MultiToolView, TheChooserFollowsItsFilterWhateverTheCase) {
  build();
  ASSERT_EQ(now("browse"), std::nullopt);
  // Two header controls and 16 tools, 18 in all, as long as the filter is empty.
  EXPECT_EQ(drawn().size(), 2u + 16u) << "every built-in tool";
  // Matches inside a label as well as at the start of a word: "SE" finds the "se" in Base64 and
  // the "Se" in Web Search.
  type(FieldName::filter, "SE");
  ASSERT_EQ(now("commands"), std::nullopt);
  EXPECT_EQ(drawn(), (Lines{"back|Back|back|enabled", "commands|Commands|commands|enabled",
                            "choose-base64|Base64|choose:base64|enabled",
                            "choose-web_search|Web Search|choose:web_search|enabled", "return|Return to tool|return|enabled"}));
  // No tool matches any more. The header and the way back to the tool have to remain, or the user
  // would be left without a control.
  type(FieldName::filter, "zzz");
  EXPECT_EQ(drawn(), (Lines{"back|Back|back|enabled", "commands|Commands|commands|enabled",
                            "return|Return to tool|return|enabled"}));
  const auto fields = rows();
  // While choosing, the filter is the one field drawn; the fields of the selected tool are not.
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].field, FieldName::filter);
  EXPECT_EQ(fields[0].placeholder, "Find a tool");
}

TEST_F(MultiToolView, WhileARequestRunsTheFormIsReadOnlyAndTheKeyIsBullets) {
  build();
  ASSERT_EQ(now("choose:weather"), std::nullopt);
  type(FieldName::input, "Oslo");
  // 40 characters, more than the 32 bullets drawn at most, so the test reaches that limit.
  type(FieldName::key, std::string(40, 'k'));
  // An idle row has an empty shown text and true as its last member. During a request the row
  // carries the text to draw and the last member is false.
  EXPECT_EQ(rows(), (std::vector<FieldRow>{{FieldName::input, "City, then choose a matching location", "", true},
                                           {FieldName::key, "Open-Meteo API key (commercial use)", "", true}}));
  ASSERT_EQ(now("run"), std::nullopt);
  std::string bullets;
  // The drawn bullets stop at 32 although the key has 40 characters, so the length of a longer key
  // cannot be read off the form.
  for (int i = 0; i < 32; ++i) bullets += "\u2022";
  EXPECT_EQ(rows(), (std::vector<FieldRow>{{FieldName::input, "City, then choose a matching location", "Oslo", false},
                                           {FieldName::key, "Open-Meteo API key (commercial use)", bullets, false}}));
  ASSERT_EQ(now("commands"), std::nullopt);
  // Waiting can be stopped, and that is the one command offered beside the header until the
  // request ends.
  EXPECT_EQ(drawn(), (Lines{"back|Back|back|enabled", "commands|Commands|commands|enabled",
                            "cancel|Stop waiting for result|cancel|enabled"}));
  // Three characters of key, three bullets.
  ASSERT_EQ(now("cancel"), std::nullopt);
  ASSERT_EQ(now("choose:weather"), std::nullopt);
  // The middle character takes two bytes in UTF-8, so the key has 4 bytes but 3 characters.
  // Counting bytes would draw four bullets.
  type(FieldName::key, "a\u00e9b");
  ASSERT_EQ(now("run"), std::nullopt);
  // The key is the second row of the weather form, after the city.
  EXPECT_EQ(rows()[1].shown, "\u2022\u2022\u2022");
}

TEST_F(MultiToolView, WhatAReplyOffers) {
  build();
  ASSERT_EQ(now("choose:weather"), std::nullopt);
  type(FieldName::input, "Springfield");
  ASSERT_EQ(now("run"), std::nullopt);
  Reply places;
  // Two places with the same name. The first has neither region nor country and its label is the
  // bare name, without stray commas; the second joins all three parts, which lets the user tell
  // them apart.
  places.places = std::vector<records::web_tools::Place>{{"Springfield", "", "", 39.8, -89.6},
                                                          {"Springfield", "Illinois", "United States", 39.8, -89.6}};
  places.attribution = "Open-Meteo";
  answer(0, places);
  ASSERT_EQ(now("commands"), std::nullopt);
  // The places come before the tool's own commands, and each action carries the index of its place
  // in the reply.
  EXPECT_EQ(drawn(), (Lines{"back|Back|back|enabled", "commands|Commands|commands|enabled",
                            "forecast-0|Springfield|forecast:0|enabled",
                            "forecast-1|Springfield, Illinois, United States|forecast:1|enabled",
                            "browse|Choose tool|browse|enabled", "run|Run|run|enabled",
                            "units|Use Fahrenheit / mph|units|enabled"}));

  ASSERT_EQ(now("choose:web_read"), std::nullopt);
  type(FieldName::input, "https://example.org");
  ASSERT_EQ(now("run"), std::nullopt);
  Reply page;
  page.url = "https://example.org/";
  page.suggestions = std::vector<records::web_tools::Link>{{"First", "https://a.example/"}};
  // Present to show that it is left out: a reply with suggestions offers those alone as links.
  page.links = std::vector<records::web_tools::Link>{{"Not shown", "https://b.example/"}};
  answer(1, page);
  ASSERT_EQ(now("commands"), std::nullopt);
  EXPECT_EQ(reply_text(panel().reply()), "https://example.org/") << "a reply with only a url shows the address";
  // `copy` is offered although the reply has no value, since its text is the address, and
  // `open-url` is offered for the resolved page.
  EXPECT_EQ(drawn(), (Lines{"back|Back|back|enabled", "commands|Commands|commands|enabled",
                            "link-0|First|link:0|enabled", "browse|Choose tool|browse|enabled", "run|Run|run|enabled",
                            "copy|Copy result|copy|enabled", "open-url|Open resolved page|open-url|enabled"}));
  // With both texts present the value wins, which matches what copying puts on the clipboard.
  Reply both = value_reply("the value");
  both.formatted = "the formatted";
  EXPECT_EQ(reply_text(both), "the value");
}

TEST_F(MultiToolView, ASavedToolOffersRemoveAndASaveInFlightDisablesTheRest) {
  build();
  ASSERT_EQ(now("choose:api_request"), std::nullopt);
  type(FieldName::name, "Weather");
  type(FieldName::endpoint, "https://api.example.org/weather");
  ASSERT_EQ(now("save"), std::nullopt);
  ASSERT_EQ(now("commands"), std::nullopt);
  // The commands stay in the list during the save but are disabled, while back and the list itself
  // remain usable. The write is held by its latch, so this state lasts until finish_write().
  EXPECT_EQ(drawn(), (Lines{"back|Back|back|enabled", "commands|Commands|commands|enabled",
                            "browse|Choose tool|browse|disabled", "run|Run|run|disabled",
                            "method|Use POST JSON|method|disabled", "save|Save API tool|save|disabled"}));
  finish_write(0);
  // The id is generated when the tool is saved, so it can only be taken from the preferences, and
  // only after the write has finished. at() throws if the list is empty instead of reading past
  // its end.
  const std::string id = panel().preferences().recipes.at(0).id;
  ASSERT_EQ(now("choose:" + id), std::nullopt);
  ASSERT_EQ(now("commands"), std::nullopt);
  // A saved tool offers `remove` in the place of `save`. It was saved with GET, so the method
  // command still offers POST.
  EXPECT_EQ(drawn(), (Lines{"back|Back|back|enabled", "commands|Commands|commands|enabled",
                            "browse|Choose tool|browse|enabled", "run|Run|run|enabled",
                            "method|Use POST JSON|method|enabled", "remove|Remove saved API tool|remove|enabled"}));
  ASSERT_EQ(now("browse"), std::nullopt);
  const auto chooser = drawn();
  EXPECT_EQ(chooser.at(chooser.size() - 1), fmt::format("choose-{}|Weather|choose:{}|enabled", id, id))
      << "saved tools follow the built-in ones";
}

TEST_F(MultiToolView, TheMenuKeysAndARenderedFrame) {
  build();
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  open([this](glaze::Window& window, App& app) {
    // The div is a starting value that the panel's own element replaces. Rendering happens inside
    // update() because it needs the panel and its context.
    glaze::AnyElement out = glaze::into_any_element(glaze::div());
    panel_.update(app, [&](MultiToolPanel& p, Cx& cx) { out = p.render(window, cx); });
    return out;
  });
  // Marks the windows for redrawing first and then delivers the platform's frame request, which
  // has to report that it was handled. Work started by the frame is finished before the next step.
  const auto frame = [&] {
    with([](App& app) { app.refresh_windows(); });
    EXPECT_TRUE(native->simulate_frame_request());
    settle();
  };
  frame();
  // Each state draws: the chooser, a form, a running request with the Commands list open.
  ASSERT_EQ(now("browse"), std::nullopt);
  frame();
  ASSERT_EQ(now("choose:weather"), std::nullopt);
  type(FieldName::key, "secret");
  frame();
  ASSERT_EQ(now("run"), std::nullopt);
  ASSERT_EQ(now("commands"), std::nullopt);
  frame();
  // frame() has been called four times by now. The check is a lower bound, so a further render,
  // for instance on opening the window, does no harm.
  EXPECT_GE(with([&](App& app) { return root.read(app).renders; }), 4);
  ASSERT_EQ(now("cancel"), std::nullopt);
  bool was = false;
  // The result tells whether there was an open list to close; the second call, further down, finds
  // none and gives false.
  on_panel([&](MultiToolPanel& p, Cx& cx) { was = p.close_action_menu(cx); });
  EXPECT_TRUE(was) << "stopping leaves the Commands list open";
  const auto before = panel().view_revision();
  on_panel([](MultiToolPanel& p, Cx& cx) { p.toggle_action_menu(cx); });
  EXPECT_TRUE(panel().commands_open());
  on_panel([](MultiToolPanel& p, Cx& cx) { p.toggle_action_menu(cx); });
  EXPECT_FALSE(panel().commands_open());
  // Opening and closing each add exactly one, so an action drawn before either of them is refused
  // afterwards.
  EXPECT_EQ(panel().view_revision(), before + 2) << "each toggle makes the drawn actions stale";
  on_panel([&](MultiToolPanel& p, Cx& cx) { was = p.close_action_menu(cx); });
  EXPECT_FALSE(was);

  // The platform key alone with K toggles the list; Alt or Shift with it makes another key.
  const auto press = [&](glaze::Modifiers mods, std::string key) {
    // Sent through the window, so the key takes the route of real input instead of calling the
    // panel. The frame afterwards lets the next key meet the view as it now stands.
    native->simulate_input(glaze::KeyDownEvent{{mods, std::move(key), std::nullopt}});
    settle();
    frame();
  };
  glaze::Modifiers platform_key;
  platform_key.platform = true;
  // Counts what the keys change: the two accepted presses add 2, and the presses with Alt or Shift
  // must leave the number where it is.
  const auto counted = panel().view_revision();
  press(platform_key, "k");
  EXPECT_TRUE(panel().commands_open());
  press(platform_key, "k");
  EXPECT_FALSE(panel().commands_open());
  EXPECT_EQ(panel().view_revision(), counted + 2);
  // Both combinations include the platform key, so the panel has to check that no other modifier
  // is held and not just that this one is.
  for (auto other : {glaze::Modifiers{.alt = true, .platform = true}, glaze::Modifiers{.shift = true, .platform = true}}) {
    press(other, "k");
    EXPECT_FALSE(panel().commands_open());
  }
  EXPECT_EQ(panel().view_revision(), counted + 2);
  // Escape with the list closed is passed on; with it open it closes the list.
  press(platform_key, "k");
  // No modifiers are set. The list was opened by the press before, so Escape has something to
  // close.
  press({}, "escape");
  EXPECT_FALSE(panel().commands_open());
}

}  // namespace multi_tool_view_test
}  // namespace
}  // namespace halvo::multi_tool::testing
