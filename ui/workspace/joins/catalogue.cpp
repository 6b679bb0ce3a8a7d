#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <variant>

#include "domain/validators/unicode_text.h"
#include "foundation/json/writer.h"
#include "platform/catalogue_service/semantic_jobs.h"
#include "ui/catalogue/indexed_snippet.h"
#include "ui/catalogue/result_opening.h"
#include "ui/input/text_input.h"
#include "ui/quicklinks/snippet_owner.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings_catalogues/catalogue_manager.h"
#include "ui/terminal/saved_command_runs.h"
#include "ui/window_geometry/size_targets.h"
#include "ui/quit/quit_join.h"
#include "ui/retained_state/search_records.h"
#include "ui/workspace/catalogue_services.h"
#include "ui/terminal/workspace.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace_view/state_receipt.h"
#include "ui/workspace_view/view_state.h"
#include "ui/workspace/workspace_start.h"

namespace halvo::workspace {

namespace cat = halvo::catalogue;

namespace {

terminal::CustomCommand terminal_command(const user_catalogues::CustomCommand& saved) {
  return terminal::CustomCommand{.id = saved.id,
                                 .name = saved.name,
                                 .command = saved.command,
                                 .source = std::nullopt,
                                 .loads_shell_environment = saved.loads_shell_environment,
                                 .requires_confirmation = saved.requires_confirmation,
                                 .shows_confirmation = saved.shows_confirmation};
}

// The results' line for a file catalogue that did not open, the same at start and at a retry.
std::string unavailable_line(std::string_view failure) {
  if (failure.starts_with(kCatalogueUnavailable)) failure.remove_prefix(kCatalogueUnavailable.size());
  return "File catalogue unavailable: " + std::string(failure);
}

}  // namespace

CatalogueJoin::CatalogueJoin() = default;
CatalogueJoin::~CatalogueJoin() = default;

void CatalogueJoin::release_services() { services_.reset(); }

void CatalogueJoin::open_services(WorkspaceHost& ws, WorkspaceStart& start) {
  std::variant<std::string, std::filesystem::path> path = std::filesystem::path();
  if (start.catalogue_database) path = *start.catalogue_database;
  else path = catalogue_database_path();
  // A frozen session is searched in place of the live catalogue, which then does not run.
  std::variant<std::string, std::unique_ptr<CatalogueServices>> started;
  if (start.catalogue_session) {
    started = std::string(kCatalogueUnavailable) + "Search uses a frozen catalogue session";
  } else if (start.catalogue_opening) {
    started = start.catalogue_opening->get();
  } else if (auto* failure = std::get_if<std::string>(&path)) {
    started = std::string(kCatalogueUnavailable) + *failure;
  } else {
    database_path_ = std::get<std::filesystem::path>(path);
    builder_ = start.catalogue_builder;
    started = CatalogueServices::start({.database_path = *database_path_, .builder = std::move(start.catalogue_builder)});
  }
  if (auto* failure = std::get_if<std::string>(&started)) {
    failure_ = std::move(*failure);
    if (!start.catalogue_session) ws.add_service_notice(failure_);
  } else {
    services_ = std::get<std::unique_ptr<CatalogueServices>>(std::move(started));
    if (services_)
      for (const auto& notice : services_->notices()) ws.add_service_notice(notice);
  }
}

void CatalogueJoin::open_frozen(WorkspaceCx& cx) {
  // One open at a time, and none over a session the panel holds, opened or failed: a failed open
  // waits for a retry, which lets the panel's catalogue go first.
  if (!session_ || frozen_opening_ || catalogue_panel_->read(cx.app()).scope()) return;
  frozen_opening_ = true;
  ++frozen_opens_;
  auto opened = cx.app().background_executor().spawn([manifest = *session_] {
    auto frozen = catalogue_service::open_frozen_session(manifest);
    cat::CatalogueScope out;
    if (frozen) out.kind = cat::FrozenScope{.catalogue = std::move(*frozen)};
    else out.kind = cat::UnavailableScope{"File catalogue unavailable: " + frozen.error().message};
    return out;
  });
  tasks_.push_back(cx.spawn([this, opened = std::move(opened)](glaze::WeakEntity<Workspace> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto scope = std::make_shared<const cat::CatalogueScope>(co_await std::move(opened));
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace&, glaze::Context<Workspace>&) {
        frozen_opening_ = false;
        catalogue_panel_->update(a, [&](cat::CataloguePanel& p, glaze::Context<cat::CataloguePanel>& pcx) {
          p.install_scope(scope, pcx);
        });
      });
    });
  }));
 }

