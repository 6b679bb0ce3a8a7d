/*
 * Draws the panel's search rows or, when there are none, a status line with a possible Retry
 * button, and gives both their names for screen readers. `render` picks between the two, and the
 * list callback reads the panel again by weak handle for each range of rows it is asked for. The
 * free functions supply the pieces: kind labels, home-relative paths, matched title ranges, status
 * sentences, ids and action strings. Clicks go back to the panel as action strings through
 * `handle_action`, while the published elements carry their own action text for the shell router.
 */
#include "ui/catalogue/result_view.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "domain/validators/unicode_text.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "glaze/elements/uniform_list.h"
#include "ui/theme/contrast.h"
#include "ui/theme/theme.h"

namespace halvo::catalogue {
namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

// One character of a text: where its bytes lie and its full lower-case form.
struct Folded {
  // Half-open byte range in the original text, so a match found on lower-case forms can be
  // highlighted in the text as written.
  std::size_t begin = 0, end = 0;
  // Can be longer than the source bytes: "İ" takes two bytes, and its root-locale lower case, "i"
  // with a combining dot above, takes three. Offsets must therefore never be taken from this
  // string.
  std::string lower;
};

// Yields one entry per code point, in text order and without gaps, so neighbouring entries cover
// neighbouring bytes. Empty text gives an empty list.
std::vector<Folded> fold(std::string_view text) {
  std::vector<Folded> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves `i` past one character, or past an ill-formed sequence with `c` left negative. It
    // advances by at least one byte either way, which is what ends the loop.
    U8_NEXT(bytes, i, length, c);
    Folded f{static_cast<std::size_t>(start), static_cast<std::size_t>(i), {}};
    if (c < 0) f.lower.assign(text.substr(f.begin, f.end - f.begin));  // an invalid byte matches itself
    // ASCII lowers the same in every locale; every row title is folded each frame, so the
    // common case skips the ICU round trip.
    else if (c < 0x80) f.lower.assign(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    else icu::UnicodeString(c).toLower(icu::Locale::getRoot()).toUTF8String(f.lower);
    out.push_back(std::move(f));
  }
  return out;
}

// Keeps the element's type: a div with its id stays one.
template <typename Element, typename Refine>
Element refine(Element element, Refine&& change) {
  // Edits the style in place on the by-value copy, so a caller moves its element in and must go on
  // with the returned one.
  change(element.base_style());
  return element;
}


constexpr std::uint32_t kFolderTint = 0x3B82F6;

// The icons the rows fall back to: a folder square in the folder tint, a diamond for an
// application; other hits carry none.
glaze::AnyElement hit_icon(const CatalogueRow& row, glaze::Hsla secondary) {
  // Each row gets this box, even when nothing is put in it, so titles start at the same offset.
  // Without `flex_shrink(0)` a long title could squeeze it.
  auto box = glaze::div().w(Length::px(18)).h(Length::px(18)).flex_shrink(0).flex().items_center().justify_center();
  if (const auto* object = std::get_if<ObjectRow>(&row)) {
    // Tested before the folder case, so an object that has an application id and is also a
    // directory gets the diamond. `hit_kind_label` uses the same order, which keeps icon and label
    // in step.
    if (object->hit.application_id)
      return glaze::into_any_element(std::move(box).text_size(AbsoluteLength::px(13)).text_color(secondary).child(
          glaze::SharedString(std::string("◇"))));
    if (object->hit.is_directory)
      return glaze::into_any_element(std::move(box).child(
          glaze::div().w(Length::px(16)).h(Length::px(16)).rounded(AbsoluteLength::px(3)).bg(glaze::to_hsla(glaze::rgb(kFolderTint)))));
  }
  if (const auto* direct = std::get_if<DirectPath>(&row); direct && direct->hit.directory)
    return glaze::into_any_element(std::move(box).child(
        glaze::div().w(Length::px(16)).h(Length::px(16)).rounded(AbsoluteLength::px(3)).bg(glaze::to_hsla(glaze::rgb(kFolderTint)))));
  return glaze::into_any_element(std::move(box));
}

// `element` published as `id` with its role, label and, when given, the action a screen
// reader's press runs through the shell router.
glaze::AnyElement published(glaze::AnyElement element, const semantic::SemanticSceneHandle& scene, const std::string& id,
                            semantic::Role role, std::string label, std::optional<std::string> action = std::nullopt,
                            std::optional<glaze::FocusId> focus = std::nullopt, std::optional<bool> selected = std::nullopt) {
  // With no scene to publish to, the element goes back unwrapped, so callers need no check of
  // their own.
  if (!scene) return element;
  semantic::PaintedSemantics painted;
  painted.author_key = id;
  painted.role = role;
  // Must stay ahead of the move into `painted.label` below, because the value is made from the
  // same string.
  if (role == semantic::Role::Label) {
    painted.value = semantic::PaintedValue::of(label);
    painted.live = 1;  // a status: read again when it changes
  }
  painted.label = std::move(label);
  painted.focus_handle = focus;
  painted.selected = selected;
  if (action) painted.actions.push_back({semantic::ActionKind::Click, std::move(*action)});
  return glaze::into_any_element(semantic::SemanticElement(id, scene, std::move(element)).snapshot(std::move(painted)));
}

}  // namespace

