/*
 * Runs one panel search from query text to a merged list of rows plus an optional message. The
 * user's commands and quicklinks are matched first under the matcher's lock, then the catalogue
 * part adds a typed file path, name hits and content passages, and the two are spliced into one
 * order. Failures travel as message text beside whatever rows remain, not as an error result. The
 * catalogue version returned with the rows can later be handed to the staleness check, which
 * compares it with the live catalogue.
 */
#include "ui/catalogue/panel_search.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "domain/symbols/fuzzy_matcher.h"
#include "domain/validators/unicode_text.h"
#include "platform/catalogue/throttle.h"
#include "platform/catalogue_query/followers.h"
#include "platform/catalogue_query/retrieval.h"

namespace halvo::catalogue {

namespace {

// Checks structure only: the lead byte gives the length and the rest must be continuation bytes.
// E2 82 AC passes as one three-byte step, while E2 82 alone fails the length test before anything
// past the end is read.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    unsigned char c = s[i];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

// What the catalogue contributes to a search. A message does not imply failure: notices and
// partial failures come with rows, whereas `failed` leaves the rows empty and the versions at 0.
struct CataloguePart {
  std::vector<CatalogueRow> rows;
  std::optional<std::string> message;
  std::uint64_t data_version = 0, data_marker = 0;
  bool indexing = false, settling = false, contended = false;
};

CataloguePart failed(std::string message) { return CataloguePart{.message = std::move(message)}; }

// Each early return through `failed` gives up the rows gathered so far, the direct path included.
// `live` is null for a frozen or unavailable scope, and the steps that need the live service are
// guarded by it.
CataloguePart catalogue_part(const SearchInput& input) {
  const CatalogueScope& scope = *input.scope;
  if (input.cancel && input.cancel->load()) return failed(std::string(kQueryInterrupted));
  std::optional<DirectPathHit> direct;
  // A frozen session answers from its catalogue alone, so the file system is not consulted for a
  // typed path.
  if (!scope.frozen()) {
    auto found = lookup_direct_path(input.query);
    if (!found) return failed(found.error().message);
    direct = std::move(*found);
  }
  auto* live = scope.live();
  // Without an installed source configuration there is nothing to list, but a typed path is still
  // offered next to the message.
  if (live && !catalogue_service::source_configuration_installed(*live))
    return CataloguePart{.rows = direct_path_rows(direct), .message = std::string(kNotInstalled)};

  QueryRequest request;
  request.query = input.query;
  request.include_apps = true;
  request.limit = kPanelSearchLimit;
  request.cancel = input.cancel;
  request.session = input.request;

  // The live catalogue's background write batches wait while the user's search reads it.
  std::optional<UniqueFd> priority;
  // The descriptor lives until this function returns, so the hold spans both the name listing and
  // the content search. A folder search takes none.
  if (live && !input.directory) {
    auto held = priority::hold_priority(live->database_path());
    if (!held) return failed(held.error().message);
    priority = std::move(*held);
  }
  Result<query::ListingResult> listing = fail("Catalogue unavailable");
  // The folder case is tested first because it applies to every kind of scope; the owner value
  // tells the directory search which kind it serves.
  if (input.directory) {
    using catalogue_service::SearchOwner;
    const SearchOwner owner = live ? SearchOwner::live : scope.frozen() ? SearchOwner::frozen : SearchOwner::unavailable;
    listing = scope.directory->search(owner, live, *input.directory, request);
  } else if (live) {
    listing = followers::refresh_follower(live->live(), request);
  } else if (const auto* frozen = std::get_if<FrozenScope>(&scope.kind)) {
    // Searches of one frozen catalogue take turns on its lock. Polling with try_lock instead of
    // blocking lets a cancelled search leave within about a millisecond while another still holds
    // it.
    std::unique_lock lock(*frozen->lock, std::try_to_lock);
    while (!lock.owns_lock()) {
      if (input.cancel && input.cancel->load()) return failed(std::string(kQueryInterrupted));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.try_lock();
    }
    listing = query::list_names(*frozen->catalogue, request);
  } else {
    listing = fail(std::get<UnavailableScope>(scope.kind).message);
  }
  if (!listing) return failed(listing.error().message);

  CataloguePart part;
  part.data_version = listing->generation;
  part.data_marker = listing->rows;
  part.indexing = listing->indexing;
  part.settling = listing->settling;
  std::vector<std::string> messages;
  if (listing->notice) messages.push_back(*listing->notice);

  std::vector<Passage> passages;
  // A folder search finds names only.
  if (live && !input.directory) {
    auto access = live->retrieval_access();
    auto content = retrieval::search_with_installed_policy(access, request);
    if (!content) return failed(content.error().message);
    passages = std::move(content->passages);
    for (auto& f : content->failures) messages.push_back(std::move(f));
  }
  // An object found both by name and by content is listed only through its passages. If object 7
  // has a name hit and two passages, the name hit is dropped and both passages stay.
  std::unordered_set<std::int64_t> content_objects;
  for (const auto& p : passages) content_objects.insert(p.object_id);
  if (direct) part.rows.push_back(DirectPath{*direct});
  for (auto& hit : listing->hits) {
    if (content_objects.contains(hit.object_id)) continue;
    // The typed path already heads the list, so the catalogue's own row for the same path would be
    // a duplicate.
    if (direct && hit.path == direct->path) continue;
    part.rows.push_back(ObjectRow{std::move(hit)});
  }
  for (auto& p : passages) part.rows.push_back(ContentHit{std::move(p)});
  if (live)
    if (auto status = catalogue_service::application_provider_status(*live))
      messages.push_back("Application catalogue: " + *status);
  if (!messages.empty()) part.message = joined(messages);
  return part;
}

}  // namespace

// Compares the revision, text and score as well as the ids, so equality means the same hit with
// the same content, not merely the same place in a file.
bool operator==(const ContentHit& a, const ContentHit& b) {
  const Passage &x = a.passage, &y = b.passage;
  return x.object_id == y.object_id && x.chunk_id == y.chunk_id && x.title == y.title && x.path == y.path &&
         x.revision == y.revision && x.start_byte == y.start_byte && x.end_byte == y.end_byte && x.text == y.text &&
         x.modified_at == y.modified_at && x.score == y.score && x.truncated == y.truncated &&
         x.offset_basis == y.offset_basis && x.relationship == y.relationship && x.object_kind == y.object_kind;
}

// The reference points into `row` and is valid only as long as it. The lambda's explicit return
// type matters: plain deduction would return a copy, leaving a dangling reference.
const std::string& row_path(const CatalogueRow& row) {
  return std::visit(
      [](const auto& r) -> const std::string& {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ContentHit>) return r.passage.path;
        else if constexpr (std::is_same_v<R, CommandRow>) return r.command.command;
        else if constexpr (std::is_same_v<R, QuicklinkRow>) return r.quicklink.link;
        else return r.hit.path;
      },
      row);
}