// Opening the live catalogue for Search also lists the installed applications, read off the
// interface thread; what fails there is the application provider's status, and the file
// catalogue is searched all the same.
void CatalogueJoin::list_installed_applications(WorkspaceCx& cx) {
  if (!services_ || !services_->applications()) return;
  cx.app().background_executor().spawn([service = service_] { catalogue_service::refresh_installed_applications(*service); }).detach();
}

void CatalogueJoin::reopen_live(WorkspaceHost& ws, WorkspaceCx& cx) {
  // One reopen at a time: a second retry meanwhile waits for the first one's outcome.
  if (reopening_ || ws.closing()) return;
  const auto install = [this](std::shared_ptr<const cat::CatalogueScope> scope, glaze::App& app) {
    catalogue_panel_->update(app, [&](cat::CataloguePanel& p, glaze::Context<cat::CataloguePanel>& pcx) {
      p.install_scope(std::move(scope), pcx);
    });
  };
  // A start that never knew its database (no cache folder) has nothing to open again.
  if (!database_path_) {
    install(std::make_shared<cat::CatalogueScope>(cat::CatalogueScope{cat::UnavailableScope{unavailable_line(failure_)}}),
            cx.app());
    return;
  }
  reopening_ = true;
  auto opened = cx.app().background_executor().spawn(
      [start = CatalogueStart{.database_path = *database_path_, .builder = builder_}]() mutable {
        return CatalogueServices::start(std::move(start));
      });
  tasks_.push_back(cx.spawn([this, opened = std::move(opened), install](glaze::WeakEntity<Workspace> weak,
                                                                        glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto started = co_await std::move(opened);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        reopening_ = false;
        if (auto* failure = std::get_if<std::string>(&started)) {
          failure_ = *failure;
          install(std::make_shared<cat::CatalogueScope>(cat::CatalogueScope{cat::UnavailableScope{unavailable_line(failure_)}}),
                  a);
        } else {
          failure_.clear();
          services_ = std::get<std::unique_ptr<CatalogueServices>>(std::move(started));
          service_ = services_ ? services_->service() : nullptr;
          install(service_ ? std::make_shared<cat::CatalogueScope>(cat::CatalogueScope{cat::LiveScope{service_}}) : nullptr,
                  a);
          if (service_) list_installed_applications(wcx);
        }
        ws.catalogue_reopened(wcx);
        wcx.notify();
      });
    });
  }));
}

void CatalogueJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (services_) service_ = services_->service();
  std::shared_ptr<const cat::CatalogueScope> scope;
  if (session_) {
    // The frozen copy opens in the background; until then searches resolve typed paths only.
  } else if (service_) {
    scope = std::make_shared<cat::CatalogueScope>(cat::CatalogueScope{cat::LiveScope{service_}});
    list_installed_applications(cx);
  } else if (!failure_.empty()) {
    scope = std::make_shared<cat::CatalogueScope>(cat::CatalogueScope{cat::UnavailableScope{unavailable_line(failure_)}});
  }
  catalogue_panel_ = cx.app().new_entity<cat::CataloguePanel>(
      [](glaze::Context<cat::CataloguePanel>& pcx) { return cat::CataloguePanel(pcx); });
  catalogue_panel_->update(cx.app(), [&](cat::CataloguePanel& p, glaze::Context<cat::CataloguePanel>& pcx) {
    p.set_semantic_scene(ws.semantic_scene());
    p.set_session_path(session_);
    p.install_scope(std::move(scope), pcx);
  });
  // The frozen copy opens in the background, at start and again at each retry of the panel.
  open_frozen(cx);
  // The user's saved commands and quicklinks, from the private store beside the other state.
  {
    auto opened = user_catalogues::open_user_catalogues(ws.state_directory());
    if (!opened) {
      ws.add_service_notice(opened.error().message);
    } else {
      // The Search panel takes their records through the catalogue state Settings hands on.
      user_catalogues_ = std::move(*opened);
    }
  }
  join_manager(ws, cx);
  // The workspace's side of a saved command's review: it is eligible while the workspace is
  // not quitting, the terminal's input (when the terminal is the composer's target) is not
  // locked, and the saved list still holds it unchanged. The runs live as long as the
  // subscription below.
  glaze::App* app = &cx.app();
  auto weak = cx.weak_entity();
  terminal::SavedCommandRuns::Workspace side;
  side.eligible = [this, app, weak](const terminal::CustomCommand& command) {
    return weak
        .read_with(*app,
                   [&](const Workspace& ws_entity) {
 const WorkspaceHost& ws = workspace_host(ws_entity);
                     if (ws.closing() || !user_catalogues_) return false;
                     if (ws.mode() == WorkspaceMode::terminal && ws.terminal_input_locked(*app))
                       return false;
                     const auto saved = user_catalogues_->current();
                     return std::ranges::any_of(saved->commands, [&](const user_catalogues::CustomCommand& c) {
                       return terminal_command(c) == command;
                     });
                   })
        .value_or(false);
  };
  side.set_notice = [app, weak](std::string text) {
    (void)weak.update(*app, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
      WorkspaceHost& ws = workspace_host(ws_entity);
      ws.set_notice(std::move(text), wcx); });
  };
  side.window = [app, weak]() -> std::optional<glaze::WindowId> {
    return weak.read_with(*app, [](const Workspace& ws_entity) {
 const WorkspaceHost& ws = workspace_host(ws_entity); return ws.window_id(); }).value_or(std::nullopt);
  };
  auto runs = std::make_shared<terminal::SavedCommandRuns>(cx.app(), std::move(side));
  saved_command_runs_ = runs;
  // An opened row opens here, unless the list moved on since; an indexed snippet is copied.
  ws.keep_subscription(cx.subscribe<cat::OpenRowRequested>(
      *catalogue_panel_, [this, runs](Workspace& ws_entity, const auto&, const cat::OpenRowRequested& opened, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        const auto& p = catalogue_panel_->read(wcx.app());
        if (!results_shown(ws, wcx.app()) || !p.is_current(opened.ticket) || p.selected() != opened.row) return;
        if (const auto* command = std::get_if<cat::CommandRow>(&opened.result))
          return terminal::SavedCommandRuns::request(runs, terminal_command(command->command));
        open_result(ws, opened.result, wcx);
      }));
  ws.keep_subscription(cx.subscribe<cat::InsertSnippetRequested>(
      *catalogue_panel_,
      [this](Workspace& ws_entity, const auto&, const cat::InsertSnippetRequested& request, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        copy_indexed_snippet(ws, request, wcx);
      }));
  // A revealed row shows its file in the file manager, unless the list moved on since.
  ws.keep_subscription(cx.subscribe<cat::RevealRowRequested>(
      *catalogue_panel_, [this](Workspace& ws_entity, const auto&, const cat::RevealRowRequested& revealed, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        const auto& p = catalogue_panel_->read(wcx.app());
        if (!results_shown(ws, wcx.app()) || !p.is_current(revealed.ticket) || p.selected() != revealed.row) return;
        wcx.app().platform().reveal_path(std::filesystem::path(revealed.path));
      }));
  // The Symbols row hands the query to the Symbols panel, shown where the results were.
  ws.keep_subscription(cx.subscribe<cat::OpenSymbolsRequested>(
      *catalogue_panel_, [this](Workspace& ws_entity, const auto&, const cat::OpenSymbolsRequested& opened, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        const auto& field = ws.composer(WorkspaceMode::symbols);
        if (field.read(wcx.app()).is_composing()) return;
        field.update(wcx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& fcx) {
          input.set_text(opened.query, fcx);
        });
        ws.set_mode(WorkspaceMode::symbols, ws.presentation(), wcx);
      }));
  // Every retry has let the panel's catalogue go; it is opened again here: a frozen session's
  // manifest or copy, or what kept the live catalogue from opening, may have been mended
  // meanwhile. A running live catalogue is opened again through the shared registry, so Sources
  // and Chat keep searching the same service while the panel gets a new handle on it.
  ws.keep_subscription(cx.subscribe<cat::RetryRequested>(
      *catalogue_panel_, [this](Workspace& ws_entity, const auto&, const cat::RetryRequested&, glaze::Context<Workspace>& wcx) {
        if (!session_) return reopen_live(workspace_host(ws_entity), wcx);
        open_frozen(wcx);
      }));
  // The window follows the rows: a new count or status line asks for the bar's new height.
  ws.keep_subscription(cx.observe(*catalogue_panel_, [this](Workspace& ws_entity, const auto&, glaze::Context<Workspace>& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    const auto& p = catalogue_panel_->read(wcx.app());
    CatalogueSizing now{p.query(), p.rows().size(),
                        p.rows().empty() && p.status().state != cat::SearchState::Idle};
    if (ws.mode() == WorkspaceMode::files) wcx.notify();
    // A new list or selection goes into the retained state with the next save.
    const std::pair<std::uint64_t, std::size_t> listed{p.publication(), p.selected()};
    if (listed != retained_listing_) {
      retained_listing_ = listed;
      ws.schedule_draft_save(wcx);
    }
    if (now == sizing_) return;
    sizing_ = std::move(now);
    if (ws.mode() == WorkspaceMode::files && ws.presentation() <= kResultsPresentation) ws.fit_window(wcx);
  }));
  // The results of the previous run's query come back with its selection and scroll position.
  {
    const auto& saved = ws.retained_state().search;
    catalogue_panel_->update(cx.app(), [&](cat::CataloguePanel& p, glaze::Context<cat::CataloguePanel>& pcx) {
      // A folder searched last time is searched again: its filter and location come back with
      // the Files view, the scope here, so the three stay as they were shown.
      if (saved.scope.is_folder()) p.set_directory_scope(saved.scope.path, pcx);
      p.restore_selection({saved.query.text, saved.selected_result, saved.selected_index,
                           {static_cast<float>(saved.scroll_offset.x), static_cast<float>(saved.scroll_offset.y)}});
    });
  }
  // The Search bar may hold the query of the previous run, set before this panel existed.
  route_query(std::string(ws.composer(WorkspaceMode::files).read(cx.app()).text()), cx);
}

