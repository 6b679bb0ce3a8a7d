// Conversation setups exported to and imported from ".config" files through the test
// platform's scripted file prompts, on a headless application over a private state directory.

#include "ui/chat/configuration_files.h"
#include "ui/chat/chat_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "domain/chat/conversation_settings.h"
#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "ui/chat/chat_panel_host.h"

namespace halvo::ui::chat {
namespace {
namespace configuration_files_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Binary mode keeps the bytes exactly as stored, which the size and digest checks depend on. A
// path that cannot be opened yields an empty string instead of an error, so callers can poll for a
// file that does not exist yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets a new panel holding conversations "a" and "b", with "a" selected. The usual
// pattern is to queue the answer a file prompt will give, issue the request, pump the dispatcher
// until the request is finished, then inspect the panel and the disk.
class ConfigurationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    platform = std::make_shared<glaze::testing::TestPlatform>();
    cell = glaze::App::create(platform);
    {
      // The block ends this borrow before the next borrow_mut call begins.
      auto borrow = cell->borrow_mut();
      panel = new_chat_panel(borrow.app(), dir / "state", [](std::string_view) { return std::optional<std::string>(); });
    }
    auto borrow = cell->borrow_mut();
    panel->update(borrow.app(), [&](ChatPanel& p, glaze::Context<ChatPanel>&) {
      // A failed ASSERT returns only from this lambda, but googletest skips the test body after a
      // fatal failure in SetUp, so no test runs on an unpopulated store.
      ASSERT_TRUE(p.saving_enabled);
      for (std::string key : {"a", "b"}) {
        Conversation conversation;
        conversation.title = key;
        conversation.conversation_namespace = p.connection_namespace;
        conversation.configuration.name = "Setup " + key;
        p.store.conversations[key] = SharedRecord<Conversation>(std::move(conversation));
      }
      p.store.selected = "a";
    });
  }
  void TearDown() override {
    // The condition is never true, so this pumps for the full 20 ms and gives leftover tasks a
    // chance to run while the panel and app still exist. The panel handle is then dropped ahead of
    // the cell that hosts it.
    pump_until([] { return false; }, 20ms);
    panel.reset();
    cell.reset();
  }
  // Runs f on the panel and hands back its result by value, since the inner lambda decays the
  // return type. The borrow lasts for the whole call, so read stored(), status() or notice()
  // before entering, not from inside f; each of them takes a borrow of its own.
  template <typename F>
  decltype(auto) update(F&& f) {
    auto borrow = cell->borrow_mut();
    return panel->update(borrow.app(), [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return f(p, cx); });
  }
  // Runs ready tasks, then tests the condition before the deadline, so work completed in the last
  // round still counts and the condition is tested at least once. The deadline is real time, while
  // pending timers are jumped to without waiting. It sleeps only when no timer is left, to give
  // work outside the dispatcher time to progress.
  template <typename Condition>
  bool pump_until(Condition done, std::chrono::milliseconds deadline = 15s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      platform->dispatcher()->run_until_parked();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!platform->dispatcher()->advance_to_next_timer()) std::this_thread::sleep_for(1ms);
    }
  }
  // A zero configuration_task means no import or export is in progress. That also holds when a
  // request was refused at once, so tests check the outcome separately.
  bool settled() {
    return pump_until([&] { return update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.configuration_task == 0; }); });
  }
  // Returns a copy, so tests can edit the result without touching the store. An unknown key throws
  // from at().
  ConfigurationFields stored(const std::string& key) {
    return update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.conversations.at(key)->configuration; });
  }
  // Without an argument, the fields passed are the stored setup of "a", whichever conversation is
  // selected. Passing other fields imitates a surface with unsaved edits.
  void export_selected(std::optional<ConfigurationFields> fields = std::nullopt) {
    auto shown = fields.value_or(stored("a"));
    update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { request_configuration_export(p, cx, shown); });
  }
  // In these tests refusals and failures arrive in status, while successes and cancellations
  // arrive in notice.
  std::optional<std::string> status() {
    return update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; });
  }
  std::optional<std::string> notice() {
    return update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.notice; });
  }

  // Declared first and therefore destroyed last, so the directory outlives the other members that
  // may still use it.
  halvo::testing::TempDir dir;
  std::shared_ptr<glaze::testing::TestPlatform> platform;
  std::shared_ptr<glaze::AppCell> cell;
  std::optional<glaze::Entity<ChatPanel>> panel;
};

