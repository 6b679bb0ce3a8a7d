// The Plugins panel over a real local store in a temporary workspace: the native inventory's
// search and unavailable entries, the control ids and their refusals, a review that binds a
// run to the fields it was made from, host actions answered by generation, cancelling, and
// install and import through the store and the file prompt.
#include "ui/plugins/plugins_panel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"

namespace halvo::plugins {
namespace {
namespace plugins_panel_test {

using glaze::App;
using glaze::Context;
using Cx = Context<PluginsPanel>;
using T = NativePluginTarget;

// Each word of a query must match, but not all in the same text and regardless of case. The found
// ids are compared in inventory order, so moving an entry can also change an expected list.
TEST(NativeInventoryTest, SearchWordsMayMatchDifferentTexts) {
  struct Case {
    std::string query;
    std::vector<std::string_view> ids;
  };
  const Case cases[] = {
      {"   ", {}},  // no words: everything (checked by count below)
      {"CALC", {"calculator"}},
      {"web tools", {"multi-tool"}},  // "web" in the subtitle, "tools" in the subtitle and id
      {"commands", {"scheduled-tasks", "agent-computer", "scripts", "window-commands", "system-commands"}},
      {"review commands", {"window-commands", "system-commands"}},
      {"relay zzz", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> found;
    for (const auto& row : native_rows())
      if (native_plugin_matches(*row.entry, c.query)) found.push_back(row.entry->id);
    // The blank query's row has an empty list, which stands for no expectation here; comparing it
    // would demand that nothing matches.
    if (c.query == "   ") EXPECT_EQ(found.size(), kNativePluginCount);
    else EXPECT_EQ(found, c.ids) << c.query;
  }
}

// An unavailable entry's own reason outranks the missing connection: "relay", "agent-mail" and
// "routine" keep theirs although only two targets are connected, and "calculator" is refused just
// for not being connected.
TEST(NativeInventoryTest, UnavailableEntriesSayWhy) {
  const std::vector<T> connected = {T::plugin_builder, T::personal_apps};
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"relay", kDeferred},        {"agent-mail", kReleaseHeld},        {"routine", kNotAvailable},
      {"calculator", kNotConnectedOwner}, {"user-gen", std::nullopt}, {"plugin-builder", std::nullopt},
  };
  for (const auto& [id, reason] : cases) {
    // Stays null when no row has the id, and the assertion then stops the test before the entry is
    // read.
    const NativePluginEntry* entry = nullptr;
    for (const auto& row : native_rows())
      if (row.entry->id == id) entry = row.entry;
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_EQ(native_unavailable_reason(*entry, connected), reason) << id;
  }
  // Every kind without a destination is one that is not available for its own reason first.
  for (const auto& row : native_rows()) {
    // Put the other way round, an entry marked available must have a destination, or opening it
    // would lead nowhere.
    if (!native_target(row.id)) { EXPECT_NE(row.entry->availability, NativeAvailability::available) << row.entry->id; }
  }
}

// Holds a panel and a recorder that keeps the panel's events in order. Two ways to drive it
// matter: `act` runs a control and then all pending work, while `in_panel` runs only the given
// code, so a test can look at the panel while work is still in flight.
class PluginsPanelTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override { build(); }
  // Can be called again to get a second panel on the same workspace, as the install test does. It
  // does not clear `events_`, so earlier events stay counted.
  void build() {
    with([&](App& app) {
      panel_ = app.new_entity<PluginsPanel>([&](Cx& cx) {
        return PluginsPanel::create({.workspace_root = dir_.path(), .connected = {T::plugin_builder, T::personal_apps}}, cx);
      });
      recorder_ = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
        Recorder r;
        // The subscription is kept in the recorder, so listening lasts as long as the recorder
        // does.
        r.subscription = cx.subscribe<PluginsPanelEvent>(
            panel_, [this](Recorder&, auto, const PluginsPanelEvent& e, auto&) { events_.push_back(e); });
        return r;
      });
    });
  }
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    // Does not settle: work that the code starts is still pending when this returns.
    return with([&](App& app) { return panel_.update(app, [&](PluginsPanel& p, Cx& cx) { return f(p, cx); }); });
  }
  // Returns the refusal itself. Called this way the control does not put it into the status, since
  // that is done by the view's own `activate`.
  std::optional<std::string> act(std::string_view id) {
    auto refused = in_panel([&](PluginsPanel& p, Cx& cx) { return p.activate_control(id, cx); });
    settle();
    return refused;
  }
  // Runs the queued work until none is left, so that results of file and preview work have landed
  // before a check.
  void settle() { platform->dispatcher()->run_until_parked(); }
  const PluginsPanel& panel() {
    // The explicit return type matters: without it the lambda would return the panel by value.
    return with([&](App& app) -> const PluginsPanel& { return panel_.read(app); });
  }
  void type(const glaze::Entity<input::TextInput>& field, std::string_view text) {
    with([&](App& app) {
      // As typed: the whole text replaced, with the field's change event.
      field.update(app, [&](input::TextInput& f, Context<input::TextInput>& fcx) {
        // With "commands" in the field this is 8, and the range from 0 to 8 covers all of it. The
        // old text must be ASCII for the two counts to agree; the new one need not be.
        const auto old = f.text().size();  // ASCII: bytes are UTF-16 units
        f.replace_text_in_range(glaze::Utf16Range{0, old}, text, fcx);
      });
    });
    settle();
  }
  std::vector<std::string_view> visible_ids() {
    std::vector<std::string_view> ids;
    for (const auto* row : panel().visible_native()) ids.push_back(row->entry->id);
    return ids;
  }
  // Uses words in place of an empty value, so a failed check tells no selection ("none") from a
  // selection missing in the rows ("unknown").
  std::string_view selected_id() {
    auto kind = panel().selected();
    if (!kind) return "none";
    for (const auto& row : native_rows())
      if (row.id == *kind) return row.entry->id;
    return "unknown";
  }
  template <typename E>
  std::vector<E> events_of() {
    // Picks the events of one type in the order they came and copies them, so a kept event stays
    // valid while new ones arrive.
    std::vector<E> out;
    for (const auto& e : events_)
      if (const auto* x = std::get_if<E>(&e.event)) out.push_back(*x);
    return out;
  }

  // Declared first and so destroyed last: the workspace outlives the handles of the panel that
  // works in it.
  halvo::testing::TempDir dir_;
  glaze::Entity<PluginsPanel> panel_;
  struct Recorder {
    glaze::Subscription subscription;
  };
  glaze::Entity<Recorder> recorder_;
  std::vector<PluginsPanelEvent> events_;
};

