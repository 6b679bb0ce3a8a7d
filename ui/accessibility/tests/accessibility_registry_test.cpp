// The registry with a recording adapter in place of the AT-SPI one: the attach checks and bounds,
// publication checks, the handlers that the adapter's threads call, the mailbox, detach and
// teardown, and the publication step's notices.

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "ui/accessibility/accessibility_registry.h"

namespace halvo::accessibility {
namespace {

using semantic::SemanticErrorKind;
using Kind = glaze::RawWindowHandle::Kind;

// What one adapter was handed, kept apart from the adapter itself so that a test can still read it
// after the registry has destroyed the adapter.
struct Recorded {
  // Tests set this to play assistive technology starting to listen; the adapter reports it through
  // is_active.
  bool active = false;
  std::vector<SharedTreeUpdate> updates;
  std::vector<bool> focus;
  // Tests call these directly, in the role of the adapter's thread, and can still do so after a
  // detach.
  AdapterHandlers handlers;
  // Counts destructor runs, so 1 means the registry let go of the adapter exactly once.
  int dropped = 0;
};

class RecordingAdapter final : public PlatformAdapter {
 public:
  explicit RecordingAdapter(std::shared_ptr<Recorded> r) : r_(std::move(r)) {}
  ~RecordingAdapter() override { ++r_->dropped; }
  bool is_active() const override { return r_->active; }
  halvo::Status update(SharedTreeUpdate update) override {
    r_->updates.push_back(std::move(update));
    return {};
  }
  halvo::Status update_window_focus(bool focused) override {
    r_->focus.push_back(focused);
    return {};
  }

 private:
  // Shared with the fixture's list. The adapter's own share keeps the counter alive for the
  // destructor, even when the list is destroyed first.
  std::shared_ptr<Recorded> r_;
};

glaze::RawWindowHandle xcb_window(std::uint32_t id = 7) { return {Kind::Xcb, id, 0, nullptr}; }
glaze::RawDisplayHandle xcb_display(int screen = 0) {
  // Its address serves as the connection pointer. Being static, it is the same in each call, so
  // identities built by separate calls compare equal.
  static int connection;
  return {Kind::Xcb, &connection, screen, nullptr};
}

// The smallest tree the checks accept: one window node that is also the root. The root's id comes
// from `root_key`, so passing another key is how a test provokes RootChanged, and generation 0
// provokes the tree check's own refusal.
semantic::SemanticTree tree(std::uint64_t generation, double scale = 1, std::string root_key = "halvo.window") {
  semantic::SemanticNode root;
  root.id = *semantic::node_id_from_key(root_key);
  root.author_id = root_key;
  root.role = static_cast<std::uint8_t>(semantic::Role::Window);
  root.label = "Halvo";
  root.bounds = {0, 0, 400, 300};
  semantic::SemanticTree t;
  t.nodes = {root};
  t.root = root.id;
  t.generation = generation;
  t.scale_factor = scale;
  return t;
}

// A registry whose factory builds recording adapters. Each creation appends to `recorded`, so
// recorded[0] belongs to the first window attached, recorded[1] to the second.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    registry.set_adapter_factory([this](const glaze::RawWindowHandle&, const glaze::RawDisplayHandle&,
                                        AdapterHandlers handlers) -> halvo::Result<std::unique_ptr<PlatformAdapter>> {
      auto r = std::make_shared<Recorded>();
      r->handlers = std::move(handlers);
      recorded.push_back(r);
      // Runs while the registry is still inside attach, which lets a test call back into it at
      // that moment.
      if (on_create) on_create();
      return std::make_unique<RecordingAdapter>(r);
    });
  }
  AccessibilityResult<void> attach(WindowKey window, const AccessibilityInitializer& init) {
    return registry.attach(init, window, xcb_window(), xcb_display());
  }
  // Binds the window attached by `attach` above, as its native window.
  AccessibilityResult<bool> bind(WindowKey window) {
    return registry.bind_presented_window(window, {xcb_window(), xcb_display()});
  }
  // Turns a result into a string, so one comparison covers success and the exact refusal, and a
  // failing test prints the reason.
  static std::string text(const AccessibilityResult<void>& r) { return r ? "ok" : r.error().text(); }
  static std::string kind(SemanticErrorKind k) { return AccessibilityError::of(k).text(); }

  AccessibilityRegistry registry;
  AccessibilityInitializer init{16};
  // Declared after the registry and so destroyed before it; adapters still alive at that point
  // hold their own share of their record.
  std::vector<std::shared_ptr<Recorded>> recorded;
  std::function<void()> on_create;
};

