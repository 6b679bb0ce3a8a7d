// The Settings panel's account section against the loopback HTTPS stand-in of the account
// service, with a real Chat panel whose gateway connection points at it: a sign-in started from
// the panel opens the browser, stores the session, makes Chat reload the account and shows the
// signed-in account; Escape cancels a running sign-in before anything else; exported sessions
// are imported from a file, reviewed and connected; a FIFO never stalls the import.

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/accounts/credential_store.h"
#include "platform/accounts/managed_session.h"
#include "platform/settings_account/account_completion.h"
#include "testing/chat_server/chat_server.h"
#include "testing/chat_server/test_certificates.h"
#include "ui/chat/chat_panel_host.h"
#include "ui/settings/tests/settings_fixture.h"

namespace halvo::ui::settings {
namespace {
namespace settings_account_test {

using halvo::testing::ChatServer;
using halvo::testing::ServerRequest;
namespace sa = ::halvo::settings_account;

// Drives a SettingsPanel and a ChatPanel through whole jobs: a request is made inside on_panel,
// idle() waits for the job to end, and a later on_panel reads the outcome. Events taken from the
// panel and files under the state directory show what left it. Both panels depend on the same
// loopback server and on the session entry named here, so a sign-in made by one changes the
// connection of the other. Bar layout saves and the cached-account checks need a finished sign-in
// first.
const std::string kKey = "account-session";

class SettingsAccountTest : public SettingsPanelTest {
 protected:
  // Routes and the chat panel are set up before a test body runs, so they already stand when the
  // body calls open_panel(). The handlers ask the server for its base URL on each request and
  // therefore always name the address it really listens on.
  void SetUp() override {
    SettingsPanelTest::SetUp();
    server.route("POST", "/auth/device/code", [this](const ServerRequest&) {
      std::string verify = server.base_url() + "/auth/device/verify";
      // Doubled braces are literal braces to fmt, so only the single pairs are filled: the device
      // code once and the verification address twice. The complete address carries the user code
      // and is the one the tests expect the browser to be sent to.
      return ChatServer::json(200, fmt::format(R"({{"device_code":"{}","user_code":"ABCD-EFGH","verification_uri":"{}",)"
                                               R"("verification_uri_complete":"{}?user_code=ABCD-EFGH","expires_in":5,"interval":1}})",
                                               std::string(43, 'd'), verify, verify));
    });
    // The flag is read on each poll, so a test that clears it keeps the sign-in waiting with
    // authorization_pending. Once approved, argument 0 fills both access_token and value with the
    // same 43 characters, 42 times f and a hyphen, and the expiry lies an hour ahead.
    server.route("POST", "/auth/device/token", [this](const ServerRequest&) {
      if (!approved) return ChatServer::json(400, R"({"error":"authorization_pending"})");
      return ChatServer::json(200, fmt::format(R"({{"access_token":"{0}","expiresAt":{1:.3f},"ok":true,"token_type":"Bearer",)"
                                               R"("value":"{0}","origin":"{2}","cookieName":"__Host-halvo_session","expires_in":3600}})",
                                               std::string(42, 'f') + "-", now_unix_seconds() + 3600, server.base_url()));
    });
    server.route("GET", "/halvo/v1/account",
                 [](const ServerRequest&) { return ChatServer::json(200, R"({"ok":true,"workspaceId":"acct-1"})"); });
    // The spaces around the name are deliberate: the display name field is expected to show them
    // untrimmed.
    server.route("GET", "/halvo/v1/profile", [](const ServerRequest&) {
      return ChatServer::json(200, R"({"ok":true,"profile":{"displayName":"  Ada  "}})");
    });
    fixture.with([&](glaze::App& app) {
      // The lookup handed to the chat panel answers nothing for whatever name it is asked. The
      // provider set next names kKey as its credential, which ties the gateway connection to the
      // entry a sign-in writes.
      chat = chat::new_chat_panel(app, state, [](std::string_view) { return std::optional<std::string>(); });
      chat->update(app, [&](chat::ChatPanel& c, auto&) {
        c.provider = chat::ProviderProfile{chat::ProviderKind::halvo_gateway, server.base_url(), "", kKey};
      });
    });
  }
  // The client has to be given the test authority's certificate, or the TLS connection to the
  // loopback server would not verify. The replacement sleep returns at once, with true while
  // stop() is false, so polling goes on without delay and a cancelled sign-in still sees false.
  void before_load(glaze::Entity<SettingsPanel>& entity, glaze::App& app) override {
    entity.update(app, [&](SettingsPanel& p, auto&) {
      p.account_client_options.ca_bundle = certificates.ca_file;
      // The approval window passes without real waiting.
      p.sign_in_hooks.sleep = [](std::chrono::milliseconds, const std::function<bool()>& stop) { return !stop(); };
    });
  }