TEST_F(PluginsPanelTest, ControlIdsAndTheirRefusals) {
  // The long number has 23 digits, more than 64 bits can hold, and must still be answered as a
  // missing output. Template 3 is one past the last index, and "first" is no index at all.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"plugin-output-x", kGone},  // not a number: falls through to the last row
      {"plugin-output-0", kOutputGone},
      {"plugin-output-99999999999999999999999", kOutputGone},
      {"plugin-new-app", kAppUnsupported},
      {"plugin-new-skill", kGone},
      {"plugin-template-3", kGone},
      {"plugin-template-first", kGone},
      {"plugin-builtin-relay", kDeferred},
      {"plugin-builtin-calculator", kNotConnectedOwner},
      {"plugin-builtin-nothing", kNotInSearch},
      {"plugin-0123456789abcdef0123456789abcdef", kGone},
      {"open", kGone},
  };
  for (const auto& [id, sentence] : cases) {
    auto refused = act(id);
    ASSERT_TRUE(refused.has_value()) << id;
    EXPECT_EQ(*refused, *sentence) << id;
  }
  // A refusal has no side effect: no event goes out and the view stays the inventory.
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(panel().detail_view());

  // The builder is this panel's own detail view; User Gen is another surface.
  EXPECT_EQ(act("plugin-builtin-plugin-builder"), std::nullopt);
  EXPECT_TRUE(panel().detail_view());
  EXPECT_TRUE(events_.empty());
  // Back to the inventory first, so that the next entry is opened from the view that lists it.
  EXPECT_EQ(act("plugins-inventory"), std::nullopt);
  // Opening an entry of another surface sends its target in an event, and also makes that entry
  // the selected one.
  EXPECT_EQ(act("plugin-builtin-user-gen"), std::nullopt);
  ASSERT_EQ(events_of<PluginsPanelEvent::OpenNative>().size(), 1u);
  EXPECT_EQ(events_of<PluginsPanelEvent::OpenNative>()[0].target, T::personal_apps);
  EXPECT_EQ(selected_id(), "user-gen");
  EXPECT_EQ(act("plugins-back"), std::nullopt);
  EXPECT_EQ(events_of<PluginsPanelEvent::Back>().size(), 1u);

  // The native rows as drawn: unavailable ones carry their reason and cannot be activated.
  const auto rows = panel().native_rows();
  ASSERT_EQ(rows.size(), kNativePluginCount);
  // The indexes pin the inventory's order: an entry added before one of them shifts it. The last
  // member says whether the row is unavailable, so it is false for "Open" and true for a reason.
  EXPECT_EQ(rows[2], (PluginControl{"plugin-builtin-user-gen", "Open", false}));
  EXPECT_EQ(rows[18], (PluginControl{"plugin-builtin-relay", std::string(kDeferred), true}));
}