// The table covers the handle checks; the lines after it reuse the attachments it left pending to
// reach the duplicate and limit checks.
TEST_F(RegistryTest, AttachChecksNativeHandlesThenPendingBoundsThenCapacity) {
  static int display;
  struct Case {
    const char* name;
    glaze::RawWindowHandle window;
    glaze::RawDisplayHandle display;
    std::string expected;
  };
  const Case cases[] = {
      {"wayland pair", {Kind::Wayland, 0, 0, &display}, {Kind::Wayland, nullptr, 0, &display}, "ok"},
      {"xcb pair", xcb_window(9), xcb_display(), "ok"},
      {"xcb window, wayland display", xcb_window(10), {Kind::Wayland, nullptr, 0, &display},
       kind(SemanticErrorKind::UnsupportedPlatform)},
      {"no connection", xcb_window(11), {Kind::Xcb, nullptr, 0, nullptr}, kind(SemanticErrorKind::InvalidNativeHandle)},
      {"negative screen", xcb_window(12), xcb_display(-1), kind(SemanticErrorKind::InvalidNativeHandle)},
      {"window zero", xcb_window(0), xcb_display(), kind(SemanticErrorKind::InvalidNativeHandle)},
  };
  // A key of its own for each case keeps a duplicate from hiding the handle check. Refused cases
  // use up a key too.
  std::uint32_t index = 1;
  for (const Case& c : cases)
    EXPECT_EQ(text(registry.attach(init, {index++, 1}, c.window, c.display)), c.expected) << c.name;

  // Window {1, 1} is still pending from the first case. The native window differs here, so it is
  // the key that makes this a duplicate.
  EXPECT_EQ(text(attach({1, 1}, init)), kAlreadyPending);
  // Keys from 100 up stay clear of the table's. Looping on the count fills the registry to its
  // limit however many cases above succeeded.
  for (std::uint32_t i = 100; registry.pending_count() < kMaxPendingAttachments; ++i) ASSERT_EQ(text(attach({i, 1}, init)), "ok");
  EXPECT_EQ(text(attach({999, 1}, init)), kPendingLimit);
  // Bound windows leave room for new pending ones.
  ASSERT_TRUE(*registry.bind_presented_window({1, 1}, {cases[0].window, cases[0].display}));
  // The key refused at the limit is accepted now: binding {1, 1} freed one pending place, and the
  // earlier refusal left nothing behind under 999.
  EXPECT_EQ(text(attach({999, 1}, init)), "ok");
}

TEST_F(RegistryTest, OnlyTheNativeWindowAnAttachmentWasMadeForBindsIt) {
  // Just the addresses of these matter: each is a distinct connection, surface or display pointer.
  static int other_connection, surface, other_surface, display;
  // `made_for` is the identity given to attach, `presented` the one given to bind. The refused
  // cases differ in one part each, except the last, which changes the window system.
  struct Case {
    const char* name;
    NativeIdentity made_for;
    NativeIdentity presented;
    bool binds;
  };
  const NativeIdentity xcb{xcb_window(7), xcb_display()};
  const NativeIdentity wayland{{Kind::Wayland, 0, 0, &surface}, {Kind::Wayland, nullptr, 0, &display}};
  const Case cases[] = {
      {"same xcb window", xcb, xcb, true},
      {"same wayland surface", wayland, wayland, true},
      {"another xcb window", xcb, {xcb_window(8), xcb_display()}, false},
      {"another X connection", xcb, {xcb_window(7), {Kind::Xcb, &other_connection, 0, nullptr}}, false},
      {"another screen", xcb, {xcb_window(7), xcb_display(1)}, false},
      {"another wayland surface", wayland, {{Kind::Wayland, 0, 0, &other_surface}, wayland.display}, false},
      {"another window system", xcb, wayland, false},
  };
  std::uint32_t index = 1;
  for (const Case& c : cases) {
    const WindowKey key{index++, 1};
    ASSERT_EQ(text(registry.attach(init, key, c.made_for.window, c.made_for.display)), "ok") << c.name;
    auto bound = registry.bind_presented_window(key, c.presented);
    if (c.binds) {
      EXPECT_TRUE(bound && *bound) << c.name;
      continue;
    }
    // Stops the test before error() is read from a result that holds a value.
    ASSERT_FALSE(bound) << c.name;
    EXPECT_EQ(bound.error().text(), kIdentityMismatch) << c.name;
    // Refused, the attachment waits for its own window.
    EXPECT_TRUE(*registry.bind_presented_window(key, c.made_for)) << c.name;
  }
  // Each case ends bound, on the first try or on the second with its own identity, so none is left
  // pending.
  EXPECT_EQ(registry.pending_count(), 0u);
}

