// The account libraries panel against a scripted library owner: every Dispatch the panel emits
// is recorded with its operation id, account and request, and the test answers it as the owner
// would. Covers the review gate, the save review's digest, stale reveals, leaving with a write
// in flight, the owned clipboard copy and the pairing state with its QR code.
#include "ui/account_libraries/account_libraries_panel.h"

#include <gtest/gtest.h>

#include "testing/glaze/window_fixture.h"

namespace halvo::ui::account_libraries {
namespace {
namespace account_libraries_panel_test {

using glaze::App;
using glaze::Context;
using Cx = Context<AccountLibrariesPanel>;
using Event = AccountLibrariesEvent;
using Field = AccountLibrariesPanel::Field;
// The account that access() grants. A result applied under any other account is dropped.
constexpr std::string_view kAccount = "https://gateway.test:acct-1";

// One recorded Dispatch. tag is the index of the request variant's alternative, so the numbers the
// tests expect depend on the order of those alternatives. slot shares ownership of the request,
// which lets a test inspect it later.
struct Dispatched {
  std::uint64_t operation = 0;
  std::string account;
  std::size_t tag = 0;
  std::shared_ptr<LibraryRequestSlot> slot;
};

class LibrariesPanelTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // Builds a panel and its recorder, then opens the panel. A test may call it again: panel_ and
  // recorder_ are replaced, but dispatched_, leaves_ and backs_ carry over, so tests that count
  // dispatches clear the list first.
  void make(LibraryKind kind) {
    LibraryClocks clocks;
    // Both clocks read the fixture's fields at the time of the call, so a test moves time by
    // changing now_ or wall_ and never has to sleep.
    clocks.monotonic = [this] { return now_; };
    clocks.wall = [this] { return wall_; };
    with([&](App& app) {
      panel_ = AccountLibrariesPanel::create(app, kind, nullptr, clocks);
      recorder_ = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
        Recorder r;
        r.subscription = cx.subscribe<Event>(panel_, [this](Recorder&, auto, const Event& e, auto&) {
          if (const auto* d = std::get_if<Event::Dispatch>(&e.event)) {
            // The request is read under the slot's lock, and its index is taken while the event is
            // handled, so the tag stays valid whatever later happens to the slot.
            auto guard = d->slot->lock.lock();
            dispatched_.push_back({d->operation, d->account, d->slot->request->index(), d->slot});
          }
          if (std::holds_alternative<Event::Leave>(e.event)) ++leaves_;
          if (std::holds_alternative<Event::Back>(e.event)) ++backs_;
        });
        return r;
      });
      // Opening comes after the subscription because it leads to the first Dispatch, which the
      // recorder has to be listening for.
      panel_.update(app, [&](AccountLibrariesPanel& p, Cx& cx) { p.open(access(), cx); });
    });
    settle();
  }
  // Built anew on every call from claim_ and wall_: session 1, expiring one hour after the current
  // wall time. Replacing claim_ therefore affects the next make(), not a panel that is already
  // open.
  LibraryAccess access() {
    return LibraryAccess{claim_, 1, std::string(kAccount), "Ada", wall_ + 3600};
  }
  void settle() { platform->dispatcher()->run_until_parked(); }
  // Runs f within a panel update and hands back its result. Unlike act() and answer(), it does not
  // call settle() afterwards.
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    return with([&](App& app) { return panel_.update(app, [&](AccountLibrariesPanel& p, Cx& cx) { return f(p, cx); }); });
  }
  const AccountLibrariesPanel& panel() {
    return with([&](App& app) -> const AccountLibrariesPanel& { return panel_.read(app); });
  }
  // Returns the refusal sentence, or nullopt when the action was accepted. Accepted does not mean
  // that a request went out: with a retired claim, a reload returns nullopt and the reason appears
  // in status().
  std::optional<std::string> act(std::string_view id) {
    auto refused = in_panel([&](AccountLibrariesPanel& p, Cx& cx) { return p.handle_named_action(id, cx); });
    settle();
    return refused;
  }
  void type(Field field, std::string_view text) {
    in_panel([&](AccountLibrariesPanel& p, Cx& cx) { p.set_field_text(field, text, cx); });
  }
  // The owner's answer to the latest dispatch.
  void answer(LibraryOutcome outcome) {
    // A fatal assertion returns from this helper alone, so the calling test keeps running after a
    // failure here.
    ASSERT_FALSE(dispatched_.empty());
    // The record stays in the list, so answering after the panel has left sends the old operation
    // id again. The late-answer checks rely on this.
    const auto& last = dispatched_.back();
    in_panel([&](AccountLibrariesPanel& p, Cx& cx) { p.apply_owner_result(last.operation, last.account, std::move(outcome), cx); });
    settle();
  }
  // Two entries, so a test can move the selection from one to the other.
  void load_vault() {
    answer(al::LibraryResult(std::vector<vault::EntrySummary>{{"id-a", "Mail", "ada"}, {"id-b", "Bank", "ada.l"}}));
  }
  void load_links() {
    answer(al::LibraryResult(std::vector<al::Bookmark>{{"example", "https://example.org/"}, {"News", "https://news.test/"}}));
  }

  std::shared_ptr<LibraryOwnerClaim> claim_ = std::make_shared<LibraryOwnerClaim>();
  // Starts an hour past the clock's epoch, away from the default Instant that an unset deadline_
  // holds.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  double wall_ = 1'800'000'000;
  glaze::Entity<AccountLibrariesPanel> panel_;
  // An entity that exists to hold the subscription; the records themselves go into the fixture.
  struct Recorder {
    glaze::Subscription subscription;
  };
  glaze::Entity<Recorder> recorder_;
  std::vector<Dispatched> dispatched_;
  int leaves_ = 0;
  int backs_ = 0;
};