TEST_F(PluginsPanelTest, SearchKeepsOrMovesTheSelectionAndNeverWraps) {
  // A new panel starts with a selection. It is not among the matches for "commands", which is what
  // forces the move below.
  EXPECT_EQ(selected_id(), "preferences");
  type(panel().search_field(), "commands");
  EXPECT_EQ(visible_ids().size(), 5u);
  EXPECT_EQ(selected_id(), "scheduled-tasks");  // the selection was hidden: the first match
  // Begins with Previous on the first match and has Next twice at the last one; both ends must
  // hold still. The final Previous shows that the extra Next left nothing to undo.
  const std::pair<std::string_view, std::string_view> moves[] = {
      {"plugins-previous", "scheduled-tasks"}, {"plugins-next", "agent-computer"},
      {"plugins-next", "scripts"},             {"plugins-next", "window-commands"},
      {"plugins-next", "system-commands"},     {"plugins-next", "system-commands"},
      {"plugins-previous", "window-commands"},
  };
  for (const auto& [control, expected] : moves) {
    EXPECT_EQ(act(control), std::nullopt);
    EXPECT_EQ(selected_id(), expected) << control;
  }
  type(panel().search_field(), "");
  EXPECT_EQ(visible_ids().size(), kNativePluginCount);
  EXPECT_EQ(selected_id(), "window-commands");  // still listed: kept
  type(panel().search_field(), "zzz");
  EXPECT_EQ(selected_id(), "none");
  // Moving within an empty list is accepted and does nothing, whereas opening from it is refused
  // with a sentence.
  EXPECT_EQ(act("plugins-next"), std::nullopt);
  EXPECT_EQ(selected_id(), "none");
  EXPECT_EQ(act("plugins-open-selected"), std::string(kNoMatch));
}