// Tests both edges of the range: 1 and 1024 pass, 0 and 1025 don't. The constructor takes each
// value as given, and the refusal comes from attach.
TEST_F(RegistryTest, CapacityOutsideOneToOneThousandTwentyFourIsRefused) {
  struct Case {
    std::size_t capacity;
    std::string expected;
  };
  std::uint32_t index = 1;
  for (Case c : {Case{0, kind(SemanticErrorKind::InvalidCapacity)}, Case{1, "ok"}, Case{1024, "ok"},
                 Case{1025, kind(SemanticErrorKind::InvalidCapacity)}})
    EXPECT_EQ(text(attach({index++, 1}, AccessibilityInitializer(c.capacity))), c.expected) << c.capacity;
  const AccessibilityInitializer five(5);
  // The token comes from a counter that outlives single tests, so the expected text reads it from
  // the object. Doubled braces print as single ones.
  EXPECT_EQ(five.debug(), fmt::format("AccessibilityInitializer {{ token: {}, capacity: 5 }}", five.token()));
}

TEST_F(RegistryTest, InitializerTokensAreNeverSharedAndRunOutAtTheLargestValue) {
  auto first = AccessibilityInitializer::reserve(8);
  auto second = AccessibilityInitializer::reserve(8);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->token(), second->token());
  // Puts the counter one below the largest value: that token is still handed out, but the next
  // reserve is refused, so the largest value itself is not given to an initializer.
  set_next_initializer_token_for_tests(std::numeric_limits<std::uint64_t>::max() - 1);
  auto last = AccessibilityInitializer::reserve(8);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->token(), std::numeric_limits<std::uint64_t>::max() - 1);
  auto exhausted = AccessibilityInitializer::reserve(8);
  ASSERT_FALSE(exhausted);
  // Running out of tokens is reported as InvalidCapacity, although a capacity of 8 is accepted
  // above.
  EXPECT_EQ(exhausted.error().text(), "accessibility: InvalidCapacity");
  // The counter is shared beyond this test, so it is put back just past the last ordinary token;
  // otherwise later reservations in the same process would be refused.
  set_next_initializer_token_for_tests(second->token() + 1);
}

TEST_F(RegistryTest, ReentrantUseIsRefusedAndChangesNothing) {
  std::string inner;
  // Attaches a second window from within the factory call of the first. The key is a different
  // one, so a refusal can't be the duplicate check.
  on_create = [&] { inner = text(attach({2, 1}, init)); };
  ASSERT_EQ(text(attach({1, 1}, init)), "ok");
  EXPECT_EQ(inner, kRegistryBusy);
  // Counts the outer attachment alone: the nested call added nothing and did not disturb the one
  // in progress.
  EXPECT_EQ(registry.pending_count(), 1u);
}