TEST_F(ConfigurationFiles, ExportWritesTheStoredSetupAndReportsItsDigest) {
  fs::path target = dir / "out.config";
  // The answer has to be queued before the request that consumes it. A path means a choice, an
  // empty optional means the user cancelled, and a failed result means the picker itself broke.
  platform->new_path_answers.push_back(std::optional<fs::path>(target));
  export_selected();
  ASSERT_TRUE(settled());
  ASSERT_EQ(platform->new_path_prompts.size(), 1u);
  EXPECT_EQ(platform->new_path_prompts[0].second, std::optional<std::string>("conversation.config"));
  std::string bytes = read_file(target);
  ASSERT_FALSE(bytes.empty());
  // Size and digest are computed from the file read back, so the notice has to describe what
  // really reached the disk.
  EXPECT_EQ(notice(), fmt::format("Configuration saved: {} \u00b7 {} bytes \u00b7 SHA-256 {}", target.string(), bytes.size(),
                                  sha256_hex(bytes)));
  auto back = ::halvo::chat::import_conversation_settings(bytes, true);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->name, "Setup a");
}

TEST_F(ConfigurationFiles, ExportRefusalsCancellationsAndChanges) {
  // Unsaved edits on the surface differ from the stored setup.
  auto edited = stored("a");
  edited.name = "edited";
  export_selected(edited);
  // This refusal is available as soon as the request returns, without pumping, and no prompt is
  // opened.
  EXPECT_EQ(status(), "The selected configuration changed. Select it again before exporting.");
  EXPECT_TRUE(platform->new_path_prompts.empty());

  platform->new_path_answers.push_back(std::optional<fs::path>());
  export_selected();
  ASSERT_TRUE(settled());
  EXPECT_EQ(notice(), "Configuration export cancelled.");

  // The picker's own error text does not appear in the status; a fixed message replaces it.
  platform->new_path_answers.push_back(halvo::fail("no portal"));
  export_selected();
  ASSERT_TRUE(settled());
  EXPECT_EQ(status(), "The native configuration picker could not select a destination.");

  // Another conversation selected while the chooser is open: nothing is written.
  fs::path target = dir / "never.config";
  platform->new_path_answers.push_back(std::optional<fs::path>(target));
  export_selected();
  // The selection changes after the request but before settled() pumps the dispatcher, so it is
  // already "b" when the chosen path is handled.
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.store.selected = "b"; });
  ASSERT_TRUE(settled());
  EXPECT_EQ(status(), "The selected conversation or connection changed while choosing the export path. No file was written.");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ConfigurationFiles, ImportAppliesAndCommitsTheFileToTheSelectedConversation) {
  auto fields = stored("b");
  fields.name = "Imported";
  fields.purpose = "from a file";
  fs::path source = dir / "in.config";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the import reads it.
  std::ofstream(source, std::ios::binary) << ::halvo::chat::write_conversation_settings(fields).value();
  platform->path_answers.push_back(std::optional<std::vector<fs::path>>({source}));
  // The request states which kind of connection it was made for. Deriving it from the panel makes
  // the two agree; a mismatch is refused, as ImportFailures shows.
  bool gateway = update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    return !p.vey_connection && p.provider && p.provider->provider == ProviderKind::halvo_gateway;
  });
  update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { request_configuration_import(p, cx, gateway); });
  ASSERT_TRUE(settled());
  ASSERT_EQ(platform->path_prompts.size(), 1u);
  EXPECT_EQ(platform->path_prompts[0].prompt, std::optional<std::string>("Choose a conversation .config file"));
  EXPECT_FALSE(platform->path_prompts[0].multiple);
  EXPECT_EQ(notice(), "Conversation configuration imported and saved privately.") << status().value_or("");
  EXPECT_EQ(stored("a").name, "Imported");
  // The fields were copied from "b", so this proves the import changed only the selected
  // conversation.
  EXPECT_EQ(stored("b").name, "Setup b");
  // Committed: the store file holds it.
  EXPECT_NE(read_file(dir / "state/Chat/conversations.json").find("from a file"), std::string::npos);
}