TEST_F(LibrariesPanelTest, OpeningLoadsTheKindsLibraryThroughTheOwner) {
  // The numbers are request variant indices: a new alternative placed ahead of one of these shifts
  // its number.
  const std::pair<LibraryKind, std::size_t> cases[] = {
      {LibraryKind::Mobile, 12}, {LibraryKind::Bookmarks, 0}, {LibraryKind::Vault, 5}};
  for (const auto& [kind, tag] : cases) {
    dispatched_.clear();
    make(kind);
    ASSERT_EQ(dispatched_.size(), 1u);
    EXPECT_EQ(dispatched_[0].tag, tag);
    EXPECT_EQ(dispatched_[0].account, kAccount);
    // No answer has been given yet, so the panel still shows its waiting text.
    EXPECT_EQ(panel().status(), kWaiting);
  }
}

TEST_F(LibrariesPanelTest, TheReviewGateRefusesEverythingButItsOwnControls) {
  make(LibraryKind::Vault);
  load_vault();
  // With no review open there is nothing to confirm. The add and save that follow open one.
  EXPECT_EQ(act("libraries-confirm"), std::string(kNoReview));
  ASSERT_EQ(act("libraries-add"), std::nullopt);
  type(Field::Title, "Mail");
  ASSERT_EQ(act("libraries-save"), std::nullopt);
  ASSERT_TRUE(panel().review());
  // All the ids are tried against the same open review, so an action that slipped through and
  // closed it would also make the ids after it fail.
  for (std::string_view id : {"libraries-select-0", "libraries-reload", "libraries-add", "libraries-edit", "libraries-save",
                              "libraries-reveal", "libraries-copy", "libraries-start", "libraries-stop", "libraries-open"})
    EXPECT_EQ(act(id), std::string(kReviewOpen)) << id;
  EXPECT_EQ(act("libraries-select-x"), std::string(kReviewOpen)) << "the gate comes before parsing";
  EXPECT_TRUE(panel().review()) << "a refusal changes nothing";
  // Hide still works and keeps nothing of the review; back leaves the panel.
  EXPECT_EQ(act("libraries-hide"), std::nullopt);
  EXPECT_FALSE(panel().review());
  EXPECT_EQ(act("libraries-back"), std::nullopt);
  EXPECT_EQ(backs_, 1);
}

