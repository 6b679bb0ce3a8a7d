#include "ui/workspace/joins/symbols.h"

#include <algorithm>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "domain/validators/unicode_text.h"
#include "foundation/json/writer.h"
#include "glaze/elements/div.h"
#include "ui/quit/quit_join.h"
#include "ui/symbols/symbols_keys.h"
#include "ui/symbols/symbols_panel.h"
#include "ui/window_geometry/size_targets.h"
#include "ui/workspace/compositor_desktop.h"
#include "ui/workspace/field_identity.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/state_receipt.h"
#include "ui/workspace_view/native_actions.h"
#include "ui/workspace_view/refine.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace {

namespace sym = ::halvo::symbols;
using SymbolsCx = glaze::Context<sym::SymbolsPanel>;

constexpr std::size_t kReceiptShownEntries = 24;

sym::InsertionOutcome outcome_of(const SymbolInsertionReply& reply) {
  switch (reply.kind) {
    case SymbolInsertionReply::Inserted: return {sym::InsertionOutcome::Kind::Inserted, {}, reply.events, false};
    case SymbolInsertionReply::Copied: return {sym::InsertionOutcome::Kind::Copied, {}, 0, false};
    case SymbolInsertionReply::NotDone: return {sym::InsertionOutcome::Kind::Failed, reply.text, 0, false};
    case SymbolInsertionReply::Failed: break;
  }
  // The insertion failed after it may have reached the destination.
  return {sym::InsertionOutcome::Kind::Failed, reply.text, 0, true};
}

std::string outcome_text(const sym::InsertionOutcome& outcome) {
  switch (outcome.kind) {
    case sym::InsertionOutcome::Kind::Inserted: return fmt::format("Posted (expected {0}, posted {0})", outcome.events);
    case sym::InsertionOutcome::Kind::Copied: return "Copied";
    case sym::InsertionOutcome::Kind::Failed: break;
  }
  return outcome.uncertain ? "Uncertain" : "Refused";
}

bool compact_presentation(const WorkspaceHost& ws) { return ws.presentation() <= kResultsPresentation; }

}  // namespace

SymbolInsertionReply symbol_insertion_reply(const linux_voice::NativeInsertionOutcome& outcome, std::uint64_t request,
                                            bool quitting, const std::function<bool()>& copy) {
  SymbolInsertionReply reply;
  reply.request = request;
  const auto not_done = [&](std::string_view text) {
    reply.kind = SymbolInsertionReply::NotDone;
    reply.text = std::string(text);
    return reply;
  };
  if (const auto* inserted = std::get_if<linux_voice::Inserted>(&outcome)) {
    if (inserted->posted < inserted->total) return not_done(kReceiptIncomplete);
    reply.kind = SymbolInsertionReply::Inserted;
    reply.events = inserted->posted;
    return reply;
  }
  if (std::holds_alternative<linux_voice::Refused>(outcome)) {
    if (quitting) return not_done(kClosedBeforeClipboard);
    if (!copy()) return not_done(kClipboardNotRetained);
    reply.kind = SymbolInsertionReply::Copied;
    return reply;
  }
  if (const auto* notice = std::get_if<linux_voice::Notice>(&outcome)) return not_done(notice->text);
  reply.kind = SymbolInsertionReply::Failed;
  reply.text = std::get<linux_voice::Failed>(outcome).error;
  return reply;
}

void SymbolsJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  // The panel's own search field, with its texts for assistive technology.
  search_ = cx.app().new_entity<input::TextInput>([](glaze::Context<input::TextInput>& fcx) {
    return input::TextInput::create("Search emoji or symbol", fcx);
  });
  (void)bind_field_identity(*search_, ws.semantic_scene(),
                            {"symbols.search", "Search symbols", "Symbols accessibility binding failed: "}, cx.app());
  const auto& bar = ws.composer(WorkspaceMode::symbols);
  // A query the bar already holds (a restored draft) is the search field's from the start.
  search_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    f.set_text(bar.read(cx.app()).text(), fcx);
  });
  symbols_ = sym::new_symbols_panel(cx.app(), ws.state_directory(), *search_);
  symbols_->update(cx.app(), [&](sym::SymbolsPanel& p, SymbolsCx&) {
    p.set_semantic_scene(ws.semantic_scene());
    p.set_bar_field(bar);
  });
  // Each field is followed whenever it changes: typed into, or given a text from outside (a
  // restored draft, the Search results' Symbols row, dictation), which emits no change event.
  for (const auto& field : {bar, *search_})
    ws.keep_subscription(cx.observe(field, [this](Workspace& w_entity, const auto& from, WorkspaceCx& wcx) {
      WorkspaceHost& w = workspace_host(w_entity);
      mirror(from, std::string(from.read(wcx.app()).text()), w, wcx);
    }));
  // The window grows for the picker once the bar holds a query and shrinks when it is cleared.
  // The join lives as long as the workspace that holds the subscriptions.
  ws.keep_subscription(cx.observe(*symbols_, [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    if (ws.mode() != WorkspaceMode::symbols) return;
    wcx.notify();
    const std::string query = symbols_->read(wcx.app()).query();
    const bool blank_before = unicode_text::trim(query_).empty();
    query_ = query;
    if (unicode_text::trim(query).empty() != blank_before && compact_presentation(ws)) ws.fit_window(wcx);
  }));
  ws.keep_subscription(cx.template subscribe<sym::SymbolInsertionRequest>(
      *symbols_, [this](Workspace& ws_entity, const auto&, const sym::SymbolInsertionRequest& request, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        auto panel = symbols_->downgrade();
        insert(ws, request.text, request.insertion_id,
               [panel](SymbolInsertionReply reply, glaze::App& app) {
                 (void)panel.update(app, [&](sym::SymbolsPanel& p, SymbolsCx& pcx) {
                   p.settle_insertion(reply.request, outcome_of(reply), pcx);
                 });
               },
               wcx);
      }));
}