namespace {
// `text` returns a pointer to the name to match, or null to leave the entry out. A blank query
// matches nothing. The stable sort puts higher scores first and keeps list order among equals:
// scores 5, 9, 5 give entries 1, 0, 2.
template <class T, class Row, class Text>
std::vector<CatalogueRow> matched(const std::vector<T>& list, std::string_view query, Text text) {
  std::vector<CatalogueRow> rows;
  symbols::FuzzyPattern pattern(unicode_text::trim(query));
  if (pattern.empty()) return rows;
  std::vector<std::pair<std::uint32_t, std::size_t>> scored;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (auto* name = text(list[i]))
      if (auto score = pattern.score(*name)) scored.push_back({*score, i});
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [score, i] : scored) rows.push_back(Row{list[i]});
  return rows;
}
}  // namespace

std::vector<CatalogueRow> command_rows(const user_catalogues::UserCatalogueSnapshot& snapshot, std::string_view query) {
  return matched<user_catalogues::CustomCommand, CommandRow>(
      snapshot.commands, query, [](const user_catalogues::CustomCommand& c) { return &c.name; });
}

std::vector<CatalogueRow> quicklink_rows(const user_catalogues::UserCatalogueSnapshot& snapshot, std::string_view query) {
  return matched<records::Quicklink, QuicklinkRow>(snapshot.quicklinks, query, [](const records::Quicklink& q) {
    return q.shows_in_root_search ? &q.name : nullptr;
  });
}

std::string row_title(const CatalogueRow& row) {
  if (const auto* c = std::get_if<ContentHit>(&row)) {
    if (!c->passage.title.empty()) return c->passage.title;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path becomes the
    // title.
    return c->passage.path.substr(c->passage.path.rfind('/') + 1);
  }
  if (const auto* o = std::get_if<ObjectRow>(&row)) return o->hit.name;
  if (const auto* c = std::get_if<CommandRow>(&row)) return c->command.name;
  if (const auto* q = std::get_if<QuicklinkRow>(&row)) return q->quicklink.name;
  return std::get<DirectPath>(row).hit.name;
}

// A kind not tested here falls through to "path", while `row_title` would throw for it, so a new
// row type needs a branch in both.
std::string_view row_kind(const CatalogueRow& row) {
  if (std::holds_alternative<ContentHit>(row)) return "content";
  if (std::holds_alternative<ObjectRow>(row)) return "name";
  if (std::holds_alternative<CommandRow>(row)) return "command";
  if (std::holds_alternative<QuicklinkRow>(row)) return "quicklink";
  return "path";
}

