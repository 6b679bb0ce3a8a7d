// The spoken-replies panel over a real private folder and credential store, with stand-in
// system voice and player programs and the loopback ElevenLabs stand-in: its refusals, the
// preference operations and the masked key field, the hand-over, and a reply read, stopped and
// spoken by the system voice after ElevenLabs refused the key.

#include "ui/spoken_replies/halvo_voice_panel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/accounts/credential_store.h"
#include "testing/chat_server/chat_server.h"
#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"

namespace halvo::halvo_voice {
namespace {

namespace fs = std::filesystem;
namespace sr = spoken_replies;
using glaze::App;
using glaze::Context;
using Cx = HalvoVoicePanel::Cx;
using halvo::testing::TempDir;

// Holds one panel over a temporary folder, small scripts and a local server. Nothing started by an
// action runs until settle(), so a test can examine the state between an action and its result.
class HalvoVoicePanelTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // Makes the folder owner-only before create() places the scripts and the panel's private folder
  // beneath it.
  void SetUp() override { ::chmod(dir_.path().c_str(), 0700); }

  // Called by each test itself, and leaves the panel idle but still hidden: the first load has
  // finished and show() has not been called.
  void create() {
    HalvoVoiceOptions options;
    // The account and folder that accepted hand-overs have to match.
    options.context.owner = {"acct-1", workspace_};
    options.context.private_directory = private_;
    // A fresh lock for each fixture, so no test waits for a reply started by another.
    options.context.one_reply = std::make_shared<std::mutex>();
    // The loop leaves the last argument in "last", and the next command creates or empties that
    // file. Called with a, b and c it writes an empty c and succeeds, so a file is there to play
    // but no speech is made.
    options.context.programs.system_voice =
        dir_.write("espeak.sh", "#!/bin/sh\nfor last; do :; done\n: > \"$last\"\n", 0700);
    // Succeeds at once, so a reply counts as played without any sound.
    options.context.programs.player = dir_.write("player.sh", "#!/bin/sh\nexit 0\n", 0700);
    // Sends the ElevenLabs requests to the local server, where a test decides the answer.
    options.context.endpoint = {server_.base_url(), true};
    with([&](App& app) {
      panel_ = app.new_entity<HalvoVoicePanel>([&](Cx& cx) { return HalvoVoicePanel::create(std::move(options), cx); });
    });
    // Lets the load that create started finish; without it the first action of a test would be
    // refused as busy.
    settle();
  }
  void settle() { platform->dispatcher()->run_until_parked(); }