void CatalogueJoin::capture_state(retained::SearchState& state, const glaze::App& app) const {
  if (!catalogue_panel_) return;
  const cat::CataloguePanel& p = catalogue_panel_->read(app);
  state.scope = p.directory_scope() ? SearchScope{SearchScope::Kind::folder, *p.directory_scope()} : SearchScope{};
  state.results.clear();
  for (const auto& row : p.rows()) state.results.push_back(cat::row_key(row));
  state.selected_index = p.selected();
  state.selected_result.reset();
  if (p.selected() < p.rows().size()) state.selected_result = cat::row_key(p.rows()[p.selected()]);
  const auto offset = p.scroll_offset();
  state.scroll_offset = {offset.x, offset.y};
  switch (p.status().state) {
    case cat::SearchState::Idle: state.load = LoadState{}; break;
    case cat::SearchState::Searching:
    case cat::SearchState::Updating: state.load = LoadState::loading(p.query_generation()); break;
    case cat::SearchState::Ready: state.load = LoadState::ready(); break;
    case cat::SearchState::Failed: state.load = LoadState::failed(p.status().message); break;
  }
}

std::optional<ComposerDestination> CatalogueJoin::composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                                    glaze::App&) {
  if (destination != DraftDestination::search() || !catalogue_panel_) return std::nullopt;
  return ComposerDestination{destination, ws.retained_draft(destination), ws.composer(WorkspaceMode::files), false};
}

void CatalogueJoin::route_query(const std::string& text, WorkspaceCx& cx) {
  if (!catalogue_panel_) return;
  catalogue_panel_->update(cx.app(), [&](cat::CataloguePanel& p, glaze::Context<cat::CataloguePanel>& pcx) {
    p.set_query(text, pcx);
  });
}

namespace {

// The expanded Search view over the whole catalogue: its results fill the view (with a folder
// scope the folders do, and a document shown takes the place of both).
bool expanded_results(const WorkspaceHost& ws) {
  return ws.mode() == WorkspaceMode::files && ws.presentation() >= kWorkspacePresentation && !ws.closing() &&
         !ws.mode_chooser_open() && ws.join_over_view() == nullptr && !search_folder_scope(ws) && !ws.document_shown();
}

}  // namespace

bool CatalogueJoin::results_shown(const WorkspaceHost& ws, glaze::App& app) const {
  if (!catalogue_panel_ || ws.mode() != WorkspaceMode::files || ws.mode_chooser_open() || ws.bar_hidden() || ws.closing())
    return false;
  if (ws.presentation() > kResultsPresentation) return expanded_results(ws);
  return !unicode_text::trim(catalogue_panel_->read(app).query()).empty();
}

