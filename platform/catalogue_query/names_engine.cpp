// The filename engine: ranks the rows of a names snapshot against a query without the database.

#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue/exclusion.h"
#include "platform/catalogue/folding.h"
#include "platform/catalogue_query/query.h"

namespace halvo::catalogue {

// ---- ObjectIdSet ----

void ObjectIdSet::insert(std::int64_t id) {
  // Ids from 0 up to kDenseObjectIds live in a bitmap, one bit per id: 130 is bit 2 of word 2.
  // Negative and larger ids go to the sorted vector sparse_. An id has exactly one home, and
  // contains() looks only there.
  if (id >= 0 && id < kDenseObjectIds) {
    auto word = static_cast<std::size_t>(id / 64);
    // The bitmap grows on demand, so it may be shorter than the dense range; a word past its end
    // means those ids are absent.
    if (words_.size() <= word) words_.resize(word + 1, 0);
    words_[word] |= std::uint64_t{1} << (id % 64);
    return;
  }
  // Inserting at the lower bound keeps sparse_ sorted and free of duplicates. The binary search in
  // contains() and the set operations in combine() need that order.
  auto at = std::lower_bound(sparse_.begin(), sparse_.end(), id);
  if (at == sparse_.end() || *at != id) sparse_.insert(at, id);
}

bool ObjectIdSet::contains(std::int64_t id) const {
  if (id >= 0 && id < kDenseObjectIds) {
    auto word = static_cast<std::size_t>(id / 64);
    return word < words_.size() && ((words_[word] >> (id % 64)) & 1);
  }
  return std::binary_search(sparse_.begin(), sparse_.end(), id);
}

// Gives the ids in ascending order, or nullopt when there are more than n; a set of exactly n is
// still returned. The order comes from the three passes: negative sparse ids, then the bitmap,
// then the sparse ids above the dense range.
std::optional<std::vector<std::int64_t>> ObjectIdSet::small_sorted_ids(std::size_t n) const {
  std::vector<std::int64_t> out;
  for (auto id : sparse_)
    if (id < 0) out.push_back(id);
  for (std::size_t w = 0; w < words_.size(); ++w)
    for (std::uint64_t bits = words_[w]; bits; bits &= bits - 1) {
      // The count of trailing zeros finds the lowest set bit and bits &= bits - 1 clears it, so
      // the inner loop runs once per id present, not 64 times per word.
      out.push_back(static_cast<std::int64_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
      // Checked per id so that a large bitmap is abandoned as soon as the count passes n instead
      // of being expanded in full.
      if (out.size() > n) return std::nullopt;
    }
  for (auto id : sparse_)
    if (id >= 0) out.push_back(id);
  if (out.size() > n) return std::nullopt;
  return out;
}

// Changes this set in place to the intersection or the union with other. Bitmap and sparse part
// can be combined separately because both sets split their ids by the same range.
void ObjectIdSet::combine(const ObjectIdSet& other, bool intersect) {
  if (intersect) {
    // Words that other does not have count as zero, so ids beyond its end are dropped. The bitmap
    // keeps its length even when its tail becomes empty.
    for (std::size_t w = 0; w < words_.size(); ++w) words_[w] &= w < other.words_.size() ? other.words_[w] : 0;
    std::vector<std::int64_t> kept;
    std::set_intersection(sparse_.begin(), sparse_.end(), other.sparse_.begin(), other.sparse_.end(),
                          std::back_inserter(kept));
    sparse_ = std::move(kept);
    return;
  }
  // Grow first, so that the loop below can write every word of other; words only this set has stay
  // as they are.
  if (words_.size() < other.words_.size()) words_.resize(other.words_.size(), 0);
  for (std::size_t w = 0; w < other.words_.size(); ++w) words_[w] |= other.words_[w];
  std::vector<std::int64_t> merged;
  std::set_union(sparse_.begin(), sparse_.end(), other.sparse_.begin(), other.sparse_.end(), std::back_inserter(merged));
  sparse_ = std::move(merged);
}

// Adds up to 64 ids at once: bit i of bits stands for id block * 64 + i. Block 2 with bits 0b101
// adds 128 and 130 with a single OR.
void ObjectIdSet::add_block(std::int64_t block, std::uint64_t bits) {
  if (block >= 0 && block < kDenseObjectIds / 64) {
    auto word = static_cast<std::size_t>(block);
    if (words_.size() <= word) words_.resize(word + 1, 0);
    words_[word] |= bits;
    return;
  }
  // A block outside the dense range goes through insert() id by id, which picks the right home.
  // Negative blocks work too: block -1 with bit 63 is -64 + 63 = -1.
  for (; bits; bits &= bits - 1) insert(block * 64 + __builtin_ctzll(bits));
}

// ---- name matching ----

namespace snapshot {
namespace {

bool all_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}
bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  // decode_char moves i past the character it reads, which is why the loop has no step of its own.
  for (std::size_t i = 0; i < text.size();) out.push_back(decode_char(text, i));
  return out;
}

// The character that ends just before byte `at`.
char32_t char_before(std::string_view text, std::size_t at) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. `at` must be at least 1,
  // or the subtraction wraps around.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return decode_char(text, start);
}

}  // namespace

// Grades how text holds term: 4 equal, 3 at the start, 2 at the start of a later word, 1 elsewhere
// inside, 0 not at all. For "report", "my-report" gives 2 because '-' is not alphanumeric, and
// "myreport" gives 1. score_with turns these grades into classes.
int match_kind(std::string_view text, std::string_view term) {
  if (text == term) return 4;
  if (text.starts_with(term)) return 3;
  if (term.empty()) return 0;
  // The byte-wise word test is valid only when both strings are ASCII. Other text, and terms over
  // 8 bytes, take the branch that decodes whole characters.
  bool ascii = term.size() <= 8 && all_ascii(text) && all_ascii(term);
  int best = 0;
  // Starting at 1 is enough, as an occurrence at 0 has already returned 3. It also guarantees a
  // character before `at` for the word test.
  std::size_t at = text.find(term, 1);
  while (at != std::string_view::npos) {
    bool word_start;
    if (ascii) {
      word_start = ascii_alnum(text[at]) && !ascii_alnum(text[at - 1]);
    } else {
      std::size_t i = at;
      char32_t first = decode_char(text, i);
      word_start = is_alphanumeric(first) && !is_alphanumeric(char_before(text, at));
    }
    // A word start is the best grade still possible here, so the search ends; a plain inner
    // occurrence is only remembered while later ones are tried.
    if (word_start) return 2;
    best = 1;
    at = text.find(term, at + term.size());
  }
  return best;
}