  template <typename F>
  decltype(auto) on_panel(F&& f) {
    return with([&](App& app) { return panel_.update(app, [&](HalvoVoicePanel& p, Cx& cx) { return f(p, cx); }); });
  }
  // A live reference into the entity and not a snapshot, so each call after an action sees the new
  // state.
  const HalvoVoicePanel& panel() {
    return with([&](App& app) -> const HalvoVoicePanel& { return panel_.read(app); });
  }
  // Goes straight to handle_action without a button. Nothing returned means the action was taken;
  // a refusal is returned but not written to the status.
  std::optional<std::string> act(std::string_view id) {
    return on_panel([&](HalvoVoicePanel& p, Cx& cx) { return p.handle_action(id, cx); });
  }
  void show() {
    on_panel([](HalvoVoicePanel& p, Cx& cx) { p.set_visible_owner(true, cx); });
  }
  // Copies the text, so the value stays good after the field is changed.
  std::string field_text(const glaze::Entity<input::TextInput>& field) {
    return with([&](App& app) { return std::string(field.read(app).text()); });
  }
  // Sets the text directly, with no key events. The handle is copied because updating needs one
  // that is not const.
  void type(const glaze::Entity<input::TextInput>& field, std::string text) {
    with([&](App& app) {
      auto entity = field;
      entity.update(app, [&](input::TextInput& f, Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
    });
  }
  // Account and folder are the parts the tests vary; the conversation and reply ids are fixed.
  sr::SpokenReplyHandoff handoff(std::string account, fs::path folder, std::string text = "The kettle is on.") {
    return {std::move(account), std::move(folder), "conversation-7", "reply-3",
            std::make_shared<const std::string>(std::move(text))};
  }
  // Uses the free function the workspace calls, so that forwarding is exercised together with the
  // panel's own method.
  Status hand_over(std::optional<sr::SpokenReplyHandoff> h) {
    return on_panel([&](HalvoVoicePanel& p, Cx& cx) { return voice::check_spoken_reply_handoff(p, std::move(h), cx); });
  }

  // Declared first because the two paths below are built from it and members are initialised in
  // this order. Destruction runs the other way, so the panel and the server go before the folder
  // is removed.
  TempDir dir_;
  fs::path workspace_ = fs::path(dir_.path()) / "workspace";
  std::string private_ = dir_ / "HalvoVoice";
  halvo::testing::ChatServer server_;
  glaze::Entity<HalvoVoicePanel> panel_;
};

TEST_F(HalvoVoicePanelTest, RefusesWhatItCannotDoAndSaysWhy) {
  create();
  // No key has been stored in the new folder, so the load reports the system voice.
  EXPECT_EQ(panel().status(), "Preferences loaded. Replies use this device's system voice.");
  EXPECT_EQ(act("read-reply"), std::string(kNotVisibleOwner)) << "hidden, nothing acts";
  show();
  // These need a visible and idle panel: a hidden one would answer that it is not the owner, and a
  // busy one would answer busy to all but "stop". "save-key" is refused because the field is still
  // empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"stop", kNoActiveReply},
      {"read-reply", kNoReply},
      {"launch", kUnknownAction},
      {"save-key", kEnterKeyFirst},
  };
  for (const auto& [id, refusal] : cases) EXPECT_EQ(act(id), std::string(refusal)) << id;
  // While an operation runs, only Stop is taken.
  EXPECT_EQ(act("reload"), std::nullopt);
  // The load is queued but has not run, as settle() has not been called.
  EXPECT_TRUE(panel().busy());
  EXPECT_EQ(act("save-voice"), std::string(kBusy));
  // Stop gets past the busy check, but a preference load has no reply to cancel.
  EXPECT_EQ(act("stop"), std::string(kNoActiveReply));
  settle();
  EXPECT_FALSE(panel().busy());
}

TEST_F(HalvoVoicePanelTest, KeepsTheVoiceAndTheKeyPrivately) {
  create();
  show();
  // Keeps its own handle to the field, so the check below does not have to call panel() inside
  // with().
  const auto key_field = panel().key_field();
  EXPECT_TRUE(with([&](App& app) { return key_field.read(app).masked(); })) << "the key is never drawn";
  EXPECT_EQ(field_text(panel().voice_field()), sr::kDefaultVoiceId);

  // The space is inside the id, so trimming leaves it. The action is accepted, and the refusal
  // comes from the save job as a status.
  type(panel().voice_field(), "voice 1");
  ASSERT_EQ(act("save-voice"), std::nullopt);
  settle();
  EXPECT_EQ(panel().status(), sr::kInvalidVoice);
  type(panel().voice_field(), "  ");
  ASSERT_EQ(act("save-voice"), std::nullopt);
  settle();
  // Read back from the folder and not from the panel, which shows that the default was really
  // stored.
  EXPECT_EQ(sr::load_preferences(private_)->voice_id, sr::kDefaultVoiceId) << "an empty field saves the default";

  type(panel().key_field(), "   ");
  EXPECT_EQ(act("save-key"), std::string(kEnterKeyFirst));
  // The blank check comes before the clearing, so a refusal does not touch the field.
  EXPECT_EQ(field_text(panel().key_field()), "   ") << "left as typed";
  // Blanks around the key test that they are not stored: the credential read back below is
  // "sk_device_key".
  type(panel().key_field(), " sk_device_key ");
  ASSERT_EQ(act("save-key"), std::nullopt);
  // Checked before settle(), so the clearing cannot be the work of the save's result.
  EXPECT_EQ(field_text(panel().key_field()), "") << "cleared before the save ran";
  EXPECT_EQ(panel().status(), "Saving this device's ElevenLabs key\u2026");
  settle();
  EXPECT_TRUE(panel().has_key());
  EXPECT_EQ(panel().status(), "Preferences loaded. Replies use ElevenLabs, with system voice fallback.");
  // Looks at the file itself. Masking with 0777 leaves the permission bits, and 0600 lets only the
  // owner read and write.
  struct stat key_file {};
  ASSERT_EQ(::stat((private_ + "/secrets/" + std::string(sr::kApiKeyName)).c_str(), &key_file), 0);
  EXPECT_EQ(key_file.st_mode & 0777, 0600u);
  EXPECT_EQ((*PrivateCredentialStore::open(private_ + "/secrets"))->get(sr::kApiKeyName).value()->view(), "sk_device_key");

  ASSERT_EQ(act("remove-key"), std::nullopt);
  settle();
  // The flag is set from the settings the removal returned, and the status goes back to the
  // wording for no key.
  EXPECT_FALSE(panel().has_key());
  EXPECT_EQ(panel().status(), "Preferences loaded. Replies use this device's system voice.");
}

TEST_F(HalvoVoicePanelTest, TakesOnlyItsOwnAccountsRepliesAndReadsThem) {
  create();
  show();
  // The same folder written with a doubled or trailing separator is the same workspace.
  ASSERT_TRUE(hand_over(handoff("acct-1", fs::path(dir_.path() + "//workspace/"))).has_value());
  // Each entry differs from the owner in one part only, so either mismatch alone has to be enough.
  // The first differs just in letter case, so account names are compared exactly.
  const struct {
    std::string account;
    fs::path folder;
  } foreign[] = {{"ACCT-1", workspace_}, {"acct-1", fs::path(dir_.path()) / "other"}};
  for (const auto& f : foreign) {
    auto refused = hand_over(handoff(f.account, f.folder, "Another reply."));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, sr::kForeignHandoff);
    // The refused text was "Another reply.", so finding the first text shows that nothing was
    // replaced.
    EXPECT_EQ(*panel().handoff()->text, "The kettle is on.") << "the pending reply stays";
  }