// Each refusal breaks one condition while the others hold, so the text shows which check answered.
TEST_F(RegistryTest, PublicationChecksOwnerScaleGenerationAndRoot) {
  ASSERT_EQ(text(attach({1, 1}, init)), "ok");
  ASSERT_TRUE(*bind({1, 1}));
  // Window {2, 1} was never attached, so nothing owns the tree.
  EXPECT_EQ(text(registry.publish_window_semantics({2, 1}, 1, tree(1))), kOwnerMismatch);
  EXPECT_EQ(text(registry.publish_window_semantics({1, 1}, 2, tree(1, 1.5))), kScaleMismatch);
  // NaN is unequal even to itself, so passing it on both sides still counts as a mismatch.
  EXPECT_EQ(text(registry.publish_window_semantics({1, 1}, NAN, tree(1, NAN))), kScaleMismatch);
  // The tree check's own refusal comes back unchanged.
  EXPECT_EQ(text(registry.publish_window_semantics({1, 1}, 1, tree(0))), "semantic tree: generation must be positive");
  // The first accepted tree sets what later ones are held to: generation 5 again is stale, and
  // generation 6 under another root is refused although it is newer.
  EXPECT_EQ(text(registry.publish_window_semantics({1, 1}, 2, tree(5, 2))), "ok");
  EXPECT_EQ(text(registry.publish_window_semantics({1, 1}, 2, tree(5, 2))), kind(SemanticErrorKind::StaleGeneration));
  EXPECT_EQ(text(registry.publish_window_semantics({1, 1}, 2, tree(6, 2, "halvo.other"))),
            kind(SemanticErrorKind::RootChanged));
  // Refusals never replace what was published.
  EXPECT_EQ(registry.attachment({1, 1})->shared->snapshot().published->tree.generation, 5u);
  // An inactive adapter is handed nothing; the update waits in the shared state.
  EXPECT_TRUE(recorded[0]->updates.empty());
  // Activating does not by itself deliver generation 5. The next publication is handed over
  // directly, which is why a single update is recorded below.
  recorded[0]->active = true;
  EXPECT_EQ(text(registry.publish_window_semantics({1, 1}, 2, tree(7, 2))), "ok");
  ASSERT_EQ(recorded[0]->updates.size(), 1u);
  // The adapter gets the checked update itself, not a copy.
  EXPECT_EQ(recorded[0]->updates[0].get(), &registry.attachment({1, 1})->shared->snapshot().published->update);
}

TEST_F(RegistryTest, PublicationFromAnotherThreadIsRefused) {
  ASSERT_EQ(text(attach({1, 1}, init)), "ok");
  std::string from_other;
  // Joining before the comparison makes the string safe to read. The window is attached and the
  // tree valid, so the calling thread is the one thing wrong.
  std::thread([&] { from_other = text(registry.publish_window_semantics({1, 1}, 1, tree(1))); }).join();
  EXPECT_EQ(from_other, kind(SemanticErrorKind::WrongThread));
}

TEST_F(RegistryTest, ActivationAnswersThePublishedTreeOrNoneAndCounts) {
  ASSERT_EQ(text(attach({1, 1}, init)), "ok");
  const AdapterHandlers& handlers = recorded[0]->handlers;
  // Asked before a publication, activation answers null, and the shared state remembers that a
  // tree was wanted. Publishing generation 3 clears that mark.
  EXPECT_EQ(handlers.activation(), nullptr);
  auto state = registry.attachment({1, 1})->shared->snapshot();
  EXPECT_TRUE(state.tree_requested_before_publication);
  ASSERT_EQ(text(registry.publish_window_semantics({1, 1}, 1, tree(3))), "ok");
  EXPECT_FALSE(registry.attachment({1, 1})->shared->snapshot().tree_requested_before_publication);
  auto answered = handlers.activation();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->root, tree(3).root);
  handlers.deactivation();
  // Taken anew, because the earlier snapshot does not follow later changes. The two activations
  // are the unanswered one and the answered one.
  state = registry.attachment({1, 1})->shared->snapshot();
  EXPECT_EQ(state.activation_requests, 2u);
  EXPECT_EQ(state.deactivation_requests, 1u);
  // A poisoned state answers no tree and refuses publication.
  registry.attachment({1, 1})->shared->fields.poisoned = true;
  EXPECT_EQ(handlers.activation(), nullptr);
  EXPECT_EQ(text(registry.publish_window_semantics({1, 1}, 1, tree(4))), kind(SemanticErrorKind::SharedStatePoisoned));
}