  std::string chat_namespace() {
    return fixture.with([&](glaze::App& app) { return chat->read(app).connection_namespace; });
  }
  bool chat_idle() {
    return fixture.with([&](glaze::App& app) { return chat->read(app).is_idle(); });
  }
  // Takes the pending events and keeps only the addresses. Other events taken in the same call are
  // lost, so a test that needs those as well has to loop over take_events() itself.
  std::vector<std::string> opened_urls() {
    std::vector<std::string> urls;
    for (auto& event : take_events())
      if (auto* open = std::get_if<panel_event::OpenUrl>(&event)) urls.push_back(open->url);
    return urls;
  }
  // Builds a session as another program would export it. The expiry is an hour ahead, but shifted
  // by kReferenceEpochOffset because the record does not count from the Unix epoch. The result is
  // copied into a string, since the view points into an encoded value that dies with the
  // statement.
  std::string exported_session() const {
    ManagedSession session;
    session.version = 1;
    session.origin = server.base_url();
    session.cookie_name = "__Host-halvo_session";
    session.value = std::string(43, 'v');
    session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
    session.account_id = "acct-1";
    return std::string(session.encode()->view());
  }
  // Tests use the presence of this file as the sign that a session was stored.
  std::string entry_path() const { return state + "/secrets/" + kKey; }