TEST_F(ConfigurationFiles, ImportFailures) {
  bool gateway = update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    return !p.vey_connection && p.provider && p.provider->provider == ProviderKind::halvo_gateway;
  });
  fs::path large = dir / "large.config";
  // Big enough to trigger the size refusal, which must be reported instead of a parse error for
  // the blank content.
  std::ofstream(large, std::ios::binary) << std::string(256'001, ' ');
  struct Case {
    halvo::Result<std::optional<std::vector<fs::path>>> answer;
    // An empty status_prefix or notice means that message is not checked for the case.
    std::string status_prefix;
    std::string notice;
  };
  std::vector<Case> cases;
  // Neither file exists; two paths are refused for their number alone.
  cases.push_back({std::optional<std::vector<fs::path>>({dir / "x.config", dir / "y.config"}),
                   "The native configuration picker could not select one file.", ""});
  cases.push_back({halvo::fail("no portal"), "The native configuration picker could not select one file.", ""});
  cases.push_back({std::optional<std::vector<fs::path>>(), "", "Configuration import cancelled."});
  cases.push_back({std::optional<std::vector<fs::path>>({large}), "Configuration import failed: The configuration file exceeds its byte limit.", ""});
  for (auto& c : cases) {
    // Clears old messages, because the first two cases expect the same status and a leftover would
    // let the second pass by accident.
    update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
      p.status.reset();
      p.notice.reset();
    });
    // Moving the answer out makes each case usable once, which is why the loop takes a non-const
    // reference.
    platform->path_answers.push_back(std::move(c.answer));
    update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { request_configuration_import(p, cx, gateway); });
    ASSERT_TRUE(settled());
    if (!c.status_prefix.empty()) { EXPECT_TRUE(status().value_or("").starts_with(c.status_prefix)) << status().value_or(""); }
    if (!c.notice.empty()) { EXPECT_EQ(notice(), c.notice); }
    EXPECT_EQ(stored("a").name, "Setup a");
  }
  // A request meant for the other kind of connection is refused before any prompt.
  auto prompts = platform->path_prompts.size();
  update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { request_configuration_import(p, cx, !gateway); });
  EXPECT_EQ(status(), "Finish the current configuration operation before importing.");
  EXPECT_EQ(platform->path_prompts.size(), prompts);
}

TEST_F(ConfigurationFiles, ALauncherSetupWithNoConversationSelectedStartsOneAndSavesIt) {
  auto fields = stored("b");
  fields.name = "Launcher setup";
  // With nothing selected, the call has to create a conversation and select it. The new key is
  // read within the same update, and an empty string stands for no selection.
  auto [refused, key] = update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    p.store.selected.reset();
    auto refused = apply_conversation_setup(p, fields, cx);
    return std::pair{refused, p.store.selected.value_or("")};
  });
  EXPECT_EQ(refused, std::nullopt);
  ASSERT_NE(key, "");
  EXPECT_NE(key, "a");
  EXPECT_NE(key, "b");
  EXPECT_EQ(stored(key).name, "Launcher setup");
  EXPECT_EQ(stored("a").name, "Setup a");
  // Waits on the store file itself, not on settled(). The file is read again on each pass, and a
  // missing file simply counts as no match.
  EXPECT_TRUE(pump_until([&] { return read_file(dir / "state/Chat/conversations.json").find("Launcher setup") != std::string::npos; }));
}

