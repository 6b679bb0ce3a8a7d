#pragma once
// The Sources mode's join: the panel is built over the workspace's live catalogue with the
// sources mode's composer as its question field (once the catalogue panel searches a live
// catalogue), shown while the sources mode shows its workspace presentation, driven by the
// "sources:" commands and the sources:: keys, and its events carried out: a proposed
// configuration edit becomes a source policy (checked against the configuration it was made
// from, saved into the preferences with conflict detection, then installed in the live
// catalogue and indexed), and a copy or open is checked against the catalogue once more before
// anything reaches the clipboard, a document or Chat. The quit waits for a policy step still
// running. What the panel does lives in ui/sources.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "glaze/app/app.h"
#include "glaze/app/entity.h"
#include "glaze/app/future.h"
#include "glaze/app/task.h"
#include "platform/catalogue_service/source_operations.h"
#include "ui/sources/source_policy.h"
#include "ui/sources/sources_panel.h"
#include "ui/workspace/panel_join.h"

namespace halvo::workspace {

class SourcesJoin final : public ModeJoin {
 public:
  std::string_view panel() const override { return "sources"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override { make_panel(ws, cx); }
  // Made on the first frame that finds the live catalogue, when it was not at start; told
  // whether it is on screen, and whether the view draws the question field itself.
  void present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) override;
  // Escape and the back step are the panel's sources:: keys.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // "sources:" commands refuse with their own sentences before the panel exists: the workspace
  // hands them to `command`.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The approved sources are the machine's folders, not the account's.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The composer is the panel's question field: it keeps the keys.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const override { return std::nullopt; }
  // Its Enter is the panel's own search (`submit`), not text handed over.
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) override { return false; }
  // The question field's text is the Sources mode's own draft, which dictation writes; the panel
  // reads the field when it searches.
  std::optional<ComposerDestination> composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                          glaze::App& app) override;

  // The Sources fields need the shared source owner behind them.
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;
  // A "sources:" command, the prefix taken off: none, or the refusal.
  std::optional<std::string> command(WorkspaceHost& ws, std::string_view action, WorkspaceCx& cx);
  // The mode's composer as the panel's question field, with the sources:: keys.
  glaze::AnyElement wrap_composer(glaze::AnyElement composer, WorkspaceCx& cx);
  // A source configuration chosen in Settings: queued as a source policy edit; false without
  // a Sources panel or a catalogue.
  bool request_configuration(WorkspaceHost& ws, const records::SourceConfiguration& configuration, WorkspaceCx& cx);
  // The Settings panel's folders compared with those last seen; a change (or the first state,
  // once) queues a policy that makes them the live search sources.
  void observe_source_settings(WorkspaceHost& ws, WorkspaceCx& cx);
  // A document open the panel asked for has ended (with its failure, or none).
  void finish_document_open(WorkspaceHost& ws, const std::optional<std::string>& failure, WorkspaceCx& cx);
  // A PDF, RTF or Word source is not a text file to edit: its text, as the index read it, is
  // shown read-only, as Files previews it. The outcome goes to the panel as an open's does.
  void open_extracted(WorkspaceHost& ws, std::uint64_t identity, std::filesystem::path path, WorkspaceCx& cx);
  // Chat took `text` from the composer for conversation `thread_key`: when that is the question
  // the panel handed over, the panel hears once that Chat accepted it.
  void chat_text_consumed(const std::string& thread_key, std::string_view text, WorkspaceCx& cx);
  // A source policy edit waits or runs: the approved sources may be about to change.
  bool policy_change_pending() const { return pending_.has_value() || !queue_.empty(); }
  // The last source policy identity drawn; a test starts at the end of the space.
  void set_identity(std::uint64_t identity) { identity_ = identity; }
  const std::optional<glaze::Entity<sources::SourcesPanel>>& sources() const { return sources_; }

 private:
  // The source policy edits: waiting in arrival order, at most one pending.
  struct SourcePolicyEdit {
    // Observed: the settings' folders changed (the configuration is derived in the background
    // from the snapshot); otherwise an edit proposed in the Sources panel.
    bool observed = false;
    records::SourceConfiguration configuration;
    std::optional<std::uint64_t> base_revision;  // the configuration revision it was made from
    std::optional<std::uint64_t> edit_identity;  // the Sources panel's, for its own edits
    sources::ObservedSources snapshot;
    // The first state the settings are seen in is installed unasked: its success is not said.
    bool announce = true;
  };
  // The one policy on its way: the edit it was started from and the identity drawn for it.
  struct PendingSourcePolicy {
    SourcePolicyEdit edit;
    std::uint64_t identity = 0;
  };

  void make_panel(WorkspaceHost& ws, WorkspaceCx& cx);
  void sync(WorkspaceHost& ws, WorkspaceCx& cx);
  void take_event(WorkspaceHost& ws, const sources::SourcesEvent& event, WorkspaceCx& cx);
  // Starts the next queued policy when none is pending: its configuration is computed in the
  // background and `continue_source_policy` takes it from there.
  void process_source_policy(WorkspaceHost& ws, WorkspaceCx& cx);
  // After 150 ms, the next policy.
  void retry_source_policy(WorkspaceCx& cx);
  // The computed configuration: saved into the preferences through Settings (unless they hold
  // it already), then installed in the live catalogue. `self` is this join, reached only while
  // the workspace that holds it is.
  static glaze::Future<void> continue_source_policy(SourcesJoin* self, glaze::Task<Result<records::SourceConfiguration>> computed,
                                                    std::uint64_t identity, bool observed, sources::Service service,
                                                    std::string state_directory,
                                                    std::shared_ptr<sources::PolicySteps> steps,
                                                    std::shared_ptr<std::atomic<bool>> quitting,
                                                    glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app);
  // The live catalogue's receipt, handed to `apply_source_policy`.
  static void finish_live_sources(SourcesJoin* self, std::uint64_t identity, Result<catalogue_service::InstalledSources> installed,
                                  bool unchanged, glaze::WeakEntity<Workspace> weak, glaze::AsyncApp& app);
  // Ends the pending policy with a receipt or a failure: the Settings messages, the Sources
  // panel's own edit, the catalogue results, then the next queued policy.
  void apply_source_policy(WorkspaceHost& ws, std::uint64_t identity, Result<catalogue_service::InstalledSources> outcome,
                           bool saved, WorkspaceCx& cx, bool announce = true);
  // Passages asked about or attached from Sources: read once more in the background, then set
  // as the active Chat conversation's source and, with a question, sent there.
  void hand_to_chat(WorkspaceHost& ws, std::vector<catalogue::Passage> passages, std::optional<std::string> question,
                    sources::PassageOrigin origin, std::uint64_t identity, WorkspaceCx& cx);
  std::optional<std::string> attach_in_chat(WorkspaceHost& ws, const std::vector<catalogue::Passage>& passages,
                                            sources::PassageOrigin origin, const std::optional<std::string>& question,
                                            std::uint64_t identity, WorkspaceCx& cx);

  std::optional<glaze::Entity<sources::SourcesPanel>> sources_;
  // Whether this frame's view draws the mode's composer bar itself.
  bool composer_drawn_ = false;
  std::deque<SourcePolicyEdit> queue_;
  std::optional<PendingSourcePolicy> pending_;
  std::uint64_t identity_ = 0;
  std::optional<std::string> message_;
  std::optional<sources::ObservedSources> settings_observed_;
  std::optional<sources::ObservedSources> applied_;
  std::optional<glaze::Task<void>> retry_;
  std::shared_ptr<sources::PolicySteps> steps_ = std::make_shared<sources::PolicySteps>();
  // Raised when the application quits: an index refresh that follows an installed policy stops
  // waiting for the indexing to go quiet, which no later step needs any more.
  std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
  bool settings_tried_ = false;  // the first observed state went its way once
  // A document open the panel asked for (its selection generation and the path), told back to
  // the panel when the next open completes.
  std::optional<std::pair<std::uint64_t, std::filesystem::path>> pending_open_;
  // The one question handed to Chat that waits for Chat to take it: the panel's request
  // identity, the conversation it went to and its text.
  struct GroundedQuestion {
    std::uint64_t identity = 0;
    std::string thread_key;
    std::string text;
  };
  std::optional<GroundedQuestion> pending_sources_request;
  std::vector<glaze::Task<void>> tasks_;
};

// What an assistive-technology edit of `id` is refused with: the Sources fields need the shared
// source owner (`owner`) behind them.
std::optional<std::string> sources_field_refusal(std::string_view id, bool owner);

}  // namespace halvo::workspace