TEST_F(LibrariesPanelTest, ASaveReviewHoldsOnlyToTheEditItWasMadeFrom) {
  struct Case {
    const char* name;
    Field field;
    std::string_view changed;
  };
  // The second case leaves title and target alone, so it passes only if the digest depends on the
  // password, even though the password must not appear in it.
  const Case cases[] = {{"title", Field::Title, "Mail 2"}, {"password only", Field::Password, "hunter3"}};
  for (const auto& c : cases) {
    dispatched_.clear();
    make(LibraryKind::Vault);
    load_vault();
    ASSERT_EQ(act("libraries-add"), std::nullopt);
    type(Field::Title, "Mail");
    type(Field::Target, "ada");
    type(Field::Password, "hunter2");
    ASSERT_EQ(act("libraries-save"), std::nullopt);
    EXPECT_EQ(panel().review()->digest.find("hunter2"), std::string::npos) << "the review keeps a digest only";
    type(c.field, c.changed);
    EXPECT_EQ(act("libraries-confirm"), std::string(kEditChanged)) << c.name;
    // The one dispatch is the vault load from make().
    EXPECT_EQ(dispatched_.size(), 1u) << c.name << ": nothing was sent";
  }
  // Unchanged, the save goes with the password and the field is emptied.
  ASSERT_EQ(act("libraries-save"), std::nullopt);
  // The panel is the one from the last case, with title "Mail" and password "hunter3". That the
  // save before this line was accepted shows that the refused confirm had closed the stale review,
  // since an open one answers kReviewOpen. The load and this save make two dispatches.
  ASSERT_EQ(act("libraries-confirm"), std::nullopt);
  ASSERT_EQ(dispatched_.size(), 2u);
  // save refers into the slot's request, so the lock is held to the end of the test.
  auto guard = dispatched_.back().slot->lock.lock();
  const auto& save = std::get<al::SaveCredential>(*dispatched_.back().slot->request);
  EXPECT_EQ(save.title, "Mail");
  EXPECT_EQ(save.password.view(), "hunter3");
  // The explicit App& return type makes the lambda pass the reference on; a plain lambda would try
  // to return a copy.
  EXPECT_EQ(panel().field_text(Field::Password, with([](App& a) -> App& { return a; })), "");
}

TEST_F(LibrariesPanelTest, ARevealForAnotherSelectionOrAnInactiveWindowIsDiscarded) {
  make(LibraryKind::Vault);
  load_vault();
  ASSERT_EQ(act("libraries-select-0"), std::nullopt);
  ASSERT_EQ(act("libraries-reveal"), std::nullopt);
  // While the owner works the selection cannot move; the window going inactive is what the
  // answer meets.
  EXPECT_EQ(act("libraries-select-1"), std::string(kWaitForOwner));
  // Deactivation comes between the request and its answer, so the operation id and account still
  // match and the inactive window is what gets the secret discarded.
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.window_deactivated(cx); });
  answer(al::LibraryResult(SecretBytes(std::string_view("s3cret"))));
  EXPECT_EQ(panel().status(), kRevealDiscarded);
  EXPECT_FALSE(panel().revealed());

  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.window_activated(cx); });
  ASSERT_EQ(act("libraries-reveal"), std::nullopt);
  answer(al::LibraryResult(SecretBytes(std::string_view("s3cret"))));
  EXPECT_EQ(panel().revealed(), std::optional<std::string_view>("s3cret"));
  // Selecting another entry hides it again.
  ASSERT_EQ(act("libraries-select-1"), std::nullopt);
  EXPECT_FALSE(panel().revealed());

  // A reveal whose panel was left meanwhile is dropped by its operation id.
  ASSERT_EQ(act("libraries-reveal"), std::nullopt);
  // Copied by value, so the id and account stay usable however dispatched_ grows.
  const auto pending = dispatched_.back();
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.leave(cx); });
  in_panel([&](AccountLibrariesPanel& p, Cx& cx) {
    p.apply_owner_result(pending.operation, pending.account, al::LibraryResult(SecretBytes(std::string_view("y"))), cx);
  });
  // The change of selection had already hidden the earlier secret, so a value here could come only
  // from the late answer.
  EXPECT_FALSE(panel().revealed());
}