TEST_F(PluginsPanelTest, ARunNeedsAReviewOfTheCurrentFields) {
  ASSERT_EQ(act("plugin-template-1"), std::nullopt);  // the web template
  ASSERT_TRUE(panel().open());
  EXPECT_EQ(panel().open()->kind, "web");
  // The run control does not answer with a refusal here; the sentence is put into the status, so
  // that is where the test looks.
  act("plugin-run");
  EXPECT_EQ(panel().status(), kPreviewFirst);
  act("plugin-preview");
  ASSERT_EQ(panel().status(), kReviewReady);
  ASSERT_TRUE(panel().reviewed_plan());
  ASSERT_EQ(panel().reviewed_plan()->steps.size(), 1u);
  EXPECT_EQ(panel().reviewed_plan()->steps[0].capability, "web.open");

  // Kept so that exactly the reviewed text can be put back later.
  const std::string name = with([&](App& app) { return std::string(panel_.read(app).name_field().read(app).text()); });
  type(panel().name_field(), name + " edited");
  // The edited name no longer fits the review, so the run stops before any host action is asked
  // for.
  act("plugin-run");
  EXPECT_EQ(panel().status(), kPreviewFirst);
  EXPECT_TRUE(events_of<RunHostAction>().empty());
  // Restoring the name makes the same review valid again without a new preview. The review is
  // compared with what the fields hold now; an edit alone does not discard it.
  type(panel().name_field(), name);
  act("plugin-run");
  ASSERT_EQ(events_of<RunHostAction>().size(), 1u);
  const RunHostAction asked = events_of<RunHostAction>()[0];
  EXPECT_EQ(asked.action.step.capability, "web.open");
  // The request carries the generation of its run, and the report must bring it back together with
  // the token.
  EXPECT_EQ(asked.generation, panel().generation());
  EXPECT_TRUE(panel().running());
  EXPECT_EQ(panel().status(), "Waiting for web.open\u2026");

  // A report for another execution is ignored without a word.
  in_panel([&](PluginsPanel& p, Cx& cx) { p.advance(asked.generation - 1, {true, asked.action.step.value}, asked.action.token, cx); });
  settle();
  EXPECT_TRUE(panel().running());
  EXPECT_EQ(panel().status(), "Waiting for web.open\u2026");
  // The same report with the right generation is taken, and the one-step plan is then finished.
  in_panel([&](PluginsPanel& p, Cx& cx) { p.advance(asked.generation, {true, asked.action.step.value}, asked.action.token, cx); });
  settle();
  EXPECT_FALSE(panel().running());
  EXPECT_FALSE(panel().busy());
  EXPECT_EQ(panel().status(), kFinished);
  ASSERT_TRUE(panel().session());
  ASSERT_EQ(panel().session()->completed.size(), 1u);
  // Opening a web destination ends as "requested", not "completed": the view draws such an output
  // as a plain line, without the button for a saved note.
  EXPECT_EQ(panel().session()->completed[0].state, "requested");
}

// The host's own failure text becomes the status, cut to a bound, and the run does not stay
// waiting.
TEST_F(PluginsPanelTest, AFailedHostActionEndsTheRunWithItsFirst256Characters) {
  act("plugin-template-1");
  act("plugin-preview");
  act("plugin-run");
  ASSERT_EQ(events_of<RunHostAction>().size(), 1u);
  const RunHostAction asked = events_of<RunHostAction>()[0];
  // 300 characters go in and 256 must come out, so the bound is crossed for certain.
  in_panel([&](PluginsPanel& p, Cx& cx) {
    p.advance(asked.generation, {false, std::string(300, 'e')}, asked.action.token, cx);
  });
  settle();
  EXPECT_FALSE(panel().running());
  EXPECT_EQ(panel().status(), std::string(256, 'e'));
}

TEST_F(PluginsPanelTest, CancelDropsTheReviewAndMakesLateReportsInert) {
  act("plugin-template-1");
  // Cancelled while the preview is in flight: the panel is idle at once, the result never lands.
  in_panel([](PluginsPanel& p, Cx& cx) { p.preview(cx); });
  // `preview` was called without settling, so its work is still pending here.
  EXPECT_TRUE(panel().busy());
  const auto before = panel().generation();
  // `act` also settles, so the preview's pending work has had its chance to land. The checks that
  // follow therefore prove that its result was dropped, not that it was merely late.
  act("plugin-cancel");
  EXPECT_FALSE(panel().busy());
  EXPECT_EQ(panel().status(), kCancelledStatus);
  EXPECT_FALSE(panel().reviewed_plan());
  // Cancelling moves on to a new generation, which is what makes any report for the old one stale.
  EXPECT_EQ(panel().generation(), before + 1);
  ASSERT_FALSE(events_of<PluginsPanelEvent::Cancelled>().empty());
  // The event names the generation that was given up, not the new one, so a listener can match it
  // with the request it holds.
  EXPECT_EQ(events_of<PluginsPanelEvent::Cancelled>().back().generation, before);

  // Cancelled while waiting on a host action: its report changes nothing afterwards.
  act("plugin-preview");
  act("plugin-run");
  ASSERT_EQ(events_of<RunHostAction>().size(), 1u);
  const RunHostAction asked = events_of<RunHostAction>()[0];
  act("plugin-cancel");
  // Token and value are as asked, with only the generation out of date, and that is enough for the
  // report to be ignored.
  in_panel([&](PluginsPanel& p, Cx& cx) { p.advance(asked.generation, {true, "late"}, asked.action.token, cx); });
  settle();
  EXPECT_EQ(panel().status(), kCancelledStatus);
  EXPECT_FALSE(panel().running());
  act("plugin-run");
  EXPECT_EQ(panel().status(), kPreviewFirst);  // a new review is needed
}

