#include "ui/workspace/joins/sources.h"
#include "ui/input/text_input.h"
#include "ui/workspace/composer_pill.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "domain/validators/unicode_text.h"
#include "platform/catalogue_extract/extract.h"
#include "platform/catalogue_service/source_operations.h"
#include "ui/chat/chat_actions.h"
#include "ui/chat/chat_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/sources/chat_handover.h"
#include "ui/sources/list_navigation.h"
#include "ui/sources/source_policy.h"
#include "ui/sources/sources_panel.h"
#include "ui/catalogue/catalogue_panel.h"
#include "ui/document/document_panel.h"
#include "ui/quit/quit_join.h"
#include "ui/workspace/catalogue_services.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"
#include "ui/actions/actions.h"
#include "ui/workspace_view/chrome.h"
#include "ui/theme/theme.h"
#include "ui/workspace_view/refine.h"
#include "ui/workspace_view/root_render.h"

namespace halvo::workspace {

namespace {

namespace src = halvo::sources;
namespace cs = halvo::catalogue_service;
namespace sources_actions = halvo::actions::sources;

constexpr std::string_view kSettingsNotReady = "Recover and load Settings before changing source configuration.";
constexpr std::string_view kSettingsBusy = "Wait for the current Settings operation before changing source configuration.";
constexpr std::string_view kPreferencesChanged =
    "Preferences changed since this source edit. Reload the current source configuration before saving.";
constexpr std::string_view kIdentityExhausted = "Source policy identity space is exhausted.";
constexpr std::string_view kSourceTextShown = "Opened the source document's text, read-only.";
constexpr std::string_view kSourceTextUnreadable = "The text of {} could not be read.";
constexpr std::string_view kSavedWaiting = "Source configuration saved. Waiting for the live index receipt.";

WorkspaceMode sources_mode() { return WorkspaceMode::sources; }

bool sources_on_screen(WorkspaceMode mode, std::uint8_t presentation) {
  return mode == WorkspaceMode::sources && presentation >= kWorkspacePresentation;
}

using src::SourceSave;

// Whether two Settings states ask for the same search sources: only these members feed the
// derived configuration, so a change elsewhere (a scrollback, a colour) starts no policy.
bool same_source_settings(const src::ObservedSources& a, const src::ObservedSources& b) {
  const auto& p = a.preferences;
  const auto& q = b.preferences;
  const auto files = [](const src::ObservedSources& o) {
    return o.workspace ? std::optional(std::pair(o.workspace->filesystem_enabled, o.workspace->documents_directory))
                       : std::nullopt;
  };
  return p.file_search_folders == q.file_search_folders && p.note_folders == q.note_folders &&
         p.snippet_folders == q.snippet_folders && p.ignored_patterns == q.ignored_patterns &&
         p.source_channels == q.source_channels && p.source_configuration == q.source_configuration &&
         files(a) == files(b);
}

}  // namespace

void SourcesJoin::make_panel(WorkspaceHost& ws, WorkspaceCx& cx) {
  // Made once, and only over the live catalogue the catalogue panel searches: a frozen or
  // unavailable catalogue leaves it absent, and a later frame tries again.
  if (sources_ || !ws.catalogue_panel()) return;
  const auto& scope = ws.catalogue_panel()->read(cx.app()).scope();
  const auto* live = scope ? std::get_if<catalogue::LiveScope>(&scope->kind) : nullptr;
  if (!live || !live->service) return;
  src::Service service = live->service;
  auto query_field = ws.composer(sources_mode());
  sources_ = cx.app().new_entity<src::SourcesPanel>([&](glaze::Context<src::SourcesPanel>& pcx) {
    return src::SourcesPanel::create(service, query_field, pcx);
  });
  sources_->update(cx.app(), [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
    p.set_semantic_scene(ws.semantic_scene(), pcx);
  });
  // Chat checks a Sources attachment against this same catalogue before each send.
  if (ws.chat_panel())
    ws.chat_panel()->update(cx.app(), [&](ui::chat::ChatPanel& panel, glaze::Context<ui::chat::ChatPanel>&) {
      panel.sources_owner = src::chat_sources_owner(service);
    });
  ws.keep_subscription(cx.observe(*sources_, [this](Workspace& ws_entity, const auto&, glaze::Context<Workspace>& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    if (ws.mode() == WorkspaceMode::sources) wcx.notify();
  }));
  ws.keep_subscription(cx.template subscribe<src::SourcesEvent>(
      *sources_, [this](Workspace& ws_entity, const glaze::Entity<src::SourcesPanel>&, const src::SourcesEvent& event,
                    glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        take_event(ws, event, wcx); }));
  // The settings' folders become live sources once there is a panel to report to.
  observe_source_settings(ws, cx);
  process_source_policy(ws, cx);
}

void SourcesJoin::present(WorkspaceHost& ws, const workspace_view::ViewState& state, WorkspaceCx& cx) {
  composer_drawn_ = workspace_view::composer_drawn(state);
  sync(ws, cx);
}

void SourcesJoin::sync(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!sources_) make_panel(ws, cx);
  if (!sources_) return;
  const bool shown = sources_on_screen(ws.mode(), ws.presentation()) && !ws.closing();
  const auto [dark, palette] = ws.appearance();
  sources_->update(cx.app(), [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
    p.set_display_flags(dark, palette, pcx);
    p.set_visible(shown, pcx);
  });
}