void SymbolsJoin::mirror(const glaze::Entity<input::TextInput>& from, const std::string& text, WorkspaceHost& ws,
                         WorkspaceCx& cx) {
  if (!search_ || !symbols_) return;
  const bool from_bar = from == ws.composer(WorkspaceMode::symbols);
  auto to = from_bar ? *search_ : ws.composer(WorkspaceMode::symbols);
  if (to.read(cx.app()).text() == text) return;
  to.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
  // A field set from outside tells no one it changed: the panel hears the bar's text here, as
  // it hears its own field's, and takes none while its catalogue loads (the load reads the
  // field when it ends).
  if (from_bar)
    symbols_->update(cx.app(), [&](sym::SymbolsPanel& p, SymbolsCx& pcx) {
      if (!p.loading()) p.set_query(text, pcx);
    });
}

std::optional<glaze::FocusId> SymbolsJoin::mode_keys(const WorkspaceHost& ws, const glaze::App& app) const {
  if (!search_ || !shown(ws) || compact_presentation(ws)) return std::nullopt;
  return search_->read(app).focus_handle().id();
}

std::optional<std::string> SymbolsJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App& app) const {
  if (id != "symbols.search" || !symbols_ || !symbols_->read(app).closing()) return std::nullopt;
  return std::string(sym::kClosing);
}

void SymbolsJoin::present(WorkspaceHost&, const workspace_view::ViewState& state, WorkspaceCx&) {
  viewport_width_ = std::max(static_cast<double>(state.viewport_width) - 2 * state.margin, 0.0);
  viewport_height_ = static_cast<double>(state.viewport_height) - 2 * state.margin;
}

bool SymbolsJoin::shown(const WorkspaceHost& ws) const {
  return symbols_ && ws.mode() == WorkspaceMode::symbols && !ws.mode_chooser_open() && !ws.closing();
}

void SymbolsJoin::prepare(WorkspaceHost& ws, bool compact, sym::SymbolsPanel& p, SymbolsCx& pcx) const {
  const auto [dark, palette] = ws.appearance();
  p.dark = dark;
  p.palette = palette;
  p.set_presentation(compact, pcx);
  // The compact window keeps the bar above the picker; the full panel keeps the chrome's strip.
  p.set_viewport(viewport_width_, std::max(viewport_height_ - (compact ? 64.0 : 34.0), 0.0), pcx);
}

std::optional<ComposerDestination> SymbolsJoin::composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                                glaze::App&) {
  if (destination != DraftDestination::auxiliary(WorkspaceMode::symbols)) return std::nullopt;
  return ComposerDestination{destination, ws.retained_draft(destination), ws.composer(WorkspaceMode::symbols), false};
}

void SymbolsJoin::place_query(const std::string& text, WorkspaceCx& cx) {
  if (!symbols_) return;
  if (search_)
    search_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
  symbols_->update(cx.app(), [&](sym::SymbolsPanel& p, SymbolsCx& pcx) { p.set_query(text, pcx); });
}

std::optional<glaze::AnyElement> SymbolsJoin::compact(WorkspaceHost& ws, std::optional<glaze::AnyElement>& composer,
                                                      glaze::Window& window, WorkspaceCx& cx) {
  if (!shown(ws) || !compact_presentation(ws)) return std::nullopt;
  std::optional<glaze::AnyElement> out;
  symbols_->update(cx.app(), [&](sym::SymbolsPanel& p, SymbolsCx& pcx) {
    prepare(ws, true, p, pcx);
    // The bar's field carries the grid keys; the picker shows only for a query.
    if (composer)
      composer = glaze::into_any_element(sym::with_symbols_keys(
          glaze::div().flex_grow(1).min_w(glaze::Length::px(0)).child(std::move(*composer)), symbols_->downgrade()));
    if (!unicode_text::trim(p.query()).empty()) out = p.render(window, std::nullopt, pcx);
    else p.start_load(pcx);
  });
  return out;
}