// Three outcomes: a hit, an empty optional when the text is not a path or nothing exists there,
// and an error. With HOME=/home/u, "~/notes" becomes /home/u/notes; "~" alone or "notes" is not
// treated as a path.
Result<std::optional<DirectPathHit>> lookup_direct_path(std::string_view text) {
  const std::string trimmed(unicode_text::trim(text));
  std::string path;
  if (trimmed.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return fail("Home directory is unavailable");
    path = std::string(home);
    if (!path.ends_with('/')) path += '/';
    path += trimmed.substr(2);
  } else if (trimmed.starts_with('/')) {
    path = trimmed;
  } else {
    return std::optional<DirectPathHit>();
  }
  // lstat takes a C string, so an embedded NUL would silently cut the path short. The length limit
  // applies to the text as typed, before the home directory is added.
  if (trimmed.size() > kMaxDirectPathBytes || trimmed.find('\0') != std::string::npos || !valid_utf8(path))
    return fail("Invalid direct file path");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A path still being typed often names nothing yet, so a missing entry is an ordinary empty
    // answer; other errors, such as denied access, are reported.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<DirectPathHit>();
    return fail(fmt::format("Cannot inspect {}: {}", path, std::strerror(errno)));
  }
  DirectPathHit hit;
  hit.path = path;
  std::string_view last = path;
  while (last.size() > 1 && last.ends_with('/')) last.remove_suffix(1);
  last = last.substr(last.rfind('/') + 1);
  // Trailing slashes are dropped first, so "/tmp/" is named "tmp". For "/" the last component is
  // empty and the typed text serves as the name.
  hit.name = last.empty() || !valid_utf8(last) ? trimmed : std::string(last);
  // Device, inode, size and modification time together, so the identity changes when the file at
  // this path is replaced or rewritten with a new time.
  hit.identity = fmt::format("{}:{}:{}:{}:{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  // A time before 1970 or with nanoseconds out of range is stored as 0.
  hit.modified = st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000 ? 0 : st.st_mtim.tv_sec;
  hit.directory = S_ISDIR(st.st_mode);
  return std::optional<DirectPathHit>(std::move(hit));
}

std::vector<CatalogueRow> direct_path_rows(const std::optional<DirectPathHit>& hit) {
  std::vector<CatalogueRow> rows;
  if (hit) rows.push_back(DirectPath{*hit});
  return rows;
}

PanelSearchResult run_panel_search(const SearchInput& input) {
  PanelSearchResult result;
  // The user's matches first: a failing catalogue never hides them.
  std::vector<CatalogueRow> commands, quicklinks;
  std::optional<std::string> matcher_error;
  if (input.matcher) {
    // The lock covers only the matching and is released before the catalogue is searched, so a
    // slow catalogue does not hold it.
    std::lock_guard lock(input.matcher->lock);
    if (input.matcher->poisoned) {
      matcher_error = std::string(kMatcherLockFailed);
    } else if (input.matcher->snapshot) {
      commands = command_rows(*input.matcher->snapshot, input.query);
      quicklinks = quicklink_rows(*input.matcher->snapshot, input.query);
    }
  }
  if (!input.scope) {
    result.message = "File catalogue unavailable";
  } else if (!input.catalogue_enabled) {
    auto found = lookup_direct_path(input.query);
    if (!found) result.message = found.error().message;
    else result.rows = direct_path_rows(*found);
  } else {
    CataloguePart part = catalogue_part(input);
    // Has to be worked out before the message is moved from `part` two lines below.
    result.contended = part.message && service::mentions_lock_contention(*part.message);
    result.rows = std::move(part.rows);
    result.message = std::move(part.message);
    result.data_version = part.data_version;
    result.data_marker = part.data_marker;
    result.indexing = part.indexing;
    result.settling = part.settling;
  }
  // Commands go just before the content hits, quicklinks at the end.
  auto content = std::find_if(result.rows.begin(), result.rows.end(),
                              [](const CatalogueRow& r) { return std::holds_alternative<ContentHit>(r); });
  // With no content hit `content` is the end, so commands follow the names. This insert
  // invalidates `content`, which is why the quicklinks take a fresh end().
  result.rows.insert(content, std::make_move_iterator(commands.begin()), std::make_move_iterator(commands.end()));
  result.rows.insert(result.rows.end(), std::make_move_iterator(quicklinks.begin()),
                     std::make_move_iterator(quicklinks.end()));
  if (matcher_error) result.message = result.message ? *result.message + "\n" + *matcher_error : *matcher_error;
  return result;
}

// Tests for any difference from `shown_version`, not for a larger number. A scope that is not live
// reports false, with or without a folder.
Result<bool> panel_results_stale(const CatalogueScope& scope, std::uint64_t shown_version,
                                 const std::optional<std::string>& directory) {
  if (directory) {
    auto* live = scope.live();
    return live ? scope.directory->stale(*live, *directory, shown_version) : Result<bool>(false);
  }
  if (auto* live = scope.live()) return live->sync_changes() != shown_version;
  return false;
}

}  // namespace halvo::catalogue
