#pragma once
// Name queries over a catalogue: the filter language, the filename engine over the names
// snapshot, and the name listing that confirms and completes its hits from the database.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/snapshot.h"
#include "platform/catalogue/sqlite.h"
#include "platform/catalogue/views.h"
#include "platform/catalogue_query/records.h"

namespace halvo::catalogue {

inline constexpr std::size_t kMaxQueryBytes = 1024;
inline constexpr std::size_t kMaxQueryTerms = 64;
inline constexpr std::uint64_t kMaxNameHits = 200;
inline constexpr std::size_t kMetadataPageSize = 200;
inline constexpr std::int64_t kDenseObjectIds = 32'000'000;
inline constexpr std::size_t kCancelEvery = 4096;
inline constexpr std::size_t kPolicyCacheBytes = 2'097'153;  // an entry this large is not kept

// Eligible object ids: a bit set below kDenseObjectIds and a sorted list above.
class ObjectIdSet {
 public:
  void insert(std::int64_t id);
  bool contains(std::int64_t id) const;
  // Every member, ascending, when there are at most `n`; none otherwise.
  std::optional<std::vector<std::int64_t>> small_sorted_ids(std::size_t n) const;
  void combine(const ObjectIdSet& other, bool intersect);
  // Adds the members of one tag_words block.
  void add_block(std::int64_t block, std::uint64_t bits);