namespace {

// The sources:: keys, wherever the focus lies inside the panel or its question field; `join`
// lives as long as the workspace the keys reach.
template <typename Element>
Element with_sources_keys(Element element, SourcesJoin* join, glaze::WeakEntity<Workspace> weak) {
  const auto run = [weak](std::string_view action) {
    return [weak, action = std::string(action)](const auto&, glaze::Window&, glaze::App& app) {
      auto me = weak.upgrade();
      if (!me) return;
      me->update(app, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        if (auto refused = ws.route_shell_action("sources:" + action, wcx)) ws.set_notice(std::move(*refused), wcx);
      });
    };
  };
  const auto step = [join, weak](halvo::sources::ListStep direction) {
    return [join, weak, direction](const auto&, glaze::Window&, glaze::App& app) {
      auto me = weak.upgrade();
      if (!me) return;
      me->update(app, [&](Workspace&, glaze::Context<Workspace>&) {
        if (!join->sources()) return;
        join->sources()->update(app, [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
          // Passages are found again by their identity pair.
          std::vector<std::pair<std::int64_t, std::int64_t>> keys;
          for (const auto& r : p.results()) keys.emplace_back(r.object_id, r.chunk_id);
          std::optional<std::pair<std::int64_t, std::int64_t>> at;
          if (p.selected()) at = std::pair{p.selected()->object_id, p.selected()->chunk_id};
          auto moved = src::moved_selection(std::span<const std::pair<std::int64_t, std::int64_t>>(keys), at, direction);
          if (moved) p.select_result(*moved, pcx);
        });
      });
    };
  };
  return std::move(element)
      .template on_action<sources_actions::Search>(run("search"))
      .template on_action<sources_actions::Cancel>(run("cancel"))
      .template on_action<sources_actions::Open>(run("open"))
      .template on_action<sources_actions::Previous>(step(halvo::sources::ListStep::Previous))
      .template on_action<sources_actions::Next>(step(halvo::sources::ListStep::Next));
}

}  // namespace

std::optional<ComposerDestination> SourcesJoin::composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                                glaze::App&) {
  if (destination != DraftDestination::auxiliary(WorkspaceMode::sources)) return std::nullopt;
  return ComposerDestination{destination, ws.retained_draft(destination), ws.composer(WorkspaceMode::sources), false};
}

glaze::AnyElement SourcesJoin::wrap_composer(glaze::AnyElement composer, WorkspaceCx& cx) {
  auto box = glaze::div().flex_grow(1).min_w(glaze::Length::px(0)).flex_row().items_center().key_context("Sources").child(
      std::move(composer));
  return glaze::into_any_element(with_sources_keys(std::move(box), this, cx.weak_entity()));
}

