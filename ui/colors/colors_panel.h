#pragma once
// The colour tool: a search field for a colour name, #HEX or rgb(r, g, b) (optionally " on " a
// background), a grid of matching named colours with their contrast against the background,
// and a format row that copies the selected colour as HEX, RGB or its name. Every swatch and
// format control carries an action stamped with the results' revision; a copy counts only
// when the clipboard reads back exactly the copied text.
//
//   auto colours = colors::new_colors_panel(app, scene);
//   colours.update(app, [&](ColorsPanel& p, auto& pcx) { (void)p.handle_named_action("select:1:0:hex", pcx); });

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/colors/colors.h"
#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/app/entity.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/window.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::colors {

inline constexpr std::string_view kActionUnavailable = "This color action is unavailable.";
inline constexpr std::string_view kResultsChanged = "These color results have changed.";
inline constexpr std::string_view kSelectionChanged = "The selected color has changed.";
inline constexpr std::string_view kNotOnPage = "This color is no longer on the page.";
inline constexpr std::string_view kFormatUnavailable = "This color format is unavailable.";
inline constexpr std::string_view kNotCopied = "The color could not be copied.";

inline constexpr float kSwatchStep = 104;  // a swatch's least width and the gap after it
inline constexpr float kGridGap = 8;

struct GridColumns {
  std::size_t columns = 1;
  float swatch_width = 1;
};
GridColumns grid_columns(float grid_width);

// The label a swatch is announced with.
std::string swatch_label(const ColorSwatch& swatch, std::string_view background);

class ColorsPanel {
 public:
  static constexpr std::string_view kTypeName = "halvo::colors::ColorsPanel";
  using Cx = glaze::Context<ColorsPanel>;

  static ColorsPanel create(semantic::SemanticSceneHandle scene, Cx& cx);

  // "select:<revision>:<index>:hex" or "copy:<revision>:<index>:<hex|rgb|name>".
  Status handle_named_action(std::string_view action, Cx& cx);
  // A new query: the results are replaced and their revision advances.
  void search(std::string_view query, Cx& cx);
  // The grid's measured width; a change of more than half a pixel is kept and redrawn.
  bool measured_grid(float width, Cx& cx);
  void toggle_format_row(Cx& cx);
  // Closes the copy menu; whether it was open (Escape goes no further only then).
  bool close_copy_menu(Cx& cx);

  glaze::AnyElement render(glaze::Window& window, Cx& cx);
  glaze::FocusHandle control_focus(std::string_view id, Cx& cx);
  const glaze::Entity<input::TextInput>& field() const { return field_; }

  std::vector<ColorSwatch> results;
  std::uint64_t results_revision = 0;
  std::optional<std::size_t> selection;
  std::optional<std::string> results_message;
  std::string background;
  std::optional<std::string> copied;
  std::optional<std::string> error;
  bool format_row_open = false;
  float grid_width = 0;
  bool dark = true;
  std::uint8_t palette = 1;
  glaze::FocusHandle focus;
  semantic::SemanticSceneHandle semantic_scene;

 private:
  ColorsPanel(glaze::Entity<input::TextInput> field, glaze::FocusHandle handle)
      : focus(std::move(handle)), field_(std::move(field)) {}

  glaze::Entity<input::TextInput> field_;
  std::map<std::string, glaze::FocusHandle, std::less<>> focus_handles_;
  std::vector<glaze::Subscription> subscriptions_;
};

glaze::Entity<ColorsPanel> new_colors_panel(glaze::App& app, semantic::SemanticSceneHandle scene = nullptr);

}  // namespace halvo::colors