TEST_F(LibrariesPanelTest, LeavingDuringASaveSaysItMayHaveCommittedButARefreshLeavesQuietly) {
  make(LibraryKind::Bookmarks);
  load_links();
  ASSERT_EQ(act("libraries-add"), std::nullopt);
  type(Field::Title, "Docs");
  type(Field::Target, "https://docs.test/");
  ASSERT_EQ(act("libraries-save"), std::nullopt);
  ASSERT_EQ(act("libraries-confirm"), std::nullopt);
  ASSERT_TRUE(panel().pending());
  // The latest record is now the save, not the list load: index 3 against 0 for the load.
  const auto save = dispatched_.back();
  EXPECT_EQ(save.tag, 3u);
  // Back is accepted while the write runs. The panel leaves at once and its status says the
  // outcome is unknown, as the save can no longer be recalled.
  ASSERT_EQ(act("libraries-back"), std::nullopt);
  EXPECT_EQ(panel().status(), kLeftPending);
  EXPECT_EQ(leaves_, 1);
  // The save's answer arrives after the leave: dropped.
  answer(al::LibraryResult(std::vector<al::Bookmark>{}));
  EXPECT_EQ(panel().links().size(), 2u) << "the late answer (an empty list) was not applied";
  EXPECT_EQ(panel().status(), kLeftPending);

  // Mobile: the silent enrollment refresh is left without a word.
  dispatched_.clear();
  make(LibraryKind::Mobile);
  al::PairingResult waiting;
  waiting.pairing = mobile::PairingSnapshot{};
  waiting.pairing->state = 1;
  waiting.pairing->pairing_text = SecretBytes(std::string_view("halvo-pair:abc"));
  // Five minutes ahead of the wall clock, so the invitation is still current when the monitor
  // runs.
  waiting.pairing->expires_at = static_cast<std::int64_t>(wall_) + 300;
  answer(al::LibraryResult(std::move(waiting)));
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.monitor_pass(cx); });
  // Makes sure that a silent request is really in flight; otherwise the leave below would have
  // nothing to abandon and the last check would prove little.
  ASSERT_TRUE(panel().silent());
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.leave(cx); });
  EXPECT_NE(panel().status(), kLeftPending);
}

TEST_F(LibrariesPanelTest, ResultsOfAnotherOperationOrAccountAreDropped) {
  make(LibraryKind::Bookmarks);
  const auto load = dispatched_.back();
  const auto links = [] { return al::LibraryResult(std::vector<al::Bookmark>{{"a", "https://a.test/"}}); };
  // One mismatch at a time: first a wrong operation id with the right account, then the right id
  // with a wrong account. Either is enough to drop the result.
  in_panel([&](AccountLibrariesPanel& p, Cx& cx) { p.apply_owner_result(load.operation + 1, load.account, links(), cx); });
  in_panel([&](AccountLibrariesPanel& p, Cx& cx) { p.apply_owner_result(load.operation, "https://other:acct-2", links(), cx); });
  // A dropped result does not end the request, which is why the genuine answer below is still
  // taken.
  EXPECT_TRUE(panel().pending());
  EXPECT_TRUE(panel().links().empty());
  // The owner's sentence is kept and the panel appends its own caution about retrying.
  answer(std::unexpected(std::string("The vault is locked.")));
  EXPECT_EQ(panel().status(), "The vault is locked. No success was confirmed. Reload before retrying a save or access change.");
}