std::optional<SurfaceDraw> SourcesJoin::render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!sources_ || ws.mode() != WorkspaceMode::sources) return std::nullopt;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  sources_->update(cx.app(), [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
    out = p.render(window, pcx);
  });
  // Below the window controls' strip; the question field heads the panel when the view draws
  // no composer bar of its own for this presentation.
  auto frame = workspace_view::refine(glaze::div().size_full().flex_col(),
                                      [](glaze::StyleRefinement& s) { s.padding.top = glaze::DefiniteLength::px(34); })
                   .key_context("Sources");
  if (!ws.bar_hidden() && !composer_drawn_) {
    const auto [dark, palette] = ws.appearance();
    auto row = workspace_view::refine(glaze::div(), [](glaze::StyleRefinement& s) {
      s.margin.left = s.margin.right = glaze::Length::px(14);
    });
    (void)std::move(frame).child(
        composer_pill(std::move(row), wrap_composer(glaze::into_any_element(ws.composer(sources_mode())), cx), dark, palette));
  }
  (void)std::move(frame).child(std::move(out));
  return SurfaceDraw{glaze::into_any_element(with_sources_keys(std::move(frame), this, cx.weak_entity())), true};
}

std::optional<std::string> SourcesJoin::command(WorkspaceHost& ws, std::string_view action, WorkspaceCx& cx) {
  if (ws.mode() != WorkspaceMode::sources) return "Sources is no longer active.";
  if (!sources_) return "The shared source owner is unavailable.";
  // A command right after the switch to Sources finds the panel shown, as its next frame will.
  sync(ws, cx);
  Status done = sources_->update(cx.app(), [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
    return p.handle_action(action, pcx);
  });
  if (!done) return done.error().message;
  return std::nullopt;
}

// ---- the events of the panel

void SourcesJoin::take_event(WorkspaceHost& ws, const src::SourcesEvent& event, WorkspaceCx& cx) {
  if (const auto* edit = std::get_if<src::event::EditSourceConfiguration>(&event)) {
    SourcePolicyEdit entry{.configuration = edit->configuration,
                           .base_revision = edit->revision,
                           .edit_identity = edit->identity};
    queue_.push_back(std::move(entry));
    return process_source_policy(ws, cx);
  }
  if (const auto* runtime = std::get_if<src::event::OpenRuntimeInstructions>(&event)) {
    cx.app().platform().open_url(runtime->address);
    return;
  }
  if (const auto* ask = std::get_if<src::event::AskChat>(&event))
    return hand_to_chat(ws, ask->passages, ask->question, ask->origin, ask->identity, cx);
  if (const auto* attach = std::get_if<src::event::AttachToChat>(&event))
    return hand_to_chat(ws, attach->passages, std::nullopt, attach->origin, attach->identity, cx);
  // The clipboard and document requests: checked once more against the live catalogue.
  std::optional<catalogue::Passage> passage;
  std::uint64_t identity = 0;
  bool copy = false;
  if (const auto* c = std::get_if<src::event::CopySource>(&event)) passage = c->passage, identity = c->identity, copy = true;
  else if (const auto* s = std::get_if<src::event::OpenSource>(&event)) passage = s->passage, identity = s->identity;
  else if (const auto* t = std::get_if<src::event::OpenCitation>(&event)) passage = t->passage, identity = t->identity;
  if (!passage) return;
  src::Service service = sources_->read(cx.app()).service();
  if (!service) return;
  auto job = cx.app().background_executor().spawn(
      [service, passage = *passage, copy] { return src::revalidate_passage(*service, passage, copy); });
  tasks_.push_back(cx.spawn([this, job = std::move(job), identity](glaze::WeakEntity<Workspace> weak,
                                                              glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto revalidated = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        if (!sources_ || sources_->read(a).selection_generation() != identity) return;
        using Kind = src::Revalidated::Kind;
        std::optional<std::string> notice, refusal;
        if (revalidated.kind == Kind::refused) {
          refusal = revalidated.text;
        } else if (ws.closing()) {
          refusal = "The workspace is closing.";
        } else if (revalidated.kind == Kind::open) {
          // The open is told back to the panel when it completes.
          if (ws.document_recovery_in_progress()) {
            refusal = "Finish restoring the open document first.";
          } else if (const auto kind = catalogue::content::document_kind(revalidated.text);
                     kind && *kind != catalogue::content::DocumentKind::markdown &&
                     *kind != catalogue::content::DocumentKind::text) {
            return open_extracted(ws, identity, revalidated.text, wcx);
          } else {
            const std::filesystem::path path(revalidated.text);
            pending_open_ = std::pair{identity, path};
            ws.open_document(path, nullptr, wcx);
          }
        } else {
          glaze::ClipboardItem item;
          item.entries.push_back(glaze::ClipboardString{revalidated.text, std::nullopt});
          a.platform().write_to_clipboard(std::move(item));
          notice = "Copied the revalidated complete snippet.";
        }
        if (notice || refusal)
          sources_->update(a, [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
            p.tell(identity, refusal.has_value(), refusal ? *refusal : *notice, pcx);
          });
      });
    });
  }));
}

