/*
 * Builds the display rows for one note's links by walking its outgoing links first and the notes
 * that link to it second, both against the same index and into one list with one cap. Helpers
 * shorten labels and reduce a path to its bare file name, which is how wiki links without a slash
 * are matched; other links are resolved to a path and looked up directly. Nothing is kept between
 * calls.
 */
#include "ui/document/document_notes.h"

#include <fmt/format.h>

#include "foundation/utf8.h"

namespace halvo::ui::document_notes {
namespace {

namespace nl = halvo::notes_library;

std::string shown(std::string_view text) { return std::string(first_characters(text, kLinkLabelCharacters)); }

// The extension goes only if it is "md" in some mix of case: "work/Plan.MD" gives "Plan", while
// "notes.v2" stays whole. A name that is just ".md" is kept, since its dot is at 0.
std::string stem_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && equals_ignoring_ascii_case(name.substr(dot + 1), "md"))
    name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace

std::vector<NoteLinkEntry> note_links(const nl::NotesIndex* index, const std::string& path) {
  std::vector<NoteLinkEntry> out;
  if (!index) return out;
  bool omitted = false;
  const nl::NoteDocument* note = index->note_at(path);
  if (note) {
    for (const auto& link : note->links) {
      // Tested before a link is added, so exactly 200 links leave omitted false and the 201st sets
      // it.
      if (out.size() >= kMaxLinkEntries) {
        omitted = true;
        break;
      }
      const std::string display = shown(link.label && !link.label->empty() ? *link.label : link.target);
      NoteLinkEntry entry;
      entry.path = link.target;
      if (link.is_wiki && link.target.find('/') == std::string::npos) {
        // A wiki link names a note by its title-like file name anywhere in the library.
        std::vector<const nl::NoteDocument*> candidates;
        // Both sides go through stem_of, so "Plan.md" meets "work/Plan.md" at "Plan"; the stem
        // itself must match in case.
        const std::string wanted = stem_of(link.target);
        for (const auto& other : index->iter())
          if (stem_of(other.path) == wanted) candidates.push_back(&other);
        if (candidates.size() == 1) {
          entry.label = fmt::format("→ {}", display);
          entry.resolved = candidates[0]->path;
        } else if (candidates.empty()) {
          entry.label = fmt::format("Missing: {}", display);
        } else {
          entry.label = fmt::format("{}: {} matches — choose a file", display, candidates.size());
        }
      } else if (auto target = nl::link_target_path(*note, link); !target) {
        entry.label = fmt::format("Missing: {}", display);
      } else if (!(target->size() > note->root.size() && target->starts_with(note->root) &&
                   (*target)[note->root.size()] == '/')) {
        // The slash test after the prefix matters: with root "/a/notes", "/a/notes-old/x.md"
        // shares the prefix but has '-' in that place and counts as outside.
        entry.label = fmt::format("Outside connected folder: {}", display);
      } else if (index->note_at(*target)) {
        entry.label = fmt::format("→ {}", display);
        entry.resolved = *target;
      } else {
        entry.label = fmt::format("Missing: {}", display);
      }
      out.push_back(std::move(entry));
    }
  }
  // Backlinks share the cap, so 200 outgoing links leave room for none.
  for (const auto& incoming : index->links_to(path)) {
    if (out.size() >= kMaxLinkEntries) {
      omitted = true;
      break;
    }
    // A backlink's target is the linking note itself, known to the index when it is listed there.
    const auto* from = index->note_at(incoming.from);
    std::optional<std::string> resolved;
    if (from) resolved = incoming.from;
    out.push_back({fmt::format("← {}", from ? shown(from->title) : incoming.from), incoming.from, std::move(resolved)});
  }
  // The notice comes on top of the cap, so the list can reach 201 rows.
  if (omitted) out.push_back({std::string(kLinksOmitted), std::nullopt, std::nullopt});
  return out;
}

}  // namespace halvo::ui::document_notes