TEST_F(LibrariesPanelTest, ANewOwnershipGenerationWhileARequestRunsDropsItsResult) {
  make(LibraryKind::Bookmarks);
  load_links();
  ASSERT_EQ(act("libraries-reload"), std::nullopt);
  const auto running = dispatched_.back();
  // The workspace binds the panel to the session of the new service ownership generation.
  auto next = access();
  // Claim and account stay the same, so the session number alone marks the new generation. Binding
  // it leaves the old session, ends the pending request and empties the list.
  next.session = 2;
  in_panel([&](AccountLibrariesPanel& p, Cx& cx) { p.bind_access(next, cx); });
  EXPECT_EQ(leaves_, 1);
  EXPECT_FALSE(panel().pending());
  EXPECT_TRUE(panel().links().empty());
  // Uses the id and account of the request that was running at the change, so it is an answer the
  // panel would have taken before the new binding.
  in_panel([&](AccountLibrariesPanel& p, Cx& cx) {
    p.apply_owner_result(running.operation, running.account,
                         al::LibraryResult(std::vector<al::Bookmark>{{"late", "https://late.test/"}}), cx);
  });
  EXPECT_TRUE(panel().links().empty()) << "the old generation's answer is dropped";
  // The same snapshot again changes nothing.
  in_panel([&](AccountLibrariesPanel& p, Cx& cx) { p.bind_access(next, cx); });
  EXPECT_EQ(leaves_, 1);
}

TEST_F(LibrariesPanelTest, SelectionSearchAndEscapeSteps) {
  make(LibraryKind::Bookmarks);
  load_links();
  // Only indices 0 and 1 exist. An index past the end is accepted as an action, whereas a missing
  // index is an unknown action.
  ASSERT_EQ(act("libraries-select-7"), std::nullopt);
  EXPECT_FALSE(panel().selection()) << "out of range clears the selection";
  EXPECT_EQ(act("libraries-select-"), std::string(kUnknownAction));
  EXPECT_EQ(act("libraries-frobnicate"), std::string(kUnknownAction));
  ASSERT_EQ(act("libraries-select-0"), std::nullopt);
  // The selection is held as the link's address, not as its row number.
  EXPECT_EQ(panel().selection(), std::optional<std::string>("https://example.org/"));
  EXPECT_EQ(act("libraries-review-import"), std::string("Preview a legacy source with bookmarks before reviewing an import."));

  // Escape: the review, then the edit, then the panel.
  ASSERT_EQ(act("libraries-edit"), std::nullopt);
  // The edit is unchanged, yet saving still opens a review. Without one, the first escape would
  // end the edit and the editing() check below would fail.
  ASSERT_EQ(act("libraries-save"), std::nullopt);
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.escape(cx); });
  EXPECT_FALSE(panel().review());
  EXPECT_TRUE(panel().editing());
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.escape(cx); });
  EXPECT_FALSE(panel().editing());
  // Neither of the first two escapes may send Back; only the third, with no layer left to close,
  // does.
  EXPECT_EQ(backs_, 0);
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.escape(cx); });
  EXPECT_EQ(backs_, 1);
}