  ASSERT_EQ(act("read-reply"), std::nullopt);
  EXPECT_EQ(panel().status(), std::string(kReplySubmitted));
  // The first read is still queued, so busy_ is set and the second is refused before the hand-over
  // is looked at.
  EXPECT_EQ(act("read-reply"), std::string(kBusy)) << "one reply at a time";
  settle();
  ASSERT_TRUE(panel().last_outcome().has_value()) << panel().status();
  // Refers into the panel, where the next completed reply overwrites it, so it is compared before
  // another read is started.
  const auto& outcome = *panel().last_outcome();
  // The whole sentence is compared. It ends after the process number because no key is stored, so
  // there was no cloud failure to add.
  EXPECT_EQ(panel().status(), fmt::format("System reply player completed ({}; process {}).", outcome.player, outcome.pid));

  // Stop before the worker ran: the reply ends cancelled, and nothing was played.
  ASSERT_EQ(act("read-reply"), std::nullopt);
  ASSERT_EQ(act("stop"), std::nullopt);
  // Cancelling only marks the token and changes the status; the reply stays active until its
  // result arrives in settle().
  EXPECT_EQ(panel().status(), std::string(kStopping));
  settle();
  // The cancellation comes back as an error, and its message takes the place of the stopping text.
  EXPECT_EQ(panel().status(), sr::kCancelled);
  EXPECT_FALSE(panel().reply_active());

  // ElevenLabs refuses the stored key: the system voice reads it and the status says why.
  server_.route("POST", "/v1/text-to-speech/" + std::string(sr::kDefaultVoiceId), [](const auto&) {
    // A 401 is the answer for a rejected key, which the expected status below puts into words.
    return halvo::testing::ChatServer::json(401, "{}");
  });
  type(panel().key_field(), "sk_rejected");
  ASSERT_EQ(act("save-key"), std::nullopt);
  settle();
  ASSERT_EQ(act("read-reply"), std::nullopt);
  settle();
  // Only the start and the end are compared, since the player and process number between them
  // vary. The start shows that the system voice did the reading.
  EXPECT_TRUE(panel().status().starts_with("System reply player completed (")) << panel().status();
  EXPECT_TRUE(panel().status().ends_with(
      "). Cloud fallback: ElevenLabs rejected the API key. Check the spoken reply settings."))
      << panel().status();
  // The reason for the failure is shown on screen, so it must not carry the key along.
  EXPECT_EQ(panel().status().find("sk_rejected"), std::string::npos);