TEST_F(RegistryTest, TheMailboxHoldsCapacityRequestsAndClosesWithTheWindow) {
  // A capacity of 2 makes the third request the first refused one, and the handler tells its
  // caller so by returning false.
  ASSERT_EQ(text(attach({1, 1}, AccessibilityInitializer(2))), "ok");
  auto& handlers = recorded[0]->handlers;
  const auto target = tree(1).root;
  EXPECT_TRUE(handlers.action({semantic::ActionKind::Click, target, {}, {}, {}}));
  EXPECT_TRUE(handlers.action({semantic::ActionKind::Focus, target, {}, {}, {}}));
  EXPECT_FALSE(handlers.action({semantic::ActionKind::Blur, target, {}, {}, {}}));
  // A queued request wakes the window's step, on the adapter's thread; a refused one wakes nobody.
  std::atomic<int> wakes{0};
  // Set after two requests were already queued: they do not wake the window afterwards, so the
  // count is still 0 below.
  ASSERT_TRUE(registry.set_wake_callback({1, 1}, [&] { ++wakes; }));
  // A window that isn't attached has nowhere to keep a callback, which the return value reports.
  EXPECT_FALSE(registry.set_wake_callback({9, 9}, [] {}));
  EXPECT_EQ(wakes.load(), 0);
  // Taking empties the mailbox, which makes room for two more requests.
  auto taken = registry.take_actions({1, 1});
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->size(), 2u);
  // Sent from another thread, as a real adapter would; the wake callback runs there too, so the
  // counter has to be atomic.
  std::thread([&] { EXPECT_TRUE(handlers.action({semantic::ActionKind::Click, target, {}, {}, {}})); }).join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_TRUE(handlers.action({semantic::ActionKind::Focus, target, {}, {}, {}}));
  EXPECT_FALSE(handlers.action({semantic::ActionKind::Blur, target, {}, {}, {}}));
  EXPECT_EQ(wakes.load(), 2);
  taken = registry.take_actions({1, 1});
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->size(), 2u);
  // Requests come out in the order they arrived.
  EXPECT_EQ((*taken)[0].action, semantic::ActionKind::Click);
  EXPECT_EQ((*taken)[1].action, semantic::ActionKind::Focus);
  auto counters = registry.attachment({1, 1})->mailbox->counters();
  // Two accepted in each round make 4, and one Blur refused in each makes 2. Taking requests does
  // not reset the counters.
  EXPECT_EQ(counters.accepted, 4u);
  EXPECT_EQ(counters.refused, 2u);
  registry.detach({1, 1});
  EXPECT_EQ(recorded[0]->dropped, 1);
  // The handler may still be called after its window is gone; it then refuses instead of queueing.
  EXPECT_FALSE(handlers.action({semantic::ActionKind::Click, target, {}, {}, {}}));
}

// A request carries the generation of the tree the adapter had been handed when it arrived, not
// the one published by the time the window takes it; before any tree reached the adapter, none.
TEST_F(RegistryTest, ARequestCarriesTheTreeTheAdapterHeldWhenItArrived) {
  ASSERT_EQ(text(attach({1, 1}, init)), "ok");
  auto& handlers = recorded[0]->handlers;
  const auto target = tree(1).root;
  // Sent before the adapter was handed a tree, so it is stamped 0.
  EXPECT_TRUE(handlers.action({semantic::ActionKind::Click, target, {}, {}, {}}));
  // Without this the adapter would be handed no tree, and the next request could not be stamped 3.
  recorded[0]->active = true;
  ASSERT_EQ(text(registry.publish_window_semantics({1, 1}, 1, tree(3))), "ok");
  EXPECT_TRUE(handlers.action({semantic::ActionKind::Click, target, {}, {}, {}}));
  // Generation 4 goes out before the requests are taken, so a stamp made at taking time would read
  // 4 instead of 3.
  ASSERT_EQ(text(registry.publish_window_semantics({1, 1}, 1, tree(4))), "ok");
  auto taken = registry.take_actions({1, 1});
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->size(), 2u);
  EXPECT_EQ((*taken)[0].scene_generation, 0u);
  EXPECT_EQ((*taken)[1].scene_generation, 3u);
}

