#pragma once
// The capture's join: the controller is built with the workspace over the private recording
// folder and serves the Notes or Voice draft the shown mode selects. Enter in the Notes or Voice
// composer and the ribbon's Save save the draft through it; the ribbon's memo button records
// into it, live dictation merges its words into the draft, a saved memo pair is acknowledged in
// the retained state before its draft audio is cleaned up (and its recordings pruned), a template
// chosen in the notes gallery waits for the note's Save, and the quit waits for what is in
// flight. What the controller does lives in ui/capture.
//
// The two capture drafts are not the join's alone: the Notes and Voice composers type into them,
// so they stay in the workspace's retained state and the join reaches them through
// `Workspace::capture_draft`. Everything else here (the controller, its settings, the recording
// start, the queued Saves, the acknowledgements and cleanups in flight, the restored dictation)
// is the join's own.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/uuid/uuid.h"
#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "ui/capture/capture_controller.h"
#include "ui/settings/document_settings.h"
#include "ui/shell_tasks/capture_cleanup.h"
#include "ui/workspace/capture_pruning.h"
#include "ui/workspace/panel_join.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

class CaptureJoin final : public ModeJoin {
 public:
  std::string_view panel() const override { return "capture"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // Its ribbon is drawn by the workspace's view from `ribbon_state`; nothing else each frame.
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  // Escape and the back step leave the Notes or Voice view as any mode's; their Saves follow
  // from the mode switch (`left_view`).
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // Its commands are the ribbon's bare control ids ("save", "capture-…"): the workspace hands
  // them to `command`.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // Captures are saved into this machine's folders, not the account's.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx&) override {}
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  // The workspace the quit's gate reads the drafts of, once it lives in its entity.
  void set_quit_host(WorkspaceHost& ws) { host_ = &ws; }
  // The Notes and Voice views are drawn by the workspace around their composers.
  std::optional<SurfaceDraw> render_mode(WorkspaceHost&, glaze::Window&, WorkspaceCx&) override { return std::nullopt; }
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const override { return std::nullopt; }
  // Enter in the Notes or Voice composer saves through `save`, which the workspace's submit calls.
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) override { return false; }
  // The Notes and Voice composers are the drafts' editors. Text routed into one waits while the
  // capture records, recovers or saves, or holds a step of its own not yet taken.
  std::optional<ComposerDestination> composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                          glaze::App& app) override;
  std::optional<std::string> route_gate(const WorkspaceHost& ws, WorkspaceMode mode, const glaze::App& app) const override;

  // The document settings the capture's Save reads, or why they did not load; none before they loaded.
  using Settings = std::optional<std::variant<settings::WorkspaceYamlSettings, std::string>>;
  const Settings& settings() const { return settings_; }
  // The settings Settings saved: the Save folders follow them, and memo pair recovery runs again
  // for folders it has not scanned.
  void apply_settings(WorkspaceHost& ws, const settings::WorkspaceYamlSettings& settings, WorkspaceCx& cx);
  const std::optional<glaze::Entity<capture::CaptureController>>& controller() const { return capture_; }
  // The ribbon's state for the Notes or Voice view; none in other modes.
  std::optional<workspace_view::CaptureRibbonState> ribbon_state(const WorkspaceHost& ws, glaze::App& app) const;
  // "save" and the ribbon's "capture-…" commands in the Notes or Voice view: none, or the refusal.
  std::optional<std::string> command(WorkspaceHost& ws, std::string_view command, WorkspaceCx& cx);
  // Whether a recording or live dictation is running now.
  bool recording(const glaze::App& app) const;
  // The saved file of the shown capture, if it has one.
  std::optional<std::string> saved_path(const glaze::App& app) const;

  // Saves the Notes or Voice draft: a note alone, or a memo pair with its recording.
  void save(WorkspaceHost& ws, capture::DraftKind kind, bool heading, WorkspaceCx& cx);
  // Starts a voice memo (or, with `dictate`, a live dictation into the draft) for the shown
  // capture draft once its recovery is durable.
  void start_recording(WorkspaceHost& ws, WorkspaceCx& cx, bool dictate = false);
  // The Notes or Voice view was left: a recording held is saved.
  void left_view(WorkspaceHost& ws, WorkspaceCx& cx);
  // Starts the first queued Save once capture is idle; with the queue empty, repeats a recording
  // start that waited for another draft's recording to be saved.
  void run_pending(WorkspaceHost& ws, WorkspaceCx& cx);
  // The dictating draft's text and revision, as the recording's recovery keeps them.
  void retain_dictation(WorkspaceHost& ws, WorkspaceCx& cx);
  // A template chosen in the notes gallery goes into the Notes composer, after the note's
  // unsaved work was saved.
  void apply_gallery_template(WorkspaceHost& ws, std::string text, WorkspaceCx& cx);

  // After a committed cleanup proof: prunes the capture's recording files in the background
  // once the retained state's write of `job.ticket` is durable; the capture's key stays among
  // the cleanups in flight until the job ended, and a failure becomes the notice. False, and
  // nothing started, when that capture's cleanup is already in flight or there is no draft storage.
  bool start_pruning(WorkspaceHost& ws, const Uuid& key, CapturePruning job,
                     std::function<std::optional<std::string>(const Uuid&)> delete_recordings, WorkspaceCx& cx);
  bool cleanup_in_flight(const Uuid& key) const { return cleanups_.in_flight(key.to_string()); }
  // The capture's completion proof is still held: its cleanup was committed and not yet
  // acknowledged (a failed acknowledgement keeps it for the next start's recovery). Kept for
  // tests, which follow one capture's proof; the quit asks whether any is held.
  bool holds_cleanup_proof(const Uuid& key) const { return cleanups_.holds_proof(key.to_string()); }
  // A step of capture the workspace still has to take or hear the end of: a queued Save, a
  // deferred recording start, an acknowledgement or a cleanup in flight.
  bool capture_work_pending() const;
  // Kept for tests: an acknowledgement of the pair was asked for since the last cleanup retry.
  bool acknowledgement_asked(const Uuid& pair) const {
    return std::find(acknowledged_.begin(), acknowledged_.end(), pair) != acknowledged_.end();
  }

 private:
  void handle_event(WorkspaceHost& ws, const capture::CaptureEvent& event, WorkspaceCx& cx);
  // The controller's published state: its message, the memo pair recovery, the dictation
  // journal, a waiting quit and the queued saves.
  void on_capture_snapshot(WorkspaceHost& ws, const capture::CapturePresentation& shown, WorkspaceCx& cx);
  // A finished Save: the draft emptied when the note holds it, the acknowledgement written.
  void on_memo_saved(WorkspaceHost& ws, const capture::MemoSaved& saved, WorkspaceCx& cx);
  // A cleanup finished; one an earlier run proved has its recording files pruned once the state
  // that no longer lists the pair is durable.
  void on_cleanup_proof(WorkspaceHost& ws, const capture::CleanupProof& cleaned, WorkspaceCx& cx);
  void save_acknowledgement(WorkspaceHost& ws, capture::DraftKind kind, const std::optional<capture::MemoSaved>& saved,
                            WorkspaceCx& cx);
  // "capture-start": a memo recording starts into the shown view's draft.
  void start_capture(WorkspaceCx& cx);
  // "capture-cleanup": the saved memo pair's draft audio cleanup, tried again.
  void finish_capture_cleanup(WorkspaceHost& ws, WorkspaceCx& cx);
  // The capture drafts to save before leaving the Notes or Voice view or quitting: the one holding
  // the live recording, then each that holds typed text. True when any is queued.
  bool queue_draft_saves(WorkspaceHost& ws, glaze::App& app);
  // Looks once per folder configuration for memo pairs an interrupted Save left behind.
  void start_memo_pair_recovery(WorkspaceHost& ws, WorkspaceCx& cx);
  void on_memo_recovery_report(WorkspaceHost& ws, const capture::MemoRecoveryReport& report, WorkspaceCx& cx);
  void settle_saved_memos(WorkspaceHost& ws, const std::vector<voice::SavedVoiceMemo>& pairs, WorkspaceCx& cx);
  // Live dictation into a capture draft: recognised words merged into the draft and its editor,
  // the draft kept recoverable, and the restored journal adopted at start.
  void on_dictated_text(WorkspaceHost& ws, const capture::DictationUpdate& update, WorkspaceCx& cx);
  void recover_dictation_journal(WorkspaceHost& ws, WorkspaceCx& cx);
  void persist_dictation_recovery(WorkspaceHost& ws, capture::DraftKind kind, DictationRecoveryDraft record,
                                  WorkspaceCx& cx);
  void set_blocking_error(WorkspaceHost& ws, std::string text, WorkspaceCx& cx);
  void route_template(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx);
  // The Save a template waited for ended without the note: the template is dropped, `text` said.
  void fail_pending_template(WorkspaceHost& ws, std::string text, WorkspaceCx& cx);
  // The Save a template waited for holds the note: the template follows, in the gallery's view.
  void settle_pending_template(WorkspaceHost& ws, WorkspaceCx& cx);
  void finish_template_apply(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx);
  // The draft a recording owner belongs to, from the owners the drafts were given at start (they
  // never change afterwards); none when neither or both are.
  std::optional<capture::DraftKind> owner_kind(const Uuid& owner) const;

  bool started_ = false;
  // The workspace the quit asks for, from inside its own update: set when the quit's joins are
  // made, once the workspace lives in its entity (its address is stable from then on).
  WorkspaceHost* host_ = nullptr;
  std::optional<glaze::Entity<capture::CaptureController>> capture_;
  Settings settings_;
  // The two drafts' recording owners, as `owner_kind` reads them.
  std::array<std::optional<std::string>, 2> owners_;
  // The recording start in flight; the acknowledgements being written (one write per pair at
  // a time), and every pair whose acknowledgement was asked for since the last cleanup retry.
  std::uint64_t recording_start_id_ = 0;
  bool recording_start_in_flight_ = false;
  std::vector<Uuid> acknowledging_;
  std::vector<Uuid> acknowledged_;
  std::vector<capture::DraftKind> pending_saves_;
  // A recording start asked for while the other draft held a recording: it is made again in that
  // draft's mode (the one kept here) once that recording is saved.
  std::optional<WorkspaceMode> deferred_recording_start_;
  bool deferred_dictation_ = false;
  // While set, Save shows it instead of starting: a restored dictation that could not be adopted.
  std::optional<std::string> blocking_error_;
  // The draft the memo button's stop saves into, taken at the click for its FinishRecording.
  std::optional<capture::DraftKind> finish_target_;
  bool dictation_private_save_in_flight_ = false;
  // A template chosen while the note held unsaved work: applied once the Save started for it
  // reports, dropped when that Save fails.
  std::optional<std::string> template_after_save_;
  // The restored dictation journal last handled, by its owner and identity.
  std::optional<std::pair<Uuid, capture::AcknowledgedDictation>> handled_dictation_journal_;
  // The notes folder, memos folder and files flag the last memo pair recovery was asked for.
  std::optional<std::tuple<std::string, std::string, bool>> memo_recovery_folders_;
  // The captures whose recordings are being pruned, and those whose proofs are still held.
  shell_tasks::CaptureCleanups cleanups_;
  // Its background work; dropped with the join, which the workspace holds.
  std::vector<glaze::Task<void>> tasks_;
};

}  // namespace halvo::workspace