// With home "/home/u/", the trailing slash is dropped first; then "/home/u/docs/a.txt" becomes
// "~/docs/a.txt" and "/home/u" becomes "~".
std::string home_relative(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // `render` passes an empty home when HOME is unset. Without this test every absolute path would
  // gain a "~" in front, since its first character is the slash looked for below; and with home
  // "/" the root folder would show as "~".
  if (home.empty() || home == "/") return std::string(path);
  if (path == home) return "~";
  // The slash test keeps a sibling with the same beginning apart: with home "/home/u", the path
  // "/home/user2/x" stays whole.
  if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/')
    return "~" + std::string(path.substr(home.size()));
  return std::string(path);
}

// Finds the first case-insensitive occurrence and returns its byte range in `title`. For "Café
// Notes" and "NOTES" the match starts at character 5, but "é" takes two bytes, so the range is 6
// to 11.
std::optional<TitleMatch> title_match(std::string_view title, std::string_view query) {
  // A blank query must stop here: an empty one would match at once, and the end index `start +
  // q.size() - 1` would wrap below zero. Trimming serves this test only; spaces around a longer
  // query are compared like other characters.
  if (unicode_text::trim(query).empty()) return std::nullopt;
  const auto t = fold(title);
  const auto q = fold(query);
  if (q.size() > t.size()) return std::nullopt;
  // The bound is written as a sum because the sizes are unsigned; a subtraction could wrap.
  for (std::size_t start = 0; start + q.size() <= t.size(); ++start) {
    std::size_t n = 0;
    while (n < q.size() && t[start + n].lower == q[n].lower) ++n;
    // Whole characters are compared, so a plain "i" does not match "İ", whose lower form holds an
    // extra combining mark. This also keeps the range from cutting a character in two.
    if (n == q.size()) return TitleMatch{t[start].begin, t[start + q.size() - 1].end};
  }
  return std::nullopt;
}

std::string_view hit_kind_label(const CatalogueRow& row) {
  if (std::holds_alternative<CommandRow>(row)) return "Command";
  if (std::holds_alternative<QuicklinkRow>(row)) return "Quicklink";
  if (const auto* content = std::get_if<ContentHit>(&row)) {
    if (content->passage.object_kind == "snippet") return "Snippet";
    if (content->passage.object_kind == "note") return "Note";
    // Passages of every kind other than snippet and note share this label.
    return "Source";
  }
  if (const auto* object = std::get_if<ObjectRow>(&row)) {
    if (object->hit.application_id) return "Application";
    if (object->hit.is_directory) return "Folder";
    return "File";
  }
  // `std::get` cannot throw here because the other four alternatives have returned above. A new
  // alternative in `CatalogueRow` needs its own branch before this line.
  return std::get<DirectPath>(row).hit.directory ? "Folder" : "File";
}