std::optional<SurfaceDraw> SymbolsJoin::render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!shown(ws) || compact_presentation(ws)) return std::nullopt;
  std::optional<glaze::AnyElement> out;
  symbols_->update(cx.app(), [&](sym::SymbolsPanel& p, SymbolsCx& pcx) {
    prepare(ws, false, p, pcx);
    out = p.render(window, glaze::into_any_element(*search_), pcx);
  });
  if (!out) return std::nullopt;
  // The full panel draws its search field in its own header, in the composer's place.
  return SurfaceDraw{glaze::into_any_element(workspace_view::refine(glaze::div().size_full().flex_col(),
                                                                    [](glaze::StyleRefinement& s) {
                                                                      s.padding.top = glaze::DefiniteLength::px(34);
                                                                    })
                                                 .child(std::move(*out))),
                     false};
}

bool SymbolsJoin::take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string&, WorkspaceCx& cx) {
  if (mode != WorkspaceMode::symbols) return false;
  if (!symbols_) ws.set_notice(absent_panel_text(mode), cx);
  return true;
}

void SymbolsJoin::fill_sizing(const WorkspaceHost& ws, window_geometry::SizingView& view) const {
  if (ws.mode() == WorkspaceMode::symbols) view.symbols_query = query_;
}

void SymbolsJoin::insert(WorkspaceHost& ws, std::string text, std::uint64_t request,
                         std::function<void(SymbolInsertionReply, glaze::App&)> deliver, WorkspaceCx& cx) {
  latest_insertion_text_ = text;
  if (ws.closing()) {
    SymbolInsertionReply reply{request, SymbolInsertionReply::NotDone, 0, std::string(kHalvoClosing)};
    return deliver(std::move(reply), cx.app());
  }
  const auto remembered = ws.external_focus_target();
  auto handle = linux_voice::NativeInsertion::create(
      remembered.present ? std::optional<linux_voice::RememberedTarget>(
                               linux_voice::RememberedTarget{remembered.start, static_cast<std::uint32_t>(remembered.pid)})
                         : std::nullopt);
  CompositorDesktop desktop;
  auto begun = linux_voice::begin_insertion(handle, text, false, desktop);
  // Refused: the clipboard in its place, read back to confirm it holds exactly the text.
  auto report = [text, request, deliver](const linux_voice::NativeInsertionOutcome& outcome, bool quitting,
                                         glaze::App& app) {
    auto reply = symbol_insertion_reply(outcome, request, quitting, [&] {
      app.platform().write_to_clipboard(glaze::ClipboardItem::new_string(text));
      auto back = app.platform().read_from_clipboard();
      return back && back->text() == text;
    });
    deliver(std::move(reply), app);
  };
  if (auto* settled = std::get_if<linux_voice::NativeInsertionOutcome>(&begun))
    return report(*settled, ws.closing(), cx.app());
  auto waited = cx.app().background_executor().spawn(
      [pending = std::get<linux_voice::PendingInsertion>(std::move(begun))]() mutable {
        return linux_voice::await_insertion(std::move(pending));
      });
  cx.app()
      .foreground_executor()
      .spawn([async = cx.app().to_async(), weak = cx.weak_entity(), waited = std::move(waited),
              report]() mutable -> glaze::Future<void> {
        auto outcome = co_await std::move(waited);
        (void)async.update([&](glaze::App& app) {
          // A workspace that is gone counts as quitting: the clipboard is left alone.
          bool quitting = true;
          (void)weak.update(app, [&](Workspace& w_entity, WorkspaceCx&) {
            WorkspaceHost& w = workspace_host(w_entity);
            quitting = w.closing(); });
          report(outcome, quitting, app);
        });
      })
      .detach();
}

