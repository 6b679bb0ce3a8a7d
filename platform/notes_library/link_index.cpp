/*
 * Builds the index in three passes over one refresh: entries are checked and stored by path, then
 * each note's title and file stem are folded into a name table, then each link is resolved against
 * both. The order matters because a link may lead to a note stored later, so no link is resolved
 * until both tables are full. A failed check, a raised cancel flag or an exhausted byte budget
 * returns an error and drops the partial index. The name table lives only for the build and is
 * keyed by root as well as name, so equal names under different roots stay apart.
 */
#include "platform/notes_library/link_index.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "domain/notes_library/notes_library.h"
#include "foundation/utf8.h"
#include "platform/notes_library/path_rules.h"

namespace halvo::notes_library {
namespace {
namespace link_rules {

using Parts = std::vector<std::string_view>;

std::string joined(const Parts& parts) {
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

bool same_path(std::string_view a, std::string_view b) { return path_parts(a) == path_parts(b); }

// Whether `path` lies under `root` (or is it), component by component.
bool under(const Parts& path, const Parts& root) {
  // The size test comes first because std::equal reads root.size() elements of `path`. Comparing
  // components rather than characters keeps "/notes2" out of "/notes".
  return path.size() >= root.size() && std::equal(root.begin(), root.end(), path.begin());
}

// The last component without its last extension; a dot in the first position starts none.
std::string file_stem(std::string_view path) {
  auto parts = path_parts(path);
  if (parts.empty()) return {};
  std::string_view name = parts.back();
  if (name == "." || name == "..") return {};
  auto dot = name.rfind('.');
  // "archive.tar.gz" gives "archive.tar"; ".hidden" has its dot at position 0 and stays whole.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return replace_invalid_utf8(name);
}

// Works on bytes, yet letters beyond ASCII pass: "é" is C3 A9 and matches neither test. A C2 that
// ends the text has no second byte to look at.
bool control_in_target(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// A last component without an extension gets "md": "Other" is "Other.md", "a.txt", "v1.2" and
// "end." keep theirs, and ".hidden" gets one.
std::string with_extension(std::string_view target) {
  std::string out(target);
  std::string_view name = target;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) out += ".md";
  return out;
}

// Joins and normalises lexically; none when a ".." has nothing left to remove or the result
// leaves the root.
std::optional<std::string> normalised(std::string_view base, std::string_view candidate, const Parts& root) {
  // The parts are views into `base` and `candidate`, which joined() copies out before the return.
  // From base "/n/a", "../b.md" drops "a" and gives "/n/b.md".
  Parts parts = path_parts(base);
  for (auto part : path_parts(candidate)) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // Tested once, at the end, so a path may climb out of the root and come back: "../n/b.md" from
  // "/n" is accepted as "/n/b.md".
  if (!under(parts, root)) return std::nullopt;
  return joined(parts);
}

using NameIndex = std::map<std::pair<std::string, std::string>, std::set<std::string, PathOrder>>;

// Rebuilds the root from its components, so "/n/" and "/n" give one key. Filling the name table
// and looking names up must both go through it.
std::string root_key(std::string_view root) { return joined(path_parts(root)); }

LinkResolution resolve(const NoteDocument& note, const NoteLink& link, const NoteLinkIndex& index, const NameIndex& names) {
  using Kind = LinkResolution::Kind;
  // A link with no target, such as one that carries only an anchor, leads to the note it stands
  // in.
  if (link.target.empty()) return {Kind::Resolved, {note.path}};
  if (link.target.starts_with('/')) return {Kind::Invalid, {}};
  const std::string candidate = with_extension(link.target);
  const Parts root = path_parts(note.root);
  const Parts own = path_parts(note.path);
  std::string folder = own.size() > 1 ? joined(Parts(own.begin(), own.end() - 1)) : note.root;
  if (own.size() <= 1) folder = note.root;
  for (const std::string& base : {folder, std::string(note.root)}) {
    auto path = normalised(base, candidate, root);
    if (!path) {
      // Leaving the root from the note's own folder makes the link invalid; leaving it from the
      // root only ends that attempt. In "/n/a/x.md" under "/n", "../../y" gives "/y.md" and is
      // invalid, while "../b" is tried as "/n/b.md" and, if that is missing, fails from the root
      // and ends as unresolved.
      if (same_path(base, folder)) return {Kind::Invalid, {}};
      continue;
    }
    auto found = index.notes.find(*path);
    // With nested roots, a path below this root can belong to a note stored under another one;
    // such a note does not count as a match.
    if (found != index.notes.end() && same_path(found->second->root, note.root)) return {Kind::Resolved, {found->first}};
  }
  if (!link.is_wiki || link.target.find_first_of("/\\") != std::string::npos) return {Kind::Unresolved, {}};
  // The whole name is the key: [[Minutes 1.5]] names the note "Minutes 1.5", not one "Minutes 1";
  // only a name written with its ".md" is looked up by its stem.
  const bool md = link.target.size() > 3 && equals_ignoring_ascii_case(std::string_view(link.target).substr(link.target.size() - 3), ".md");
  auto named = names.find({root_key(note.root), fold_name(md ? file_stem(link.target) : link.target)});
  if (named == names.end() || named->second.empty()) return {Kind::Unresolved, {}};
  if (named->second.size() == 1) return {Kind::Resolved, {*named->second.begin()}};
  return {Kind::Ambiguous, std::vector<std::string>(named->second.begin(), named->second.end())};
}

bool add_bytes(std::uint64_t& total, std::uint64_t bytes) {
  // The first test keeps the subtraction from wrapping, and the sum itself is never formed before
  // it is known to fit. With 8,388,600 accounted, 8 more bytes are accepted and 9 are refused,
  // leaving `total` unchanged.
  if (bytes > kLinkIndexBudget || total > kLinkIndexBudget - bytes) return false;
  total += bytes;
  return true;
}

}  // namespace link_rules
}  // namespace

std::expected<NoteLinkIndex, LinkIndexError> build_link_index(std::vector<NoteDocument> entries,
                                                              const std::atomic<bool>& cancel) {
  using namespace link_rules;
  if (entries.size() > kMaxNotes) return std::unexpected(LinkIndexError::TooManyNotes);
  NoteLinkIndex index;
  for (auto& entry : entries) {
    if (cancel.load()) return std::unexpected(LinkIndexError::Cancelled);
    if (!admits_note_file(entry.path, entry.root, entry.size(), entry.digest) || entry.body().size() > kMaxNoteBytes ||
        entry.links.size() > kMaxLinksPerNote)
      return std::unexpected(LinkIndexError::InvalidEntry);
    for (const auto& link : entry.links)
      if (link.target.size() > kMaxLinkDestinationBytes || control_in_target(link.target) ||
          (link.anchor && link.anchor->size() > kMaxLinkDestinationBytes) ||
          (link.label && link.label->size() > kMaxLinkLabelBytes))
        return std::unexpected(LinkIndexError::InvalidEntry);
    index.links_truncated = index.links_truncated || entry.links_truncated;
    // Copied first, because the call below moves the whole entry, its path included, into the
    // shared note. A second entry with the same path makes the insertion fail and refuses the
    // whole build.
    std::string path = entry.path;
    if (!index.notes.emplace(std::move(path), std::make_shared<const NoteDocument>(std::move(entry))).second)
      return std::unexpected(LinkIndexError::InvalidEntry);
  }
  NameIndex names;
  for (const auto& [path, note] : index.notes) {
    if (cancel.load()) return std::unexpected(LinkIndexError::Cancelled);
    const std::string root = root_key(note->root);
    // A note can be found by title or by file stem. When both fold to the same key the set keeps
    // its path once, so the note is not ambiguous with itself.
    names[{root, fold_name(note->title)}].insert(path);
    names[{root, fold_name(file_stem(path))}].insert(path);
  }
  std::uint64_t total = 0;
  for (const auto& [path, note] : index.notes) {
    if (cancel.load()) return std::unexpected(LinkIndexError::Cancelled);
    std::vector<ResolvedLink> resolved;
    resolved.reserve(note->links.size());
    for (const auto& link : note->links) {
      if (cancel.load()) return std::unexpected(LinkIndexError::Cancelled);
      if (!add_bytes(total, link.target.size() + (link.anchor ? link.anchor->size() : 0) +
                                (link.label ? link.label->size() : 0)))
        return std::unexpected(LinkIndexError::BudgetExceeded);
      LinkResolution resolution = resolve(*note, link, index, names);
      std::uint64_t paths = 0;
      // A resolved path is charged three times its length, so a 100-byte path costs 300; an
      // ambiguous link is charged the sum of its candidates.
      if (resolution.kind == LinkResolution::Kind::Resolved) paths = 3 * resolution.paths.front().size();
      if (resolution.kind == LinkResolution::Kind::Ambiguous)
        for (const auto& p : resolution.paths) paths += p.size();
      if (!add_bytes(total, paths)) return std::unexpected(LinkIndexError::BudgetExceeded);
      if (resolution.kind == LinkResolution::Kind::Resolved) {
        auto& list = index.backlinks[resolution.paths.front()];
        Backlink back{path, link.anchor, link.label, link.is_image};
        // Links that agree in source, anchor, label and image flag leave one backlink; a different
        // label on the same target adds another. `index.links` still keeps every occurrence.
        const bool known = std::any_of(list.begin(), list.end(), [&](const Backlink& b) {
          return b.is_image == back.is_image && same_path(b.source, back.source) && b.fragment == back.fragment &&
                 b.label == back.label;
        });
        if (!known) list.push_back(std::move(back));
      }
      // The resolution is moved only here, after its first path has served as the backlink key.
      resolved.push_back({std::move(resolution), link});
    }
    // A note without links gets an empty list, so every indexed note has an entry.
    index.links.emplace(path, std::move(resolved));
  }
  return index;
}

std::string fold_name(std::string_view text) {
  const std::string valid = replace_invalid_utf8(text);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  icu::UnicodeString kept;
  // Steps by code point: a character outside the basic plane takes two UTF-16 units and must not
  // be split.
  for (int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    if (u_charType(c) != U_FORMAT_CHAR) kept.append(c);
    i += U16_LENGTH(c);
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // Canonical caseless form: decomposed, fully case-folded, decomposed again.
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(kept, status) : kept;
  // If ICU cannot normalise, the text goes on as it is; the key then still ignores case, but an
  // accent inside a precomposed letter stays.
  if (U_FAILURE(status)) decomposed = kept;
  decomposed.foldCase(U_FOLD_CASE_DEFAULT);
  status = U_ZERO_ERROR;
  icu::UnicodeString again = nfd ? nfd->normalize(decomposed, status) : decomposed;
  if (U_FAILURE(status)) again = decomposed;
  icu::UnicodeString out;
  for (int32_t i = 0; i < again.length();) {
    const UChar32 c = again.char32At(i);
    // Dropping marks works only on decomposed text. "É" becomes "E" plus U+0301, folds to "e" plus
    // U+0301, and leaves "e" here.
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) out.append(c);
    i += U16_LENGTH(c);
  }
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace halvo::notes_library
