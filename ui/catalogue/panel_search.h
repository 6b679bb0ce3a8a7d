#pragma once
// One search of the catalogue panel, run off the main thread: a file or folder named by the
// query itself, the catalogue's name hits and its content hits, merged into one ordered row
// list with an optional message; and the freshness check the panel runs when the catalogue
// moves.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue_query/query.h"
#include "platform/catalogue_query/records.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "platform/catalogue_service/directory_index.h"
#include "platform/user_catalogues/user_catalogues.h"

namespace halvo::catalogue {

inline constexpr std::uint64_t kPanelSearchLimit = 200;
inline constexpr std::size_t kMaxDirectPathBytes = 4096;
inline constexpr std::string_view kQueryInterrupted = "Query interrupted by cancellation";
inline constexpr std::string_view kNotInstalled = "Owning source configuration must be installed before indexed operations";
inline constexpr std::string_view kFrozenImmutable = catalogue_service::kFrozenImmutable;
inline constexpr std::string_view kTemporaryUnavailable = catalogue_service::kTemporaryUnavailable;

// The catalogue the panel searches.
struct LiveScope {
  std::shared_ptr<catalogue_service::CatalogueService> service;
};
struct FrozenScope {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<query::ReadOnlyCatalogue> catalogue;
};
struct UnavailableScope {
  std::string message;
};
struct CatalogueScope {
  std::variant<LiveScope, FrozenScope, UnavailableScope> kind;
  // The temporary catalogue of the one folder a search is limited to, kept for the next search.
  std::shared_ptr<catalogue_service::DirectoryIndex> directory = std::make_shared<catalogue_service::DirectoryIndex>();
  bool frozen() const { return std::holds_alternative<FrozenScope>(kind); }
  catalogue_service::CatalogueService* live() const {
    const auto* l = std::get_if<LiveScope>(&kind);
    return l ? l->service.get() : nullptr;
  }
};

struct DirectPathHit {
  std::string path;
  std::string name;
  std::string identity;  // device:inode:size:seconds:nanoseconds
  std::int64_t modified = 0;
  bool directory = false;
  friend bool operator==(const DirectPathHit&, const DirectPathHit&) = default;
};

// The user's saved commands and quicklinks as the search matches them.
struct UserSearchMatcher {
  std::mutex lock;
  std::shared_ptr<const user_catalogues::UserCatalogueSnapshot> snapshot;
  bool poisoned = false;  // a holder stopped on a broken invariant
};
inline constexpr std::string_view kMatcherLockFailed = "User search matcher lock failed";

struct CommandRow {
  user_catalogues::CustomCommand command;
  friend bool operator==(const CommandRow&, const CommandRow&) = default;
};
struct QuicklinkRow {
  records::Quicklink quicklink;
  friend bool operator==(const QuicklinkRow&, const QuicklinkRow&) = default;
};

struct ContentHit {
  Passage passage;
};
struct ObjectRow {
  ObjectHit hit;
  friend bool operator==(const ObjectRow&, const ObjectRow&) = default;
};
struct DirectPath {
  DirectPathHit hit;
  friend bool operator==(const DirectPath&, const DirectPath&) = default;
};
bool operator==(const ContentHit& a, const ContentHit& b);

using CatalogueRow = std::variant<ContentHit, ObjectRow, CommandRow, QuicklinkRow, DirectPath>;

// The path a row stands for.
const std::string& row_path(const CatalogueRow& row);
// The row's title as the list shows it: the file's name, or the passage's title.
std::string row_title(const CatalogueRow& row);
// "name", "content", "command", "quicklink" or "path".
std::string_view row_kind(const CatalogueRow& row);

struct SearchInput {
  std::string query;
  std::shared_ptr<const CatalogueScope> scope;
  CancelFlag cancel;
  std::shared_ptr<UserSearchMatcher> matcher;
  std::uint64_t request = 0;
  bool catalogue_enabled = true;
  // Searches only the names in this folder.
  std::optional<std::string> directory;
};

struct PanelSearchResult {
  std::vector<CatalogueRow> rows;
  std::optional<std::string> message;
  std::uint64_t data_version = 0;
  std::uint64_t data_marker = 0;
  bool indexing = false;
  bool settling = false;
  // The catalogue was locked by one of its writers: the rows are partial and worth asking again.
  bool contended = false;
};

// None: not a path (or a path that does not exist); else the hit, or an error text.
Result<std::optional<DirectPathHit>> lookup_direct_path(std::string_view text);
std::vector<CatalogueRow> direct_path_rows(const std::optional<DirectPathHit>& hit);
// The saved commands and the quicklinks shown in the launcher whose names match `query`, best
// first; ties keep the catalogue's order.
std::vector<CatalogueRow> command_rows(const user_catalogues::UserCatalogueSnapshot& snapshot, std::string_view query);
std::vector<CatalogueRow> quicklink_rows(const user_catalogues::UserCatalogueSnapshot& snapshot, std::string_view query);

PanelSearchResult run_panel_search(const SearchInput& input);
// Whether rows computed at `shown_version` (in `directory` when given) are out of date.
Result<bool> panel_results_stale(const CatalogueScope& scope, std::uint64_t shown_version,
                                 const std::optional<std::string>& directory = std::nullopt);

}  // namespace halvo::catalogue