void SourcesJoin::open_extracted(WorkspaceHost&, std::uint64_t identity, std::filesystem::path path, WorkspaceCx& cx) {
  auto job = cx.app().background_executor().spawn([path] { return catalogue::content::extract_text(path.string(), nullptr); });
  tasks_.push_back(cx.spawn([this, job = std::move(job), identity, path](glaze::WeakEntity<Workspace> weak,
                                                                   glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto extraction = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        auto& join = *this;
        if (!join.sources_ || join.sources_->read(a).selection_generation() != identity) return;
        std::optional<std::string> refusal;
        const auto* text = extraction ? std::get_if<catalogue::content::ExtractedText>(&*extraction) : nullptr;
        if (ws.closing()) refusal = "The workspace is closing.";
        else if (!extraction) refusal = extraction.error().message;
        else if (!text) refusal = fmt::format(fmt::runtime(kSourceTextUnreadable), path.filename().string());
        // Closing it goes back to Sources, as a Markdown or text source opened from here does.
        else refusal = ws.open_read_only_document(path.filename().string(), text->text, true, wcx);
        const std::string told = refusal ? *refusal : std::string(kSourceTextShown);
        join.sources_->update(a, [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
          p.tell(identity, refusal.has_value(), told, pcx);
        });
      });
    });
  }));
}

// A source document open ends: its outcome goes to the Sources panel while the selection it
// was asked from is still the panel's. No selection is made from the passage's offsets, which
// count in the extracted text and not in the file's bytes.
void SourcesJoin::finish_document_open(WorkspaceHost& ws, const std::optional<std::string>& failure, WorkspaceCx& cx) {
  auto pending = std::exchange(pending_open_, std::nullopt);
  if (!pending || !sources_) return;
  std::string text;
  bool refused = true;
  if (failure) {
    text = *failure;
  } else if (const auto* session = ws.document_panel()
                                        ? ws.document_panel()->read(cx.app()).current_session()
                                        : nullptr;
             session && (*session)->paths().requested == pending->second) {
    text = "Opened the revalidated source document. Extracted offsets were not treated as file-byte selections.";
    refused = false;
  } else {
    text = "The source document open was superseded.";
  }
  sources_->update(cx.app(), [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
    p.tell(pending->first, refused, std::move(text), pcx);
  });
}

// ---- passages handed to Chat

void SourcesJoin::hand_to_chat(WorkspaceHost&, std::vector<catalogue::Passage> passages, std::optional<std::string> question,
                               src::PassageOrigin origin, std::uint64_t identity, WorkspaceCx& cx) {
  src::Service service = sources_->read(cx.app()).service();
  if (!service) {
    sources_->update(cx.app(), [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
      p.tell(identity, true, std::string(src::kNoCatalogue), pcx);
    });
    return;
  }
  auto job = cx.app().background_executor().spawn(
      [service, passages = std::move(passages)] { return src::revalidate_for_chat(*service, passages); });
  tasks_.push_back(cx.spawn([this, job = std::move(job), question = std::move(question), origin, identity](
                                glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto revalidated = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        // A newer selection or query in the panel makes this outcome one nobody waits for.
        if (!sources_ || sources_->read(a).selection_generation() != identity) return;
        std::optional<std::string> refusal;
        if (!revalidated) refusal = revalidated.error().message;
        else if (ws.closing()) refusal = "The workspace is closing.";
        else refusal = attach_in_chat(ws, *revalidated, origin, question, identity, wcx);
        std::optional<std::string> notice;
        if (!refusal && !question) notice = "Opened the validated source context in Chat; nothing was sent.";
        if (refusal || notice)
          sources_->update(a, [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
            p.tell(identity, refusal.has_value(), refusal ? *refusal : *notice, pcx);
          });
      });
    });
  }));
}

