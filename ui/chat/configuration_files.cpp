/*
 * Moves conversation and group-member setups between the panel's store and files the user picks.
 * Each request runs as a detached coroutine that alternates between two places: file reads, writes
 * and flushes run on the background executor, while panel state is touched only in main-thread
 * callbacks. The panel's configuration_task number ties these steps together, so a callback whose
 * number is no longer current does nothing. Because the user can switch conversation or account
 * while a prompt is open, each operation remembers what it started from and compares that again
 * before it writes a file or changes the store.
 */
#include "ui/chat/configuration_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "domain/chat/conversation_settings.h"
#include "glaze/app/app.h"
#include "glaze/app/task.h"
#include "platform/config_file/config_file.h"
#include "ui/chat/chat_actions.h"
#include "ui/chat/provider_profile.h"

namespace halvo::ui::chat {
namespace {

using PanelContext = glaze::Context<ChatPanel>;
using fs_path = std::filesystem::path;

constexpr std::string_view kExportSelectionChanged = "The selected configuration changed. Select it again before exporting.";
constexpr std::string_view kExportPickerFailed = "The native configuration picker could not select a destination.";
constexpr std::string_view kExportCancelled = "Configuration export cancelled.";
constexpr std::string_view kExportChangedWhileChoosing =
    "The selected conversation or connection changed while choosing the export path. No file was written.";
constexpr std::string_view kMemberImportPrompt = "Choose this group member's conversation .config file";
constexpr std::string_view kImportBusy = "Finish the current configuration operation before importing.";
constexpr std::string_view kImportPickerFailed = "The native configuration picker could not select one file.";
constexpr std::string_view kImportCancelled = "Configuration import cancelled.";
constexpr std::string_view kImportFailed = "Configuration import failed: ";
constexpr std::string_view kImportChanged =
    "The selected conversation or connection changed while importing. The imported file was not applied.";
constexpr std::string_view kNoConfigurationPersistence = "Private configuration persistence is unavailable.";
constexpr std::string_view kImported = "Conversation configuration imported and saved privately.";
constexpr std::string_view kSavedToOriginal = "The configuration was saved to its original conversation.";

// True while any of the panel's five in-flight tables has an entry for this conversation.
// save_conversation_setup uses it to keep a setup from changing under a send, a reply or an agent
// turn.
bool conversation_busy(const ChatPanel& panel, const std::string& key) {
  return panel.pending_dispatches.contains(key) || panel.reply_streams.contains(key) ||
         panel.staged_sends.contains(key) || panel.pending_agent_dispatches.contains(key) ||
         panel.agent_turns.contains(key);
}

// Claims the panel's single operation slot and returns its number, which with_task compares later.
// The counter starts handing out numbers from its increment, so 0 is left to mean that nothing is
// running. It stops at the maximum rather than wrapping, since a wrap would hand out 0 and make a
// running operation look idle.
std::uint64_t start_task(ChatPanel& panel) {
  if (panel.configuration_tasks_started != std::numeric_limits<std::uint64_t>::max()) ++panel.configuration_tasks_started;
  panel.configuration_task = panel.configuration_tasks_started;
  return panel.configuration_task;
}

// Runs `f(panel, cx)` on the main thread while the panel exists and `task` is still its
// running configuration operation.
template <typename F>
void with_task(const glaze::AsyncApp& app, const glaze::WeakEntity<ChatPanel>& weak, std::uint64_t task, F&& f) {
  (void)app.update([&](glaze::App& a) {
    (void)weak.update(a, [&](ChatPanel& panel, PanelContext& cx) {
      // A callback from a superseded or finished operation is dropped here. The caller's local
      // results then keep their initial values, which is why the coroutines start them as false,
      // empty or null and stop on those values.
      if (panel.configuration_task != task) return;
      f(panel, cx);
    });
  });
}

// Frees the slot, so the request functions that test for 0 accept work again, and redraws to show
// the message just set. Call it once the operation has its final outcome: later with_task
// callbacks carrying the old number will not run.
void finish(ChatPanel& panel, PanelContext& cx) {
  panel.configuration_task = 0;
  cx.notify();
}

}  // namespace

namespace {

// Asks for the export path and writes `fields` there, unless `current` no longer holds when the
// path is chosen (the selection or the member changed meanwhile).
void start_export(ChatPanel& panel, PanelContext& cx, const ConfigurationFields& fields,
                  std::function<bool(const ChatPanel&)> current) {
  // An unset HOME and an empty one are treated alike; both make the dialog open in the panel's
  // state directory.
  const char* home = std::getenv("HOME");
  std::filesystem::path directory = home && *home ? std::filesystem::path(home) : std::filesystem::path(panel.state_directory);
  auto answer = cx->platform().prompt_for_new_path(directory, std::string(kConfigurationFileName));
  std::uint64_t task = start_task(panel);
  glaze::BackgroundExecutor background = cx->background_executor();
  // The coroutine outlives this call, so everything it needs is captured by value or moved in. The
  // panel is reached through a weak handle, which lets it close while the dialog is still open.
  cx.spawn([task, current = std::move(current), fields, answer = std::move(answer), background](
               glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto chosen = co_await answer;
        // Stays false unless the callback below runs to its last branch, so a closed panel or a
        // superseded task writes nothing.
        bool go = false;
        fs_path target;
        std::string encoded_bytes;
        with_task(app, weak, task, [&](ChatPanel& panel, PanelContext& cx) {
          // The answer has two layers: an outer failure means the picker itself failed, and an
          // empty inner value means the user cancelled. The order of the branches matters, because
          // the path may be dereferenced only after both are ruled out.
          if (!chosen) {
            panel.status = std::string(kExportPickerFailed);
          } else if (!*chosen) {
            panel.notice = std::string(kExportCancelled);
          } else if (panel.closing || !current(panel)) {
            panel.status = std::string(kExportChangedWhileChoosing);
          } else if (auto encoded = ::halvo::chat::write_conversation_settings(fields); !encoded) {
            panel.status = "Configuration export failed: " + encoded.error().message;
          } else {
            target = **chosen;
            encoded_bytes = std::move(*encoded);
            go = true;
            // Returning here skips finish on purpose: the slot stays taken during the background
            // write, so the callback that reports the result still matches its task number.
            return;
          }
          finish(panel, cx);
        });
        if (go) {
          // The job is a named local: a temporary awaited in place is destroyed twice by g++ 12.
          auto job = background.spawn([target, encoded_bytes] { return write_configuration(target, encoded_bytes); });
          auto written = co_await job;
          // The write has already ended at this point. If the panel has gone, only the message is
          // lost, not the file.
          with_task(app, weak, task, [&](ChatPanel& panel, PanelContext& cx) {
            if (written)
              panel.notice = fmt::format("Configuration saved: {} \u00b7 {} bytes \u00b7 SHA-256 {}",
                                         written->path.string(), written->bytes, written->sha256);
            else
              panel.status = "Configuration export failed: " + written.error();
            finish(panel, cx);
          });
        }
      })
      .detach();
}


}  // namespace

// Copies the values instead of pointing into the store, so the snapshot stays comparable after the
// store changes. With nothing selected, both key and configuration are empty; a selected key with
// no matching conversation keeps the key but has no configuration.
ConfigurationSelection capture_selection(const ChatPanel& panel) {
  ConfigurationSelection selection;
  selection.connection_namespace = panel.connection_namespace;
  selection.key = panel.store.selected;
  if (panel.store.selected)
    if (auto found = panel.store.conversations.find(*panel.store.selected); found != panel.store.conversations.end())
      selection.configuration = found->second->configuration;
  return selection;
}

std::expected<std::string, std::string> read_configuration(const std::filesystem::path& path) {
  auto target = config_file::accept_path(path.string());
  if (!target) return std::unexpected(std::string(target.error().text()));
  auto contents = config_file::read(*target);
  if (!contents) return std::unexpected(std::string(contents.error().text()));
  // A successful read can still hold nothing. For an import that is an error, whereas
  // write_configuration accepts it as a path with no file to replace.
  if (!*contents) return std::unexpected(std::string(config_file::error_text(5)));
  return std::move((*contents)->bytes);
}

std::expected<WrittenConfiguration, std::string> write_configuration(const std::filesystem::path& path,
                                                                     std::string_view bytes) {
  auto target = config_file::accept_path(path.string());
  if (!target) return std::unexpected(std::string(target.error().text()));
  // What is there now is what the export may replace; anything changing it from here on stops the
  // export and keeps the newer file.
  auto current = config_file::read(*target);
  if (!current) return std::unexpected(std::string(current.error().text()));
  // Left empty when the read found nothing, so export_bytes can tell a new file from the
  // replacement of a known one.
  std::optional<config_file::FileIdentity> seen;
  if (*current) seen = (*current)->identity;
  auto digest = config_file::export_bytes(*target, seen, bytes);
  if (!digest) return std::unexpected(std::string(digest.error().text()));
  // Reports the path as accept_path returned it, which is the one written to, rather than the
  // argument.
  return WrittenConfiguration{target->path, bytes.size(), std::move(*digest)};
}

std::optional<std::string> save_conversation_setup(ChatPanel& panel, const ConfigurationFields& fields) {
  // Used here only as a check: a returned text is the reason for refusal, and no value means the
  // fields can be stored. All refusals down to the missing conversation come before the edit, so
  // they leave the store untouched.
  if (auto refused = ::halvo::chat::encode_conversation_settings(fields)) return refused;
  if (!panel.store.selected) return std::string(kSelectBeforeSetup);
  if (panel.closing || !panel.saving_enabled || conversation_busy(panel, *panel.store.selected))
    return std::string(kFinishBeforeSetup);
  auto found = panel.store.conversations.find(*panel.store.selected);
  if (found == panel.store.conversations.end()) return "The conversation is missing.";
  // From here on the new setup is in the store, and the two failures below do not take it back.
  // The edit has to precede submit, because the worker is handed the store as it is at that call.
  found->second.edit().configuration = fields;
  if (!panel.persistence_worker) return std::string(kNoConfigurationPersistence);
  auto submitted = panel.persistence_worker->submit(panel.store);
  if (!submitted) return "Configuration is retained in memory but its save could not be queued: " + submitted.error().text();
  // The revision counts setups that went to the worker, so a refused save leaves it as it was.
  if (panel.chat_revision != std::numeric_limits<std::uint64_t>::max()) ++panel.chat_revision;
  // Like the revision, this moves only after a successful submit and stops at its maximum instead
  // of wrapping. It is raised before the watch on the save begins.
  if (panel.save_generation != std::numeric_limits<std::uint64_t>::max()) ++panel.save_generation;
  panel.watch_conversation_save();
  return std::nullopt;
}

std::optional<std::string> apply_conversation_setup(ChatPanel& panel, const ConfigurationFields& fields,
                                                    PanelContext& cx) {
  // save_conversation_setup checks the same thing, but checking first keeps unusable fields from
  // starting a new conversation that would then be left empty.
  if (auto refused = ::halvo::chat::encode_conversation_settings(fields)) return refused;
  if (!panel.store.selected && !panel.closing && panel.saving_enabled) new_conversation(panel, cx);
  // Looked up after the possible new_conversation call, so that a conversation started just above
  // is the one found. If none could be started, the lookup yields nothing and the setup is
  // refused.
  auto thread = panel.active_thread();
  if (!thread) return std::string(kSelectBeforeSetup);
  if (thread->busy || thread->attention) return std::string(kFinishBeforeSetup);
  auto refused = save_conversation_setup(panel, fields);
  // Redraws on refusal too, because a refusal that comes after the edit has still changed the
  // setup in memory.
  cx.notify();
  return refused;
}

void request_configuration_export(ChatPanel& panel, PanelContext& cx, const ConfigurationFields& fields) {
  auto selection = capture_selection(panel);
  // The caller's fields must equal what the store holds now. If the caller still has setup A while
  // the store already has B, the export is refused; with no conversation selected there is no
  // configuration, which is refused as well.
  if (panel.closing || panel.configuration_task != 0 || !selection.configuration || *selection.configuration != fields) {
    panel.status = std::string(kExportSelectionChanged);
    cx.notify();
    return;
  }
  // Compares the whole snapshot, so editing the same conversation's setup while the dialog is open
  // cancels the export just as selecting another one does.
  start_export(panel, cx, fields, [selection](const ChatPanel& p) { return capture_selection(p) == selection; });
}

void request_member_export(ChatPanel& panel, PanelContext& cx, const std::string& member,
                           const ConfigurationFields& fields) {
  if (panel.closing || panel.configuration_task != 0) {
    panel.status = std::string(kExportSelectionChanged);
    cx.notify();
    return;
  }
  // The member's state is judged once the path is chosen, not when the request is made. The
  // namespace is copied now, so a switch of account shows up as a difference then.
  start_export(panel, cx, fields, [member, name = panel.connection_namespace, fields](const ChatPanel& p) {
    auto found = p.store.hosted_configurations.find(name + ":" + member);
    // Member setups are keyed by namespace and member, so member "m1" in namespace "acct" is found
    // under "acct:m1". A member with no entry counts as having default fields and can be exported
    // when the caller passed defaults.
    ConfigurationFields now = found != p.store.hosted_configurations.end() ? found->second : ConfigurationFields{};
    return p.connection_namespace == name && p.hosted_namespace == name && now == fields &&
           std::any_of(p.hosted_threads.begin(), p.hosted_threads.end(), [&](const auto& t) { return t.id == member; });
  });
}

void import_member_setup(ChatPanel& panel, PanelContext& cx, const std::string& member) {
  glaze::PathPromptOptions options;
  options.files = true;
  options.directories = false;
  options.multiple = false;
  options.prompt = std::string(kMemberImportPrompt);
  auto answer = cx->platform().prompt_for_paths(std::move(options));
  std::uint64_t task = start_task(panel);
  glaze::BackgroundExecutor background = cx->background_executor();
  cx.spawn([task, member, name = panel.connection_namespace, answer = std::move(answer), background](
               glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto chosen = co_await answer;
        std::optional<fs_path> path;
        with_task(app, weak, task, [&](ChatPanel& panel, PanelContext& cx) {
          // An empty inner answer is a cancellation and gives a notice. A picker failure, or a
          // list of zero or two paths, gives the status text instead.
          if (!chosen || !*chosen || chosen->value().size() != 1) {
            if (chosen && !*chosen)
              panel.notice = std::string(kImportCancelled);
            else
              panel.status = "Choose exactly one configuration file.";
            finish(panel, cx);
            return;
          }
          // Set only on success, and without finish, so the task keeps its slot while the file is
          // read in the background.
          path = chosen->value().front();
        });
        if (!path) co_return;
        fs_path source = *path;
        auto read_job = background.spawn([source] { return read_configuration(source); });
        auto bytes = co_await read_job;
        // Doubles as the success flag: each failure below leaves it null, and the coroutine ends
        // before the flush.
        std::shared_ptr<ChatPersistenceWorker> worker;
        with_task(app, weak, task, [&](ChatPanel& panel, PanelContext& cx) {
          auto fail = [&](std::string text) {
            panel.status = std::move(text);
            finish(panel, cx);
          };
          if (!bytes) return fail(bytes.error());
          // The second argument selects gateway rules, as the call in request_configuration_import
          // shows; a member setup is always read under them.
          auto fields = ::halvo::chat::import_conversation_settings(*bytes, true);
          if (!fields) return fail(fields.error().message());
          if (panel.connection_namespace != name || panel.closing)
            return fail("The account changed; the member configuration was not applied.");
          bool listed = std::any_of(panel.hosted_threads.begin(), panel.hosted_threads.end(),
                                    [&](const auto& t) { return t.id == member; });
          // These conditions are tested after the read because the member list, the account or a
          // group operation may have changed while the chooser was open. They also guard the write
          // below, which would create an entry for an id that is not listed.
          if (panel.hosted_namespace != panel.connection_namespace || panel.group_busy || !panel.saving_enabled || !listed)
            return fail("Refresh hosted conversations and finish the group operation before changing a member's setup.");
          if (auto refused = ::halvo::chat::encode_conversation_settings(*fields)) return fail(std::move(*refused));
          panel.store.hosted_configurations[name + ":" + member] = *fields;
          panel.save_conversations();
          if (!panel.persistence_worker) return fail("Private group persistence is unavailable.");
          // The coroutine takes its own share of the worker, so it stays alive through the
          // background flush even if the panel lets go of it.
          worker = panel.persistence_worker;
        });
        if (!worker) co_return;
        // The flush can last until its deadline, so it runs off the main thread. No value means
        // success and a text is the failure.
        auto flush_job = background.spawn([worker]() -> std::optional<std::string> {
          auto done = worker->flush(std::chrono::steady_clock::now() + kSaveFlushDeadline);
          if (done) return std::nullopt;
          return done.error().text();
        });
        auto flushed = co_await flush_job;
        with_task(app, weak, task, [&](ChatPanel& panel, PanelContext& cx) {
          if (flushed) panel.status = *flushed;
          finish(panel, cx);
        });
      })
      .detach();
}

// The caller says which kind of connection it asked for, and the request is refused when the panel
// no longer matches. For example, for_gateway set to true while a Vey connection is active is
// refused before any chooser opens.
void request_configuration_import(ChatPanel& panel, PanelContext& cx, bool for_gateway) {
  auto gateway_now = [](const ChatPanel& p) {
    return !p.vey_connection && p.provider && p.provider->provider == ProviderKind::halvo_gateway;
  };
  if (panel.closing || !panel.saving_enabled || panel.configuration_task != 0 || for_gateway != gateway_now(panel)) {
    panel.status = std::string(kImportBusy);
    cx.notify();
    return;
  }
  auto selection = capture_selection(panel);
  glaze::PathPromptOptions options;
  options.files = true;
  options.directories = false;
  options.multiple = false;
  options.prompt = std::string(kImportPrompt);
  auto answer = cx->platform().prompt_for_paths(std::move(options));
  std::uint64_t task = start_task(panel);
  glaze::BackgroundExecutor background = cx->background_executor();
  // gateway_now is captured as a function, not as its result, so the kind of connection is worked
  // out again when the file is parsed.
  cx.spawn([task, selection = std::move(selection), answer = std::move(answer), background, gateway_now](
               glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto chosen = co_await answer;
        std::optional<std::filesystem::path> path;
        with_task(app, weak, task, [&](ChatPanel& panel, PanelContext& cx) {
          if (!chosen || (*chosen && chosen->value().size() != 1))
            panel.status = std::string(kImportPickerFailed);
          else if (!*chosen)
            panel.notice = std::string(kImportCancelled);
          else {
            path = chosen->value().front();
            return;
          }
          finish(panel, cx);
        });
        if (!path) co_return;
        fs_path source = *path;
        auto read_job = background.spawn([source] { return read_configuration(source); });
        auto bytes = co_await read_job;
        std::shared_ptr<ChatPersistenceWorker> worker;
        ConfigurationSelection applied;
        with_task(app, weak, task, [&](ChatPanel& panel, PanelContext& cx) {
          auto fail = [&](std::string text) {
            panel.status = std::string(kImportFailed) + text;
            finish(panel, cx);
          };
          if (!bytes) return fail(bytes.error());
          // The snapshot includes the setup, so an edit made while the chooser was open also stops
          // the import and is not overwritten. A pending provider save or account change stops it
          // too, even if the namespace still looks the same.
          if (capture_selection(panel) != selection || panel.closing || panel.provider_save_pending ||
              panel.account_change->load())
            return fail(std::string(kImportChanged));
          auto fields = ::halvo::chat::import_conversation_settings(*bytes, gateway_now(panel));
          if (!fields) return fail(fields.error().message());
          if (auto refused = save_conversation_setup(panel, *fields)) return fail(std::move(*refused));
          // Taken after the save, so it contains the imported setup. Comparing against the earlier
          // snapshot would report a change that this import made itself.
          applied = capture_selection(panel);
          if (!panel.persistence_worker) return fail(std::string(kNoConfigurationPersistence));
          worker = panel.persistence_worker;
        });
        if (!worker) co_return;
        auto flush_job = background.spawn([worker]() -> std::optional<std::string> {
          auto done = worker->flush(std::chrono::steady_clock::now() + kSaveFlushDeadline);
          if (done) return std::nullopt;
          return done.error().text();
        });
        auto flushed = co_await flush_job;
        // The flush has settled the result, and this step only picks the wording. If the user
        // moved to another conversation meanwhile, the notice says the setup went to its original
        // conversation, not the one now on screen.
        with_task(app, weak, task, [&](ChatPanel& panel, PanelContext& cx) {
          if (flushed)
            panel.status = std::string(kImportFailed) + *flushed;
          else
            panel.notice = std::string(capture_selection(panel) == applied ? kImported : kSavedToOriginal);
          finish(panel, cx);
        });
      })
      .detach();
}

}  // namespace halvo::ui::chat