// A node's generation is the capture it last changed in: an unchanged node keeps it across
// captures, a repainted one takes the new capture's, and the published tree's answer stays what
// assistive technology saw until that capture is published.
TEST_F(RegistryTest, ANodeKeepsTheGenerationItLastChangedIn) {
  ASSERT_EQ(text(attach({1, 1}, init)), "ok");
  // Builds a window with one button. Across calls just the generation and the button's label vary,
  // so a changed label is the single difference between nodes.
  const auto with_child = [](std::uint64_t generation, std::string label) {
    auto t = tree(generation);
    semantic::SemanticNode child;
    child.id = *semantic::node_id_from_key("halvo.child");
    child.author_id = "halvo.child";
    child.role = static_cast<std::uint8_t>(semantic::Role::Button);
    child.label = std::move(label);
    child.bounds = {10, 10, 50, 20};
    t.nodes[0].children = {child.id};
    t.nodes.push_back(child);
    return t;
  };
  const auto child = *semantic::node_id_from_key("halvo.child");
  const auto root = tree(1).root;
  WindowPublication step;
  // Left at its defaults, the input has its owner ready and a window scale of 1, so the first run
  // publishes.
  PublicationInput in;
  in.window = {1, 1};
  const auto first = with_child(4, "Save");
  // The input holds a pointer, so each capture has to outlive the runs that use it.
  in.latest = &first;
  (void)step.run(registry, in);
  ASSERT_EQ(step.last_published_generation(), 4u);
  const auto same = with_child(5, "Save");
  in.latest = &same;
  (void)step.run(registry, in);
  // Capture 5 brought the same label, so the button stays at 4 although the capture's number moved
  // on.
  EXPECT_EQ(step.node_generation(child), 4u);
  EXPECT_EQ(step.published_node_generation(child), 4u);
  // Repainted in a capture not published yet (its input owner is not ready).
  const auto repainted = with_child(6, "Saving");
  in.latest = &repainted;
  // Holds publication back while the step still takes note of the capture. That splits the two
  // answers: 6 for the newest capture, 4 for the published one.
  in.input_owner_ready = false;
  (void)step.run(registry, in);
  EXPECT_EQ(step.node_generation(child), 6u);
  EXPECT_EQ(step.published_node_generation(child), 4u);
  // A changed child does not count as a change of its parent: the root's own content is the same
  // in all three captures.
  EXPECT_EQ(step.node_generation(root), 4u);
  // A node that no capture contained answers 0.
  EXPECT_EQ(step.node_generation(*semantic::node_id_from_key("halvo.absent")), 0u);
}

TEST_F(RegistryTest, DetachFromAnotherThreadReportsWrongThreadAndDropsAnyway) {
  ASSERT_EQ(text(attach({1, 1}, init)), "ok");
  ::testing::internal::CaptureStderr();
  // detach returns nothing, so the wrong thread is reported on stderr. Joining first makes sure
  // the line is written before the capture is read.
  std::thread([&] { registry.detach({1, 1}); }).join();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "Native accessibility detach failed: accessibility: WrongThread\n");
  // The report does not stop the removal: the attachment is gone and its adapter destroyed once.
  EXPECT_EQ(registry.attachment({1, 1}), nullptr);
  EXPECT_EQ(recorded[0]->dropped, 1);
}

TEST_F(RegistryTest, TeardownRemovesOnlyThisInitializersAttachments) {
  AccessibilityInitializer other(16);
  ASSERT_EQ(text(attach({1, 1}, init)), "ok");
  ASSERT_EQ(text(attach({2, 1}, other)), "ok");
  // Binds one window and leaves the other pending, so teardown is tried on both kinds.
  ASSERT_TRUE(*bind({2, 1}));
  // The key exists but belongs to `other`, so this call has to leave it alone.
  registry.teardown(init, {2, 1});
  EXPECT_NE(registry.attachment({2, 1}), nullptr);
  registry.teardown(other, {2, 1});
  registry.teardown(init, {1, 1});
  EXPECT_EQ(registry.pending_count() + registry.presented_count(), 0u);
  EXPECT_EQ(recorded[0]->dropped + recorded[1]->dropped, 2);
}

