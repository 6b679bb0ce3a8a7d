/*
 * Moves a note between folders of one root by proving first that nothing depends on its place,
 * then renaming it relative to open directory descriptors. The path checks come first, then a scan
 * of the root that settles the destination, the digest and the links in both directions. Only then
 * are the two folders opened and the file read again, since the scan may be out of date by that
 * time. Each refusal before the rename leaves the disk as it was, and the rename is the one step
 * that changes it.
 */
#include "platform/notes_library/moving.h"

#include <fcntl.h>
#include <md4c.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/notes_library/creation.h"
#include "platform/notes_library/library.h"
#include "platform/notes_library/path_rules.h"

namespace halvo::notes_library {
namespace {

bool same_path(std::string_view a, std::string_view b) { return path_parts(a) == path_parts(b); }

// The text md4c hands over is not null-terminated, so the size must go with it.
std::string attribute(const MD_ATTRIBUTE& a) { return std::string(a.text, a.size); }

struct LocalLinkWalk {
  bool local = false;
  // "img/a.png" and "Other" count as local. An empty destination, an anchor such as "#top", an
  // absolute path and anything with a colon, such as a web address, do not.
  void consider(const std::string& destination) {
    if (destination.empty() || destination.front() == '#' || destination.front() == '/') return;
    if (destination.find(':') != std::string::npos) return;
    local = true;
  }
};

}  // namespace

bool has_local_links(std::string_view body) {
  LocalLinkWalk walk;
  MD_PARSER parser{};
  // Without this flag md4c treats [[Name]] as plain text and the wiki link branch below is never
  // reached.
  parser.flags = MD_FLAG_WIKILINKS;
  // md4c calls its block, span and text callbacks without testing for null, so the unneeded ones
  // are set too and return 0 to go on.
  parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.enter_span = [](MD_SPANTYPE type, void* detail, void* user) {
    auto* w = static_cast<LocalLinkWalk*>(user);
    if (type == MD_SPAN_A) w->consider(attribute(static_cast<MD_SPAN_A_DETAIL*>(detail)->href));
    if (type == MD_SPAN_IMG) w->consider(attribute(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src));
    if (type == MD_SPAN_WIKILINK) w->consider(attribute(static_cast<MD_SPAN_WIKILINK_DETAIL*>(detail)->target));
    // A nonzero value stops the parse, so the walk ends at the first local link.
    return w->local ? 1 : 0;
  };
  parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
  parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; };
  md_parse(body.data(), static_cast<MD_SIZE>(body.size()), &parser, &walk);
  return walk.local;
}

std::optional<std::string> move_root(const std::vector<std::string>& roots, std::string_view note_path,
                                     std::string_view destination) {
  std::optional<std::string> best;
  std::size_t depth = 0;
  for (const auto& root : roots) {
    if (!lies_under(note_path, root, true) || !lies_under(destination, root, true)) continue;
    const auto d = path_parts(root).size();
    // With roots "/n" and "/n/work", a move inside "/n/work" picks "/n/work", while one from
    // "/n/work" to "/n/x" can only use "/n".
    if (!best || d >= depth) {
      best = root;
      depth = d;
    }
  }
  return best;
}

std::expected<std::string, std::string> move_note(const std::string& root_path, const std::string& note_path,
                                                  const std::string& digest, const std::string& destination) {
  using Fail = std::unexpected<std::string>;
  const auto changed = [] { return Fail(std::string(kEntryChanged)); };
  const auto slash = note_path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= note_path.size()) return changed();
  // For a note directly below "/", the part before the slash would be empty, so the folder is
  // given as "/".
  const std::string folder = slash == 0 ? "/" : note_path.substr(0, slash);
  const std::string name = note_path.substr(slash + 1);
  if (same_path(folder, destination)) return Fail(std::string(kAlreadyInFolder));
  auto root = open_root(root_path);
  if (!root) return changed();
  auto normalized = normalize_roots({root_path});
  if (!normalized) return Fail(std::string(library_error_text(normalized.error())));
  std::atomic<bool> never{false};
  auto scanned = scan(*normalized, never, false);
  if (!scanned) return Fail(std::string(library_error_text(scanned.error())));
  const auto& report = scanned->report;
  // A partial scan could miss a note that links here, so an absent link proves nothing unless the
  // scan was complete.
  if (library_incomplete(report) || report.limits.document_limit || scanned->index.truncated())
    return Fail(std::string(kCannotCheckLinks));
  // The scan reached the root by path, apart from the descriptor opened above. Equal device and
  // inode numbers show that both saw the same directory.
  if (report.roots.empty() || !report.roots[0].identity ||
      *report.roots[0].identity != std::pair{root->device, root->inode})
    return changed();
  const bool known_destination =
      same_path(destination, root->path) ||
      std::any_of(report.folders.begin(), report.folders.end(), [&](const std::string& f) { return same_path(f, destination); });
  if (!known_destination) return changed();
  const auto* note = scanned->index.note_at(note_path);
  // The digest ties the request to the content the caller was shown; a note edited since then is
  // refused.
  if (!note || note->digest != digest) return changed();
  if (has_local_links(note->body())) return Fail(std::string(kLocalLinks));
  // A link from the note to itself does not count, as both ends move together.
  for (const auto& incoming : scanned->index.links_to(note->path))
    if (incoming.from != note->path) return Fail(std::string(kLocalLinks));

  auto from = open_directory_chain(folder, root->path, root->fd.get());
  if (!from) return changed();
  auto to = open_directory_chain(destination, root->path, root->fd.get());
  if (!to) return changed();
  // These are borrowed numbers: `from`, `to` and `root` own the descriptors and must live until
  // the rename.
  const int from_fd = from->deepest(root->fd.get());
  const int to_fd = to->deepest(root->fd.get());
  auto listed = entry_identity(from_fd, name);
  if (!listed || !S_ISREG(listed->mode)) return changed();
  UniqueFd fd(open_note_file(from_fd, name));
  if (!fd) return changed();
  std::string bytes;
  char chunk[kReadChunk];
  // Asks for at most one byte more than the limit, so the read ends even if the file has grown
  // without bound.
  while (bytes.size() <= kMaxNoteBytes) {
    const std::size_t want = std::min(kReadChunk, kMaxNoteBytes + 1 - bytes.size());
    ssize_t n = ::read(fd.get(), chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return changed();
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  if (bytes != *note->text) return changed();
  // The open file must still be the entry looked up before the read, and the name must still lead
  // to it. Together they catch a file swapped or changed while it was being read.
  auto opened = descriptor_identity(fd.get(), true);
  if (!opened || *opened != *listed) return changed();
  auto again = entry_identity(from_fd, name);
  if (!again || *again != *listed) return changed();
  if (reach_folder(*root, from_fd, folder) || reach_folder(*root, to_fd, destination)) return changed();
  // RENAME_NOREPLACE makes the test for an existing name and the move one step; a separate test
  // beforehand would leave a gap in which such a file could appear and be overwritten.
  if (::renameat2(from_fd, name.c_str(), to_fd, name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return Fail(std::string(kNameTaken));
    return Fail(fmt::format(fmt::runtime(kMoveFailed), std::strerror(errno)));
  }
  return destination + (destination.ends_with('/') ? "" : "/") + name;
}

}  // namespace halvo::notes_library