std::optional<glaze::AnyElement> CatalogueJoin::present_results(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!catalogue_panel_) return std::nullopt;
  // Searches and the watcher run while the Search bar or the expanded Search view is up;
  // elsewhere the search in flight ends.
  const bool compact = ws.presentation() <= kResultsPresentation;
  const bool on_bar = ws.mode() == WorkspaceMode::files && compact && !ws.closing();
  const bool shown = compact && results_shown(ws, cx.app());
  std::optional<glaze::AnyElement> out;
  const auto [dark, palette] = ws.appearance();
  catalogue_panel_->update(cx.app(), [&](cat::CataloguePanel& p, glaze::Context<cat::CataloguePanel>& pcx) {
    p.set_active(on_bar || expanded_results(ws), pcx);
    p.set_compact(compact);
    p.set_appearance(dark, palette);
    if (shown) out = p.render(window, pcx);
  });
  return out;
}

std::optional<SurfaceDraw> CatalogueJoin::render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!catalogue_panel_ || !expanded_results(ws)) return std::nullopt;
  glaze::AnyElement out = catalogue_panel_->update(
      cx.app(), [&](cat::CataloguePanel& p, glaze::Context<cat::CataloguePanel>& pcx) { return p.render(window, pcx); });
  // The Search bar stays above its results.
  return SurfaceDraw{std::move(out), true};
}

bool CatalogueJoin::move_selection(WorkspaceHost& ws, int step, WorkspaceCx& cx) {
  if (!results_shown(ws, cx.app())) return false;
  return catalogue_panel_->update(cx.app(), [&](cat::CataloguePanel& p, glaze::Context<cat::CataloguePanel>& pcx) {
    return p.move_selection(step, pcx);
  });
}

bool CatalogueJoin::open_selected(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!results_shown(ws, cx.app())) return false;
  return catalogue_panel_->update(cx.app(), [&](cat::CataloguePanel& p, glaze::Context<cat::CataloguePanel>& pcx) {
    return p.open_selected(pcx);
  });
}

bool CatalogueJoin::reveal_selection(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!results_shown(ws, cx.app())) return false;
  return catalogue_panel_->update(cx.app(), [&](cat::CataloguePanel& p, glaze::Context<cat::CataloguePanel>& pcx) {
    return p.reveal_selected(pcx);
  });
}

bool CatalogueJoin::filter_symbols(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!results_shown(ws, cx.app())) return false;
  return catalogue_panel_->update(cx.app(), [&](cat::CataloguePanel& p, glaze::Context<cat::CataloguePanel>& pcx) {
    return p.filter_symbols(pcx);
  });
}

void CatalogueJoin::open_result(WorkspaceHost& ws, const cat::CatalogueRow& row, WorkspaceCx& cx) {
  const std::string path = cat::row_path(row);
  // A saved command runs only after its review (see start_catalogue_panel); a quicklink opens.
  if (std::holds_alternative<cat::CommandRow>(row)) return;
  if (const auto* quicklink = std::get_if<cat::QuicklinkRow>(&row)) {
    ws.choose_quicklink(quicklink->quicklink, cx);
    return;
  }
  bool directory = false;
  if (const auto* object = std::get_if<cat::ObjectRow>(&row)) directory = object->hit.is_directory;
  else if (const auto* direct = std::get_if<cat::DirectPath>(&row)) directory = direct->hit.directory;
  if (directory) {
    ws.open_folder(path, cx);
    return;
  }
  // An application result starts its program, as the launcher list does.
  if (auto application = cat::application_of(row)) return ws.launch_app(*application, cx);
  // Notes and plain text open in the document panel; everything else in its own application.
  const std::filesystem::path file(path);
  const std::string extension = file.extension().string();
  if (extension == ".md" || extension == ".markdown" || extension == ".txt") return ws.open_document(file, nullptr, cx);
  auto job = cx.app().background_executor().spawn([file] { return cat::open_in_default_application(file); });
  tasks_.push_back(cx.spawn([this, job = std::move(job), file](glaze::WeakEntity<Workspace> weak,
                                                          glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(job);
    if (!failure) co_return;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        if (ws.closing()) return;
        // A PDF no application takes is still readable here: Files opens on it selected, and
        // its preview shows the document.
        if (file.extension() == ".pdf" &&
            ws.show_file(file.string(), *failure + " It is selected here, and its preview shows it.", wcx))
          return;
        ws.set_notice(std::move(*failure), wcx);
      });
    });
  }));
}