TEST_F(LibrariesPanelTest, OpenLinkChecksTheLinkBeforeAskingTheWorkspace) {
  // Besides the scheme, the check refuses user information before the host, with or without a
  // password, and a link with no host at all.
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.org/a", true}, {"http://host.test", true},   {"ftp://host.test/", false},
      {"https://user@host.test/", false}, {"https://u:p@host.test/", false}, {"javascript:alert(1)", false},
      {"mailto:ada@example.org", false}, {"http://", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_openable_link(url), ok) << url;
  // The prefix has 15 characters, so this otherwise well-formed link is 16,399 long and is refused
  // for its length.
  EXPECT_FALSE(is_openable_link("https://a.test/" + std::string(16'384, 'a')));
}

TEST_F(LibrariesPanelTest, TheOwnedCopyClearsOnlyItselfAndExpiresAfterThirtySeconds) {
  make(LibraryKind::Vault);
  load_vault();
  ASSERT_EQ(act("libraries-select-0"), std::nullopt);
  ASSERT_EQ(act("libraries-reveal"), std::nullopt);
  answer(al::LibraryResult(SecretBytes(std::string_view("s3cret"))));
  ASSERT_EQ(act("libraries-copy"), std::nullopt);
  ASSERT_EQ(act("libraries-confirm"), std::nullopt);
  // Reads the clipboard afresh on each call, so every check sees its current content.
  auto clipboard = [&] { return with([](App& app) { return app.platform().read_from_clipboard(); }); };
  ASSERT_TRUE(clipboard());
  EXPECT_EQ(clipboard()->text(), std::optional<std::string>("s3cret"));
  // The metadata is copied out because the item returned by clipboard() is a temporary that ends
  // with this statement.
  const auto marker = std::get<glaze::ClipboardString>(clipboard()->entries[0]).metadata;
  ASSERT_TRUE(marker);
  EXPECT_TRUE(marker->starts_with(kMarkerPrefix));
  // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens.
  EXPECT_EQ(marker->size(), kMarkerPrefix.size() + 36);

  // At 29 seconds the deadline of 30 has not come, so the pass leaves the copy. Two more seconds
  // make 31 and the next pass clears it.
  now_ += std::chrono::seconds(29);
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.monitor_pass(cx); });
  EXPECT_EQ(clipboard()->text(), std::optional<std::string>("s3cret"));
  now_ += std::chrono::seconds(2);
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.monitor_pass(cx); });
  // Clearing writes an empty string entry, so the text reads as "" and not as absent.
  EXPECT_EQ(clipboard()->text(), std::optional<std::string>(""));
  EXPECT_FALSE(panel().revealed()) << "the reveal expired with its 30 seconds too";

  // Copying 31 seconds after the reveal is refused.
  ASSERT_EQ(act("libraries-reveal"), std::nullopt);
  answer(al::LibraryResult(SecretBytes(std::string_view("s3cret"))));
  ASSERT_EQ(act("libraries-copy"), std::nullopt);
  // The review was opened while the reveal was fresh and is confirmed 31 seconds later, so the age
  // has to be checked again on confirm.
  now_ += std::chrono::seconds(31);
  EXPECT_EQ(act("libraries-confirm"), std::string("Reveal this credential again before copying."));

  // Another program's text survives our expiry.
  ASSERT_EQ(act("libraries-reveal"), std::nullopt);
  answer(al::LibraryResult(SecretBytes(std::string_view("s3cret"))));
  ASSERT_EQ(act("libraries-copy"), std::nullopt);
  ASSERT_EQ(act("libraries-confirm"), std::nullopt);
  // The replacement carries no metadata, so it cannot match the marker. At expiry the panel
  // forgets its copy and writes nothing.
  with([](App& app) { app.platform().write_to_clipboard(glaze::ClipboardItem{{glaze::ClipboardString{"theirs", std::nullopt}}}); });
  now_ += std::chrono::seconds(31);
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.monitor_pass(cx); });
  EXPECT_EQ(clipboard()->text(), std::optional<std::string>("theirs"));
}

TEST_F(LibrariesPanelTest, AnUnconfirmedCopyKeepsNoOwnedCopy) {
  LibraryClocks clocks;
  clocks.monotonic = [this] { return now_; };
  clocks.wall = [this] { return wall_; };
  int writes = 0;
  // A clipboard that drops what it is given.
  ClipboardPort lossy{[&](glaze::ClipboardItem) { ++writes; }, [] { return std::optional<glaze::ClipboardItem>(); }};
  OwnedClipboard owned;
  // The clear at the start of copy() finds no marker and writes nothing. The text is then written
  // once, the read-back fails, and copy() returns before marker_ is set.
  EXPECT_EQ(owned.copy(lossy, "s3cret", now_), std::string(kClipboardUnconfirmed));
  EXPECT_FALSE(owned.owned());
  owned.clear(lossy);
  EXPECT_EQ(writes, 1) << "nothing owned: clearing writes nothing";
}