std::optional<std::string> SourcesJoin::attach_in_chat(WorkspaceHost& ws, const std::vector<catalogue::Passage>& passages,
                                                       src::PassageOrigin origin, const std::optional<std::string>& question,
                                                       std::uint64_t identity, WorkspaceCx& cx) {
  if (!ws.chat_panel()) return std::string("Chat is unavailable.");
  if (auto unsettled = ws.chat_route_selection(cx.app())) return unsettled;
  auto source = src::chat_attachment(passages, origin);
  if (!source) return source.error().message;
  if (source->content.empty()) return std::string("No readable source is available for this view.");
  // A question replaces the Chat draft only when that draft is empty or the same text: what the
  // user was writing there is never overwritten. Attaching alone leaves the draft as it is.
  const auto& field = ws.composer(WorkspaceMode::chat);
  if (question) {
    const std::string held(field.read(cx.app()).text());
    if (field.read(cx.app()).is_composing() || (!held.empty() && held != *question))
      return std::string(
          "The destination has editing or composition in progress. Finish or clear it first; both drafts retained.");
  }
  std::optional<std::string> attached_key;
  auto refused = ws.chat_panel()->update(cx.app(), [&](ui::chat::ChatPanel& panel,
                                             glaze::Context<ui::chat::ChatPanel>& pcx) -> std::optional<std::string> {
    if (auto wrong = ui::chat::check_selected_source(*source)) return wrong;
    if (panel.store.selected) {
      auto thread = panel.active_thread();
      if (!thread) return std::string("The selected conversation belongs to another account or is missing.");
      if (thread->busy) return std::string("Finish or reconnect this conversation before attaching a source.");
    }
    if (auto failed = ui::chat::replace_selected_source(panel, std::move(*source), pcx)) return failed;
    if (auto thread = panel.active_thread()) attached_key = thread->key;
    return std::nullopt;
  });
  if (refused) return refused;
  ws.refresh_chat_composer(cx);
  ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
  if (!question) return std::nullopt;
  // The question goes only into the conversation that took its sources.
  {
    const auto& panel = ws.chat_panel()->read(cx.app());
    auto thread = panel.active_thread();
    if (panel.request_busy() || !thread || thread->busy || !attached_key || thread->key != *attached_key)
      return std::string("The Chat attachment changed before submission.");
  }
  const auto& chat_field = ws.composer(WorkspaceMode::chat);
  chat_field.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& fcx) {
    input.set_text(*question, fcx);
  });
  pending_sources_request = GroundedQuestion{identity, *attached_key, *question};
  ws.hand_over(WorkspaceMode::chat, *question, cx);
  return std::nullopt;
}

void SourcesJoin::chat_text_consumed(const std::string& thread_key, std::string_view text, WorkspaceCx& cx) {
  if (!pending_sources_request || pending_sources_request->thread_key != thread_key || unicode_text::trim(pending_sources_request->text) != unicode_text::trim(text))
    return;
  const std::uint64_t identity = std::exchange(pending_sources_request, std::nullopt)->identity;
  if (!sources_) return;
  sources_->update(cx.app(), [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
    p.tell(identity, false, "The Chat owner accepted the grounded question.", pcx);
  });
}

// ---- the source policy

bool SourcesJoin::request_configuration(WorkspaceHost& ws, const records::SourceConfiguration& configuration,
                                        WorkspaceCx& cx) {
  if (!sources_ || !sources_->read(cx.app()).service()) return false;
  queue_.push_back(SourcePolicyEdit{.configuration = configuration});
  process_source_policy(ws, cx);
  return true;
}

void SourcesJoin::observe_source_settings(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!ws.settings_panel() || ws.closing()) return;
  const auto& panel = ws.settings_panel()->read(cx.app());
  // Until the file is read the panel holds only the defaults, which are nobody's choice.
  if (!panel.preferences_loaded) return;
  src::ObservedSources now{panel.baseline, panel.workspace_baseline};
  if (settings_observed_ && same_source_settings(*settings_observed_, now)) {
    // The first state is installed once even when nothing changes afterwards. Once tried, an
    // unchanged state is not tried again until it was applied: a failed first installation puts
    // its error into Settings, and that change of the panel would otherwise try it again, and
    // fail again, without end. A change of the settings tries anew.
    if (settings_tried_ || pending_ || !queue_.empty()) {
      settings_observed_ = std::move(now);
      return;
    }
  }
  // The first state observed is always installed once: preferences that never held a source
  // configuration hold the default folders, or "Find any file" would never find a file. Once
  // installed, the preferences keep the configuration, and a later start installs the same one.
  const bool first = !settings_observed_;
  settings_observed_ = now;
  // The catalogue results may rest on sources that just changed: the panel searches again.
  if (ws.catalogue_panel())
    ws.catalogue_panel()->update(cx.app(), [](catalogue::CataloguePanel& p, glaze::Context<catalogue::CataloguePanel>& pcx) {
      p.start_search(pcx);
    });
  settings_tried_ = true;
  queue_.push_back(SourcePolicyEdit{.observed = true, .snapshot = std::move(now), .announce = !first});
  process_source_policy(ws, cx);
}