// An indexed snippet goes to the clipboard only as its complete body, read once more, and only
// while the results still show it selected; a dropped outcome says nothing.
void CatalogueJoin::copy_indexed_snippet(WorkspaceHost& ws, const cat::InsertSnippetRequested& request, WorkspaceCx& cx) {
  const auto& scope = catalogue_panel_->read(cx.app()).scope();
  const auto* live = scope ? std::get_if<cat::LiveScope>(&scope->kind) : nullptr;
  if (!live || !live->service) return ws.set_notice(std::string(cat::kNoSourceCatalogue), cx);
  auto job = cx.app().background_executor().spawn(
      [service = live->service, passage = request.passage]() mutable { return cat::read_indexed_snippet(*service, std::move(passage)); });
  tasks_.push_back(cx.spawn([this, job = std::move(job), ticket = request.ticket](glaze::WeakEntity<Workspace> weak,
                                                                            glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto read = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        if (ws.closing() || !results_shown(ws, a) ||
            !cat::snippet_still_selected(catalogue_panel_->read(a), ticket, read.passage))
          return;
        auto copy = cat::snippet_copy(read);
        if (copy.clipboard)
          a.platform().write_to_clipboard(glaze::ClipboardItem::new_string(std::move(*copy.clipboard)));
        ws.set_notice(std::move(copy.notice), wcx);
      });
    });
  }));
}

std::optional<std::string> CatalogueJoin::member(const glaze::App& app) const {
  if (!catalogue_panel_) return std::nullopt;
  const auto& p = catalogue_panel_->read(app);
  json::Writer w;
  w.begin_object();
  w.key("scope");
  w.string(p.directory_scope() ? *p.directory_scope() : std::string("configured"));
  w.key("source");
  w.string(!p.scope() ? "live" : p.scope()->frozen() ? "frozen" : p.scope()->live() ? "live" : "unavailable");
  w.key("query");
  w.string(p.query());
  w.key("busy");
  w.boolean(p.searching());
  w.key("opening");
  w.boolean(p.loading());
  w.key("status");
  w.string(p.status_line());
  w.key("search");
  w.string(std::string(cat::state_name(p.status().state)));
  w.key("message");
  if (p.status().state == cat::SearchState::Failed) w.string(p.status().message);
  else w.null();
  w.key("rows");
  w.unsigned_integer(p.rows().size());
  w.key("indexed_objects");
  w.unsigned_integer(p.indexed_objects());
  w.key("selected");
  w.unsigned_integer(p.selected());
  w.key("frozen");
  w.boolean(p.scope() && p.scope()->frozen());
  w.key("revision");
  w.unsigned_integer(p.data_version());
  w.key("generation");
  w.unsigned_integer(p.query_generation());
  w.key("publication");
  w.unsigned_integer(p.publication());
  // The rows themselves, for the tests that look for a hit by its kind and path.
  w.key("results");
  w.begin_array();
  for (std::size_t i = 0; i < p.rows().size() && i < cat::kPanelSearchLimit * 2; ++i) {
    const auto& row = p.rows()[i];
    w.begin_object();
    w.key("kind");
    w.string(std::string(cat::row_kind(row)));
    w.key("title");
    w.string(cat::row_title(row));
    w.key("path");
    w.string(cat::row_path(row));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return std::nullopt;
  return std::move(*text);
}

void CatalogueJoin::fill_sizing(const WorkspaceHost& ws, window_geometry::SizingView& view) const {
  if (ws.mode() != WorkspaceMode::files) return;
  view.search_text = sizing_.query;
  view.files_query = sizing_.query;
  view.files_results = sizing_.rows;
  view.files_footer = sizing_.status_line ? 40 : 0;
}


}  // namespace halvo::workspace