TEST_F(LibrariesPanelTest, PairingStateBuildsTheQrCodeAndAChangedInvitationClearsItsCopy) {
  make(LibraryKind::Mobile);
  // Builds an owner's answer in pairing state 1; the calls differ in the invitation text alone.
  const auto waiting = [&](std::string text) {
    al::PairingResult r;
    r.pairing = mobile::PairingSnapshot{};
    r.pairing->state = 1;
    r.pairing->pairing_text = SecretBytes(std::string_view(text));
    r.pairing->expires_at = static_cast<std::int64_t>(wall_) + 300;
    return al::LibraryResult(std::move(r));
  };
  answer(waiting("halvo-pair:first"));
  EXPECT_EQ(panel().status(), phase_message(1));
  ASSERT_TRUE(panel().invitation_qr());
  ASSERT_EQ(act("libraries-copy-invitation"), std::nullopt);
  ASSERT_EQ(act("libraries-confirm"), std::nullopt);
  EXPECT_TRUE(panel().owned_copy().owned());
  // No time has passed, so this pass does not expire the copy. It starts the refresh that the next
  // answer replies to.
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.monitor_pass(cx); });
  answer(waiting("halvo-pair:second"));
  // The copy goes well before its 30 seconds are up, because the invitation it holds has been
  // replaced.
  EXPECT_FALSE(panel().owned_copy().owned());
  EXPECT_EQ(with([](App& app) { return app.platform().read_from_clipboard(); })->text(), std::optional<std::string>(""));

  // An invitation too long for a QR symbol keeps none and says so.
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.monitor_pass(cx); });
  // Lowercase letters need 8-bit mode, and the largest QR version holds 2,331 such bytes at level
  // M, so this text is one byte too long.
  answer(waiting(std::string(2'332, 'a')));
  EXPECT_FALSE(panel().invitation_qr());
  EXPECT_EQ(panel().status(), kQrUnrepresentable);
  ASSERT_TRUE(panel().enrollment());
  EXPECT_EQ(panel().enrollment()->phase, 1) << "the rest of the pairing state stays";
}

TEST_F(LibrariesPanelTest, ARetiredOwnerOrAnExpiredSessionStopsTheNextDispatch) {
  make(LibraryKind::Bookmarks);
  load_links();
  // The claim is retired after the load, so the panel meets it at the next dispatch: the count
  // stays at 1 and the status asks for a sign-in.
  claim_->retire();
  EXPECT_EQ(act("libraries-reload"), std::nullopt);
  EXPECT_EQ(dispatched_.size(), 1u);
  EXPECT_EQ(panel().status(), "Sign in with this computer's native Halvo account to open this library.");

  // A new claim is needed before the next make(), because access() would otherwise hand out the
  // retired one.
  claim_ = std::make_shared<LibraryOwnerClaim>();
  dispatched_.clear();
  make(LibraryKind::Mobile);
  // Ends the opening load, so the monitor pass below runs with no request pending.
  answer(al::LibraryResult(al::PairingResult{}));
  // Two hours on, past the one-hour expiry that access() set.
  wall_ += 7200;  // the native session expired
  in_panel([](AccountLibrariesPanel& p, Cx& cx) { p.monitor_pass(cx); });
  EXPECT_FALSE(panel().window_active()) << "the monitor left the panel";
  EXPECT_EQ(act("libraries-reload"), std::nullopt);
  EXPECT_EQ(panel().status(), "Sign in with this computer's native Halvo account to use Mobile.");
}

}  // namespace account_libraries_panel_test
}  // namespace
}  // namespace halvo::ui::account_libraries