namespace {

// The configuration of a pending policy, in the background: an observed change derives it from
// the settings, a Sources panel edit is checked against the configuration it was made from.
Result<records::SourceConfiguration> compute_source_policy(cs::CatalogueService& service, bool observed,
                                                           const src::ObservedSources& snapshot,
                                                           const std::optional<src::ObservedSources>& applied,
                                                           const records::SourceConfiguration& requested,
                                                           std::optional<std::uint64_t> base_revision) {
  return observed ? src::observed_source_edit(service, snapshot, applied)
                  : src::check_source_edit(service, requested, base_revision);
}

// Installs a saved configuration in the live catalogue and refreshes its content index; the
// folders indexing skipped are told on standard error.
Result<cs::InstalledSources> apply_live_sources(cs::CatalogueService& service,
                                                const records::SourceConfiguration& configuration,
                                                const std::shared_ptr<std::atomic<bool>>& quitting) {
  auto installed = HALVO_TRY(cs::install_source_configuration(service, configuration));
  auto refreshed = HALVO_TRY(cs::refresh_content_index(service, quitting));
  for (const auto& folder : refreshed.skipped)
    std::fprintf(stderr, "halvo: source %llu indexed with a skipped folder: %s\n",
                 static_cast<unsigned long long>(installed.revision), folder.c_str());
  return installed;
}

}  // namespace

void SourcesJoin::process_source_policy(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (pending_ || ws.closing() || !sources_) return;
  src::Service service = sources_->read(cx.app()).service();
  if (!service || queue_.empty()) return;
  SourcePolicyEdit edit = std::move(queue_.front());
  queue_.pop_front();
  if (identity_ == std::numeric_limits<std::uint64_t>::max()) {
    message_ = std::string(kIdentityExhausted);
    ws.set_notice(std::string(kIdentityExhausted), cx);
    // The Sources panel's own edit ends with the sentence: it would otherwise wait for a
    // receipt that never comes and take no further edit.
    if (edit.edit_identity)
      sources_->update(cx.app(), [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
        p.settle_source_edit(*edit.edit_identity, fail(std::string(kIdentityExhausted)), pcx);
      });
    return;
  }
  // A Sources panel edit is saved over what Settings holds now.
  if (!edit.observed && ws.settings_panel()) {
    const auto& panel = ws.settings_panel()->read(cx.app());
    edit.snapshot = src::ObservedSources{panel.baseline, panel.workspace_baseline};
  }
  pending_ = PendingSourcePolicy{edit, ++identity_};

  std::optional<src::ObservedSources> applied = applied_;
  // Each background step counts as running from its start to its end, for the quit to wait on.
  auto computed = cx.app().background_executor().spawn(
      [service, edit, applied, step = src::enter_policy_step(steps_)]() mutable -> Result<records::SourceConfiguration> {
        auto configuration =
            compute_source_policy(*service, edit.observed, edit.snapshot, applied, edit.configuration, edit.base_revision);
        step.reset();
        return configuration;
      });
  tasks_.push_back(cx.spawn(
      [self = this, computed = std::move(computed), identity = pending_->identity, observed = edit.observed, service,
       state_directory = ws.state_directory(), steps = steps_, quitting = quitting_](
          glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
        return continue_source_policy(self, std::move(computed), identity, observed, std::move(service),
                                      std::move(state_directory), std::move(steps), std::move(quitting), weak, app);
      }));
}

void SourcesJoin::retry_source_policy(WorkspaceCx& cx) {
  auto background = cx.app().background_executor();
  retry_ = cx.spawn([this, background](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) -> glaze::Future<void> {
    co_await background.timer(std::chrono::milliseconds(150));
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [this](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        process_source_policy(ws, wcx);
      });
    });
  });
}