namespace halvo::workspace {

void CatalogueJoin::tell_settings(WorkspaceHost& ws, ui::settings::SettingsPanelEvent event, WorkspaceCx& cx) {
  if (const auto& settings = ws.settings_panel())
    settings->update(cx.app(), [&](ui::settings::SettingsPanel&, glaze::Context<ui::settings::SettingsPanel>& pcx) {
      pcx.emit(std::move(event));
    });
}

void CatalogueJoin::join_manager(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!ws.settings_panel()) {
    // Without Settings no catalogue state is handed on: the panel takes the records as loaded.
    if (catalogue_panel_ && user_catalogues_)
      catalogue_panel_->update(cx.app(), [&](catalogue::CataloguePanel& p, glaze::Context<catalogue::CataloguePanel>& pcx) {
        p.install_matcher(user_catalogues_->current(), pcx);
      });
    return;
  }
  namespace sc = settings_catalogues;
  namespace st = ui::settings;
  using SettingsCx = glaze::Context<st::SettingsPanel>;
  // The panel and its context while one of its actions is handled: the editor's fields are the
  // panel's own, and a job is started from the panel.
  struct Bound {
    st::SettingsPanel* panel = nullptr;
    SettingsCx* cx = nullptr;
  };
  auto bound = std::make_shared<Bound>();
  auto slot = std::make_shared<std::weak_ptr<sc::CatalogueManager>>();
  glaze::App* app = &cx.app();
  const glaze::EntityId panel_id = ws.settings_panel()->entity_id();

  sc::CatalogueHost host;
  host.state_directory = ws.state_directory();
  host.section = [bound]() -> std::optional<sc::CatalogueSection> {
    if (!bound->panel) return std::nullopt;
    if (bound->panel->section == st::Section::quicklinks) return sc::CatalogueSection::quicklinks;
    if (bound->panel->section == st::Section::commands) return sc::CatalogueSection::commands;
    if (bound->panel->section == st::Section::extensions) return sc::CatalogueSection::extensions;
    return std::nullopt;
  };
  host.read_field = [bound](std::string_view name) {
    if (!bound->panel) return std::string();
    return std::string(bound->panel->catalogue_field(name, *bound->cx).read(bound->cx->app()).text());
  };
  host.write_field = [bound](std::string_view name, std::string text) {
    if (!bound->panel) return;
    bound->panel->catalogue_field(name, *bound->cx)
        .update(bound->cx->app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
          field.set_text(text, fcx);
        });
  };
  host.redraw = [app, panel_id] { app->notify(panel_id); };
  host.run = [this, bound, slot, weak = cx.weak_entity()](std::function<sc::FinishedOperation()> job) {
    if (!bound->cx) return;
    auto running = bound->cx->app().background_executor().spawn(std::move(job));
    bound->cx
        ->spawn([this, running = std::move(running), slot, weak](glaze::WeakEntity<st::SettingsPanel>,
                                                          glaze::AsyncApp async) mutable -> glaze::Future<void> {
          auto finished = co_await std::move(running);
          (void)async.update([&](glaze::App& a) {
            // What Settings then says of it: the catalogues a first load opened, or an operation
            // that succeeded.
            std::optional<st::SettingsPanelEvent> said;
            if (finished.result && finished.loaded) said = st::panel_event::CataloguesLoaded{finished.loaded};
            else if (finished.result)
              said = st::panel_event::CatalogueOperationCompleted{finished.result->path, finished.result->count};
            if (auto manager = slot->lock()) manager->finish_operation(std::move(finished));
            if (!said) return;
            (void)weak.update(a, [&](Workspace& ws_entity, glaze::Context<Workspace>& wcx) {
              WorkspaceHost& ws = workspace_host(ws_entity);
              if (auto* loaded = std::get_if<st::panel_event::CataloguesLoaded>(&*said); loaded && !user_catalogues_)
                user_catalogues_ = loaded->catalogues;
              tell_settings(ws, std::move(*said), wcx);
            });
          });
        })
        .detach();
  };
  host.prompt = [bound, slot](bool directories, std::string title, std::function<void(sc::PickedPaths)> answer) {
    if (!bound->cx) return answer(fail(std::string(sc::kPickerFailed)));
    glaze::PathPromptOptions options;
    options.files = !directories;
    options.directories = directories;
    options.multiple = false;
    options.prompt = std::move(title);
    auto asked = bound->cx->app().platform().prompt_for_paths(std::move(options));
    bound->cx
        ->spawn([asked = std::move(asked), slot, answer = std::move(answer)](
                    glaze::WeakEntity<st::SettingsPanel>, glaze::AsyncApp async) mutable -> glaze::Future<void> {
          auto paths = co_await std::move(asked);
          (void)async.update([&](glaze::App&) {
            // The answer reaches only a manager that is still there.
            if (!slot->lock()) return;
            if (!paths) return answer(fail(paths.error().message));
            if (!*paths) return answer(std::optional<std::vector<std::string>>());
            std::vector<std::string> chosen;
            for (const auto& path : **paths) chosen.push_back(path.string());
            answer(std::optional<std::vector<std::string>>(std::move(chosen)));
          });
        })
        .detach();
  };
  auto manager = std::make_shared<sc::CatalogueManager>(std::move(host));
  *slot = manager;
  manager->adopt(user_catalogues_);
  // The catalogues the workspace opened are the manager's loaded ones: Settings says so, and the
  // Search panel follows their state from then on.
  if (user_catalogues_) tell_settings(ws, st::panel_event::CataloguesLoaded{user_catalogues_}, cx);
  ws.settings_panel()->update(cx.app(), [&](st::SettingsPanel& p, SettingsCx& pcx) {
    st::CatalogueManagerLink link;
    link.state = [manager] { return manager->state(); };
    link.act = [manager](std::string_view action) { return manager->act(action); };
    link.working = [manager] { return manager->working(); };
    link.bind = [bound](st::SettingsPanel* panel, SettingsCx* panel_cx) {
      bound->panel = panel;
      bound->cx = panel_cx;
    };
    p.catalogue_manager = std::move(link);
    // Without the store the workspace opened, the manager tries on its own.
    if (!user_catalogues_) {
      *bound = Bound{&p, &pcx};
      manager->load();
      *bound = Bound{};
    }
  });
}

