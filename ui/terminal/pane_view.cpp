#include "ui/terminal/pane_view.h"

#include <cmath>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "glaze/window/window.h"
#include "ui/theme/theme.h"

namespace halvo::terminal {

namespace {

struct WindowGridPainter final : GridPainter {
  glaze::Window& window;
  glaze::WindowTextPaintTarget target;
  WindowGridPainter(glaze::Window& w, glaze::App& app) : window(w), target(w, glaze::window_text_system(w, app)) {}
  void fill(glaze::Bounds<float> bounds, glaze::Hsla colour) override {
    glaze::Hsla border = colour;
    border.a = 0;
    window.paint_quad(
        glaze::Window::PaintQuad{bounds, {}, glaze::solid_background(colour), {}, border, glaze::BorderStyle::Solid});
  }
  Status paint_run(const glaze::ShapedLine& line, glaze::Point<float> origin, float line_height) override {
    return line.paint(origin, line_height, target);
  }
};

glaze::Font terminal_font(glaze::Window& window) {
  glaze::Font font = window.text_style().font();
  font.family = glaze::SharedString::from_static(kTerminalFontFamily);
  return font;
}

// The canvas of the terminal screen.
struct TerminalGrid {
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;
  glaze::Entity<TerminalPanel> panel;
  std::shared_ptr<GridLayoutCache> cache;
  std::shared_ptr<const CaptureSnapshot> snapshot;
  Presentation presentation;
  bool focused = false;
  std::string marked;
  std::optional<GridSelection> selection;
  std::optional<TerminalMetrics> metrics;

  std::optional<glaze::ElementId> id() const { return std::nullopt; }
  std::pair<glaze::LayoutId, std::monostate> request_layout(const std::optional<glaze::GlobalElementId>&,
                                                            glaze::Window& window, glaze::App& app) {
    glaze::Style style;
    style.size = {glaze::Length::full(), glaze::Length::full()};
    return {window.request_layout(style, {}, app), {}};
  }

  std::monostate prepaint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds, std::monostate&,
                          glaze::Window& window, glaze::App& app) {
    auto measured = terminal_font_metrics(window, app);
    if (!measured) {
      panel.update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>&) { p.set_view_status(measured.error().message); });
      cache->clear();
      return {};
    }
    metrics = *measured;
    panel.update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
      p.set_grid_size(measure_grid(bounds.size.width, bounds.size.height, *metrics), cx);
      p.set_grid_bounds(bounds);
    });
    const glaze::Font font = terminal_font(window);
    cache->prepare(snapshot, *metrics, font, presentation, bounds.size.width, bounds.size.height,
                   [&](const std::string& text, const glaze::Font& f, float size, glaze::Hsla colour, bool underline) {
                     glaze::TextRun run;
                     run.len = text.size();
                     run.font = f;
                     run.color = colour;
                     if (underline) run.underline = glaze::UnderlineStyle{1, colour, false};
                     return glaze::window_text_system(window, app).shape_line(glaze::SharedString(text), size, {run});
                   });
    return {};
  }

  void paint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds, std::monostate&,
             std::monostate&, glaze::Window& window, glaze::App& app) {
    if (!metrics || !snapshot) return;
    std::optional<glaze::ShapedLine> marked_line;
    if (focused && !marked.empty()) {
      glaze::TextRun run;
      run.len = marked.size();
      run.font = terminal_font(window);
      run.color = glaze::to_hsla(glaze::rgb(kCursorColour));
      marked_line = glaze::window_text_system(window, app).shape_line(glaze::SharedString(marked), metrics->font_size, {run});
    }
    window.with_content_mask(glaze::ContentMask{bounds}, [&] {
      WindowGridPainter painter(window, app);
      paint_grid(*cache, {bounds.origin, snapshot.get(), &*metrics, selection, focused, marked_line}, painter);
    });
  }
};

}  // namespace

Result<TerminalMetrics> terminal_font_metrics(glaze::Window& window, glaze::App& app) {
  glaze::TextRun run;
  run.len = 1;
  run.font = terminal_font(window);
  run.color = glaze::black();
  auto line = glaze::window_text_system(window, app).shape_line(glaze::SharedString::from_static("M"), kTerminalFontSize, {run});
  if (!line.layout || !(line.layout->width > 0)) return fail("terminal font metrics have not passed GLAZE resolution");
  TerminalMetrics m;
  m.family = glaze::SharedString::from_static(kTerminalFontFamily);
  m.font_size = kTerminalFontSize;
  m.cell_width = line.layout->width;
  const float ascent = line.layout->ascent, descent = line.layout->descent;
  m.line_height = std::ceil(ascent + descent);
  m.baseline = ascent + (m.line_height - ascent - descent) * 0.5f;
  return m;
}

glaze::AnyElement terminal_grid(glaze::Entity<TerminalPanel> panel, glaze::Window& window, glaze::App& app) {
  const auto& p = panel.read(app);
  TerminalGrid grid;
  grid.cache = p.grid_cache();
  grid.snapshot = p.drawn_snapshot();
  grid.presentation = {p.dark(), p.palette()};
  const auto focused = window.focused(app);
  grid.focused = window.is_active() && focused && *focused == p.grid_focus();
  grid.marked = p.marked_text();
  grid.selection = p.selection();
  grid.panel = std::move(panel);
  return glaze::into_any_element(std::move(grid));
}

glaze::AnyElement render_pane(glaze::Entity<TerminalPanel> panel, glaze::Window& window, glaze::App& app) {
  const auto& p = panel.read(app);
  auto root = glaze::div().id(glaze::ElementId::name("terminal-panel")).size_full().flex_col();
  const auto status = p.view_status() ? p.view_status() : p.status_message();
  if (status)
    root = std::move(root).child(glaze::div().text_size(glaze::AbsoluteLength::px(11)).text_color(theme::accent(p.dark(), p.palette())).child(glaze::SharedString(*status)));
  auto screen = glaze::div()
                    .id(glaze::ElementId::name("terminal.screen"))
                    .key_context("Terminal")
                    .track_focus(p.grid_focus())
                    .size_full()
                    .child(terminal_grid(panel, window, app));
  return glaze::into_any_element(std::move(root).child(std::move(screen)));
}

}  // namespace halvo::terminal