// Matches term as a subsequence, taking the earliest place for each character, and rates how late
// and how scattered it is; nullopt means it does not fit. Lower is better. "bd" in "abcde" has
// first 1 and last 3, giving 1 + 3 - 1 = 3: one skipped character plus twice the starting offset.
std::optional<std::uint64_t> subsequence_gap(std::string_view text, std::string_view term) {
  if (term.empty()) return std::nullopt;
  auto place = [](const auto& t, const auto& q) -> std::optional<std::uint64_t> {
    std::size_t first = 0, last = 0, j = 0;
    for (std::size_t i = 0; i < t.size() && j < q.size(); ++i)
      if (t[i] == q[j]) {
        if (j == 0) first = i;
        last = i;
        ++j;
      }
    // Text ran out before the term did. Past this line last is at least q.size() - 1, so the
    // unsigned subtraction below cannot wrap.
    if (j < q.size()) return std::nullopt;
    return static_cast<std::uint64_t>(first + last - (q.size() - 1));
  };
  // For ASCII, bytes and characters coincide and nothing needs to be copied. Other text is decoded
  // first, so the gap counts characters and a match cannot begin in the middle of one.
  if (all_ascii(text) && all_ascii(term)) return place(text, term);
  return place(scalars(text), scalars(term));
}

// Length in bytes of the name without its last extension: "report.txt" gives 6 and "a.tar.gz"
// gives 5. A dot at position 0 does not start an extension, so ".profile" counts in full.
std::size_t stem_length(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 ? dot : name.size();
}

namespace {

// A non-owning callable: the tests below are built once per row, and must not allocate.
template <class Signature>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  FunctionRef() = default;
  // Only the address of f is kept, so the callable must outlive every call made through this
  // object. Taking F& also stops a temporary lambda from being bound.
  template <class F>
  FunctionRef(F& f)  // NOLINT: implicit by design
      : object_(&f), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(a...); }) {}
  // A default-constructed object has a null call_ and must be given a callable before it is used.
  R operator()(A... a) const { return call_(object_, a...); }

 private:
  void* object_ = nullptr;
  R (*call_)(void*, A...) = nullptr;
};

// The directory tests of one term for one row, however they are computed.
struct DirectoryTest {
  // Both tests take the index of the term, not its text, so they can be answered from tables
  // prepared per term or by searching the strings directly.
  FunctionRef<bool(std::size_t)> contains;
  FunctionRef<std::optional<std::uint64_t>(std::size_t)> component_gap;
};

// Ranks one name, lower being better in both class and score. Classes 0 to 3 mean the name
// contains the terms, 4 that a directory contains one, 5 that one fits the name only as a
// subsequence, 6 that one fits a directory component that way. The worst term sets the class; a
// term with no place rejects the row.
std::optional<NameScore> score_with(std::string_view name, std::string_view whole,
                                    const std::vector<std::string>& terms, const DirectoryTest& directory) {
  NameScore out;
  bool whole_has_slash = whole.find('/') != std::string_view::npos;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const std::string& term = terms[t];
    int k = match_kind(name, term);
    if (k > 0) {
      // Grades 4 to 1 become classes 0 to 3, and max keeps the worst over the terms so far.
      out.match_class = std::max<std::uint8_t>(out.match_class, static_cast<std::uint8_t>(4 - k));
      std::size_t stem = stem_length(name);
      // The score counts stem bytes the term leaves uncovered: "rep" on "report.txt" adds 6 - 3 =
      // 3. A term longer than the stem, such as one that includes the extension, adds 0 instead of
      // wrapping.
      out.score += stem > term.size() ? stem - term.size() : 0;
    } else if (directory.contains(t)) {
      // A term found in the directory worsens the class but adds nothing to the score.
      out.match_class = std::max<std::uint8_t>(out.match_class, 4);
    } else if (auto gap = subsequence_gap(name, term)) {
      out.match_class = std::max<std::uint8_t>(out.match_class, 5);
      out.score += *gap;
    } else if (whole_has_slash) {
      // Loose matching against directories is tried only for queries with a slash. Class 6 is the
      // worst there is, so it can be assigned without max.
      auto gap = directory.component_gap(t);
      if (!gap) return std::nullopt;
      out.match_class = 6;
      out.score += *gap;
    } else {
      return std::nullopt;
    }
  }
  // When the name holds every term, the whole query decides the class. "annual rep" on "annual
  // report" is a prefix, so class 1. If the name lacks the query as a whole, separate terms earn
  // at best 2, however well each matched, and 3 stays 3.
  if (!terms.empty() && out.match_class < 4) {
    int k = match_kind(name, whole);
    if (k > 0)
      out.match_class = static_cast<std::uint8_t>(4 - k);
    else if (out.match_class != 3)
      out.match_class = 2;
  }
  return out;
}

// Takes the smallest subsequence gap over the components, so a term has to fit inside one
// component and cannot be scattered over several.
std::optional<std::uint64_t> best_component_gap(std::string_view path, std::string_view term) {
  std::optional<std::uint64_t> best;
  std::size_t start = 0;
  // The <= lets the component after the last slash be handled even when it is empty; end + 1 then
  // moves start past the size and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (auto gap = subsequence_gap(path.substr(start, end - start), term))
      if (!best || *gap < *best) best = gap;
    start = end + 1;
  }
  return best;
}

bool pattern_matches(const std::string& pattern, bool wildcard, std::string_view text) {
  // fnmatch works on C strings and would see only the part before a NUL, so such text is declared
  // no match first.
  if (text.find('\0') != std::string_view::npos) return false;
  if (wildcard) return ::fnmatch(pattern.c_str(), std::string(text).c_str(), FNM_CASEFOLD) == 0;
  // Without wildcards the pattern must equal the text, ignoring case for A to Z only. Bytes of
  // non-ASCII characters have to be identical.
  if (pattern.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto a = static_cast<unsigned char>(pattern[i]), b = static_cast<unsigned char>(text[i]);
    if (a >= 'A' && a <= 'Z') a += 32;
    if (b >= 'A' && b <= 'Z') b += 32;
    if (a != b) return false;
  }
  return true;
}

// A pattern with its two properties worked out once, as it is tested against many rows. slash
// selects the whole path instead of single components, and wildcard selects fnmatch instead of the
// plain comparison.
struct Pattern {
  std::string text;
  bool slash = false;
  bool wildcard = false;
};

std::vector<Pattern> compile_ignored_patterns(const std::vector<std::string>& patterns) {
  std::vector<Pattern> out;
  for (const auto& p : patterns) {
    // A pattern holding a NUL would be cut short by c_str() and could match more than it says, so
    // it is dropped.
    if (p.find('\0') != std::string::npos) continue;
    out.push_back({p, p.find('/') != std::string::npos, p.find_first_of("*?[") != std::string::npos});
  }
  return out;
}