 private:
  std::vector<std::uint64_t> words_;
  std::vector<std::int64_t> sparse_;  // sorted, unique
};

namespace query {

// Whitespace as Unicode's White_Space.
bool is_white_space(char32_t c);
std::vector<std::string> split_terms(std::string_view text);
std::string trim_white_space(std::string_view text);

Status validate_journal_date(std::string_view value);
// Takes the ":: key=value -- words" filters out of the request's query text.
Result<QueryRequest> parse_filter(QueryRequest request);

}  // namespace query

namespace snapshot {

int match_kind(std::string_view text, std::string_view term);
std::optional<std::uint64_t> subsequence_gap(std::string_view text, std::string_view term);
std::size_t stem_length(std::string_view name);
struct NameScore {
  std::uint8_t match_class = 0;
  std::uint64_t score = 0;
};
std::optional<NameScore> score_name(std::string_view name, std::string_view directory, std::string_view whole,
                                    const std::vector<std::string>& terms);
// True when a pattern with '/' matches the path or another pattern matches one of its components.
bool path_is_ignored(const std::vector<std::string>& patterns, std::string_view path);

}  // namespace snapshot

namespace query {

// The caches one names snapshot keeps for the filename engine; they live as long as it.
struct SnapshotCaches {
  struct PolicyValue {
    std::vector<std::uint8_t> approved, ignored;
  };
  struct DirectoryTerms {
    std::vector<std::optional<std::uint64_t>> gap;
    std::vector<std::uint8_t> matched;
    bool any_directory = false;  // some directory matches the term or has a gap
    // One bit per name entry whose name holds the term as a subsequence (every term without
    // '/'): a row whose directory does not help the term must have such a name.
    std::vector<std::uint64_t> names;
  };
  // The rows of each directory, ascending: rows of directory d are rows[offsets[d]..offsets[d+1]).
  // Rows are in name order, so without this the rows of a directory that helps a term can only
  // be found by walking the whole row table.
  struct DirectoryRows {
    std::vector<std::uint32_t> offsets, rows;
  };
  std::mutex policy_lock;
  std::optional<std::pair<std::string, std::shared_ptr<const PolicyValue>>> policy;
  std::mutex membership_lock;
  std::optional<std::pair<std::string, std::shared_ptr<const std::vector<std::uint8_t>>>> membership;
  std::mutex terms_lock;
  std::vector<std::pair<std::string, std::shared_ptr<const DirectoryTerms>>> terms;  // oldest first
  std::mutex directory_rows_lock;
  std::shared_ptr<const DirectoryRows> directory_rows;  // built on first need
};

struct SnapshotHit {
  std::uint64_t score = 0;
  std::uint8_t match_class = 0;  // 0 best .. 6
  std::uint64_t row = 0;
};
Result<std::vector<SnapshotHit>> search_names_snapshot_hits(const snapshot::NamesSnapshot& names,
                                                            SnapshotCaches& caches, const QueryRequest& request,
                                                            const ObjectIdSet* eligible,
                                                            const std::set<std::int64_t>& allowed_sources,
                                                            const std::vector<std::string>& extra_exclusions);
// Up to min(limit, 200) row numbers of the snapshot, best first, one per object.
Result<std::vector<std::uint64_t>> search_names_snapshot(const snapshot::NamesSnapshot& names, SnapshotCaches& caches,
                                                         const QueryRequest& request, const ObjectIdSet* eligible,
                                                         const std::set<std::int64_t>& allowed_sources,
                                                         const std::vector<std::string>& extra_exclusions);

// The row's directory path joined with its raw name.
std::string row_path(const snapshot::NamesSnapshot& names, std::uint64_t row);

// ---- The name listing over a read-only catalogue ----

struct SearchPolicy {
  std::vector<std::string> roots;
  std::vector<std::string> ignored_patterns;
  std::vector<std::string> excluded_directories;
  std::vector<std::string> excluded_names;  // directory names left out wherever they occur
};

struct NamesSource {
  snapshot::NamesSnapshot snapshot;
  std::shared_ptr<SnapshotCaches> caches = std::make_shared<SnapshotCaches>();
};

enum class ViewMode { follower, frozen };

// A read-only catalogue and everything a listing reads of it, serialised by `lock`.
struct ReadOnlyCatalogue {
  ViewMode mode = ViewMode::frozen;
  CatalogueDatabase database;
  readonly::CatalogueView view;
  NamesSource names;
  std::string names_path;
  std::optional<std::string> manifest_path;
  std::uint64_t event_epoch = 0;
  std::optional<NamesSource> overlay;
  std::vector<std::string> replay_paths;  // sorted
  std::optional<NamesSource> apps;
  std::int64_t apps_source_id = 0;
  SearchPolicy policy;
  std::uint64_t reader_generation = 0;
  std::timed_mutex lock;
};

struct ListingResult {
  std::vector<ObjectHit> hits;
  std::optional<std::string> notice;
  std::uint64_t rows = 0;
  std::uint64_t generation = 0;
  std::uint64_t snapshot_bytes = 0;
  bool indexing = false;
  bool settling = false;
};

Result<ListingResult> list_names(ReadOnlyCatalogue& catalogue, const QueryRequest& request);

struct SqlPredicate {
  std::string sql;
  std::vector<SqlValue> params;
};
SqlPredicate eligibility_predicate(const QueryRequest& request);
Result<bool> location_is_active(Connection& db, std::int64_t object_id, const std::string& path);
Result<std::vector<ObjectHit>> metadata_page(Connection& db,
                                             const std::vector<std::pair<std::int64_t, std::string>>& selected);

bool path_in_roots(std::string_view path, const std::vector<std::string>& roots);
void prune_vanished_hits(const ReadOnlyCatalogue& catalogue, std::vector<ObjectHit>& hits);
void write_query_trace(const ReadOnlyCatalogue& catalogue, const std::string& raw_query, const QueryRequest& request,
                       const ListingResult& result, std::uint64_t elapsed_nanoseconds);

// The trace line itself (for the file above).
std::string query_trace_line(const ReadOnlyCatalogue& catalogue, const std::string& raw_query,
                             const QueryRequest& request, const ListingResult& result,
                             std::uint64_t elapsed_nanoseconds);

// Calls SQLite's interrupt every 4,096 steps while the flag is raised; removed on destruction.
class ProgressGuard {
 public:
  ProgressGuard(Connection& db, const CancelFlag& cancel);
  ~ProgressGuard();
  ProgressGuard(const ProgressGuard&) = delete;
  ProgressGuard& operator=(const ProgressGuard&) = delete;

 private:
  sqlite3* db_ = nullptr;
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace query
}  // namespace halvo::catalogue