  // An empty hand-over clears the reply.
  ASSERT_TRUE(hand_over(std::nullopt).has_value());
  // The panel is idle and visible here, so this refusal can only come from the missing reply.
  EXPECT_EQ(act("read-reply"), std::string(kNoReply));
}

// The display pair: an unchanged pair redraws nothing; a changed one reaches both fields.
TEST_F(HalvoVoicePanelTest, TakesTheDisplayPairOnlyWhenItChanged) {
  create();
  // Counts the notifications of the panel, which are what cause it to be redrawn.
  struct Watcher {
    glaze::Subscription subscription;
    int redraws = 0;
  };
  auto watcher = with([&](App& app) {
    return app.new_entity<Watcher>([&](Context<Watcher>& cx) {
      Watcher w;
      w.subscription = cx.observe(panel_, [](Watcher& me, const auto&, Context<Watcher>&) { ++me.redraws; });
      return w;
    });
  });
  // Settles first, so that a notification still waiting is delivered before the count is read.
  const auto redraws = [&] {
    settle();
    return with([&](App& app) { return watcher.read(app).redraws; });
  };
  const auto colours = [&] {
    // Both handles are fetched before with() is entered, because panel() enters it as well.
    const auto voice = panel().voice_field();
    const auto key = panel().key_field();
    return with([&](App& app) { return std::pair(voice.read(app).text_colour(), key.read(app).text_colour()); });
  };
  const auto take = [&](bool dark, std::uint8_t palette) {
    on_panel([&](HalvoVoicePanel& p, Cx& cx) { p.set_display_flags(dark, palette, cx); });
  };
  // The load in create() has already notified, so the counts below are measured from here.
  const int before = redraws();
  // The panel starts dark with palette 0, so this call changes both values and still gives one
  // notification.
  take(false, 2);
  EXPECT_EQ(redraws(), before + 1);
  const auto light = colours();
  take(false, 2);
  EXPECT_EQ(redraws(), before + 1) << "the same pair redraws nothing";
  take(true, 2);
  EXPECT_EQ(redraws(), before + 2);
  const auto dark = colours();
  EXPECT_NE(light.first, dark.first);
  EXPECT_NE(light.second, dark.second) << "the key field took the pair too";
  // Only the palette differs from the last pair, which must be enough to count as a change.
  take(true, 3);
  EXPECT_EQ(redraws(), before + 3);
}


// The root's keys in a window: Tab walks the focus and Escape goes back once, unless a field is
// composing, when both go on to the field and the panel does neither; other keys pass on.
// Each button is drawn under "halvo-voice.{id}" and told to assistive technology as the control
// "halvo-voice.action.{id}" whose action is "halvo-voice:{id}".
TEST_F(HalvoVoicePanelTest, ButtonsArePublishedUnderTheirActionKeys) {
  create();
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  // Stays empty until the window exists, because the scene is made from the window's identity. The
  // root builder therefore checks it and draws the first frame without semantics.
  semantic::SemanticSceneHandle scene;
  semantic::PaintedSemantics window_node;
  window_node.author_key = "halvo.window";
  window_node.role = semantic::Role::Window;
  window_node.label = "Halvo";
  open([&](glaze::Window&, App&) {
    auto body = glaze::into_any_element(glaze::div().size_full().child(panel_));
    if (!scene) return body;
    return glaze::into_any_element(semantic::SemanticElement("halvo.window", scene, std::move(body)).root().snapshot(window_node));
  });
  update_window([&](glaze::Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  // Comes before the redraw below, since the buttons take the panel's scene while they are being
  // built.
  on_panel([&](HalvoVoicePanel& p, Cx& cx) { return p.set_semantic_scene(scene, cx); });
  show();
  settle();
  // Marks the window for drawing again; the frame request on the next line then paints it with the
  // scene in place.
  with([](App& app) { app.refresh_windows(); });
  native->simulate_frame_request();
  std::set<std::string> keys;
  // Entries not painted in this frame are skipped, so a name that was only registered does not
  // count as a published button.
  for (const auto& e : scene->entries())
    if (e.painted) keys.insert(e.author_key);
  for (const char* id : {"back", "read-reply", "save-voice", "reload"}) {
    EXPECT_TRUE(keys.contains(fmt::format("halvo-voice.action.{}", id))) << id;
    // The element's own name must not turn up as a second node beside the action's.
    EXPECT_FALSE(keys.contains(fmt::format("halvo-voice.{}", id))) << id;
  }
}

TEST_F(HalvoVoicePanelTest, KeysWalkTheFocusAndGoBackUnlessAFieldComposes) {
  create();
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  // Counts the back events, so that one Escape giving two of them would be noticed.
  struct Probe {
    glaze::Subscription subscription;
    int backs = 0;
  };
  auto probe = with([&](App& app) {
    return app.new_entity<Probe>([&](Context<Probe>& cx) {
      Probe p;
      p.subscription = cx.subscribe<HalvoVoiceBack>(panel_, [](Probe& me, const auto&, const HalvoVoiceBack&, auto&) { ++me.backs; });
      return p;
    });
  });
  std::vector<std::string> passed;  // the keys that reached the panel's parent
  open([&](glaze::Window&, App&) {
    return glaze::into_any_element(glaze::div().size_full()
                                       .on_key_down([&](const glaze::KeyDownEvent& e, glaze::DispatchPhase phase,
                                                        glaze::Window&, App&) {
                                         // The parent's listener is called for each phase as well;
                                         // recording one of them lists a key once.
                                         if (phase == glaze::DispatchPhase::Bubble) passed.push_back(e.keystroke.key);
                                       })
                                       .child(panel_));
  });
  show();
  const auto frame = [&] {
    // Work still queued is finished first, so the frame shows its effect.
    settle();
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  };
  // Draws a frame after each key, so the next check sees the focus and layout the key led to.
  const auto press = [&](std::string key, glaze::Modifiers mods = {}) {
    native->simulate_input(glaze::KeyDownEvent{{mods, std::move(key), std::nullopt}});
    frame();
  };
  const auto focused = [&] { return update_window([](glaze::Window& w, App&) { return w.focus_id(); }); };
  const auto backs = [&] { settle(); return with([&](App& app) { return probe.read(app).backs; }); };
  const auto voice = panel().voice_field();
  const auto voice_focus = with([&](App& app) { return voice.read(app).focus_handle().id(); });
  // Does what an input method does: marks "ka" as unfinished text, or ends the marking so that the
  // text is final.
  const auto compose = [&](bool on) {
    update_window([&](glaze::Window& w, App& app) {
      auto field = voice;
      field.update(app, [&](input::TextInput& f, Context<input::TextInput>& fcx) {
        if (on) f.replace_and_mark_range(std::nullopt, "ka", std::nullopt, w, fcx);
        else f.unmark(w, fcx);
      });
    });
    frame();
  };
  // Draws the panel once before the focus is set, so the field is already in the window's tree.
  frame();
  update_window([&](glaze::Window& w, App&) { w.focus(voice_focus); });
  frame();

  compose(true);
  press("tab");
  EXPECT_EQ(focused(), std::optional(voice_focus)) << "Tab moved the focus out of a composing field";
  press("escape");
  // The field is still composing, so Escape must not leave the panel.
  EXPECT_EQ(backs(), 0);

  compose(false);
  // Drops what was recorded during the composition, so the list at the end covers only the keys
  // pressed from here on.
  passed.clear();
  press("tab");
  EXPECT_NE(focused(), std::optional(voice_focus));
  // Going back to the very same field shows that Shift reverses the walk and does not merely move
  // the focus on.
  press("tab", {.shift = true});
  EXPECT_EQ(focused(), std::optional(voice_focus));
  press("escape");
  // Exactly one: the listener emits the event and stops the key.
  EXPECT_EQ(backs(), 1);
  press("enter");
  EXPECT_EQ(backs(), 1);
  // Tab, Shift+Tab, Escape and Enter were pressed since the list was cleared, and only the last
  // may have reached the parent.
  EXPECT_EQ(passed, std::vector<std::string>{"enter"}) << "Tab and Escape stop at the panel, Enter goes on";

}

}  // namespace
}  // namespace halvo::halvo_voice