// Follows a plugin from a template to a file and back into a second panel that shares only the
// directory with the first.
TEST_F(PluginsPanelTest, InstallSavesThroughTheStoreAndAnotherPanelLoadsIt) {
  act("plugin-template-0");  // the note template
  // Called without settling, so the install is still in flight for the attempt to cancel it.
  in_panel([](PluginsPanel& p, Cx& cx) { p.install(cx); });
  EXPECT_TRUE(panel().busy()) << panel().status();
  in_panel([](PluginsPanel& p, Cx& cx) { p.cancel(cx); });  // an install cannot be cancelled
  EXPECT_TRUE(panel().busy());
  EXPECT_EQ(panel().status(), "Installing\u2026");
  settle();
  ASSERT_EQ(panel().status(), kInstalled);
  ASSERT_EQ(panel().installed().size(), 1u);
  const std::string id = panel().installed()[0].id;
  // The template had to be given an identifier to be saved. The open plugin takes it over, so the
  // next save writes the same file instead of adding another.
  EXPECT_EQ(panel().open()->id, id);
  EXPECT_TRUE(std::filesystem::exists(dir_ / ("Plugins/Local/" + id + ".json")));

  // A new panel on the same workspace: whatever it lists after the reload must have come from
  // disk.
  build();
  in_panel([](PluginsPanel& p, Cx& cx) { p.reload(cx); });
  settle();
  ASSERT_EQ(panel().installed().size(), 1u);
  EXPECT_EQ(panel().status(), "");
  EXPECT_EQ(act("plugin-" + id), std::nullopt);
  EXPECT_EQ(panel().open()->name, "Daily note");
  EXPECT_TRUE(panel().detail_view());

  // A damaged file of another plugin hides nothing and blocks no install; the status names it.
  const std::string damaged = std::string(32, 'e');
  // A lone brace is cut-off JSON. The stream is a temporary, closed at the end of this statement,
  // so the file is complete before the reload reads it.
  std::ofstream(dir_ / ("Plugins/Local/" + damaged + ".json")) << "{";
  const std::string note = "Skipped damaged plugin file " + damaged + ".json: Plugin file is invalid.";
  in_panel([](PluginsPanel& p, Cx& cx) { p.reload(cx); });
  settle();
  EXPECT_EQ(panel().installed().size(), 1u);
  EXPECT_EQ(panel().status(), note);
  in_panel([](PluginsPanel& p, Cx& cx) { p.install(cx); });  // the open plugin, saved again
  settle();
  // Saving succeeds and the note about the damaged file still follows, so the one message does not
  // hide the other.
  EXPECT_EQ(panel().status(), std::string(kInstalled) + " " + note);
  // Still one, since saving an already stored plugin replaces it.
  EXPECT_EQ(panel().installed().size(), 1u);
}

