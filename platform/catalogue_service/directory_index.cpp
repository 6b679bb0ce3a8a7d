/*
 * Answers a name search in one folder from a temporary catalogue, built on the first request and
 * reused until the folder or the owner's policy generation differs. A search checks its arguments,
 * takes the lock, builds if needed, then queries the built service; a staleness check compares
 * that service's change counter with the one shown. The lock guards the built state throughout,
 * including a whole build. A service is released before its directory is deleted.
 */
#include "platform/catalogue_service/directory_index.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/catalogue/database.h"
#include "platform/catalogue_query/followers.h"
#include "platform/catalogue_query/service.h"
#include "platform/catalogue_service/source_operations.h"

namespace halvo::catalogue_service {

namespace cat = catalogue;
namespace fs = std::filesystem;

namespace {

bool existing_absolute_directory(std::string_view directory) {
  // An embedded NUL is refused because `c_str()` would end there: "/tmp" followed by NUL and "x"
  // would be tested as "/tmp".
  if (directory.empty() || directory.front() != '/' || directory.find('\0') != std::string_view::npos) return false;
  struct stat st {};
  // `stat` follows symbolic links, so a link to a directory passes.
  return ::stat(std::string(directory).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void remove_tree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ignored;
  // The error-code overload keeps filesystem errors from throwing, which matters because the
  // destructor comes through here.
  fs::remove_all(path, ignored);
}

// A fresh private directory in the system's temporary directory.
Result<std::string> make_temporary() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) return fail(error.message());
  std::string name = (base / (std::string(kDirectoryIndexPrefix) + "XXXXXX")).string();
  // `mkdtemp` replaces the six X's in place, so `name` then holds the created path.
  if (::mkdtemp(name.data()) == nullptr) return fail(std::error_code(errno, std::generic_category()).message());
  return name;
}

// Indexes the folder and waits until its catalogue caught up; what that catalogue then reports
// as failed fails the build, one failure a line.
Status index_folder(CatalogueService& index, const cat::CancelFlag& cancel) {
  auto status = HALVO_TRY(refresh_content_status(index, cancel));
  if (!status.errors.empty()) {
    std::string joined;
    for (const auto& e : status.errors) joined += (joined.empty() ? "" : "\n") + e;
    return fail(std::move(joined));
  }
  return {};
}

}  // namespace

DirectoryIndex::~DirectoryIndex() {
  if (!built_) return;
  std::string temporary = built_->temporary;
  // The catalogue's threads end before its files go.
  built_.reset();
  remove_tree(temporary);
}

Result<DirectoryIndex::Built> DirectoryIndex::build(CatalogueService& owner, const std::string& directory,
                                                    const cat::CancelFlag& cancel) {
  // The generation is taken before the policy is read below. If the policy changes in between, the
  // stored number is the older one and the next search rebuilds.
  Built made{.path = directory, .temporary = HALVO_TRY(make_temporary()), .policy_generation = owner.policy_generation()};
  // Inside the lambda, an early return from `HALVO_TRY` leaves only the lambda, so each failure
  // after the directory exists reaches the cleanup below.
  auto outcome = [&]() -> Status {
    auto policy = HALVO_TRY(source_states(owner)).configuration;
    // Names only, of this folder alone, under the owner's exclusions.
    records::SourceConfiguration configuration{.file_roots = {directory},
                                               .ignored_patterns = policy.ignored_patterns,
                                               .excluded_directories = policy.excluded_directories};
    const std::string database = made.temporary + "/catalogue.sqlite";
    made.service = HALVO_TRY(open_catalogue(database, {.builder = owner.names_builder(), .watch = watch_}));
    (void)HALVO_TRY(install_source_configuration(*made.service, configuration));
    return index_folder(*made.service, cancel);
  }();
  if (!outcome) {
    made.service.reset();
    remove_tree(made.temporary);
    return fail(outcome.error().message);
  }
  return made;
}

Result<cat::query::ListingResult> DirectoryIndex::search(SearchOwner kind, CatalogueService* owner,
                                                         std::string_view directory, const cat::QueryRequest& request) {
  // A null owner is ruled out here for live searches, which makes the later dereferences valid.
  if (kind == SearchOwner::unavailable || (kind == SearchOwner::live && !owner))
    return fail(std::string(kDirectoryNeedsPolicy));
  if (kind == SearchOwner::frozen) return fail(std::string(kFrozenImmutable));
  if (!existing_absolute_directory(directory)) return fail(std::string(kChooseSearchDirectory));
  const std::string wanted(directory);
  std::lock_guard lock(lock_);
  // Paths compare as spelled: "/a" and "/a/" count as different folders and cause a rebuild.
  if (!built_ || built_->path != wanted || built_->policy_generation != owner->policy_generation()) {
    // A failed build returns here with `built_` untouched, so the previous index stays usable for
    // its own folder.
    auto made = HALVO_TRY(build(*owner, wanted, request.cancel));
    std::optional<Built> previous = std::exchange(built_, std::move(made));
    if (previous) {
      std::string temporary = previous->temporary;
      previous.reset();
      remove_tree(temporary);
    }
  }
  if (!built_) return fail(std::string(kTemporaryUnavailable));
  built_->service->sync_changes();
  // Still under the lock, so another search cannot replace the service while its reader is in use.
  return cat::followers::refresh_follower(built_->service->live(), request);
}

Result<bool> DirectoryIndex::stale(CatalogueService& owner, std::string_view directory, std::uint64_t shown_version) {
  std::lock_guard lock(lock_);
  if (!built_ || built_->path != directory || built_->policy_generation != owner.policy_generation()) return true;
  return built_->service->sync_changes() != shown_version;
}

std::shared_ptr<halvo::ChangeSignal> DirectoryIndex::change_signal(std::string_view directory) {
  // Only tries the lock, since a build can hold it for long; a busy index yields null instead of
  // blocking the caller.
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock() || !built_ || built_->path != directory) return nullptr;
  return built_->service->change_signal();
}

std::string DirectoryIndex::temporary_directory() {
  std::lock_guard lock(lock_);
  return built_ ? built_->temporary : std::string();
}

}  // namespace halvo::catalogue_service
