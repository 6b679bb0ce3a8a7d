/*
 * Builds the visual parts of settings navigation: a glyph image from an embedded resource path,
 * and the tabs of two strips. The glyph path joins the group's name with a colour variant. Both
 * tab builders go through one helper and differ in id prefix and side padding. No state is kept,
 * so a tab follows from its page, position, context and the theme.
 */
#include "ui/workspace_view/settings_nav.h"

#include <array>

#include "glaze/elements/text_element.h"
#include "ui/theme/theme.h"

namespace halvo::workspace_view {

// The names are indexed by the enum's value, so their order must follow `SettingsGroup`. The
// modulo keeps a value cast from outside the enum in bounds: 7 gives "commands".
std::string_view settings_group_name(SettingsGroup group) {
  static constexpr std::array<std::string_view, 6> kNames{"general", "commands", "search", "tools", "extensions", "account"};
  return kNames[static_cast<std::size_t>(group) % kNames.size()];
}

std::string settings_glyph_path(SettingsGroup group, bool dark, bool selected) {
  // Selection wins over the theme. Otherwise a light contrast colour (lightness above 0.5) picks
  // "dark", so an unselected Search gives "settings-glyph/search/dark.svg".
  const std::string_view variant = selected ? "selected" : theme::contrast(dark).l > 0.5f ? "dark" : "light";
  return "settings-glyph/" + std::string(settings_group_name(group)) + "/" + std::string(variant) + ".svg";
}

glaze::Img settings_glyph(SettingsGroup group, bool dark, bool selected, float size) {
  return glaze::img(glaze::ResourceEmbedded{settings_glyph_path(group, dark, selected)})
      .w(glaze::Length::px(size))
      .h(glaze::Length::px(size));
}

std::string settings_tab_identity(const SettingsPage& page) { return "page:" + page.key; }

namespace {

glaze::Div page_tab(const SettingsPage& page, std::size_t position, const SettingsTabContext& context,
                    std::string_view id_prefix, float padding) {
  // Selection compares the page's own index, while the cursor test below compares the position in
  // the strip, so the two numbers may differ for one tab.
  const bool selected = page.index == context.selected;
  auto tab = glaze::div()
                 .id(glaze::ElementId::name(glaze::SharedString(std::string(id_prefix) + page.key)))
                 .h(glaze::Length::px(32))
                 .flex_row()
                 .items_center()
                 .rounded(glaze::AbsoluteLength::px(theme::shape_pick(8, 2)))
                 .cursor(glaze::CursorStyle::PointingHand)
                 .text_size(glaze::AbsoluteLength::px(13))
                 .text_color(context.text);
  tab.base_style().padding.left = tab.base_style().padding.right = glaze::DefiniteLength::px(padding);
  tab.base_style().text_style().font_weight = glaze::FontWeight(selected ? 600 : 500);
  if (selected) {
    (void)std::move(tab).bg(context.selected_background);
  } else {
    // The colour is captured by value, so the callback does not depend on `context` still
    // existing.
    const auto hover = theme::with_alpha(context.tint, 0.06f);
    (void)std::move(tab).hover([hover](glaze::StyleRefinement& s) { s.background = glaze::Fill{glaze::solid_background(hover)}; });
    // The cursor border is for unselected tabs; a selected tab under the cursor keeps just its
    // fill and heavier weight.
    if (position == context.cursor)
      (void)std::move(tab).border_1().border_color(theme::with_alpha(context.tint, 0.24f));
  }
  return std::move(tab).child(glaze::text(glaze::SharedString(page.title)));
}

}  // namespace

glaze::Div settings_tab(const SettingsPage& page, std::size_t position, const SettingsTabContext& context) {
  return page_tab(page, position, context, "settings.tab.", 14);
}

glaze::Div preferences_tab(const SettingsPage& page, std::size_t position, const SettingsTabContext& context) {
  return page_tab(page, position, context, "preferences.tab.", 12);
}

}  // namespace halvo::workspace_view