// The order decides which fact wins: an error text hides everything else, loading hides the search
// state, and only then do state and count matter. Twelve rows while updating read "12 results ·
// Updating…"; a missing count and a count of zero read the same.
std::string result_status_text(const ResultStatus& s) {
  if (s.error) return *s.error;
  if (s.loading) return "Loading file catalogue…";
  switch (s.state) {
    case SearchState::Idle: return "Search all files";
    case SearchState::Searching: return "Searching…";
    case SearchState::Updating:
      if (s.count && *s.count > 0) return fmt::format("{} results · Updating…", *s.count);
      return "No matches yet. The search index is updating.";
    case SearchState::Ready:
      if (s.count && *s.count > 0) return fmt::format("{} results", *s.count);
      return "No matches";
    // Reached only when the failure came without an error text, since one would have been returned
    // at the top.
    case SearchState::Failed: return "Search failed.";
  }
  return {};
}

// Only a failed search hands its message on as the error; in the other states the message is left
// out and the sentence comes from state and row count.
std::string CataloguePanel::status_line() const {
  ResultStatus status{.loading = loading(), .state = status_.state, .count = rows_.size()};
  if (status_.state == SearchState::Failed) status.error = status_.message;
  return result_status_text(status);
}

// The compact form stays silent while idle or searching, unless there is an error. `loading` is
// not consulted, so the loading sentence is also hidden in those two states.
bool result_status_shown(const ResultStatus& s, bool compact) {
  if (!compact || s.error) return true;
  return s.state != SearchState::Idle && s.state != SearchState::Searching;
}

// The query number is part of the id, so row 0 of query 7, "catalogue.result.7.0", is a different
// element from row 0 of query 8.
std::string result_element_id(std::uint64_t query, std::size_t row) { return fmt::format("catalogue.result.{}.{}", query, row); }
std::string hit_element_id(std::uint64_t query, std::size_t row) { return fmt::format("catalogue.hit.{}.{}", query, row); }
// Row 0 of query 7 at publication 3 gives "open:7:0:3". A row's click passes this to
// `handle_action` unchanged, while its published action puts "catalogue:" in front, so a change of
// format affects both routes.
std::string result_action(std::uint64_t query, std::size_t row, std::uint64_t publication) {
  return fmt::format("open:{}:{}:{}", query, row, publication);
}
std::string result_label(std::string_view title, std::string_view kind, std::string_view path) {
  return fmt::format("{}, {}, {}", title, kind, path);
}

// An unselected row's colour is fitted to the panel background. A selected row starts from that
// colour and is fitted again to the tint laid over the palette colour, because the ground behind
// its text has changed.
glaze::Hsla row_detail_colour(bool dark, std::uint8_t palette, bool selected) {
  const auto plain = theme::readable_on_panel(theme::secondary_text(dark, palette), dark, palette, theme::kTextContrast);
  if (!selected) return plain;
  // The 11 px lines on the tint are smoothed into it, which takes about a quarter off the
  // contrast the screen shows; picked at 7:1 (or as near as the ground allows), what is seen
  // stays over 4.5:1.
  const auto tint = theme::composite(theme::terracotta_tint(), theme::palette_colour(palette));
  return theme::readable(plain, tint, 7.0);
}