glaze::Future<void> SourcesJoin::continue_source_policy(SourcesJoin* self, glaze::Task<Result<records::SourceConfiguration>> computed,
                                                        std::uint64_t identity, bool observed, src::Service service,
                                                        std::string state_directory,
                                                        std::shared_ptr<src::PolicySteps> steps,
                                                        std::shared_ptr<std::atomic<bool>> quitting,
                                                        glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) {
  auto configuration = co_await std::move(computed);
  std::optional<records::Preferences> snapshot;
  bool go = false, unchanged = false;
  (void)app.update([&](glaze::App& a) {
    (void)weak.update(a, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
      WorkspaceHost& ws = workspace_host(ws_entity);
      auto& join = *self;
      if (!join.pending_ || join.pending_->identity != identity) return;
      if (!configuration) return join.apply_source_policy(ws, identity, std::unexpected(configuration.error()), false, wcx);
      std::optional<std::string> refused;
      bool busy = false;
      if (!ws.settings_panel()) {
        refused = std::string(kSettingsNotReady);
      } else {
        const auto& panel = ws.settings_panel()->read(a);
        if (!panel.preferences_loaded || panel.recovery_needed) refused = std::string(kSettingsNotReady), busy = true;
        else if (panel.is_busy()) refused = std::string(kSettingsBusy), busy = true;
        else if (!(panel.baseline == join.pending_->edit.snapshot.preferences))
          refused = std::string(kPreferencesChanged);
      }
      // A change noticed in Settings waits for Settings rather than failing: it goes back to
      // the front of the queue and is tried again shortly.
      if (observed && busy) {
        join.queue_.push_front(std::move(join.pending_->edit));
        join.pending_.reset();
        join.retry_source_policy(wcx);
        return;
      }
      if (refused) return join.apply_source_policy(ws, identity, fail(*refused), false, wcx);
      snapshot = join.pending_->edit.snapshot.preferences;
      // The preferences already hold this configuration: nothing to write, only to install.
      unchanged = observed && snapshot->source_configuration == *configuration;
      // Settings stays busy until the save ends: a Settings save in between would find the
      // file rewritten under it and report a change on disk that is the program's own.
      if (!unchanged)
        ws.settings_panel()->update(a, [](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& scx) {
          p.begin_source_save(scx);
        });
      go = true;
    });
  });
  if (!go) co_return;
  if (!unchanged) {
    auto saving = app.background_executor().spawn(
        [state_directory, configuration = *configuration, snapshot = *snapshot, step = src::enter_policy_step(steps)]() mutable {
          auto saved = src::save_source_configuration(state_directory, configuration, snapshot);
          step.reset();
          return saved;
        });
    SourceSave save = co_await std::move(saving);
    go = false;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        auto& join = *self;
        const bool current = join.pending_ && join.pending_->identity == identity;
        // The policy follows what the file holds now, so the change this save makes to the
        // Settings panel is not taken for a new one.
        std::optional<records::Preferences> file_holds;
        if (save.kind != SourceSave::Kind::failed) file_holds = save.preferences;
        if (current && file_holds) join.pending_->edit.snapshot.preferences = *file_holds;
        // Settings is released even when this policy was replaced meanwhile.
        if (ws.settings_panel())
          ws.settings_panel()->update(a, [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& scx) {
            const bool saved = save.kind == SourceSave::Kind::saved;
            p.finish_source_save(file_holds, saved ? std::string(kSavedWaiting) : save.message, saved, scx);
          });
        if (!current) return;
        if (save.kind != SourceSave::Kind::saved) return join.apply_source_policy(ws, identity, fail(save.message), false, wcx);
        go = true;
      });
    });
    if (!go) co_return;
  }
  auto installing = app.background_executor().spawn(
      [service, configuration = *configuration, quitting, step = src::enter_policy_step(steps)]() mutable
      -> Result<cs::InstalledSources> {
        auto installed = apply_live_sources(*service, configuration, quitting);
        step.reset();
        return installed;
      });
  auto installed = co_await std::move(installing);
  finish_live_sources(self, identity, std::move(installed), unchanged, weak, app);
}