// Follows one step object through a series of runs. In each of them the return value tells whether
// the notice changed, not whether something was published.
TEST_F(RegistryTest, ThePublicationStepSetsNoticesAndPublishesNewerCaptures) {
  ASSERT_EQ(text(attach({1, 1}, init)), "ok");
  WindowPublication step;
  PublicationInput in;
  in.window = {1, 1};
  // This status raises no notice, unlike DuplicateFocus below, whose text is appended to the fixed
  // prefix.
  in.status = semantic::SceneError(semantic::SceneErrorKind::ContourPending);
  EXPECT_FALSE(step.run(registry, in));
  EXPECT_FALSE(step.notice());
  in.status = semantic::SceneError(semantic::SceneErrorKind::DuplicateFocus);
  EXPECT_TRUE(step.run(registry, in));
  EXPECT_EQ(*step.notice(), std::string(kSemanticsIncomplete) + semantic::SceneError(semantic::SceneErrorKind::DuplicateFocus).text());

  const auto first = tree(4);
  in.status.reset();
  in.latest = &first;
  in.input_owner_ready = false;
  EXPECT_TRUE(step.run(registry, in));  // a good capture clears the notice, but nothing is published yet
  EXPECT_FALSE(step.notice());
  EXPECT_EQ(step.last_published_generation(), 0u);
  in.input_owner_ready = true;
  // Focus was sent as false by the first two runs and not at all by the third, whose input owner
  // was not ready. This run adds the true.
  in.window_focused = true;
  EXPECT_FALSE(step.run(registry, in));
  EXPECT_EQ(step.last_published_generation(), 4u);
  // The focus state is pushed after every step that got past the input owner.
  EXPECT_EQ(recorded[0]->focus, (std::vector<bool>{false, false, true}));
  // The same capture again is not published a second time (which the registry would refuse).
  EXPECT_FALSE(step.run(registry, in));
  // Newer than 4, so the step tries to publish it, but its scale of 2 does not match the window's
  // 1. The registry's refusal becomes the notice.
  const auto rescaled = tree(5, 2);
  in.latest = &rescaled;
  EXPECT_TRUE(step.run(registry, in));
  EXPECT_EQ(*step.notice(), std::string(kSemanticsNotPublished) + kScaleMismatch);
}

// A capture checked when it was built is published as the checker gave it back, under the same
// owner, scale, generation and root checks as a tree checked on the way in.
TEST_F(RegistryTest, ACheckedCaptureIsPublishedAsItIsUnderTheSameChecks) {
  ASSERT_EQ(text(attach({1, 1}, init)), "ok");
  ASSERT_TRUE(*bind({1, 1}));
  // Runs the checker up front and unwraps its answer, so these trees have to be valid; mismatches
  // with the window are left for the registry to find.
  const auto checked = [](semantic::SemanticTree t) { return *semantic::validate_semantic_tree(std::move(t)); };
  EXPECT_EQ(text(registry.publish_checked_window_semantics({2, 1}, 1, checked(tree(1)))), kOwnerMismatch);
  EXPECT_EQ(text(registry.publish_checked_window_semantics({1, 1}, 2, checked(tree(1, 1.5)))), kScaleMismatch);
  // Kept in a variable because it is published twice and then compared with what the registry
  // holds.
  const auto five = checked(tree(5, 2));
  EXPECT_EQ(text(registry.publish_checked_window_semantics({1, 1}, 2, five)), "ok");
  EXPECT_EQ(text(registry.publish_checked_window_semantics({1, 1}, 2, five)), kind(SemanticErrorKind::StaleGeneration));
  EXPECT_EQ(text(registry.publish_checked_window_semantics({1, 1}, 2, checked(tree(6, 2, "halvo.other")))),
            kind(SemanticErrorKind::RootChanged));
  // Read after the refusals, so it also shows that generation 5 was not replaced by the tree with
  // the other root.
  const auto published = registry.attachment({1, 1})->shared->snapshot().published;
  ASSERT_TRUE(published);
  EXPECT_EQ(published->tree, five.tree);
  EXPECT_EQ(published->update.nodes.size(), five.update.nodes.size());
  EXPECT_EQ(published->update.root, five.update.root);

  // The publication step takes the checked capture the same way.
  WindowPublication step;
  PublicationInput in;
  in.window = {1, 1};
  // Has to match the capture's scale; at the default of 1 the registry would refuse it and the run
  // would set a notice.
  in.window_scale = 2;
  const auto seven = checked(tree(7, 2));
  // `latest` stays unset: a checked capture is enough for the step to publish. This new step
  // starts with nothing published, while the registry is already at 5, so the capture has to be
  // newer than that.
  in.checked = &seven;
  EXPECT_FALSE(step.run(registry, in));
  EXPECT_EQ(step.last_published_generation(), 7u);
  EXPECT_EQ(registry.attachment({1, 1})->shared->snapshot().published->tree.generation, 7u);
}

}  // namespace
}  // namespace halvo::accessibility