// A pattern with a slash must match the entire path. One without is tried on each component, so a
// match on a parent folder ignores everything beneath it.
bool ignored_by(const std::vector<Pattern>& patterns, std::string_view path) {
  for (const auto& p : patterns) {
    if (p.slash) {
      if (pattern_matches(p.text, p.wildcard, path)) return true;
      continue;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      // Empty components, from a leading slash or a double one, are skipped so that "*" does not
      // match them.
      if (end > start && pattern_matches(p.text, p.wildcard, path.substr(start, end - start))) return true;
      start = end + 1;
    }
  }
  return false;
}

}  // namespace

// Scores a row straight from its strings, with no prepared tables. The search falls back to it
// when the per-term directory tables are not built.
std::optional<NameScore> score_name(std::string_view name, std::string_view directory, std::string_view whole,
                                    const std::vector<std::string>& terms) {
  auto contains = [&](std::size_t t) {
    const std::string& term = terms[t];
    if (directory.find(term) != std::string_view::npos) return true;
    // Only a term with a slash can straddle directory and name: "work/rep" is in neither
    // "docs/work" nor "report" but is in "docs/work/report". Other terms avoid building the joined
    // string.
    if (term.find('/') == std::string::npos) return false;
    std::string joined = std::string(directory) + "/" + std::string(name);
    return joined.find(term) != std::string::npos;
  };
  auto gap = [&](std::size_t t) { return best_component_gap(directory, terms[t]); };
  return score_with(name, whole, terms, DirectoryTest{contains, gap});
}

bool path_is_ignored(const std::vector<std::string>& patterns, std::string_view path) {
  return ignored_by(compile_ignored_patterns(patterns), path);
}

}  // namespace snapshot

// ---- the engine ----

namespace query {
namespace {

using snapshot::NamesSnapshot;
constexpr std::uint64_t kDirectoryTermCacheBytes = 2u << 20;
constexpr std::size_t kDirectoryTermEntries = 32;
// An entry at this limit plus the 40 bytes counted per entry still fits into
// kDirectoryTermCacheBytes (2,097,152), so evicting the others always makes room for it.
constexpr std::uint64_t kDirectoryTermEntryLimit = 2'095'832;
// Bit 0 of a row's flags marks a directory and bit 31 an app. The bits between form the number
// that the "journal" sort compares.
constexpr std::uint32_t kDirectoryBit = 1u, kAppBit = 0x80000000u;

using Hit = SnapshotHit;

// Counts the rows that survive each stage of the scan. The counters move only when tracing is on
// and end up in one JSON line on stderr.
struct Trace {
  bool on = false;
  std::uint64_t scanned = 0, mask_and_eligible = 0, term_possible = 0, ranked = 0, inserted = 0;
};

// Builds a cache key by nesting the lists as JSON arrays, so the borders between strings and lists
// stay part of it: {a, b},{} and {a},{b} give different keys. The optional flag is placed just
// before list number apps_at.
std::string json_array_key(const std::vector<const std::vector<std::string>*>& lists, std::optional<bool> apps,
                           std::size_t apps_at) {
  json::Value::Array outer;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (apps && i == apps_at) outer.emplace_back(*apps);
    json::Value::Array inner;
    for (const auto& s : *lists[i]) inner.emplace_back(s);
    outer.emplace_back(std::move(inner));
  }
  return json::write(json::Value(std::move(outer))).value_or(std::string());
}

std::string folded_path_of(const NamesSnapshot& names, std::uint64_t d) { return fold_text(names.directory_path(d)); }

// Per-directory "lies within one of the paths", parents first.
Result<std::vector<std::uint8_t>> directories_within(const NamesSnapshot& names, const std::vector<std::string>& paths,
                                                     const CancelFlag& cancel) {
  std::uint64_t n = names.directory_count();
  // An empty list of paths means no restriction, so every directory counts as within.
  std::vector<std::uint8_t> out(n, paths.empty() ? 1 : 0);
  if (paths.empty()) return out;
  for (std::uint64_t d = 0; d < n; ++d) {
    if (d % kCancelEvery == 0) HALVO_TRY_STATUS(interrupted_error(cancel.get()));
    std::uint32_t parent = names.directory_parent(d);
    // A directory below one that is within is within as well, which saves building its path.
    // parent < d makes sure the parent's entry is already final. A parent that is outside proves
    // nothing, since one of the paths may begin at this directory.
    if (parent != snapshot::kNoParent && parent < d && out[parent]) {
      out[d] = 1;
      continue;
    }
    std::string path = names.directory_path(d);
    for (const auto& p : paths)
      if (path_within(path, p)) {
        out[d] = 1;
        break;
      }
  }
  HALVO_TRY_STATUS(interrupted_error(cancel.get()));
  return out;
}

// The per-directory row index of the snapshot, built once and kept with its caches.
Result<std::shared_ptr<const SnapshotCaches::DirectoryRows>> directory_rows(const NamesSnapshot& names,
                                                                           SnapshotCaches& caches,
                                                                           const CancelFlag& cancel) {
  // The lock is held during the whole build, so concurrent queries wait and share one index. A
  // cancelled build returns before the assignment at the end and leaves the cache empty for the
  // next caller.
  std::lock_guard lock(caches.directory_rows_lock);
  if (caches.directory_rows) return caches.directory_rows;
  std::uint64_t rows = names.location_count(), directories = names.directory_count();
  const char* row_bytes = names.bytes().data() + snapshot::kHeaderSize;
  auto directory_of = [&](std::uint64_t r) {
    std::uint32_t d = 0;
    // The directory index is the 4 bytes at offset 16 of a row. memcpy reads it without requiring
    // the row to be aligned.
    std::memcpy(&d, row_bytes + r * snapshot::kRowSize + 16, 4);
    return d;
  };
  auto value = std::make_shared<SnapshotCaches::DirectoryRows>();
  // A counting sort: count the rows of d in offsets[d + 1], sum up, then fill. Counts 2, 0, 3 give
  // offsets 0, 2, 2, 5, and the rows of directory d are those from offsets[d] up to offsets[d +
  // 1].
  value->offsets.assign(directories + 1, 0);
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (r % kCancelEvery == 0) HALVO_TRY_STATUS(interrupted_error(cancel.get()));
    std::uint32_t d = directory_of(r);
    // Rows with a directory index out of range are left out, here and in the fill below; both
    // passes must agree or the fill would overrun its slots.
    if (d < directories) ++value->offsets[d + 1];
  }
  for (std::uint64_t d = 0; d < directories; ++d) value->offsets[d + 1] += value->offsets[d];
  value->rows.resize(value->offsets[directories]);
  // A write position for each directory, starting at its offset. The last offset is only an end
  // marker and is not copied.
  std::vector<std::uint32_t> next(value->offsets.begin(), value->offsets.end() - 1);
  for (std::uint64_t r = 0; r < rows; ++r) {
    std::uint32_t d = directory_of(r);
    if (d < directories) value->rows[next[d]++] = static_cast<std::uint32_t>(r);
  }
  caches.directory_rows = value;
  return caches.directory_rows;
}

}  // namespace

