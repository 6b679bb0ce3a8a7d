// The workspace's draft saves: every edit of a draft the retained state records schedules one
// save pass 120 ms later (edits made meanwhile join that pass), so what the user typed is on
// disk within a fraction of a second without a write per keystroke. The pass hands the whole
// retained state to the draft worker and shows what the worker refused since the last pass.

#include <fmt/format.h>

#include "platform/persistence/worker_handle.h"
#include "ui/quit/quit_protocol.h"
#include "ui/retained_state/retained_state.h"
#include "ui/workspace/capture_drafts.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/music.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_quit.h"

namespace halvo::workspace {

using glaze::Context;

void Workspace::schedule_draft_save(Context<Workspace>& cx) {
  if (!draft_storage_open() || draft_save_pending_) return;
  draft_save_pending_ = true;
  auto background = cx.app().background_executor();
  // One timer at a time: a pass that ran early (the quit's) leaves the mark clear, and the
  // next edit replaces the finished or now pointless timer.
  draft_save_timer_ = cx.spawn([background](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) -> glaze::Future<void> {
    co_await background.timer(kDraftSaveDelay);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [](Workspace& ws, Context<Workspace>& wcx) {
        if (ws.draft_save_pending_) ws.save_drafts(wcx);
      });
    });
  });
}

bool Workspace::run_save_pass(glaze::App& app, const std::function<void(std::string)>& show_notice) {
  draft_save_pending_ = false;
  auto* worker = draft_worker();
  if (!worker) return false;
  // The terminal's tabs, panes, histories and pane drafts join every pass.
  if (const auto* terminal = find_join<TerminalJoin>()) terminal->capture_state(state_.terminal, app);
  if (const auto* chat = find_join<ChatJoin>()) chat->capture_state(state_.conversations, app);
  if (const auto* music = find_join<MusicJoin>()) music->capture_state(state_.music, app);
  if (const auto* catalogue = find_join<CatalogueJoin>()) catalogue->capture_state(state_.search, app);
  // The document's records, and a draft's retained status a quit step left for the notice.
  if (auto* document = find_join<DocumentJoin>()) {
    document->capture_state(state_);
    if (auto status = document->take_status()) notice_ = std::move(*status);
  }
  auto submitted = worker->submit(state_);
  // Failures of earlier snapshots are taken even when this one was refused, so each is shown once.
  auto rejections = worker->take_rejections();
  const auto show_failure = [&](const persistence::PersistenceFailure& failure) {
    shown_save_failure_ = SaveFailureShown{fmt::format("{}{}", kDraftSaveFailed, failure.text()), failure.revision};
    show_notice(shown_save_failure_->notice);
  };
  if (!submitted) {
    show_failure(submitted.error());
  } else if (!rejections.empty()) {
    show_failure(rejections.back());
  } else if (shown_save_failure_ && worker->status().committed > shown_save_failure_->revision) {
    // A later draft reached the disk: the failure shown no longer holds, so it goes unless
    // another notice has replaced it meanwhile.
    if (notice_ == shown_save_failure_->notice) show_notice({});
    shown_save_failure_.reset();
  }
  // Storage that saved again ends a refused quit's offer to close without saving.
  if (quitting_)
    if (auto* protocol = quitting_->protocol()) protocol->withdraw_lapsed_offer();
  return true;
}

std::optional<std::string> Workspace::save_drafts_now(Context<Workspace>& cx) {
  if (const auto* unavailable = std::get_if<std::string>(draft_storage.get())) return *unavailable;
  std::optional<std::string> failure;
  if (!run_save_pass(cx.app(), [&](std::string text) {
        if (text.empty()) clear_notice(cx);
        else failure = std::move(text);
      }))
    return std::nullopt;  // no storage was ever asked for
  if (failure) return failure;
  auto flushed = draft_worker()->flush(std::chrono::steady_clock::now() + kDraftSaveNowWait);
  if (!flushed) return fmt::format("{}{}", kDraftSaveFailed, flushed.error().text());
  return std::nullopt;
}

bool Workspace::draft_storage_open() const { return std::get_if<DraftWorker>(draft_storage.get()) != nullptr; }

DraftWorker* Workspace::draft_worker() { return std::get_if<DraftWorker>(draft_storage.get()); }

retained::ConversationsState& Workspace::retained_conversations() { return state_.conversations; }

retained::BrowserState& Workspace::retained_browser() { return state_.browser; }
retained::TerminalState& Workspace::retained_terminal() { return state_.terminal; }

retained::FilesPreferences& Workspace::retained_files() { return state_.search.files; }

retained::SearchState& Workspace::retained_search() { return state_.search; }

void Workspace::set_recording_mode(WorkspaceMode mode) { state_.recording_mode = mode; }

retained::CaptureState& Workspace::capture_draft(capture::DraftKind kind) {
  return capture_drafts::draft_of(state_, kind);
}

const retained::RetainedState& Workspace::state_for_write() {
  if (auto* document = find_join<DocumentJoin>()) document->capture_state(state_);
  return state_;
}

bool Workspace::save_drafts(Context<Workspace>& cx) {
  return run_save_pass(cx.app(), [&](std::string text) {
    if (text.empty()) return clear_notice(cx);
    set_notice(std::move(text), cx);
  });
}

}  // namespace halvo::workspace