TEST_F(ConfigurationFiles, ALauncherSetupRefusalLeavesTheRevisionAndOnlyALateOneKeepsTheSetup) {
  // This copy keeps the worker available after the last case resets the panel's own, so the
  // cleanup can put it back.
  auto worker = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.persistence_worker; });
  struct Case {
    std::string what;
    // Runs before the revision is sampled, so changes made by the arrangement itself are not
    // counted against the refusal.
    std::function<void(ChatPanel&, ConfigurationFields&)> arrange;
    std::string refusal;
    // True only for the missing worker: that refusal comes after the setup has been applied to
    // "a", whereas the others come before anything changes.
    bool kept_in_memory;
  };
  const Case cases[] = {
      {"invalid setup, none selected",
       [](ChatPanel& p, ConfigurationFields& f) {
         // With no selection a valid setup would start a new conversation; the count of 2 checked
         // below shows an invalid one does not.
         p.store.selected.reset();
         f.schemaVersion = 2;
       },
       "This conversation setup is invalid or requires a newer Halvo version.", false},
      {"reply streaming",
       [](ChatPanel& p, ConfigurationFields&) { p.pending_dispatches["a"] = std::make_shared<DispatchGate>("x"); },
       "Finish or reconnect this conversation before changing its setup.", false},
      {"delivery unconfirmed",
       [](ChatPanel& p, ConfigurationFields&) {
         SubmissionReceipt receipt;
         receipt.delivery = SubmissionDelivery::unconfirmed;
         p.store.conversations.at("a").edit().receipt = receipt;
       },
       "Finish or reconnect this conversation before changing its setup.", false},
      {"no persistence", [](ChatPanel& p, ConfigurationFields&) { p.persistence_worker.reset(); },
       "Private configuration persistence is unavailable.", true},
  };
  for (const auto& c : cases) {
    auto [refused, revision_before, revision_after, count] = update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
      auto fields = p.store.conversations.at("b")->configuration;
      fields.name = "Launcher setup";
      c.arrange(p, fields);
      auto before = p.chat_revision;
      auto refused = apply_conversation_setup(p, fields, cx);
      return std::tuple{refused, before, p.chat_revision, p.store.conversations.size()};
    });
    EXPECT_EQ(refused, c.refusal) << c.what;
    EXPECT_EQ(revision_after, revision_before) << c.what;
    EXPECT_EQ(count, 2u) << c.what;
    EXPECT_EQ(stored("a").name, c.kept_in_memory ? "Launcher setup" : "Setup a") << c.what;
    // All cases share one panel, so everything an arrangement or a kept setup may have altered is
    // restored before the next case.
    update([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
      p.pending_dispatches.clear();
      p.persistence_worker = worker;
      auto& a = p.store.conversations.at("a").edit();
      a.receipt.reset();
      a.configuration.name = "Setup a";
      p.store.selected = "a";
    });
  }
}

TEST_F(ConfigurationFiles, GroupMemberSetupImportsThenExportsThroughThePrompts) {
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    // Matching namespaces place the hosted thread "t1" in the active account, which the group
    // actions below require.
    p.hosted_namespace = p.connection_namespace;
    p.hosted_threads = {{"t1", "Trips", "bexa"}};
  });
  auto fields = stored("b");
  fields.name = "Member";
  fields.purpose = "hosted";
  fs::path source = dir / "member.config";
  std::ofstream(source, std::ios::binary) << ::halvo::chat::write_conversation_settings(fields).value();
  platform->path_answers.push_back(std::optional<std::vector<fs::path>>({source}));
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return handle_action(p, "group.config:t1", cx); }),
            std::nullopt);
  // The dispatcher has not been pumped since the first call, so that import is still pending and
  // this one is refused. The single prompt counted below confirms it opened no second picker.
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return handle_action(p, "group.config:t1", cx); }),
            "Finish the current configuration operation first.");
  ASSERT_TRUE(settled());
  ASSERT_EQ(platform->path_prompts.size(), 1u);
  EXPECT_EQ(platform->path_prompts[0].prompt, std::optional<std::string>("Choose this group member's conversation .config file"));
  auto member = update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    // Member setups are stored apart from conversations, keyed by namespace, a colon and the
    // thread id, so this key ends in ":t1".
    auto found = p.store.hosted_configurations.find(p.connection_namespace + ":t1");
    return found == p.store.hosted_configurations.end() ? std::optional<ConfigurationFields>() : found->second;
  });
  ASSERT_TRUE(member.has_value()) << status().value_or("");
  EXPECT_EQ(member->name, "Member");
  EXPECT_EQ(stored("a").name, "Setup a");  // the selected conversation keeps its own

  fs::path target = dir / "member-out.config";
  platform->new_path_answers.push_back(std::optional<fs::path>(target));
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return handle_action(p, "group.export:t1", cx); }),
            std::nullopt);
  ASSERT_TRUE(settled());
  auto back = ::halvo::chat::import_conversation_settings(read_file(target), true);
  ASSERT_TRUE(back.has_value()) << status().value_or("");
  EXPECT_EQ(back->purpose, "hosted");
  // "t9" is not among the hosted threads, so the export is refused immediately and needs no queued
  // answer.
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return handle_action(p, "group.export:t9", cx); }),
            "This hosted conversation is not in the active account.");
}

}  // namespace configuration_files_test
}  // namespace
}  // namespace halvo::ui::chat
