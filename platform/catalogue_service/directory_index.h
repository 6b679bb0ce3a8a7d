#pragma once
// Search limited to one folder: a temporary names-only catalogue of that folder alone, built
// under the owning catalogue's privacy policy (its excluded folders and ignored patterns) in a
// private "halvo-directory-query" directory, reused while the folder and that policy stay the
// same, and removed with everything in it once replaced or released.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/catalogue_query/query.h"
#include "platform/catalogue_service/catalogue_service.h"

namespace halvo::catalogue_service {

inline constexpr std::string_view kChooseSearchDirectory = "Choose an existing absolute directory for temporary search";
inline constexpr std::string_view kDirectoryNeedsPolicy =
    "Temporary directory indexing requires the owning source privacy policy";
inline constexpr std::string_view kFrozenImmutable = "Frozen catalogue scopes are immutable";
inline constexpr std::string_view kTemporaryUnavailable = "Temporary directory search unavailable";
inline constexpr char kDirectoryIndexPrefix[] = "halvo-directory-query";

// The owning catalogue a folder search runs under.
enum class SearchOwner { live, frozen, unavailable };

class DirectoryIndex {
 public:
  // The temporary catalogue builds its names as its owner does; with `watch` it follows the
  // folder's changes too.
  explicit DirectoryIndex(bool watch = true) : watch_(watch) {}
  ~DirectoryIndex();
  DirectoryIndex(const DirectoryIndex&) = delete;
  DirectoryIndex& operator=(const DirectoryIndex&) = delete;

  // The names under `directory` that `request` finds. Refused: without a usable owning policy
  // (`owner` unavailable or absent), on a frozen owner, for a directory that is not an existing
  // absolute one. The index is rebuilt when the directory or the owner's policy changed.
  Result<catalogue::query::ListingResult> search(SearchOwner kind, CatalogueService* owner, std::string_view directory,
                                                 const catalogue::QueryRequest& request);

  // Whether rows shown at `shown_version` for `directory` are out of date.
  Result<bool> stale(CatalogueService& owner, std::string_view directory, std::uint64_t shown_version);

  // The index's change signal while it was built for `directory` (none when busy or another).
  std::shared_ptr<halvo::ChangeSignal> change_signal(std::string_view directory);

  // The directory holding the current index database (empty before the first build); kept for
  // the tests, which check that a replaced or released index leaves no working files.
  std::string temporary_directory();

 private:
  struct Built {
    std::string path;
    std::string temporary;
    std::shared_ptr<CatalogueService> service;
    std::uint64_t policy_generation = 0;
  };
  Result<Built> build(CatalogueService& owner, const std::string& directory, const catalogue::CancelFlag& cancel);

  bool watch_ = true;
  std::mutex lock_;
  std::optional<Built> built_;
};

}  // namespace halvo::catalogue_service