std::optional<std::string> SymbolsJoin::member(const glaze::App& app) const {
  if (!symbols_) return std::nullopt;
  const auto& p = symbols_->read(app);
  json::Writer w;
  w.begin_object();
  w.key("loading");
  w.boolean(p.loading() || p.searching());
  w.key("catalog_count");
  w.unsigned_integer(p.catalogue() ? p.catalogue()->entries.size() : 0);
  w.key("result_count");
  w.unsigned_integer(p.results()->size());
  w.key("selected");
  if (auto at = p.selected_index()) w.string((*p.results())[*at].glyph);
  else w.null();
  w.key("insertion");
  if (p.outcome()) w.string(outcome_text(*p.outcome()));
  else w.null();
  w.key("insertion_base_glyph");
  if (p.outcome()) w.string(p.outcome_glyph());
  else w.null();
  w.key("error");
  if (auto shown = p.message() ? p.message() : p.status_message()) w.string(*shown);
  else w.null();
  w.key("preferences_need_flush");
  w.boolean(p.preferences_need_flush());
  w.key("preferences_committed_ticket");
  w.unsigned_integer(p.preferences_committed());
  w.key("destination_text_verified");
  w.boolean(false);
  w.key("rendered_parity_verified");
  w.boolean(false);
  // What the panel shows: the query, the category, the recent glyphs and the first results.
  w.key("query");
  w.string(p.query());
  w.key("category");
  w.string(p.preferences().category);
  w.key("recent");
  w.begin_array();
  for (const auto& glyph : p.preferences().recent) w.string(glyph);
  w.end_array();
  w.key("shown");
  w.begin_array();
  for (std::size_t i = 0; i < p.results()->size() && i < kReceiptShownEntries; ++i) {
    const auto& entry = (*p.results())[i];
    w.begin_object();
    w.key("glyph");
    w.string(entry.glyph);
    w.key("name");
    w.string(entry.name);
    w.key("category");
    w.string(entry.category);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return std::nullopt;
  return std::move(*text);
}

namespace {

// Symbols' part of a quit: an unsettled insertion refuses its stage, else its preferences are
// flushed; a refused quit lets it insert again. At the application's quit the same flush runs on
// a thread of its own, since the main loop no longer turns.
class SymbolsQuitJoin final : public quit::QuitJoin {
 public:
  SymbolsQuitJoin(glaze::App& app, const std::optional<glaze::Entity<sym::SymbolsPanel>>& panel) : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "symbols"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({Symbols, ResumePanels, LastSymbols});
  }
  void shut_down_symbols(quit::Done done) override {
    auto live = panel_;
    if (!live) return done(std::nullopt);
    auto step = live->update(app_, [](sym::SymbolsPanel& p, SymbolsCx& pcx) { return p.begin_shutdown(pcx); });
    auto flushed = app_.background_executor().spawn([step = std::move(step)] { return step(); });
    app_.foreground_executor()
        .spawn([flushed = std::move(flushed), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          auto outcome = co_await std::move(flushed);
          quit::Sentence sentence;
          if (!outcome) sentence = outcome.error().message;
          (void)async.update([&](glaze::App&) { done(std::move(sentence)); });
        })
        .detach();
  }
  bool symbols_write_refused() override {
    auto live = panel_;
    return live && live->read(app_).quit_refused_by_write();
  }
  std::uint64_t confirmed_symbols_writes() override {
    auto live = panel_;
    return live ? live->read(app_).preferences_committed() : 0;
  }
  void resume_panels() override {
    if (auto live = panel_) live->update(app_, [](sym::SymbolsPanel& p, SymbolsCx& pcx) { p.resume(pcx); });
  }
  void last_finish_symbols(quit::Done done) override {
    auto live = panel_;
    if (!live) return done(std::nullopt);
    auto step = live->update(app_, [](sym::SymbolsPanel& p, SymbolsCx& pcx) { return p.begin_shutdown(pcx); });
    std::thread([step = std::move(step), done = std::move(done)] {
      auto outcome = step();
      done(outcome ? quit::Sentence() : quit::Sentence(outcome.error().message));
    }).detach();
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<sym::SymbolsPanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> SymbolsJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<SymbolsQuitJoin>(cx.app(), symbols_);
}

void SymbolsJoin::accessibility_targets(WorkspaceHost&, workspace_view::RoutingContext& context, glaze::Window&,
                                        WorkspaceCx& cx) {
  // The search fields take nothing while the symbols panel shuts down.
  context.search_field = [this, &cx, next = std::move(context.search_field)](
                             const std::string& id, const accessibility::ActionRequest& r) -> std::optional<std::string> {
    if (!symbols_ || symbols_->read(cx.app()).closing()) return std::string(::halvo::symbols::kClosing);
    return next(id, r);
  };
  context.symbols_control = [this, &cx](const workspace_view::CapturedTarget& t,
                                        const accessibility::ActionRequest& r) -> std::optional<std::string> {
    if (!symbols_) return std::string(::halvo::symbols::kClosing);
    return symbols_->update(cx.app(), [&](::halvo::symbols::SymbolsPanel& p, glaze::Context<::halvo::symbols::SymbolsPanel>& pcx) {
      return p.perform_control_accessibility_action(t.semantic_id, r, pcx);
    });
  };
}

void SymbolsJoin::state_receipt(const WorkspaceHost&, workspace_view::ReceiptInputs& in, const glaze::App& app) const {
  in.symbols_json = member(app);
}

}  // namespace halvo::workspace