// Builds the tree from the panel's current fields and has two exits: no rows gives the status line
// and perhaps Retry, otherwise the scrolling list, with a count footer in the full form.
glaze::AnyElement CataloguePanel::render(glaze::Window&, Cx& cx) {
  const auto primary = theme::text(dark_);
  const auto secondary = row_detail_colour(dark_, palette_, false);
  auto root = glaze::div().id(glaze::ElementId::name("catalogue.search")).size_full().flex_col().text_color(primary);
  if (compact_) root = refine(std::move(root), [](glaze::StyleRefinement& s) { s.padding.top = DefiniteLength::px(8); });
  // The callbacks below run after this call has returned. They hold the panel weakly, so the
  // elements do not keep it alive and a late click on a closed panel does nothing.
  auto weak = cx.weak_entity();
  // Screen readers meet the whole view as "Catalogue", around its list or its status.
  const auto named = [this](glaze::Div root) {
    return published(glaze::into_any_element(std::move(root)), scene_, "catalogue.search", semantic::Role::Group, "Catalogue");
  };
  if (rows_.empty()) {
    ResultStatus status{.loading = loading(), .state = status_.state, .count = std::nullopt};
    if (status_.state == SearchState::Failed) status.error = status_.message;
    // Leaves an empty but still named view. Retry is skipped along with the line.
    if (!result_status_shown(status, compact_)) return named(std::move(root));
    const std::string text = result_status_text(status);
    auto line = glaze::into_any_element(
        refine(glaze::div().id(glaze::ElementId::name("catalogue.status")).p(DefiniteLength::px(6)).pl(DefiniteLength::px(12))
                   .text_size(AbsoluteLength::px(13)).text_color(secondary),
               [](glaze::StyleRefinement& s) { s.text_style().line_clamp = 3; })
            .child(glaze::SharedString(text)));
    // The compact form under the Search bar shows the line without announcing it.
    if (!compact_) line = published(std::move(line), scene_, "catalogue.status", semantic::Role::Label, text);
    (void)std::move(root).child(std::move(line));
    // Decided from the same status the sentence was made from, so button and text agree within a
    // frame.
    if (result_retry_offered(status)) {
      auto retry = glaze::div()
                       .id(glaze::ElementId::name("catalogue.retry"))
                       .p(DefiniteLength::px(5))
                       .rounded(AbsoluteLength::px(theme::shape_pick(5, 2)))
                       .bg(theme::surface(dark_, palette_))
                       .text_size(AbsoluteLength::px(13))
                       .child(glaze::SharedString(std::string("Retry")))
                       .on_click([weak](const glaze::ClickEvent&, glaze::Window&, glaze::App& a) {
                         // A pointer click sends `kRetryAction` straight to the panel; the
                         // published button carries `kRetryCommand` instead. Both need to keep
                         // leading to a retry.
                         if (auto strong = weak.upgrade())
                           (void)strong->update(a, [](CataloguePanel& q, Cx& qcx) { (void)q.handle_action(kRetryAction, qcx); });
                       });
      (void)std::move(root).child(glaze::div().flex_row().pl(DefiniteLength::px(12)).child(
          published(glaze::into_any_element(std::move(retry)), scene_, "catalogue.retry", semantic::Role::Button,
                    std::string(kRetryLabel), std::string(kRetryCommand))));
    }
    return named(std::move(root));
  }
  const std::size_t count = rows_.size();
  // The home folder is read once per frame for the paths the rows show.
  const char* home_env = std::getenv("HOME");
  // Captures are by value because the callback outlives this frame's locals. The rows are not
  // captured; they are read from the panel when a range is requested.
  auto list = glaze::uniform_list(
      glaze::ElementId::name("catalogue.rows"), count,
      [weak, primary, secondary, dark = dark_, palette = palette_, home = std::string(home_env ? home_env : ""),
       scene = scene_](glaze::RowRange range, glaze::Window&, glaze::App& app) {
        std::vector<glaze::AnyElement> out;
        auto me = weak.upgrade();
        if (!me) return out;
        const CataloguePanel& p = me->read(app);
        // The range rests on the count taken at render time, and the second test covers a row list
        // that has become shorter since.
        for (std::size_t i = range.start; i < range.end && i < p.rows_.size(); ++i) {
          const CatalogueRow& row = p.rows_[i];
          const std::string path = home_relative(row_path(row), home);
          const std::string_view kind = hit_kind_label(row);
          const auto detail = row_detail_colour(dark, palette, i == p.selected_);
          // Where the query occurs in the title, in bold accent.
          std::string title_text = row_title(row);
          std::vector<glaze::HighlightRange> matched;
          // The offsets are bytes of `title_text`, so the string given to `StyledText` below must
          // be this one, unshortened and unaltered. No match leaves the list empty and the title
          // plain.
          if (auto at = title_match(title_text, p.query_))
            matched.push_back({at->begin, at->end, glaze::TextHighlight{.color = theme::accent(dark, palette),
                                                                        .font_weight = glaze::FontWeight(700)}});
          auto title = glaze::div().flex_row().items_center().gap(DefiniteLength::px(8)).text_size(AbsoluteLength::px(14))
                           .text_color(primary)
                           .child(hit_icon(row, secondary))
                           .child(refine(glaze::div().flex_grow(1).min_w(Length::px(0)),
                                         [](glaze::StyleRefinement& s) { s.text_style().line_clamp = 1; })
                                      .child(glaze::StyledText(glaze::SharedString(title_text)).with_highlights(std::move(matched))))
                           .child(glaze::div().flex_shrink(0).text_size(AbsoluteLength::px(11)).text_color(detail)
                                      .child(glaze::SharedString(std::string(kind))));
          auto line = refine(glaze::div().text_size(AbsoluteLength::px(11)).text_color(detail),
                             [](glaze::StyleRefinement& s) { s.text_style().line_clamp = 1; })
                          .child(glaze::SharedString(path));
          // Every row has the same fixed height, as a uniform list needs. Title and path are each
          // clamped to one line so that long text does not outgrow it.
          auto hit = glaze::div()
                         .id(glaze::ElementId::name(hit_element_id(p.query_generation_, i)))
                         .h(Length::px(kRowHeight))
                         .w(Length::full())
                         .flex_col()
                         .justify_center()
                         .child(std::move(title))
                         .child(std::move(line));
          // The kind label keeps clear of the row's right edge, as the icon does of its left.
          auto box = refine(glaze::div()
                                .id(glaze::ElementId::name(result_element_id(p.query_generation_, i)))
                                .w(Length::full())
                                .pl(DefiniteLength::px(6)),
                            [](glaze::StyleRefinement& s) {
                              s.padding.right = DefiniteLength::px(8);
                              s.border_widths.left = AbsoluteLength::px(3);
                            })
                         .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                         // The selected row carries a bar in the accent at its left edge; every
                         // row has the bar's width, so selecting one moves nothing, and the row
                         // keeps its height.
                         .border_color(i == p.selected_ ? theme::selection_ring(dark, palette) : glaze::transparent_black())
                         .child(std::move(hit))
                         .on_click([weak, action = result_action(p.query_generation_, i, p.publication_)](
                                       const glaze::ClickEvent&, glaze::Window&, glaze::App& a) {
                           // The action was built with the row, so a click reports the query, row
                           // and publication that were drawn, even if the panel has moved on by
                           // then.
                           if (auto strong = weak.upgrade())
                             (void)strong->update(a, [&](CataloguePanel& q, Cx& qcx) { (void)q.handle_action(action, qcx); });
                         });
          // Builder calls on `std::move(box)` change `box` itself, and the returned reference is
          // dropped; `box` remains usable until it is really moved into `published`.
          if (i == p.selected_) (void)std::move(box).bg(theme::terracotta_tint());
          std::optional<glaze::FocusId> focus;
          // There may be fewer focus handles than rows; a row beyond them is still drawn and
          // clickable, but tracks no focus.
          if (i < p.row_focus_.size()) {
            focus = p.row_focus_[i].id();
            (void)std::move(box).track_focus(p.row_focus_[i]);
          }
          const std::string action = result_action(p.query_generation_, i, p.publication_);
          // Published under the same id as the box, with a label such as "notes.txt, File,
          // ~/notes.txt", so the kind and the home-relative path are read out as they are shown.
          out.push_back(published(glaze::into_any_element(std::move(box)), scene, result_element_id(p.query_generation_, i),
                                  semantic::Role::Button, result_label(title_text, kind, path), "catalogue:" + action, focus,
                                  i == p.selected_));
        }
        return out;
      });
  // Under the Search bar the window is sized for the rows and the 8 pixels above them, so the
  // list adds no space of its own above or below: every row the window counts shows whole.
  auto rows = glaze::div().flex_grow(1).min_h(Length::px(0)).p(DefiniteLength::px(4));
  if (compact_) rows = refine(std::move(rows), [](glaze::StyleRefinement& s) { s.padding.top = s.padding.bottom = DefiniteLength::px(0); });
  (void)std::move(root).child(std::move(rows).child(
      published(glaze::into_any_element(std::move(list).track_scroll(scroll_).size_full()), scene_, "catalogue.results",
                semantic::Role::Group, "Search results")));
  // The count is above zero here, so a finished search reads, for example, "12 results". Neither
  // the loading flag nor a failure's message is passed on: with rows on screen a failed search
  // shows the general sentence.
  if (!compact_) {
    ResultStatus status{.state = status_.state, .count = count};
    (void)std::move(root).child(glaze::div().h(Length::px(24)).p(DefiniteLength::px(4)).text_size(AbsoluteLength::px(11))
                                    .text_color(secondary).child(glaze::SharedString(result_status_text(status))));
  }
  return named(std::move(root));
}

}  // namespace halvo::catalogue