  // Must stay declared before the server: members are initialised in declaration order, and the
  // server's TLS identity is built from these file paths.
  halvo::testing::TestCertificates certificates = halvo::testing::make_test_certificates(dir.path(), {});
  ChatServer server{halvo::testing::TlsIdentity{certificates.certificate_file, certificates.key_file}};
  // Atomic because a test may change it while the server is answering a request.
  std::atomic<bool> approved{true};
};

TEST_F(SettingsAccountTest, ASignInFromThePanelOpensTheBrowserStoresTheSessionAndRebindsChat) {
  open_panel();
  // Taken before the sign-in, so that a different namespace afterwards shows that Chat bound
  // itself to the stored account.
  const std::string unbound = chat_namespace();
  on_panel([](SettingsPanel& p, Cx& cx) {
    p.select_section(Section::profile, cx);
  });
  ASSERT_TRUE(idle());  // the reload of the section: nothing stored yet
  on_panel([](SettingsPanel& p, Cx& cx) {
    EXPECT_EQ(p.notice, std::string(sa::kNoBoundSession));
    p.request_account_operation(sa::SignIn{}, cx);
    // A second request in the same frame finds the panel busy.
    p.request_account_operation(sa::SignIn{}, cx);
    EXPECT_EQ(p.status, std::string(sa::kAccountBusy));
  });
  ASSERT_TRUE(idle());
  // Exactly one address: the request refused as busy opened no page of its own.
  EXPECT_EQ(opened_urls(), std::vector<std::string>{server.base_url() + "/auth/device/verify?user_code=ABCD-EFGH"});
  on_panel([](SettingsPanel& p, Cx& cx) {
    // Dereferencing status in the message is sound because the message is only built when the
    // check fails, which means that status holds a value.
    EXPECT_EQ(p.status, std::nullopt) << *p.status;
    EXPECT_EQ(p.notice, std::string(sa::kSignedIn));
    ASSERT_TRUE(p.account_cache.session);
    EXPECT_EQ(p.account_cache.session->account_id, "acct-1");
    EXPECT_EQ(p.input_text(kDisplayNameInput, cx.app()), "  Ada  ");
    EXPECT_TRUE(p.account_is_current(cx));
    EXPECT_EQ(p.account_access(cx), (sa::AccountRecord{p.account_cache.session->gateway_origin, "acct-1"}));
  });
  struct stat info{};
  ASSERT_EQ(::stat(entry_path().c_str(), &info), 0);
  // The mask strips the file type bits and leaves the permissions, which must give access to the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Chat took the stored account and let go of the account-change guard.
  EXPECT_NE(chat_namespace(), unbound);
  EXPECT_TRUE(chat_idle());
}

// A chat setup saved after the sign-in: the account cached for the gateway stays only while
// the saved setup still reaches that gateway with that session entry.
TEST_F(SettingsAccountTest, ASavedChatSetupKeepsTheCachedAccountOnlyForTheConnectionItBelongsTo) {
  struct Case {
    const char* name;
    chat::ProviderKind kind;
    std::string base_url;
    std::string credential_key;
    bool kept;
  };
  // The order of the rows matters. Each round begins with a sign-in, which needs a gateway
  // connection, and the second row saves a provider that is none, so a row added after it could
  // not sign in.
  const std::vector<Case> cases = {
      {"the same gateway and session entry", chat::ProviderKind::halvo_gateway, server.base_url(), kKey, true},
      {"a compatible provider", chat::ProviderKind::open_ai_compatible, "https://api.example.com/v1", "provider-key",
       false},
  };
  open_panel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    on_panel([](SettingsPanel& p, Cx& cx) { p.select_section(Section::profile, cx); });
    ASSERT_TRUE(idle());  // the section's reload
    on_panel([](SettingsPanel& p, Cx& cx) { p.request_account_operation(sa::SignIn{}, cx); });
    ASSERT_TRUE(idle());
    // Without a cached session here, the row that expects the account to be dropped would pass
    // without proving anything.
    ASSERT_TRUE(on_panel([](SettingsPanel& p, Cx&) { return p.account_cache.session.has_value(); }));

    on_panel([&](SettingsPanel& p, Cx& cx) {
      p.select_section(Section::chat, cx);
      p.choose_chat_kind(c.kind, cx);
    });
    type_into(kBaseUrlInput, c.base_url);
    // The model is left empty in both rows, and the save is still expected to succeed.
    type_into(kModelInput, "");
    type_into(kCredentialKeyInput, c.credential_key);
    on_panel([](SettingsPanel& p, Cx& cx) { p.save_chat_setup(cx); });
    ASSERT_TRUE(idle());
    on_panel([&](SettingsPanel& p, Cx& cx) {
      EXPECT_EQ(p.status, std::nullopt) << *p.status;
      EXPECT_EQ(p.notice, std::string(kChatSetupSaved));
      // Session, account and display name stand or fall together: a name left in the field would
      // belong to an account the panel no longer knows.
      EXPECT_EQ(p.account_cache.session.has_value(), c.kept);
      EXPECT_EQ(p.account_cache.account.has_value(), c.kept);
      EXPECT_EQ(p.input_text(kDisplayNameInput, cx.app()), c.kept ? "  Ada  " : "");
    });
    fixture.with([&](glaze::App& app) {
      const chat::ChatPanel& chat_panel = chat->read(app);
      EXPECT_EQ(chat_panel.provider.value().provider, c.kind);
      EXPECT_EQ(chat_panel.status, std::nullopt);
      EXPECT_TRUE(chat_panel.is_idle());
    });
  }
}

// "Save setup" saves another provider kind, base URL or model at once (sending still waits for
// an explicit Send), and a changed switch alone too; a failed save shows the save's own message
// and leaves Chat's provider as it was.
TEST_F(SettingsAccountTest, ASavedSetupTakesEffectAndAFailedSaveShowsItsOwnMessage) {
  open_panel();
  const std::string provider_file = state + "/Chat/provider.json";
  // Reads the provider anew on each call, so the same lambda shows the state before and after a
  // save.
  const auto chat_provider = [&] { return fixture.with([&](glaze::App& app) { return chat->read(app).provider.value(); }); };
  on_panel([](SettingsPanel& p, Cx& cx) {
    p.select_section(Section::chat, cx);
    p.choose_chat_kind(chat::ProviderKind::open_ai_compatible, cx);
  });
  type_into(kBaseUrlInput, "https://api.example.com/v1");
  type_into(kCredentialKeyInput, "provider-key");
  on_panel([](SettingsPanel& p, Cx& cx) {
    // Planted so that the check after the call can show that starting a save clears an older
    // notice. The panel is already busy at that point, before the job has run.
    p.notice = "Earlier notice.";
    p.save_chat_setup(cx);
    EXPECT_TRUE(p.is_busy());
    EXPECT_EQ(p.notice, std::nullopt);
    // Busy: a second press does nothing, not even a status.
    p.save_chat_setup(cx);
    EXPECT_EQ(p.status, std::nullopt);
  });
  ASSERT_TRUE(idle());
  EXPECT_EQ(chat_provider().base_url, "https://api.example.com/v1");
  EXPECT_TRUE(std::filesystem::exists(provider_file));

  // Only the stream switch changed.
  on_panel([](SettingsPanel& p, Cx& cx) {
    // The switch is flipped against what the previous save stored while the text fields stay as
    // they are, so the save has this one difference to carry over to Chat.
    p.chat_draft.stream = !p.chat_draft.stream;
    p.save_chat_setup(cx);
  });
  ASSERT_TRUE(idle());
  EXPECT_EQ(chat_provider().stream, on_panel([](SettingsPanel& p, Cx&) { return p.chat_draft.stream; }));

  // A failed save shows the save's own message; "not saved" is said on Chat's status line.
  on_panel([](SettingsPanel& p, Cx& cx) {
    p.choose_chat_kind(chat::ProviderKind::halvo_computer, cx);
    // A command of 4096 control characters makes this save end with the storage limit message.
    p.chat_draft.computer_command = std::string(4096, '\x01');
    p.save_chat_setup(cx);
  });
  ASSERT_TRUE(idle());
  on_panel([](SettingsPanel& p, Cx&) { EXPECT_EQ(p.status, std::string("The credential exceeds its storage limit.")); });
  // The draft already names another provider kind, but Chat still holds the address from the first
  // save, so the failed save did not reach it.
  EXPECT_EQ(chat_provider().base_url, "https://api.example.com/v1");
}

TEST_F(SettingsAccountTest, TheSignInButtonIsPublishedUnderItsIdAndTakesReturn) {
  open_panel();
  use_semantic_scene();
  on_panel([&](SettingsPanel& p, Cx& cx) { p.select_section(Section::profile, cx); });
  ASSERT_TRUE(idle());
  // Looks the node up again on each call, because it only appears once the page has been
  // published. Waiting for it first also makes the dereferences that follow valid.
  const auto sign_in_node = [&] { return published("settings.account.sign-in"); };
  ASSERT_TRUE(pump_until([&] { return sign_in_node().has_value(); }));
  EXPECT_EQ(sign_in_node()->role, semantic::Role::Button);
  EXPECT_EQ(sign_in_node()->label, std::string("Sign in or create an account"));

  fixture.update_window([&](glaze::Window& w, glaze::App& app) {
    panel->update(app, [&](SettingsPanel& p, Cx& cx) { w.focus(p.control_focus("settings.account.sign-in", cx).id()); });
  });
  // One turn of the loop between focusing and typing lets the window take the new focus before the
  // key arrives.
  ASSERT_TRUE(pump_until([] { return true; }));
  fixture.native->simulate_input(glaze::KeyDownEvent{glaze::Keystroke{{}, "return", std::nullopt}, false, 255});
  ASSERT_TRUE(idle());
  // The key press leads to the same address as a sign-in requested directly on the panel.
  EXPECT_EQ(opened_urls(), std::vector<std::string>{server.base_url() + "/auth/device/verify?user_code=ABCD-EFGH"});
  on_panel([](SettingsPanel& p, Cx&) { EXPECT_EQ(p.notice, std::string(sa::kSignedIn)); });
}

TEST_F(SettingsAccountTest, EscapeCancelsARunningSignInBeforeItDiscardsAReview) {
  // With the approval withheld the token route keeps answering that it is pending, so the sign-in
  // cannot complete before Escape arrives.
  approved = false;
  const std::string session = dir / "session.json";
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // import reads it.
  std::ofstream(session) << exported_session();
  fixture.platform->path_answers.push_back(std::optional<std::vector<std::filesystem::path>>({session}));
  open_panel();
  on_panel([](SettingsPanel& p, Cx& cx) { p.import_connection(sa::ImportKind::account_session, cx); });
  ASSERT_TRUE(idle());
  on_panel([&](SettingsPanel& p, Cx& cx) {
    ASSERT_TRUE(p.pending_session);
    EXPECT_EQ(p.pending_session->origin, server.base_url());
    // The sign-in starts while the imported session is still under review, which gives Escape two
    // things it could act on.
    p.request_account_operation(sa::SignIn{}, cx);
  });
  // The start ran with the update's effects; its job waits for the loop (the test platform
  // runs background work on this thread), so Escape lands while the sign-in is running.
  on_panel([](SettingsPanel& p, Cx& cx) {
    ASSERT_TRUE(p.sign_in_running());
    EXPECT_TRUE(p.handle_key("escape", true, cx));
    EXPECT_EQ(p.notice, std::string(kCancellingSignIn));
    EXPECT_TRUE(p.pending_session);  // only the sign-in was cancelled
    EXPECT_TRUE(p.sign_in_running());  // until its job ends
  });
  ASSERT_TRUE(idle());
  // The prompt that came after the cancel opened nothing.
  EXPECT_TRUE(opened_urls().empty());
  on_panel([](SettingsPanel& p, Cx& cx) {
    EXPECT_EQ(p.status, std::string(sa::kSignInCancelled));
    EXPECT_EQ(p.notice, std::string(sa::kNoBoundSession));
    EXPECT_FALSE(p.sign_in_running());
    EXPECT_TRUE(p.pending_session);
    // With no sign-in left to cancel, the same key now discards the review.
    EXPECT_TRUE(p.handle_key("escape", true, cx));
    EXPECT_FALSE(p.pending_session);
  });
  // Neither the cancelled sign-in nor the discarded import may leave an entry behind.
  EXPECT_FALSE(std::filesystem::exists(entry_path()));
  EXPECT_TRUE(chat_idle());
}

TEST_F(SettingsAccountTest, AnImportedSessionIsReviewedThenConnectedAndAFifoNeverStallsTheImport) {
  const std::string fifo = dir / "pipe";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a plain open would hang the import.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string session = dir / "session.json";
  std::ofstream(session) << exported_session();
  using Answer = halvo::Result<std::optional<std::vector<std::filesystem::path>>>;
  // Answers are used up in order, one for each import. The FIFO and the directory end in
  // kNotRegularFile, the two picker errors in kPickOneFile whatever their own text says, and the
  // session file is left for the import after the loop.
  fixture.platform->path_answers.push_back(Answer(std::optional<std::vector<std::filesystem::path>>({fifo})));
  fixture.platform->path_answers.push_back(Answer(std::optional<std::vector<std::filesystem::path>>({dir.path()})));
  fixture.platform->path_answers.push_back(Answer(std::unexpected(Error("oneshot canceled"))));
  fixture.platform->path_answers.push_back(Answer(std::unexpected(Error("The portal is not running."))));
  fixture.platform->path_answers.push_back(Answer(std::optional<std::vector<std::filesystem::path>>({session})));
  open_panel();
  for (std::string expected : {std::string(sa::kNotRegularFile), std::string(sa::kNotRegularFile),
                               std::string(sa::kPickOneFile), std::string(sa::kPickOneFile)}) {
    on_panel([](SettingsPanel& p, Cx& cx) { p.import_connection(sa::ImportKind::account_session, cx); });
    ASSERT_TRUE(idle());
    on_panel([&](SettingsPanel& p, Cx&) {
      EXPECT_EQ(p.status, expected);
      EXPECT_FALSE(p.pending_session);
    });
  }
  // Four imports and four prompts: a failed import does not ask again by itself.
  ASSERT_EQ(fixture.platform->path_prompts.size(), 4u);
  EXPECT_EQ(fixture.platform->path_prompts[0].prompt, std::string(sa::kSessionPromptTitle));

  on_panel([](SettingsPanel& p, Cx& cx) { p.import_connection(sa::ImportKind::account_session, cx); });
  ASSERT_TRUE(idle());
  EXPECT_FALSE(std::filesystem::exists(entry_path()));  // nothing is stored while pending
  on_panel([](SettingsPanel& p, Cx& cx) {
    ASSERT_TRUE(p.pending_session);
    // The request carries no session. It connects the one held in pending_session, which is why
    // that is checked first.
    p.request_account_operation(sa::ConnectImportedSession{}, cx);
  });
  ASSERT_TRUE(idle());
  on_panel([](SettingsPanel& p, Cx&) {
    EXPECT_EQ(p.status, std::nullopt) << *p.status;
    EXPECT_EQ(p.notice, std::string(sa::kSignedIn));
    EXPECT_FALSE(p.pending_session);
  });
  // The value of 43 times v comes from the exported file, whereas the token route would have
  // issued f characters, so the stored session is the imported one.
  EXPECT_NE(read_file(entry_path()).find(std::string(43, 'v')), std::string::npos);
}

TEST_F(SettingsAccountTest, ABarLayoutSaveWritesOnlyTheBarsAndAnyOtherWritersChangeIsAConflict) {
  open_panel();
  // A bar layout save needs a current account, so the sign-in has to be finished before the first
  // request.
  on_panel([](SettingsPanel& p, Cx& cx) { p.request_account_operation(sa::SignIn{}, cx); });
  ASSERT_TRUE(idle());
  namespace sf = ::halvo::settings_favorites;
  sf::BarSaveRequest request;
  request.edit = favorites::Move{1, 0};  // Terminal first
  request.sequence = 1;
  on_panel([&](SettingsPanel& p, Cx& cx) {
    ASSERT_TRUE(p.account_is_current(cx));
    // Show_dock lies outside the bars, so this edit must neither be written by the save nor be
    // overwritten in the draft when the save ends.
    p.draft.show_dock = !p.draft.show_dock;  // an unsaved edit of the Settings draft
    request.base = p.baseline;
    // An empty return means that the answer will come later as an event with the request's
    // sequence number. A refusal that is known at once is returned directly instead.
    EXPECT_EQ(p.save_bar_layout(request, false, cx), std::nullopt);
  });
  ASSERT_TRUE(idle());
  std::vector<sf::BarSaveAcknowledgement> acks;
  std::optional<records::Preferences> applied;
  // Both kinds of event are collected in one pass, because taking the events empties the queue and
  // a second loop would find nothing.
  for (auto& event : take_events()) {
    if (auto* ack = std::get_if<panel_event::BarSaveAcknowledged>(&event)) acks.push_back(ack->acknowledgement);
    if (auto* prefs = std::get_if<panel_event::PreferencesApplied>(&event)) applied = prefs->preferences;
  }
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].sequence, 1u);
  ASSERT_TRUE(std::holds_alternative<sf::BarSaved>(acks[0].outcome));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->cycle_order.front(), 3);
  const bool saved_dock = applied->show_dock;
  on_panel([&](SettingsPanel& p, Cx&) {
    EXPECT_EQ(p.notice, std::string(sf::kBarLayoutSaved));
    EXPECT_EQ(p.draft.cycle_order, applied->cycle_order);
    EXPECT_NE(p.draft.show_dock, saved_dock);  // the draft's own edit stays
    EXPECT_EQ(p.baseline, *applied);
  });

  // Another writer changes a field other than the bars: the save is a conflict, the file stays.
  python("import json,sys\np=sys.argv[1]\nd=json.load(open(p))\nd['previewEnabled']=not d['previewEnabled']\n"
         "open(p,'w').write(json.dumps(d,separators=(',',':')))");
  // Read after the other writer's change, so that the later comparisons show byte for byte that no
  // bar save touched the file.
  const std::string edited = read_file(preferences_path());
  request.edit = favorites::SetVisibility{2, false};
  request.sequence = 2;
  on_panel([&](SettingsPanel& p, Cx& cx) {
    // The base matches the panel's own baseline, so the conflict can only come from the file,
    // which has changed since that baseline was recorded.
    request.base = p.baseline;
    EXPECT_EQ(p.save_bar_layout(request, false, cx), std::nullopt);
  });
  ASSERT_TRUE(idle());
  EXPECT_EQ(read_file(preferences_path()), edited);
  acks.clear();
  for (auto& event : take_events())
    if (auto* ack = std::get_if<panel_event::BarSaveAcknowledged>(&event)) acks.push_back(ack->acknowledgement);
  ASSERT_EQ(acks.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<sf::BarConflict>(acks[0].outcome));
  on_panel([&](SettingsPanel& p, Cx&) {
    EXPECT_TRUE(p.changed_on_disk);
    EXPECT_EQ(p.status, std::string(sf::kChangedOnDisk));
    EXPECT_NE(p.draft.show_dock, saved_dock);
  });

  // A request made against an older baseline is a conflict answered after the update that
  // asked, like a finished write; a closing workspace gives no account access.
  request.sequence = 3;
  on_panel([&](SettingsPanel& p, Cx& cx) {
    // With the workspace closing, the refusal comes back from the call itself and no event follows
    // it: the next collection finds sequence 4 alone.
    auto refused = p.save_bar_layout(request, true, cx);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(std::holds_alternative<sf::BarFailed>(refused->outcome));
    EXPECT_EQ(std::get<sf::BarFailed>(refused->outcome).message, std::string(sf::kAccountRequired));
  });
  // The base is left as it was for the second request, while the panel has moved on to what the
  // file held at the conflict. That difference is what gives kBaselineChanged.
  request.sequence = 4;
  on_panel([&](SettingsPanel& p, Cx& cx) {
    EXPECT_EQ(p.save_bar_layout(request, false, cx), std::nullopt);
    // No write was started for the outdated request, so the panel is not busy although its answer
    // is still on the way.
    EXPECT_FALSE(p.is_busy());
  });
  // Runs the queued work that delivers the answer. Nothing is saved here, so there is no job to
  // wait for.
  fixture.platform->dispatcher()->run_until_parked();
  acks.clear();
  for (auto& event : take_events())
    if (auto* ack = std::get_if<panel_event::BarSaveAcknowledged>(&event)) acks.push_back(ack->acknowledgement);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].sequence, 4u);
  ASSERT_TRUE(std::holds_alternative<sf::BarConflict>(acks[0].outcome));
  EXPECT_EQ(std::get<sf::BarConflict>(acks[0].outcome).message, std::string(sf::kBaselineChanged));
  EXPECT_EQ(read_file(preferences_path()), edited);
}

