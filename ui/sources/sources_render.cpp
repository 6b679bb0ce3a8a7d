// The Sources panel's view: the search mode and its controls, the approved folders with their
// remove controls, the folder field, the message and status lines, and the passages found.
// Every control carries its action string; the host turns a look into a clickable, focusable
// control that runs it (and that assistive technology can press).

#include <fmt/format.h>

#include "foundation/text_line.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/sources/sources_panel.h"
#include "ui/theme/theme.h"

namespace halvo::sources {

namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;


glaze::AnyElement described(glaze::AnyElement element, const semantic::SemanticSceneHandle& scene, const std::string& id,
                            std::string label, std::string value) {
  if (!scene) return element;
  semantic::PaintedSemantics painted;
  painted.author_key = id;
  painted.role = semantic::Role::Label;
  painted.label = std::move(label);
  painted.value = semantic::PaintedValue::of(value);
  return glaze::into_any_element(semantic::SemanticElement(id, scene, std::move(element)).snapshot(std::move(painted)));
}

}  // namespace

glaze::AnyElement SourcesPanel::render(glaze::Window&, const ControlBuilder& controls, Cx&) {
  const auto primary = theme::text(dark_);
  const auto secondary = theme::secondary_text(dark_, palette_);
  const auto surface = theme::surface(dark_, palette_);
  const auto button = [&](std::string id, std::string label, std::string action, bool on = false) {
    auto look = glaze::div()
                    .id(glaze::ElementId::name(id))
                    .h(Length::px(26))
                    .flex_shrink(0)
                    .flex_row()
                    .items_center()
                    .p(DefiniteLength::px(6))
                    .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                    .text_size(AbsoluteLength::px(12))
                    .text_color(primary)
                    .child(glaze::SharedString(label));
    if (on) (void)std::move(look).bg(surface);
    return controls(std::move(look), Control{std::move(id), std::move(label), std::move(action)});
  };
  const auto row = [] { return glaze::div().flex_row().items_center().gap(DefiniteLength::px(6)).w(Length::full()); };

  auto panel = glaze::div()
                   .id(glaze::ElementId::name("sources.panel"))
                   .key_context("Sources")
                   .size_full()
                   .flex_col()
                   .gap(DefiniteLength::px(6))
                   .p(DefiniteLength::px(14))
                   .text_color(primary);
  (void)std::move(panel).child(row()
                                   .child(button("sources.lexical", "Lexical search", "lexical", !semantic_requested_))
                                   .child(button("sources.semantic", "Semantic search", "semantic", semantic_requested_))
                                   .child(button("sources.search", "Search sources", "search"))
                                   .child(button("sources.refresh", "Refresh index", "refresh"))
                                   .child(button("sources.cancel", "Cancel source work", "cancel"))
                                   .child(button("sources.templates", templates_loading_ ? "Loading templates…" : "Snippet templates",
                                                 "templates")));

  // The approved folders, each with its remove control drawn for this configuration revision.
  auto folders = glaze::div().id(glaze::ElementId::name("sources.folders")).flex_col().gap(DefiniteLength::px(2));
  if (source_status_) {
    std::size_t index = 0;
    const auto folder = [&](const std::string& path, std::string_view kind) {
      auto line = row()
                      .text_size(AbsoluteLength::px(12))
                      .text_color(secondary)
                      .child(glaze::div().flex_grow(1).min_w(Length::px(0)).child(
                          glaze::SharedString(fmt::format("{} · {}", path, kind))))
                      .child(button(fmt::format("sources.remove.{}", index), fmt::format("Remove source {}", path),
                                    remove_action(source_status_->revision, index)));
      ++index;
      (void)std::move(folders).child(std::move(line));
    };
    for (const auto& root : source_status_->configuration.file_roots) folder(root.string(), "file names");
    for (const auto& root : source_status_->configuration.content_roots) {
      static constexpr std::string_view kKinds[] = {"notes", "snippets", "documents", "journal"};
      folder(root.path.string(), kKinds[static_cast<int>(root.kind)]);
    }
    if (index == 0)
      (void)std::move(folders).child(glaze::div().text_size(AbsoluteLength::px(12)).text_color(secondary).child(
          glaze::SharedString("No approved source folders yet.")));
  } else {
    (void)std::move(folders).child(glaze::div().text_size(AbsoluteLength::px(12)).text_color(secondary).child(
        glaze::SharedString("Reading the approved sources…")));
  }
  (void)std::move(panel).child(std::move(folders));
  (void)std::move(panel).child(
      row()
          .child(glaze::div()
                     .flex_grow(1)
                     .min_w(Length::px(0))
                     .h(Length::px(30))
                     .flex_row()
                     .items_center()
                     .p(DefiniteLength::px(6))
                     .rounded(AbsoluteLength::px(theme::shape_pick(10, 2)))
                     .bg(surface)
                     .child(glaze::into_any_element(field(SourcesField::root))))
          .child(button("sources.add-note", "Add notes folder", "add:note"))
          .child(button("sources.add-snippet", "Add snippets folder", "add:snippet"))
          .child(button("sources.add-file", "Add file-name folder", "add:file")));

  // The semantic model, until it is in place.
  if (installation_running_ || (source_status_ && !source_status_->model_paths.model_exists))
    (void)std::move(panel).child(
        row()
            .child(glaze::div()
                       .flex_grow(1)
                       .min_w(Length::px(0))
                       .h(Length::px(30))
                       .flex_row()
                       .items_center()
                       .p(DefiniteLength::px(6))
                       .rounded(AbsoluteLength::px(theme::shape_pick(10, 2)))
                       .bg(surface)
                       .child(glaze::into_any_element(field(SourcesField::model))))
            .child(button("sources.install-local", "Install model file", "install:local"))
            .child(button("sources.install-download", installation_running_ ? "Installing model…" : "Download semantic model",
                          "install:download"))
            .child(button("sources.install-retry", "Retry model installation", "install:retry")));

  // The message and status lines, read by assistive technology as labels.
  const std::string line = message_.value_or(status_message_.value_or(""));
  (void)std::move(panel).child(described(
      glaze::into_any_element(glaze::div().id(glaze::ElementId::name("sources.message")).text_size(AbsoluteLength::px(12))
                                  .text_color(secondary).child(glaze::SharedString(line))),
      scene_, "sources.message", "Sources message", line));
  std::string notices;
  for (const auto& n : result_status_.notices) notices += (notices.empty() ? "" : " · ") + n;
  if (!notices.empty())
    (void)std::move(panel).child(glaze::div().text_size(AbsoluteLength::px(11)).text_color(secondary).child(
        glaze::SharedString(notices)));

  if (templates_loaded_) {
    std::string names;
    for (const auto& [name, text] : templates_) {
      if (names.size() > 200) {
        names += ", …";
        break;
      }
      names += (names.empty() ? "" : ", ") + name;
    }
    const std::string line = templates_.empty() ? std::string("No snippet templates")
                                                : fmt::format("Snippet templates ({}): {}", templates_.size(), names);
    (void)std::move(panel).child(described(
        glaze::into_any_element(glaze::div().id(glaze::ElementId::name("sources.template-list")).text_size(AbsoluteLength::px(11))
                                    .text_color(secondary).child(glaze::SharedString(line))),
        scene_, "sources.template-list", "Snippet templates", line));
  }
  if (!results_.empty())
    (void)std::move(panel).child(row()
                                     .child(button("sources.copy", "Copy passage", "copy"))
                                     .child(button("sources.open", "Open source", "open"))
                                     .child(button("sources.context", "Attach to Chat", "context"))
                                     .child(button("sources.answer", "Ask Chat", "answer"))
                                     .child(button("sources.related", "Related passages", "related")));
  if (related_anchor_)
    (void)std::move(panel).child(glaze::div().id(glaze::ElementId::name("sources.related-anchor")).text_size(AbsoluteLength::px(11))
                                     .text_color(secondary).child(glaze::SharedString("Related to: " + related_anchor_->title)));
  if (!results_.empty())
    (void)std::move(panel).child(described(
        glaze::into_any_element(glaze::div().id(glaze::ElementId::name("sources.best")).text_size(AbsoluteLength::px(12))
                                    .text_color(secondary).child(glaze::SharedString("Best match: " + results_.front().title))),
        scene_, "sources.first-passage", "First source passage", results_.front().text));
  // A passage found around a related anchor says how it is related.
  const auto relationship_label = [](const std::string& kind) -> std::string {
    if (kind == "belongs_to_project") return "same project";
    if (kind == "attached_to_journal") return "journal attachment";
    if (kind == "references_document") return "referenced document";
    if (kind == "related_note") return "related note";
    return kind;
  };
  auto list = glaze::div().id(glaze::ElementId::name("sources.results")).flex_col().gap(DefiniteLength::px(4)).w(Length::full());
  for (std::size_t i = 0; i < results_.size(); ++i) {
    const Passage& p = results_[i];
    const bool chosen = selected_ && same_passage(*selected_, p);
    auto look = glaze::div()
                    .id(glaze::ElementId::name(fmt::format("sources.result.{}", i)))
                    .w(Length::full())
                    .flex_col()
                    .p(DefiniteLength::px(6))
                    .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                    .child(glaze::div().text_size(AbsoluteLength::px(13)).text_color(primary).child(glaze::SharedString(
                        p.relationship ? fmt::format("{} · {}", p.title, relationship_label(*p.relationship)) : p.title)))
                    .child(glaze::div().text_size(AbsoluteLength::px(12)).text_color(secondary).child(
                        glaze::SharedString(folded_line(p.text, 200))));
    if (chosen) (void)std::move(look).bg(surface);
    auto control = controls(std::move(look), Control{fmt::format("sources.result.{}", i),
                                                     fmt::format("Source passage {}: {}", i + 1, p.title),
                                                     select_action(results_generation_, i)});
    (void)std::move(list).child(std::move(control));
  }
  (void)std::move(panel).child(std::move(list));
  return glaze::into_any_element(std::move(panel));
}

}  // namespace halvo::sources