std::string row_path(const NamesSnapshot& names, std::uint64_t r) {
  auto row = names.row(r);
  std::string path = names.directory_path(row.directory_index);
  // The separator is added only when needed, so the root "/" with the name "x" becomes "/x" and
  // not "//x".
  if (!path.empty() && path.back() != '/') path += '/';
  path += names.name(row.name_index);
  return path;
}

Result<std::vector<std::uint64_t>> search_names_snapshot(const NamesSnapshot& names, SnapshotCaches& caches,
                                                         const QueryRequest& request, const ObjectIdSet* eligible,
                                                         const std::set<std::int64_t>& allowed,
                                                         const std::vector<std::string>& extra_exclusions) {
  auto hits = HALVO_TRY(search_names_snapshot_hits(names, caches, request, eligible, allowed, extra_exclusions));
  std::vector<std::uint64_t> rows;
  for (const auto& h : hits) rows.push_back(h.row);
  return rows;
}

// Returns at most limit hits, best first and one per object. It validates the query, decides per
// directory what is in scope, prepares tables per term, then passes candidate rows through
// visit(), which orders its tests from cheap to costly. Cancellation is polled throughout and ends
// the search with an error, not with partial hits.
Result<std::vector<SnapshotHit>> search_names_snapshot_hits(const NamesSnapshot& names, SnapshotCaches& caches,
                                                            const QueryRequest& request, const ObjectIdSet* eligible,
                                                            const std::set<std::int64_t>& allowed,
                                                            const std::vector<std::string>& extra_exclusions) {
  const CancelFlag& cancel = request.cancel;
  auto interrupted = [] { return fail("Query interrupted by cancellation"); };
  if (request.cancelled()) return interrupted();
  Trace trace;
  trace.on = std::getenv("HALVO_TRACE_FILENAME_QUERY") != nullptr;
  auto started = std::chrono::steady_clock::now();

  // The query is folded because it is compared with folded names and folded directory paths from
  // here on.
  std::string whole = fold_text(trim_white_space(request.query));
  if (whole.size() > kMaxQueryBytes || whole.find('\0') != std::string::npos)
    return fail("File search query is too long or invalid");
  std::vector<std::string> terms = split_terms(whole);
  if (terms.size() > kMaxQueryTerms) return fail("Too many search terms");
  std::uint64_t limit = std::min<std::uint64_t>(request.limit, kMaxNameHits);
  if (limit == 0) return std::vector<Hit>{};
  bool any_filter = !request.tags.empty() || !request.types.empty() || !request.sources.empty() ||
                    !request.sort.empty() || !request.locations.empty() || request.modified_after ||
                    request.modified_before || request.journal_after || request.journal_before ||
                    request.source_filter;
  // With neither terms nor filters the answer is empty, not the whole snapshot. A filter alone is
  // enough to list rows.
  if (terms.empty() && !any_filter) return std::vector<Hit>{};

  std::string joined_terms;
  for (const auto& t : terms) joined_terms += t;
  // The characters of all terms in one mask: a row whose own mask lacks one of these bits can be
  // rejected with a single AND.
  std::uint64_t query_mask = joined_terms.empty() ? 0 : character_mask(joined_terms);
  std::vector<std::uint64_t> term_masks;
  std::vector<std::string> term_digits;
  std::uint64_t query_digits = 0;
  for (const auto& t : terms) {
    term_masks.push_back(character_mask(t));
    std::string digits;
    for (char c : t)
      if (c >= '0' && c <= '9') digits.push_back(c);
    term_digits.push_back(digits);
    std::uint64_t sig = digit_histogram(t);
    // Ten lanes of 4 bits hold digit counts. The largest count over the terms is kept, not the
    // sum, because the same characters of a name may serve two terms: "2020" and "202" together
    // need two 2s, not four.
    for (int lane = 0; lane < 10; ++lane) {
      std::uint64_t a = (query_digits >> (4 * lane)) & 15, b = (sig >> (4 * lane)) & 15;
      if (b > a) query_digits = (query_digits & ~(std::uint64_t{15} << (4 * lane))) | (b << (4 * lane));
    }
  }
  bool whole_has_slash = whole.find('/') != std::string::npos;
  auto patterns = snapshot::compile_ignored_patterns(request.ignored_patterns);
  // A slash pattern can match a folder's path without matching the paths inside it, so with such
  // patterns a directory's verdict is not final for its rows and visit() skips its early
  // rejection.
  bool slash_patterns = std::any_of(patterns.begin(), patterns.end(), [](const auto& p) { return p.slash; });
  std::uint64_t directories = names.directory_count();

  // Scope policy, per directory.
  bool has_policy = !request.roots.empty() || !request.locations.empty() || !request.source_roots.empty() ||
                    !extra_exclusions.empty() || !request.excluded_directories.empty() || !patterns.empty();
  std::shared_ptr<const SnapshotCaches::PolicyValue> policy;
  if (has_policy) {
    // The key covers the scope lists and patterns that feed the policy, so a change in one of them
    // leads to a rebuild instead of a stale result.
    std::string key = json_array_key({&request.roots, &request.locations, &request.source_roots, &extra_exclusions,
                                      &request.excluded_directories, &request.ignored_patterns},
                                     request.source_apps, 3);
    {
      // The lock covers only the lookup; the build runs outside it, so two queries may compute the
      // same value. The shared pointer keeps a value alive for its query even after the cache
      // replaces it.
      std::lock_guard lock(caches.policy_lock);
      if (caches.policy && caches.policy->first == key) policy = caches.policy->second;
    }
    if (!policy) {
      auto value = std::make_shared<SnapshotCaches::PolicyValue>();
      auto in_roots = HALVO_TRY(directories_within(names, request.roots, cancel));
      auto in_locations = HALVO_TRY(directories_within(names, request.locations, cancel));
      auto in_sources = HALVO_TRY(directories_within(names, request.source_roots, cancel));
      value->approved.assign(directories, 0);
      value->ignored.assign(directories, 0);
      // Building a directory's path is costly, so it is done only when some rule looks at paths.
      // Patterns without a slash need just the component.
      bool path_rules = slash_patterns || !request.excluded_directories.empty() || !extra_exclusions.empty();
      for (std::uint64_t d = 0; d < directories; ++d) {
        if (d % kCancelEvery == 0 && request.cancelled()) return interrupted();
        std::uint32_t parent = names.directory_parent(d);
        // An ignored folder passes its state down, so only its topmost directory has to match a
        // rule.
        bool ignored = parent != snapshot::kNoParent && parent < d && value->ignored[parent];
        std::string_view raw = names.directory_component(d);
        if (!ignored)
          for (const auto& p : patterns)
            if (!p.slash && snapshot::pattern_matches(p.text, p.wildcard, raw)) {
              ignored = true;
              break;
            }
        std::string path;
        if (!ignored && path_rules) {
          path = names.directory_path(d);
          for (const auto* list : {&request.excluded_directories, &extra_exclusions})
            for (const auto& e : *list)
              if (path_within(path, e)) ignored = true;
        }
        value->ignored[d] = ignored;
        bool approved = !ignored && in_roots[d] && in_locations[d] && in_sources[d];
        // A match here clears approved but not ignored, so it is not inherited: children have
        // different full paths and are tested themselves.
        if (approved && slash_patterns) {
          if (path.empty()) path = names.directory_path(d);
          approved = !snapshot::ignored_by(patterns, path);
        }
        value->approved[d] = approved;
      }
      // The two tables take one byte per directory each. A value that is too large serves this
      // query and is not cached.
      if (key.size() + 2 * directories < kPolicyCacheBytes) {
        std::lock_guard lock(caches.policy_lock);
        caches.policy.emplace(key, value);
      }
      policy = value;
    }
  }

  // Membership of the enabled roots, per directory.
  std::shared_ptr<const std::vector<std::uint8_t>> membership;
  // Directories inside the enabled roots. Their rows are accepted later even when their source id
  // is not in allowed.
  if (!request.enabled_roots.empty()) {
    std::string key = json_array_key({&request.enabled_roots}, std::nullopt, 0);
    {
      std::lock_guard lock(caches.membership_lock);
      if (caches.membership && caches.membership->first == key) membership = caches.membership->second;
    }
    if (!membership) {
      auto value = std::make_shared<std::vector<std::uint8_t>>(
          HALVO_TRY(directories_within(names, request.enabled_roots, cancel)));
      if (key.size() + directories < kPolicyCacheBytes) {
        std::lock_guard lock(caches.membership_lock);
        caches.membership.emplace(key, value);
      }
      membership = value;
    }
  }

  // Name entries of the scope roots' own folders.
  std::set<std::uint32_t> root_names;
  // The row of a root folder itself lies in the root's parent, which is usually out of scope.
  // Collecting the name entries of such folders lets the scan spare these few rows from the
  // directory rejection and examine them closely.
  for (const auto* list : {&request.roots, &request.locations, &request.source_roots, &request.enabled_roots})
    for (std::string root : *list) {
      while (root.size() > 1 && root.back() == '/') root.pop_back();
      std::string component = root.substr(root.rfind('/') == std::string::npos ? 0 : root.rfind('/') + 1);
      if (component.empty()) continue;
      std::string key = fold_text(component);
      // Name entries are in natural order of their folded names, so this search must use
      // natural_compare, unlike the search over the rows further down.
      std::uint64_t lo = 0, hi = names.name_count();
      while (lo < hi) {
        std::uint64_t mid = (lo + hi) / 2;
        if (natural_compare(names.folded_name(mid), key) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      // Several entries can fold to the same key, such as "Docs" and "docs"; only the one with the
      // exact spelling of the root is kept.
      for (std::uint64_t n = lo; n < names.name_count() && names.folded_name(n) == key; ++n)
        if (names.name(n) == component) root_names.insert(static_cast<std::uint32_t>(n));
    }

  // Prefix range over the rows (byte order of folded names).
  std::uint64_t rows = names.location_count();
  auto folded_of_row = [&](std::uint64_t r) { return names.folded_name(names.row(r).name_index); };
  // The half-open range [lo, hi) of rows whose folded name starts with the whole query. An empty
  // query leaves it empty.
  std::uint64_t lo = 0, hi = 0;
  if (!whole.empty()) {
    std::uint64_t a = 0, b = rows;
    while (a < b) {
      std::uint64_t mid = (a + b) / 2;
      if (folded_of_row(mid) < std::string_view(whole))
        a = mid + 1;
      else
        b = mid;
    }
    lo = a;
    // In byte order the names sharing a prefix are neighbours, so hi can simply advance from the
    // first of them until the prefix ends.
    hi = lo;
    while (hi < rows && folded_of_row(hi).starts_with(whole)) ++hi;
  }

  std::vector<std::string> enabled_trimmed;
  for (std::string root : request.enabled_roots) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    enabled_trimmed.push_back(root);
  }
  std::set<std::int64_t> source_list(request.sources.begin(), request.sources.end());

  auto row_passes_filters = [&](const NamesSnapshot::Row& row) {
    // An app never passes as "file", even without the directory bit. "folder" looks at the
    // directory bit alone, so an app that has it passes there.
    bool is_app = row.flags & kAppBit, is_dir = row.flags & kDirectoryBit;
    for (const auto& type : request.types) {
      if (type == "app" && !is_app) return false;
      if (type == "file" && (is_app || is_dir)) return false;
      if (type == "folder" && !is_dir) return false;
    }
    // A row's source is accepted in one of three ways: its id is allowed, its directory lies in an
    // enabled root, or it is the folder of an enabled root itself. The costly third way runs only
    // for names in root_names.
    bool source_ok = allowed.size() == 1 ? *allowed.begin() == row.source_id : allowed.contains(row.source_id);
    if (!source_ok && membership && (*membership)[row.directory_index]) source_ok = true;
    if (!source_ok && root_names.contains(row.name_index)) {
      std::string dir = names.directory_path(row.directory_index);
      for (const auto& root : enabled_trimmed) {
        std::size_t slash = root.rfind('/');
        if (slash == std::string::npos) continue;
        // For a root such as "/data" the slash is at 0, and its parent is "/" and not the empty
        // string.
        std::string parent = slash == 0 ? "/" : root.substr(0, slash);
        if (parent == dir && root.substr(slash + 1) == names.name(row.name_index)) source_ok = true;
      }
    }
    if (!source_ok) return false;
    if (!source_list.empty() && !source_list.contains(row.source_id)) return false;
    if (request.source_filter) {
      // Under the source filter an app passes if apps are wanted or source roots are given; other
      // rows pass only if source roots are given. Whether a row really lies in those roots is
      // decided by row_is_eligible.
      if (is_app ? !(request.source_apps || !request.source_roots.empty()) : request.source_roots.empty()) return false;
    }
    // A null eligible means that no other filter has narrowed the objects.
    if (eligible && !eligible->contains(row.object_id)) return false;
    return true;
  };

  auto within_any = [](const std::string& path, const std::vector<std::string>& list) {
    for (const auto& p : list)
      if (path_within(path, p)) return true;
    return false;
  };
  // The exact verdict on a row. It may build the full path, so it runs after the cheap filters
  // and, in the scan, only for rows that already have a competitive score.
  auto row_is_eligible = [&](std::uint64_t r, const NamesSnapshot::Row& row) {
    if (!row_passes_filters(row)) return false;
    std::string_view raw = names.name(row.name_index);
    std::string full;
    for (const auto& p : patterns) {
      if (p.slash) {
        if (full.empty()) full = row_path(names, r);
        if (snapshot::pattern_matches(p.text, p.wildcard, full)) return false;
      } else if (snapshot::pattern_matches(p.text, p.wildcard, raw)) {
        return false;
      }
    }
    // An approved directory settles the matter. Otherwise the row's own path is tested, which lets
    // the row of a root folder through although its parent directory is out of scope.
    if (!policy || policy->approved[row.directory_index]) return true;
    if (full.empty()) full = row_path(names, r);
    bool is_app = row.flags & kAppBit;
    if (!request.roots.empty() && !within_any(full, request.roots)) return false;
    if (!request.locations.empty() && !within_any(full, request.locations)) return false;
    // Apps are exempt from the source roots when apps are requested; they may lie anywhere within
    // roots and locations.
    if (!request.source_roots.empty() && !(is_app && request.source_apps) && !within_any(full, request.source_roots))
      return false;
    if (snapshot::ignored_by(patterns, full)) return false;
    if (within_any(full, request.excluded_directories) || within_any(full, extra_exclusions)) return false;
    return true;
  };

  // Result list.
  std::vector<Hit> hits;
  std::unordered_map<std::int64_t, std::size_t> by_object;  // object -> row of its hit
  const std::string& sort = request.sort;
  const bool by_relevance = sort != "modified" && sort != "journal" && sort != "name";
  auto compare = [&](const Hit& a, const Hit& b) -> int {  // <0: a before b
    // Relevance decides most comparisons before either row is read.
    if (by_relevance) {
      if (a.match_class != b.match_class) return a.match_class < b.match_class ? -1 : 1;
      if (a.score != b.score) return a.score < b.score ? -1 : 1;
    }
    auto ra = names.row(a.row), rb = names.row(b.row);
    if (sort == "modified") {
      if (ra.modified_at != rb.modified_at) return ra.modified_at > rb.modified_at ? -1 : 1;
    } else if (sort == "journal") {
      // Removes the app bit and shifts out the directory bit, so neither affects the order: flags
      // 0x8000000B compare as 0xB >> 1 = 5. Larger numbers come first.
      std::uint32_t ja = (ra.flags & ~kAppBit) >> 1, jb = (rb.flags & ~kAppBit) >> 1;
      if (ja != jb) return ja > jb ? -1 : 1;
    }
    // Ties fall to the name index, which follows natural name order, and then to the directory
    // path. Paths are built only when name and class still leave two rows level.
    if (ra.name_index != rb.name_index) return ra.name_index < rb.name_index ? -1 : 1;
    if (ra.directory_index == rb.directory_index) return 0;
    int c = names.directory_path(ra.directory_index).compare(names.directory_path(rb.directory_index));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  auto insert = [&](Hit c) {
    std::int64_t object = names.row(c.row).object_id;
    // An object can have several rows. A new row replaces the old one only if it ranks strictly
    // better; the old hit is removed first, so the list may be below limit when the new one goes
    // in.
    if (auto found = by_object.find(object); found != by_object.end()) {
      auto at = std::find_if(hits.begin(), hits.end(), [&](const Hit& h) { return h.row == found->second; });
      if (compare(c, *at) >= 0) return;
      hits.erase(at);
      by_object.erase(found);
    }
    if (hits.size() >= limit && compare(c, hits.back()) >= 0) return;
    auto position = std::lower_bound(hits.begin(), hits.end(), c,
                                     [&](const Hit& h, const Hit& v) { return compare(h, v) < 0; });
    if (static_cast<std::uint64_t>(position - hits.begin()) >= limit) return;
    hits.insert(position, c);
    by_object[object] = c.row;
    if (trace.on) ++trace.inserted;
    if (hits.size() > limit) {
      // The dropped hit must leave by_object too. A leftover entry would make the lookup above
      // search hits for a row that is no longer there.
      by_object.erase(names.row(hits.back().row).object_id);
      hits.pop_back();
    }
  };

  // Fast prefix path.
  bool prefix_only = false;
  // Only names that start with the whole query reach class 0 or 1. If that range alone fills the
  // limit, no other row can enter the result and the scan can be confined to it.
  if (sort.empty() && !terms.empty() && hi - lo >= limit) {
    std::set<std::int64_t> distinct;
    // Distinct objects are counted, not rows, because rows of the same object collapse into one
    // hit. Counting stops as soon as there are enough.
    for (std::uint64_t r = lo; r < hi && distinct.size() < limit; ++r) {
      if ((r - lo) % kCancelEvery == 0 && request.cancelled()) return interrupted();
      auto row = names.row(r);
      if (row_is_eligible(r, row)) distinct.insert(row.object_id);
    }
    prefix_only = distinct.size() >= limit;
  }

  // Directory-term table, per term.
  std::vector<std::shared_ptr<const SnapshotCaches::DirectoryTerms>> tables(terms.size());
  std::vector<std::string> folded_paths;  // filled only when a term needs the joined path
  // The product is computed in 128 bits so that it cannot overflow. When the estimate of 24 bytes
  // per term and directory is too large, no tables are built and score_name works from the
  // strings.
  bool build_tables = !terms.empty() && !prefix_only &&
                      static_cast<unsigned __int128>(terms.size()) * directories * 24 < kPolicyCacheBytes;
  if (!prefix_only && !terms.empty() && build_tables) {
    for (std::size_t t = 0; t < terms.size(); ++t) {
      // Queries with a slash also need the gap column, so their tables are cached under a
      // different key from those built without it.
      std::string key = terms[t] + (whole_has_slash ? "\x01/" : "\x01");
      {
        std::lock_guard lock(caches.terms_lock);
        for (std::size_t i = 0; i < caches.terms.size(); ++i)
          if (caches.terms[i].first == key) {
            tables[t] = caches.terms[i].second;
            // A used entry moves to the back. Eviction takes from the front, so the least recently
            // used term goes first.
            auto entry = std::move(caches.terms[i]);
            caches.terms.erase(caches.terms.begin() + static_cast<std::ptrdiff_t>(i));
            caches.terms.push_back(std::move(entry));
            break;
          }
      }
      if (tables[t]) continue;
      auto value = std::make_shared<SnapshotCaches::DirectoryTerms>();
      value->matched.assign(directories, 0);
      if (whole_has_slash) value->gap.assign(directories, std::nullopt);
      bool slash_term = terms[t].find('/') != std::string::npos;
      for (std::uint64_t d = 0; d < directories; ++d) {
        if (d % kCancelEvery == 0 && request.cancelled()) return interrupted();
        std::uint32_t parent = names.directory_parent(d);
        bool has_parent = parent != snapshot::kNoParent && parent < d;
        std::string_view folded = names.folded_directory_component(d);
        // A term with a slash can span components, so it is searched in the whole folded path. Any
        // other term fits into one component, and a directory matches if it or its parent does.
        if (slash_term)
          value->matched[d] = folded_path_of(names, d).find(terms[t]) != std::string::npos;
        else
          value->matched[d] = (has_parent && value->matched[parent]) || folded.find(terms[t]) != std::string_view::npos;
        if (whole_has_slash) {
          auto gap = snapshot::best_component_gap(folded, terms[t]);
          // Keeps the smallest gap along the chain of parents, the same result best_component_gap
          // would give for the full path without building it.
          if (has_parent && value->gap[parent] && (!gap || *value->gap[parent] < *gap)) gap = value->gap[parent];
          value->gap[d] = gap;
        }
      }
      for (std::uint64_t d = 0; d < directories && !value->any_directory; ++d)
        value->any_directory = value->matched[d] || (whole_has_slash && value->gap[d]);
      // A bitmap of the names that can place the term alone. Terms with a slash get none, as they
      // may lie partly in the directory and the name cannot rule them out.
      if (!slash_term) {
        // Rounds up to whole words: 65 names need two.
        value->names.assign((names.name_count() + 63) / 64, 0);
        for (std::uint64_t n = 0; n < names.name_count(); ++n) {
          if (n % kCancelEvery == 0 && request.cancelled()) return interrupted();
          // The mask comparison is a cheap necessary condition that spares most of the work of the
          // subsequence test.
          if ((term_masks[t] & names.name_mask(n)) != term_masks[t]) continue;
          // Where no directory helps, the name places the term exactly when it holds the term
          // as a subsequence (an occurrence is one too).
          if (!snapshot::subsequence_gap(names.folded_name(n), terms[t])) continue;
          value->names[n / 64] |= std::uint64_t{1} << (n % 64);
        }
      }
      std::uint64_t cost = key.size() + 24 * directories + 8 * value->names.size();
      if (cost <= kDirectoryTermEntryLimit) {
        std::lock_guard lock(caches.terms_lock);
        auto total = [&] {
          std::uint64_t sum = 0;
          for (const auto& e : caches.terms) sum += e.first.size() + 24 * directories + 8 * e.second->names.size() + 40;
          return sum;
        };
        // Drops the oldest entries until both the entry count and the estimated size leave room,
        // counting 40 extra bytes per entry.
        while (!caches.terms.empty() &&
               (caches.terms.size() >= kDirectoryTermEntries || total() + cost + 40 > kDirectoryTermCacheBytes))
          caches.terms.erase(caches.terms.begin());
        caches.terms.emplace_back(key, value);
      }
      // The table is used for this query even if it was too large to be cached.
      tables[t] = value;
    }
  }
  auto folded_dir = [&](std::uint32_t d) -> const std::string& {
    // Sized once on first use and never again, so the references handed out stay valid while
    // further paths are filled in.
    if (folded_paths.empty()) folded_paths.resize(directories);
    if (folded_paths[d].empty()) folded_paths[d] = folded_path_of(names, d);
    return folded_paths[d];
  };

  // A term that the row's directory does not help must be placed by the name itself: the name
  // bitmaps reject a row by its name entry and directory before anything else is read.
  std::vector<const SnapshotCaches::DirectoryTerms*> name_filters;
  // Tables are built for all terms or for none, so looking at the first one is enough. Terms with
  // a slash have an empty bitmap and take no part in the filtering.
  if (!prefix_only && !tables.empty() && tables[0])
    for (const auto& table : tables)
      if (!table->names.empty()) name_filters.push_back(table.get());
  auto directory_helps = [&](const SnapshotCaches::DirectoryTerms& table, std::uint32_t d) {
    return table.matched[d] || (whole_has_slash && table.gap[d]);
  };
  const char* row_bytes = names.bytes().data() + snapshot::kHeaderSize;
  // Reads one field without decoding the row. The bytes land at the low end of v, which gives the
  // right value for short fields on a little-endian machine.
  auto row_word = [&](std::uint64_t r, std::size_t offset, std::size_t size) {
    std::uint64_t v = 0;
    std::memcpy(&v, row_bytes + r * snapshot::kRowSize + offset, size);
    return v;
  };

  // Main scan. (The name-sorted early stop is left out: rows are in byte order of their folded
  // names while name entries are in natural order, so stopping early could drop better rows.)
  std::uint64_t begin = prefix_only ? lo : 0, end = prefix_only ? hi : rows;
  std::uint64_t visited = 0;
  // Tests one row and offers it to insert(). The order matters for speed: masks and bitmaps read a
  // few bytes, filters read the row, scoring reads strings, and eligibility may build a path.
  auto visit = [&](std::uint64_t r) -> void {
    if (trace.on) ++trace.scanned;
    if ((row_word(r, 24, 8) & query_mask) != query_mask) return;
    if (!name_filters.empty()) {
      auto n = static_cast<std::uint32_t>(row_word(r, 12, 4));
      auto d = static_cast<std::uint32_t>(row_word(r, 16, 4));
      // A row goes as soon as one term has neither its name nor its directory to rely on.
      for (const auto* table : name_filters)
        if (!((table->names[n / 64] >> (n % 64)) & 1) && !(table->any_directory && directory_helps(*table, d)))
          return;
    }
    auto row = names.row(r);
    // The row must have at least as many of each digit as the query asks for: "2020" needs two 2s
    // and two 0s.
    if (query_digits) {
      bool enough = true;
      for (int lane = 0; lane < 10 && enough; ++lane)
        enough = ((row.digits >> (4 * lane)) & 15) >= ((query_digits >> (4 * lane)) & 15);
      if (!enough) return;
    }
    if (!row_passes_filters(row)) return;
    bool is_app = row.flags & kAppBit;
    // Rejects rows of unapproved directories early. Apps are spared because source roots may not
    // apply to them, and so are names of root folders, whose parent is out of scope;
    // row_is_eligible decides about both.
    if (!slash_patterns && !is_app && policy && !policy->approved[row.directory_index] &&
        !root_names.contains(row.name_index))
      return;
    if (trace.on) ++trace.mask_and_eligible;
    std::string_view folded = names.folded_name(row.name_index);
    std::optional<snapshot::NameScore> scored;
    if (prefix_only) {
      // The range already guarantees the prefix, so equal length means an equal name: class 0,
      // otherwise 1. The general scoring is not needed.
      std::size_t stem = snapshot::stem_length(folded);
      scored = snapshot::NameScore{static_cast<std::uint8_t>(folded.size() == whole.size() ? 0 : 1),
                                   stem > whole.size() ? stem - whole.size() : 0};
    } else {
      bool possible = true;
      if (!tables.empty() && tables[0]) {
        std::uint64_t name_mask = names.name_mask(row.name_index);
        for (std::size_t t = 0; t < terms.size() && possible; ++t) {
          // Such a term may cross from the directory into the name, so missing characters in the
          // name do not exclude it.
          if (terms[t].find('/') != std::string::npos) continue;
          bool dir_help = tables[t]->matched[row.directory_index] ||
                          (whole_has_slash && tables[t]->gap[row.directory_index]);
          if (dir_help) continue;
          if ((term_masks[t] & name_mask) != term_masks[t]) possible = false;
          // The digits of a term have to appear in the name in the same order. "2021" finds 2, 0,
          // 2 in "v1202" but no 1 after them, so the row is out. A single digit has no order to
          // check.
          if (possible && term_digits[t].size() >= 2) {
            std::size_t j = 0;
            for (char c : folded)
              if (j < term_digits[t].size() && c == term_digits[t][j]) ++j;
            possible = j == term_digits[t].size();
          }
        }
      }
      if (!possible) return;
      if (trace.on) ++trace.term_possible;
      // A full list under relevance order skips rows above its last hit. A name that does not
      // start with the whole query has class 2 or worse, and with class 2 or 3 every term
      // occurs in the name, so its score is the sum below: rows that bound already puts above
      // the last hit need no scoring.
      if (sort.empty() && hits.size() >= limit && !folded.starts_with(whole)) {
        const Hit& last = hits.back();
        // The last hit is already class 0 or 1, which a name not starting with the query cannot
        // reach.
        if (last.match_class < 2) return;
        if (last.match_class == 2) {
          std::size_t stem = snapshot::stem_length(folded);
          std::uint64_t bound = 0;
          for (const auto& term : terms) bound += stem > term.size() ? stem - term.size() : 0;
          if (bound > last.score) return;
          // With equal class and score the lower name index wins, so a higher one cannot displace
          // the last hit. Equal indexes go on, since the directory path still decides.
          if (bound == last.score && row.name_index > names.row(last.row).name_index) return;
        }
      }
      if (!tables.empty() && tables[0]) {
        // Gives the same answers as the tests in score_name, with the directory part read from the
        // tables.
        auto contains = [&](std::size_t t) {
          if (tables[t]->matched[row.directory_index]) return true;
          if (terms[t].find('/') == std::string::npos) return false;
          std::string joined = folded_dir(row.directory_index) + "/" + std::string(folded);
          return joined.find(terms[t]) != std::string::npos;
        };
        auto gap = [&](std::size_t t) -> std::optional<std::uint64_t> {
          return whole_has_slash ? tables[t]->gap[row.directory_index] : std::nullopt;
        };
        scored = snapshot::score_with(folded, whole, terms, snapshot::DirectoryTest{contains, gap});
      } else {
        scored = snapshot::score_name(folded, folded_dir(row.directory_index), whole, terms);
      }
    }
    if (!scored) return;
    Hit candidate{scored->score, scored->match_class, r};
    // Done before the eligibility check, which may have to build a path, so rows that would not
    // make the list cost little.
    if (sort.empty() && hits.size() >= limit && compare(candidate, hits.back()) > 0) return;
    if (!row_is_eligible(r, row)) return;
    if (trace.on) ++trace.ranked;
    insert(candidate);
  };
  // With name bitmaps the candidates are the rows of the name entries that every bitmap admits
  // (through the name-row index) and the rows of the directories that help some term (through
  // the per-directory row index), each visited once; the order of visits does not change the
  // result. Once too many are admitted, walking all rows in order (each rejected by its name
  // bit) is the cheaper way.
  std::vector<std::uint32_t> candidates;
  // Asking for the first row of name 0 tells whether the snapshot has the name-row index. Without
  // it the rows are walked in order.
  bool by_names = !name_filters.empty() && !prefix_only && names.first_row_of_name(0).has_value();
  if (by_names) {
    // The AND leaves names that place every filtered term alone. A row with another name passes
    // only if its directory helps a term, and those rows come from the helped directories, so
    // nothing is missed.
    std::vector<std::uint64_t> admitted = name_filters[0]->names;
    for (std::size_t i = 1; i < name_filters.size(); ++i)
      for (std::size_t w = 0; w < admitted.size(); ++w) admitted[w] &= name_filters[i]->names[w];
    std::uint64_t count = 0;
    for (auto word : admitted) count += static_cast<std::uint64_t>(__builtin_popcountll(word));
    std::vector<std::uint8_t> helped;
    std::shared_ptr<const SnapshotCaches::DirectoryRows> index;
    if (std::any_of(name_filters.begin(), name_filters.end(), [](const auto* t) { return t->any_directory; })) {
      index = HALVO_TRY(directory_rows(names, caches, cancel));
      helped.assign(directories, 0);
      for (std::uint32_t d = 0; d < directories; ++d)
        for (const auto* table : name_filters)
          if (table->any_directory && directory_helps(*table, d)) {
            helped[d] = 1;
            count += index->offsets[d + 1] - index->offsets[d];
            break;
          }
    }
    // Above one eighth of all rows the full scan is used: with 8,000 rows, an estimate of 1,001
    // switches to it. The estimate counts a name once, even if several rows carry it.
    if (count * 8 > rows) {
      by_names = false;
    } else {
      candidates.reserve(count);
      for (std::uint32_t d = 0; d < helped.size(); ++d)
        if (helped[d])
          candidates.insert(candidates.end(), index->rows.begin() + index->offsets[d],
                            index->rows.begin() + index->offsets[d + 1]);
      for (std::size_t w = 0; w < admitted.size(); ++w)
        for (std::uint64_t bits = admitted[w]; bits; bits &= bits - 1) {
          std::uint64_t n = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
          // Rows with the same name entry are adjacent, so the run starts at its first row and
          // ends where the name index changes.
          for (std::uint64_t r = *names.first_row_of_name(n); r < rows && row_word(r, 12, 4) == n; ++r)
            if (std::uint64_t d = row_word(r, 16, 4); d >= helped.size() || !helped[d])
              candidates.push_back(static_cast<std::uint32_t>(r));
        }
    }
  }
  if (by_names) {
    for (auto r : candidates) {
      // The first visit polls for cancellation as well, and then one in kCancelEvery.
      if (visited++ % kCancelEvery == 0 && request.cancelled()) return interrupted();
      visit(r);
    }
  } else {
    for (std::uint64_t r = begin; r < end; ++r) {
      if (visited++ % kCancelEvery == 0 && request.cancelled()) return interrupted();
      visit(r);
    }
  }

  if (trace.on) {
    auto elapsed = std::chrono::steady_clock::now() - started;
    double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    // Doubled braces are how fmt writes a literal brace. The query passes through the JSON writer
    // so that quotes and control characters in it cannot break the line.
    std::string line = fmt::format(
        "{{\"filenameQuery\":{},\"engineMS\":{},\"scanned\":{},\"maskAndEligible\":{},\"termPossible\":{},"
        "\"ranked\":{},\"inserted\":{}}}\n",
        json::write(json::Value(whole)).value_or("\"\""), ms, trace.scanned, trace.mask_and_eligible,
        trace.term_possible, trace.ranked, trace.inserted);
    std::fputs(line.c_str(), stderr);
  }
  return hits;
}

}  // namespace query
}  // namespace halvo::catalogue