// The favourites editor is the workspace's surface: the Bar layout page offers its own
// controls only.
TEST_F(SettingsAccountTest, TheBarLayoutPageHostsNoFavouritesEditor) {
  open_panel();
  use_semantic_scene();
  on_panel([](SettingsPanel& p, Cx& cx) { p.select_section(Section::workspace, cx); });
  // Waits for a control that the page does have, so that the missing favourites control is not
  // just a page that has yet to be published.
  ASSERT_TRUE(pump_until([&] { return published("settings.setup.open").has_value(); }));
  EXPECT_FALSE(published("settings.favorites.open"));
}

TEST_F(SettingsAccountTest, AccountChangesWaitForChatAndNeedAHalvoCloudConnection) {
  open_panel();
  // Marks Chat as busy directly, without starting real group work.
  fixture.with([&](glaze::App& app) { chat->update(app, [](chat::ChatPanel& c, auto&) { c.group_busy = true; }); });
  on_panel([](SettingsPanel& p, Cx& cx) {
    p.request_account_operation(sa::SignOut{}, cx);
    EXPECT_EQ(p.status, std::string(sa::kAccountBusy));
    // Planted to show that a refused import sets the status and leaves the notice alone. Neither
    // refusal makes the panel busy.
    p.notice = "Kept notice.";
    p.import_connection(sa::ImportKind::chat_invitation, cx);
    EXPECT_EQ(p.status, std::string(sa::kChatBusyForImport));
    EXPECT_EQ(p.notice, std::string("Kept notice."));
    EXPECT_FALSE(p.is_busy());
  });
  fixture.with([&](glaze::App& app) {
    chat->update(app, [](chat::ChatPanel& c, auto&) {
      // Has to be cleared before the next request, which would otherwise be refused as busy before
      // the kind of connection mattered.
      c.group_busy = false;
      c.provider = chat::ProviderProfile{chat::ProviderKind::open_ai_compatible, "http://127.0.0.1:9", "m", "k"};
    });
  });
  on_panel([](SettingsPanel& p, Cx& cx) { p.request_account_operation(sa::SignIn{}, cx); });
  ASSERT_TRUE(idle());
  on_panel([](SettingsPanel& p, Cx&) { EXPECT_EQ(p.status, std::string(sa::kSelectCloudConnection)); });
  // The refused sign-in must not keep Chat held: it is idle again once the job has ended.
  EXPECT_TRUE(chat_idle());
}

}  // namespace settings_account_test
}  // namespace
}  // namespace halvo::ui::settings
