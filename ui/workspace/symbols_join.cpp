// The Symbols panel inside the workspace: built with it over the symbols mode's composer as its
// query field; below the command bar as the compact picker while the bar holds a query, and as
// the full panel in the workspace presentations; its insertion requests carried out through
// `insert_symbol` and settled back; asked to flush its preferences when the program quits, and
// exported in the state receipt.

#include <thread>

#include <fmt/format.h>

#include "domain/validators/unicode_text.h"
#include "foundation/json/writer.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace_view/refine.h"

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

}  // namespace

void Workspace::start_symbols_panel(glaze::Context<Workspace>& cx) {
  symbols_ = sym::new_symbols_panel(cx.app(), state_directory_, composers_[WorkspaceMode::symbols]);
  symbols_->update(cx.app(), [&](sym::SymbolsPanel& p, glaze::Context<sym::SymbolsPanel>&) { p.set_semantic_scene(semantic_scene_); });
  // The window grows for the picker once the bar holds a query and shrinks when it is cleared.
  subscriptions_.push_back(cx.observe(*symbols_, [](Workspace& ws, const auto&, glaze::Context<Workspace>& wcx) {
    if (ws.mode_ != WorkspaceMode::symbols) return;
    wcx.notify();
    const std::string query = ws.symbols_->read(wcx.app()).query();
    if (unicode_text::trim(query).empty() == unicode_text::trim(ws.symbols_query_).empty()) {
      ws.symbols_query_ = query;
      return;
    }
    ws.symbols_query_ = query;
    if (ws.presentation_ <= kResultsPresentation) ws.fit_window(wcx);
  }));
  subscriptions_.push_back(cx.template subscribe<sym::SymbolInsertionRequest>(
      *symbols_, [](Workspace& ws, const auto&, const sym::SymbolInsertionRequest& request, glaze::Context<Workspace>& wcx) {
        auto panel = ws.symbols_->downgrade();
        ws.insert_symbol(request.text, request.insertion_id,
                         [panel](SymbolInsertionReply reply, glaze::App& app) {
                           (void)panel.update(app, [&](sym::SymbolsPanel& p, SymbolsCx& pcx) {
                             p.settle_insertion(reply.request, outcome_of(reply), pcx);
                           });
                         },
                         wcx);
      }));
}

std::optional<glaze::AnyElement> Workspace::present_symbols(const workspace_view::ViewState& state,
                                                            std::optional<glaze::AnyElement>& composer,
                                                            glaze::Window& window, glaze::Context<Workspace>& cx) {
  if (!symbols_ || mode_ != WorkspaceMode::symbols || choose_mode_ || closing()) return std::nullopt;
  const bool compact = presentation_ <= kResultsPresentation;
  const double width = std::max(static_cast<double>(state.viewport_width) - 2 * state.margin, 0.0);
  const double height = std::max(static_cast<double>(state.viewport_height) - 2 * state.margin - (compact ? 64.0 : 34.0), 0.0);
  std::optional<glaze::AnyElement> out;
  symbols_->update(cx.app(), [&](sym::SymbolsPanel& p, SymbolsCx& pcx) {
    const auto [dark, palette] = appearance_;
    p.dark = dark;
    p.palette = palette;
    p.set_presentation(compact, pcx);
    p.set_viewport(width, height, pcx);
    if (compact) {
      // The bar's field carries the grid keys; the picker shows only for a query.
      if (composer)
        composer = glaze::into_any_element(sym::with_symbols_keys(
            glaze::div().flex_grow(1).min_w(glaze::Length::px(0)).child(std::move(*composer)), symbols_->downgrade()));
      if (!unicode_text::trim(p.query()).empty()) out = p.render(window, std::nullopt, pcx);
      else p.start_load(pcx);
      return;
    }
    // The full panel draws the query field in its own header.
    composer.reset();
    out = p.render(window, glaze::into_any_element(composers_[WorkspaceMode::symbols]), pcx);
  });
  if (!out || compact) return out;
  return glaze::into_any_element(workspace_view::refine(glaze::div().size_full().flex_col(), [](glaze::StyleRefinement& s) {
                                   s.padding.top = glaze::DefiniteLength::px(34);
                                 }).child(std::move(*out)));
}

void Workspace::fill_symbols_sizing(window_geometry::SizingView& view) const {
  if (mode_ == WorkspaceMode::symbols) view.symbols_query = symbols_query_;
}

std::optional<std::string> Workspace::symbols_member(const glaze::App& app) const {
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

std::shared_ptr<quit::QuitJoin> Workspace::symbols_quit_join(glaze::Context<Workspace>& cx) {
  return std::make_shared<SymbolsQuitJoin>(cx.app(), symbols_);
}

}  // namespace halvo::workspace