namespace {

// The Search results' part of a quit: a saved command launched from them holds the quit until
// its process has ended and its outcome is reported. At the application's quit the catalogue's
// semantic indexing worker is stopped and joined, off the interface thread, so that no passage
// is left half embedded.
class CatalogueQuitJoin final : public quit::QuitJoin {
 public:
  CatalogueQuitJoin(const std::shared_ptr<terminal::SavedCommandRuns>& runs,
                    std::shared_ptr<catalogue_service::CatalogueService> service)
      : runs_(runs), service_(std::move(service)) {}
  std::string_view panel() const override { return "catalogue"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({ReviewedCommandRunning, LastSemanticWorker});
  }
  bool reviewed_command_running() override { return runs_ && runs_->awaiting_completion(); }
  void last_stop_semantic_worker(quit::Done done) override {
    if (!service_) return done(std::nullopt);
    // The stop takes only the worker's plain locks, which cannot be left poisoned: it ends once
    // the worker thread and the embedding process have.
    std::thread([service = service_, done = std::move(done)] {
      catalogue_service::stop_semantic(service->semantic());
      done(std::nullopt);
    }).detach();
  }

 private:
  const std::shared_ptr<terminal::SavedCommandRuns>& runs_;
  std::shared_ptr<catalogue_service::CatalogueService> service_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> CatalogueJoin::quit_join(WorkspaceCx&) {
  return std::make_shared<CatalogueQuitJoin>(saved_command_runs_, service_);
}

namespace {

// The path the Search view's selected row names, when it names one.
std::optional<std::string> selected_row_path(const cat::CataloguePanel& panel) {
  auto row = panel.selected_row(panel.ticket());
  if (!row) return std::nullopt;
  if (const auto* object = std::get_if<cat::ObjectRow>(&*row)) return object->hit.path;
  if (const auto* direct = std::get_if<cat::DirectPath>(&*row)) return direct->hit.path;
  if (const auto* content = std::get_if<cat::ContentHit>(&*row)) return content->passage.path;
  return std::nullopt;
}

}  // namespace

// The Search view's selected row, unless a document is shown; the Files panel, when there is
// one, answers after it with its own selection.
void CatalogueJoin::view_contents(const WorkspaceHost&, ViewContents& contents, glaze::App& app) const {
  if (!contents.document_shown && catalogue_panel_) contents.selected_path = selected_row_path(catalogue_panel_->read(app));
}

void CatalogueJoin::state_receipt(const WorkspaceHost&, workspace_view::ReceiptInputs& in, const glaze::App& app) const {
  in.catalogue_json = member(app);
}

}  // namespace halvo::workspace