void SourcesJoin::finish_live_sources(SourcesJoin* self, std::uint64_t identity, Result<cs::InstalledSources> installed, bool unchanged,
                                      glaze::WeakEntity<Workspace> weak, glaze::AsyncApp& app) {
  (void)app.update([&](glaze::App& a) {
    (void)weak.update(a, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
      WorkspaceHost& ws = workspace_host(ws_entity);
      self->apply_source_policy(ws, identity, std::move(installed), true, wcx, !unchanged);
    });
  });
}

// `announce` is false for a settings change that left the sources as the file holds them: its
// receipt would only cover whatever Settings is saying.
void SourcesJoin::apply_source_policy(WorkspaceHost& ws, std::uint64_t identity, Result<cs::InstalledSources> outcome,
                                      bool saved, WorkspaceCx& cx, bool announce) {
  if (!pending_ || pending_->identity != identity) return;
  PendingSourcePolicy done = std::move(*pending_);
  pending_.reset();
  std::erase_if(queue_, [&](const SourcePolicyEdit& queued) {
    return queued.observed && queued.snapshot == done.edit.snapshot;
  });
  if (outcome) applied_ = done.edit.snapshot;
  std::string text = outcome ? fmt::format("Configuration {} and its index refresh completed.", outcome->revision)
                             : outcome.error().message;
  if (ws.settings_panel() && ((announce && done.edit.announce) || !outcome))
    ws.settings_panel()->update(cx.app(), [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& scx) {
      // Settings moved on since: its newer state is shown, and its own policy follows.
      if (!(src::ObservedSources{p.baseline, p.workspace_baseline} == done.edit.snapshot)) return;
      if (outcome) p.set_source_status("Live search sources updated. " + text, scx);
      else if (saved) p.set_source_error("Preferences are saved, but live search sources could not be updated: " + text, scx);
      else p.set_source_error(text, scx);
    });
  sources_->update(cx.app(), [&](src::SourcesPanel& p, glaze::Context<src::SourcesPanel>& pcx) {
    const std::uint64_t edit = done.edit.edit_identity.value_or(std::numeric_limits<std::uint64_t>::max());
    if (outcome) p.settle_source_edit(edit, outcome->configuration, pcx);
    else p.settle_source_edit(edit, std::unexpected(outcome.error()), pcx);
  });
  if (ws.catalogue_panel())
    ws.catalogue_panel()->update(cx.app(), [](catalogue::CataloguePanel& p, glaze::Context<catalogue::CataloguePanel>& pcx) {
      p.start_search(pcx);
    });
  process_source_policy(ws, cx);
}

namespace {

// The source policy's part of the application's quit: the background step of a policy still
// running (its check, its save into the preferences, its installation) ends before Halvo does.
// The index refresh after an installation is told to stop waiting: it waits up to half a minute
// for the indexing to go quiet, longer than the application waits for all its last steps, whose
// lines would then never be written. What would follow on the main thread does not run any
// more; a policy left unsaved is derived again from Settings at the next start.
class SourcesQuitJoin final : public quit::QuitJoin {
 public:
  SourcesQuitJoin(std::shared_ptr<src::PolicySteps> steps, std::shared_ptr<std::atomic<bool>> quitting)
      : steps_(std::move(steps)), quitting_(std::move(quitting)) {}
  std::string_view panel() const override { return "sources"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::LastSourcePolicy}); }
  void last_source_policy(std::function<void()> done) override {
    quitting_->store(true);
    std::thread([steps = steps_, done = std::move(done)] {
      src::wait_for_policy_steps(*steps);
      done();
    }).detach();
  }

 private:
  std::shared_ptr<src::PolicySteps> steps_;
  std::shared_ptr<std::atomic<bool>> quitting_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> SourcesJoin::quit_join(WorkspaceCx&) {
  return std::make_shared<SourcesQuitJoin>(steps_, quitting_);
}

// The document panel's open ends here; what the Sources panel asked for is told back to it.
std::optional<std::string> sources_field_refusal(std::string_view id, bool owner) {
  if (!id.starts_with("sources.input.") || owner) return std::nullopt;
  return std::string("The shared source owner is unavailable.");
}

std::optional<std::string> SourcesJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App&) const {
  return sources_field_refusal(id, sources_.has_value());
}

bool SourcesJoin::composing(const WorkspaceHost& ws, const glaze::App& app) const {
  return sources_ && sources_on_screen(ws.mode(), ws.presentation()) && sources_->read(app).composing(app);
}

}  // namespace halvo::workspace