TEST_F(PluginsPanelTest, AStoredPluginOfExactlyTheBoundSavesAndOneByteMoreDoesNot) {
  // A skill with two extra text resources as padding (each resource has its own smaller
  // bound); saved once, so it carries its identifier.
  Plugin skill = builtin_plugins()[2];
  // The values stay empty for now and are filled after the first save, when the size of everything
  // else is known.
  skill.contract->resources.push_back({"pad", "text", ""});
  skill.contract->resources.push_back({"pad2", "text", ""});
  in_panel([&](PluginsPanel& p, Cx& cx) { p.open_plugin(skill, cx); });
  in_panel([](PluginsPanel& p, Cx& cx) { p.install(cx); });
  settle();
  ASSERT_EQ(panel().status(), kInstalled);
  Plugin stored = *panel().open();
  ASSERT_EQ(stored.id.size(), 32u);
  // The encoded size with both paddings empty but the identifier in place. Each "a" needs no
  // escape in JSON, so it adds exactly one byte to this.
  const std::size_t base = encode_plugin(stored)->size();
  for (const std::size_t size : {kMaxPluginFileBytes, kMaxPluginFileBytes + 1}) {
    Plugin padded = stored;
    auto& resources = padded.contract->resources;
    // The two paddings are the last resources, since they were added at the end. The sizes add up
    // to base + 100,000 + (size - base - 100,000) = size, and the split keeps either one below the
    // bound of a single resource.
    resources[resources.size() - 2].value = std::string(100'000, 'a');
    resources.back().value = std::string(size - base - 100'000, 'a');
    // Confirms the sum before the panel is tried, so a change in the encoding fails here and not
    // as a puzzling status.
    ASSERT_EQ(encode_plugin(padded)->size(), size);
    in_panel([&](PluginsPanel& p, Cx& cx) { p.open_plugin(padded, cx); });
    in_panel([](PluginsPanel& p, Cx& cx) { p.install(cx); });
    settle();
    // The bound is inclusive: exactly that many bytes are saved, and one more is refused.
    EXPECT_EQ(panel().status(), size == kMaxPluginFileBytes ? std::string(kInstalled) : "Plugin content is too large.") << size;
  }
  // Each save carried the same identifier, and the refused one added nothing.
  EXPECT_EQ(panel().installed().size(), 1u);
}

TEST_F(PluginsPanelTest, ImportReadsOneBoundedFileAndDropsItsIdentifier) {
  auto plugin = builtin_plugins()[1];
  // Set only so that the import has an identifier to drop.
  plugin.id = "0123456789abcdef0123456789abcdef";
  const std::string valid = dir_.write("valid.json", *encode_plugin(plugin));
  // 204,800 spaces: the size alone must refuse it, before the content matters.
  const std::string big = dir_.write("big.json", std::string(200 * 1024, ' '));
  const std::string bad = dir_.write("bad.json", "{\"name\":1}");
  const std::string link = dir_ / "link.json";
  // The link leads to the valid file, so its refusal can only come from its being a link. The
  // expected text holds 40, the number Linux gives this error.
  ASSERT_EQ(::symlink(valid.c_str(), link.c_str()), 0);
  using Answer = halvo::Result<std::optional<std::vector<std::filesystem::path>>>;
  struct Case {
    Answer answer;
    std::string status;
  };
  // The refused answers come first and the valid file last, so the plugin open at the end can only
  // be the one imported successfully. An empty answer stands for a prompt that was closed without
  // a choice.
  const Case cases[] = {
      {Answer(std::nullopt), std::string(kImportCancelled)},
      {Answer(std::vector<std::filesystem::path>{big}), std::string(kChooseSmaller)},
      {Answer(std::vector<std::filesystem::path>{link}), "Too many levels of symbolic links (os error 40)"},
      {Answer(std::vector<std::filesystem::path>{bad}), "Invalid plugin: "},
      {Answer(std::vector<std::filesystem::path>{valid}), std::string(kImported)},
  };
  for (const Case& c : cases) {
    // Queued before the control runs, because the prompt is answered while `act` settles.
    platform->path_answers.push_back(c.answer);
    act("plugins-import");
    EXPECT_FALSE(panel().busy());
    // Only the beginning is compared, as the "Invalid plugin: " message goes on with a detail that
    // is not fixed here.
    EXPECT_TRUE(panel().status().starts_with(c.status)) << panel().status();
  }
  // One prompt for each case: a failed import does not ask again by itself.
  ASSERT_EQ(platform->path_prompts.size(), std::size(cases));
  EXPECT_EQ(platform->path_prompts[0].prompt, std::string(kImportPrompt));
  EXPECT_FALSE(platform->path_prompts[0].directories);
  ASSERT_TRUE(panel().open());
  EXPECT_EQ(panel().open()->id, "");
  // The rest of the plugin comes through unchanged in its target; without the identifier it counts
  // as a new plugin, not as the one the file came from.
  EXPECT_EQ(panel().open()->target, plugin.target);
  EXPECT_TRUE(panel().detail_view());
}

}  // namespace plugins_panel_test
}  // namespace
}  // namespace halvo::plugins
