/*
 * Measures what the storage root holds and decides which temporary workspaces may be removed.
 * Custody comes first: a lease is turned into a directory descriptor only if its path, owner,
 * mode, device and inode still fit the record. Eligibility builds on that by hashing every file in
 * the workspace and finding each one among the lease's preserved artifacts, whose blobs are hashed
 * again. The storage report runs accounting and eligibility over a bounded window of leases and
 * changes nothing. The rename and removal primitives at the end work relative to open directories
 * and leave the sequence to their callers.
 */
#include "jux/workspace/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>

#include <openssl/evp.h>

#include "foundation/utf8.h"
#include "jux/supervisor_records/execution_record.h"

namespace jux::workspace {
namespace {

using halvo::json::Value;

constexpr std::string_view kCgroupCpuMax = "/sys/fs/cgroup/cpu.max";
constexpr std::string_view kRetained = "workspace retained: expiry, retention or live owner/execution/build";
constexpr std::string_view kUnproven = "workspace lacks proven execution exit or has a live build";
constexpr std::string_view kScanBound = "workspace scan bound exceeded";
constexpr std::string_view kUnboundedFile = "unbounded, linked or foreign workspace file";
constexpr std::string_view kRetentionPolicy = "minimum 30 days; preservation references never automatically evicted";
constexpr std::string_view kUnregistered = "unregistered custody; never adopted or removed";
// 2^55 blocks of 512 bytes are 2^64 bytes, the first product that no longer fits; one block fewer
// still does.
constexpr std::uint64_t kBlockSaturation = std::uint64_t{1} << 55;

ProtocolError conflict(std::string_view text) { return ProtocolError::conflict(std::string(text)); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// st_blocks counts units of 512 bytes whatever the file system's block size, so a sparse file can
// have far fewer allocated bytes than its size.
std::uint64_t allocated_of(const struct stat& info) {
  auto blocks = static_cast<std::uint64_t>(info.st_blocks);
  return blocks >= kBlockSaturation ? UINT64_MAX : blocks * 512;
}

// Replaces each byte that starts no valid sequence with U+FFFD and resumes at the next byte. The
// result is valid text for a report but may differ from the name on disk.
std::string lenient_utf8(std::string_view bytes) {
  std::string text;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::size_t length = *p < 0x80 ? 1 : halvo::utf8_sequence_length(p, end);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      ++p;
    } else {
      text.append(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  return text;
}

bool plain_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Without a slash find returns npos and the whole path is the result: "target/debug/x" gives
// "target", and "target" gives itself.
std::string first_component(const std::string& path) { return path.substr(0, path.find('/')); }

std::string joined(const std::string& path, const std::string& name) { return path.empty() ? name : path + "/" + name; }

RegistryOutcome<halvo::UniqueFd> open_dir_beneath(int directory, const std::string& relative) {
  auto opened = open_beneath(directory, relative, O_RDONLY | O_DIRECTORY, 0);
  if (!opened) return std::unexpected(io_failure(opened.error()));
  return std::move(*opened);
}

// Reaching the limit is not an error. To detect oversized input, a caller asks for one byte more
// than it allows, as prove_file does.
halvo::Result<std::string> read_bounded(int fd, std::size_t limit) {
  std::string content;
  std::array<char, 65'536> chunk{};
  while (content.size() < limit) {
    std::size_t want = std::min(chunk.size(), limit - content.size());
    ssize_t n = ::read(fd, chunk.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return halvo::fail(std::strerror(errno));
    if (n == 0) break;
    content.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return content;
}

// A write normally moves mtime, but mtime can be set back by its owner; ctime also moves on such a
// change, so both are compared down to nanoseconds.
bool same_times(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The entire text must be digits that fit in 64 bits. The word "max", which cpu.max uses for no
// quota, therefore gives nullopt, as do an empty string and a trailing newline.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Takes the smaller of the affinity count and the cgroup quota rounded up to whole processors.
// With 8 processors allowed and "150000 100000" in cpu.max, (150000 + 99999) / 100000 is 2, so the
// result is 2. A missing or unparsable file leaves the affinity count.
halvo::Result<std::uint64_t> available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return halvo::fail(std::strerror(errno));
  auto count = static_cast<std::uint64_t>(CPU_COUNT(&set));
  std::string quota(256, '\0');
  {
    std::ifstream in{std::string(kCgroupCpuMax)};
    in.read(quota.data(), static_cast<std::streamsize>(quota.size()));
    quota.resize(static_cast<std::size_t>(in.gcount()));
  }
  if (auto space = quota.find(' '); space != std::string::npos) {
    auto limit = parse_decimal(quota.substr(0, space));
    std::string period_text = quota.substr(space + 1);
    while (!period_text.empty() && (period_text.back() == '\n' || period_text.back() == ' ')) period_text.pop_back();
    auto period = parse_decimal(period_text);
    if (limit && period && *period > 0) count = std::min(count, (*limit + *period - 1) / *period);
  }
  // A quota of zero would otherwise give a budget of no processors.
  return std::max<std::uint64_t>(count, 1);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// Entries come in readdir order, without "." and "..". A directory with more than
// kMaxListedEntries entries is an error, never a shortened list, so callers may treat the result
// as complete.
RegistryOutcome<std::vector<std::string>> list_entries(int directory) {
  // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
  // stays open. The duplicate shares its read position with the original, hence the rewind below:
  // without it a second listing of the same directory would come back empty.
  int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno_io());
  DIR* stream = ::fdopendir(copy);
  if (!stream) {
    ::close(copy);
    return std::unexpected(errno_io());
  }
  ::rewinddir(stream);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* entry = ::readdir(stream);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(lenient_utf8(name));
    if (names.size() > kMaxListedEntries) {
      ::closedir(stream);
      return std::unexpected(conflict("storage entry limit exceeded"));
    }
  }
  // Kept before closedir, which may change errno.
  int error = errno;
  ::closedir(stream);
  if (error != 0) return std::unexpected(ProtocolError::io(std::strerror(error)));
  return names;
}

// One blob that cannot be opened or is not a private file fails the whole count, so a total is
// never returned with a blob left out.
RegistryOutcome<std::uint64_t> account_blobs(int blobs) {
  auto names = HALVO_TRY(list_entries(blobs));
  std::uint64_t total = 0;
  for (const auto& name : names) {
    auto blob = open_beneath(blobs, name, O_RDONLY, 0);
    if (!blob) return std::unexpected(io_failure(blob.error()));
    if (auto safe = check_private_file(blob->get()); !safe) return std::unexpected(io_failure(safe.error()));
    struct stat info{};
    if (::fstat(blob->get(), &info) != 0) return std::unexpected(errno_io());
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (total > UINT64_MAX - size) return std::unexpected(conflict("storage accounting overflow"));
    total += size;
  }
  return total;
}

// The entry allowance and the totals are shared by the whole recursion, so the bound covers the
// tree and not each directory. On failure the totals hold a partial sum, which inspect_storage
// discards.
RegistryOutcome<void> account_tree(int directory, const std::string& path, std::size_t depth,
                                   std::uint64_t& remaining, AccountingTotals& totals) {
  if (depth > kMaxTreeDepth) return std::unexpected(conflict("accounting depth exceeded"));
  auto names = HALVO_TRY(list_entries(directory));
  for (const auto& name : names) {
    if (remaining == 0) return std::unexpected(conflict("accounting entry bound exceeded"));
    --remaining;
    auto entry = open_beneath(directory, name, O_RDONLY, 0);
    if (!entry) return std::unexpected(io_failure(entry.error()));
    struct stat info{};
    if (::fstat(entry->get(), &info) != 0) return std::unexpected(errno_io());
    std::string relative = joined(path, name);
    if (S_ISDIR(info.st_mode)) {
      HALVO_TRY_STATUS(account_tree(entry->get(), relative, depth + 1, remaining, totals));
    } else if (S_ISREG(info.st_mode) && info.st_nlink == 1) {
      auto size = static_cast<std::uint64_t>(info.st_size);
      if (totals.bytes > UINT64_MAX - size) return std::unexpected(conflict("accounting overflow"));
      totals.bytes += size;
      totals.allocated_bytes = saturating_add(totals.allocated_bytes, allocated_of(info));
      // Only the top-level name decides the class: "target/cache/x" counts as build bytes and not
      // as cache bytes.
      std::string top = first_component(relative);
      if (top == "cache" || top == ".cache") totals.cache_bytes = saturating_add(totals.cache_bytes, size);
      if (top == "target" || top == "build") totals.build_bytes = saturating_add(totals.build_bytes, size);
    } else {
      return std::unexpected(conflict("unaccountable workspace entry"));
    }
  }
  return {};
}

RegistryOutcome<ResourceBudget> resource_budget(int root) {
  struct statvfs disk{};
  if (::fstatvfs(root, &disk) != 0) return std::unexpected(errno_io());
  auto cpus = available_cpus();
  if (!cpus) return std::unexpected(io_failure(cpus.error()));
  auto blocks = static_cast<std::uint64_t>(disk.f_bavail);
  auto fragment = static_cast<std::uint64_t>(disk.f_frsize);
  std::uint64_t disk_bytes = kDiskBudgetCeiling;
  // Half of the space available to unprivileged users, capped at the ceiling: 1,000 blocks of
  // 4,096 bytes give 2,048,000. If the product would overflow, the ceiling stands; testing for a
  // zero fragment first avoids dividing by it, and the budget is then 0.
  if (fragment == 0 || blocks <= UINT64_MAX / fragment) disk_bytes = std::min(blocks * fragment / 2, kDiskBudgetCeiling);
  return ResourceBudget{*cpus, kMemoryBudgetBytes, disk_bytes};
}

// Problems with a single workspace go into the report as scan errors, while a failure in the
// blobs, the area listings or the budget ends the whole operation.
RegistryOutcome<halvo::json::Value> inspect_storage(const RegistryHandle& handle, const WorkspaceState& state) {
  auto blobs = HALVO_TRY(open_dir_beneath(handle.root.get(), "blobs"));
  auto blob_names = HALVO_TRY(list_entries(blobs.get()));
  std::uint64_t artifact_bytes = HALVO_TRY(account_blobs(blobs.get()));
  std::uint64_t registered_bytes = 0;
  for (const auto& [id, artifact] : state.artifacts) registered_bytes = saturating_add(registered_bytes, artifact.size_bytes);
  std::set<std::string> present(blob_names.begin(), blob_names.end());
  Value::Array orphans, missing, metadata, expired;
  for (const auto& name : blob_names)
    if (!state.artifacts.contains(name)) orphans.emplace_back(name);
  for (const auto& [id, artifact] : state.artifacts)
    if (!present.contains(id)) missing.emplace_back(id);
  for (auto& name : supervisor_records::keep_state_staging_names(HALVO_TRY(list_entries(handle.root.get()))))
    metadata.emplace_back(std::move(name));
  ResourceBudget budget = HALVO_TRY(resource_budget(handle.root.get()));
  std::uint64_t now = now_ms();
  // The end of retention is inclusive, so an artifact is listed from that very millisecond. Being
  // listed removes nothing.
  for (const auto& [id, artifact] : state.artifacts)
    if (artifact.retain_until_ms <= now) expired.emplace_back(id);

  std::vector<const Lease*> candidates;
  for (const auto& [id, lease] : state.workspaces)
    if (lease.jux_created && lease.temporary && lease.state != "deleted") candidates.push_back(&lease);
  const std::uint64_t limit = state.policy.scan_limit;
  AccountingTotals sums;
  Value::Array scan_errors, cleanup_candidates;
  std::uint64_t scan_count = std::min<std::uint64_t>(limit, candidates.size());
  for (std::uint64_t i = 0; i < scan_count; ++i) {
    // The window starts at the cursor and wraps. With cursor 5, 3 candidates and a limit of 2 it
    // visits indexes 2 and 0. With no candidates the loop body is not entered, so the modulus is
    // never taken by zero. The cursor is only read here.
    const Lease& lease = *candidates[(state.scan_cursor % candidates.size() + i) % candidates.size()];
    auto accounted = [&]() -> RegistryOutcome<AccountingTotals> {
      auto directory = HALVO_TRY(open_disposable_workspace(handle, lease));
      std::uint64_t remaining = kMaxTreeEntries;
      AccountingTotals totals;
      HALVO_TRY_STATUS(account_tree(directory.get(), "", 0, remaining, totals));
      return totals;
    }();
    if (accounted) {
      sums.bytes = saturating_add(sums.bytes, accounted->bytes);
      sums.allocated_bytes = saturating_add(sums.allocated_bytes, accounted->allocated_bytes);
      sums.cache_bytes = saturating_add(sums.cache_bytes, accounted->cache_bytes);
      sums.build_bytes = saturating_add(sums.build_bytes, accounted->build_bytes);
    } else {
      scan_errors.push_back(
          Value::object({{"workspace_id", lease.workspace_id}, {"reason", accounted.error().message}}));
    }
    // Asked even when accounting failed, and costly: a lease that passes the time and process
    // checks has its files read and hashed.
    if (cleanup_eligibility(handle, state, lease)) cleanup_candidates.emplace_back(lease.workspace_id);
  }
  bool scan_incomplete = scan_count < candidates.size() || !scan_errors.empty();

  std::vector<std::pair<std::string, std::string>> area_entries;
  for (const char* area : {"temporary", "quarantine"}) {
    auto directory = HALVO_TRY(open_dir_beneath(handle.root.get(), area));
    for (auto& name : HALVO_TRY(list_entries(directory.get()))) area_entries.emplace_back(area, std::move(name));
  }
  // Directory order can differ between calls; sorting gives the cursor stable positions as long as
  // the entries stay the same.
  std::sort(area_entries.begin(), area_entries.end());
  std::uint64_t orphan_scan_count = std::min<std::uint64_t>(limit, area_entries.size());
  Value::Array workspace_orphans;
  for (std::uint64_t i = 0; i < orphan_scan_count; ++i) {
    const auto& [area, name] = area_entries[(state.scan_cursor % area_entries.size() + i) % area_entries.size()];
    bool claimed = false;
    std::string temporary_path = handle.path + "/temporary/" + name;
    for (const auto& [id, lease] : state.workspaces) {
      // A lease claims a temporary entry by its full path and a quarantine entry by its cleanup
      // name. Leases in state "deleted" count as well.
      if (area == "temporary" ? lease.repo.native() == temporary_path : lease.cleanup_name == name) claimed = true;
    }
    if (!claimed)
      workspace_orphans.push_back(Value::object(
          {{"area", area}, {"name", name}, {"cleanup_eligible", false}, {"reason", std::string(kUnregistered)}}));
  }
  // After an incomplete scan the sum is only a lower bound, so pressure is reported whatever the
  // sum is.
  bool pressure = scan_incomplete || saturating_add(artifact_bytes, sums.bytes) >= state.policy.pressure_bytes;

  auto policy = supervisor_records::record_to_json_value(state.policy);
  if (!policy) return std::unexpected(ProtocolError::internal(policy.error().message));
  Value::Object reservations;
  for (const auto& [id, reservation] : state.reservations) {
    auto value = supervisor_records::record_to_json_value(reservation);
    if (!value) return std::unexpected(ProtocolError::internal(value.error().message));
    reservations.push_back({id, std::move(*value)});
  }
  std::uint64_t orphan_count = orphans.size();
  return Value::object({
      {"workspace_bytes", sums.bytes},
      {"workspace_allocated_bytes", sums.allocated_bytes},
      {"build_bytes", sums.build_bytes},
      {"cache_bytes", sums.cache_bytes},
      {"workspace_scan_count", scan_count},
      {"workspace_scan_incomplete", scan_incomplete},
      {"workspace_scan_errors", std::move(scan_errors)},
      {"workspace_orphans", std::move(workspace_orphans)},
      {"orphan_scan_count", orphan_scan_count},
      {"orphan_scan_incomplete", limit < area_entries.size()},
      {"cleanup_candidates", std::move(cleanup_candidates)},
      {"policy", std::move(*policy)},
      {"artifact_bytes", artifact_bytes},
      {"registered_bytes", registered_bytes},
      {"max_storage_bytes", kMaxStorageBytes},
      {"max_artifact_bytes", kMaxArtifactBytes},
      {"orphan_count", orphan_count},
      {"orphans", std::move(orphans)},
      {"missing_artifacts", std::move(missing)},
      {"orphan_metadata", std::move(metadata)},
      {"pressure", pressure},
      {"retention_expired", std::move(expired)},
      {"retention_policy", std::string(kRetentionPolicy)},
      {"cpu_budget", budget.cpu},
      {"memory_budget_bytes", budget.memory_bytes},
      {"disk_budget_bytes", budget.disk_bytes},
      {"reservations", Value::object(std::move(reservations))},
      {"cleanup_eligible", false},
  });
}

// Only a direct child of "temporary" qualifies: for root "/r", the path "/r/temporary/w1" passes,
// while "/r/temporary/w1/sub" and "/r/blobs/w1" are refused. The checks on the text come before
// any open.
RegistryOutcome<Custody> open_workspace_custody(const RegistryHandle& handle, const Lease& lease) {
  if (!lease.jux_created || !lease.temporary) return std::unexpected(conflict("canonical and adopted workspaces are never disposable"));
  const std::string& repo = lease.repo.native();
  std::string prefix = handle.path + "/";
  if (!repo.starts_with(prefix) || repo.size() == prefix.size())
    return std::unexpected(conflict("workspace outside owned registry"));
  std::string relative = repo.substr(prefix.size());
  auto slash = relative.find('/');
  if (slash == std::string::npos || relative.substr(0, slash) != "temporary" ||
      !plain_component(relative.substr(slash + 1)))
    return std::unexpected(conflict("invalid temporary workspace custody"));
  Custody custody;
  if (lease.cleanup_name) {
    if (!plain_component(*lease.cleanup_name)) return std::unexpected(conflict("invalid quarantine name"));
    // Quarantine is tried first. A recorded cleanup name does not prove that the move has
    // happened, so ENOENT falls back to the temporary path; any other error ends the attempt,
    // because the directory may be there but unreadable.
    auto quarantined = open_beneath(handle.root.get(), "quarantine/" + *lease.cleanup_name, O_RDONLY | O_DIRECTORY, 0);
    if (quarantined) {
      custody.directory = std::move(*quarantined);
      custody.quarantined = true;
    } else if (quarantined.error().message != std::strerror(ENOENT)) {
      return std::unexpected(conflict(quarantined.error().message));
    }
  }
  if (!custody.directory) {
    auto opened = open_beneath(handle.root.get(), relative, O_RDONLY | O_DIRECTORY, 0);
    if (!opened) return std::unexpected(conflict(opened.error().message));
    custody.directory = std::move(*opened);
  }
  struct stat info{};
  // A rename within one file system keeps device and inode, so the same test holds in both places,
  // and another directory put under the old name is refused.
  if (::fstat(custody.directory.get(), &info) != 0 || info.st_dev != lease.repo_device ||
      info.st_ino != lease.repo_inode || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
    return std::unexpected(conflict("temporary workspace identity changed"));
  return custody;
}

RegistryOutcome<halvo::UniqueFd> open_disposable_workspace(const RegistryHandle& handle, const Lease& lease) {
  auto custody = HALVO_TRY(open_workspace_custody(handle, lease));
  return std::move(custody.directory);
}

// Expects a descriptor positioned at the start of the file: read from further in, the byte count
// would not match the size and the proof would fail.
RegistryOutcome<Proven> prove_file(int fd) {
  struct stat before{};
  if (::fstat(fd, &before) != 0) return std::unexpected(errno_io());
  if (!S_ISREG(before.st_mode) || before.st_nlink != 1 || before.st_uid != ::geteuid() ||
      static_cast<std::uint64_t>(before.st_size) > kMaxArtifactBytes)
    return std::unexpected(conflict(kUnboundedFile));
  // The extra byte lets a file of exactly the maximum size that grew during the read show up as a
  // size mismatch.
  auto content = read_bounded(fd, kMaxArtifactBytes + 1);
  if (!content) return std::unexpected(io_failure(content.error()));
  struct stat after{};
  if (::fstat(fd, &after) != 0) return std::unexpected(errno_io());
  // Size and both times must be the same before and after the read; otherwise the hash could mix
  // old and new contents.
  if (content->size() != static_cast<std::uint64_t>(before.st_size) || before.st_size != after.st_size ||
      !same_times(before, after))
    return std::unexpected(conflict("file changed during proof"));
  return Proven{content->size(), sha256_hex(*content)};
}

// Appends one proof per regular file; directories leave none, so an empty tree succeeds with an
// empty list. On error the vector keeps what was gathered so far, and the caller must not use it.
RegistryOutcome<void> scan_workspace(int directory, const std::string& path, std::size_t depth,
                                     std::uint64_t& remaining, std::vector<FileProof>& proofs) {
  if (depth > kMaxTreeDepth || proofs.size() > kMaxProvenFiles) return std::unexpected(conflict(kScanBound));
  auto names = HALVO_TRY(list_entries(directory));
  for (const auto& name : names) {
    if (remaining == 0) return std::unexpected(conflict("workspace entry bound exceeded"));
    --remaining;
    // Checked at every depth, and for a file as well as a directory, so a nested repository also
    // blocks cleanup.
    if (name == ".git") return std::unexpected(conflict("repository content is never disposable"));
    auto entry = open_beneath(directory, name, O_RDONLY, 0);
    if (!entry) return std::unexpected(io_failure(entry.error()));
    struct stat info{};
    if (::fstat(entry->get(), &info) != 0) return std::unexpected(errno_io());
    if (info.st_uid != ::geteuid()) return std::unexpected(conflict("foreign workspace entry"));
    if (S_ISDIR(info.st_mode)) {
      HALVO_TRY_STATUS(scan_workspace(entry->get(), joined(path, name), depth + 1, remaining, proofs));
      continue;
    }
    Proven proven = HALVO_TRY(prove_file(entry->get()));
    // Taken before the push, so exactly kMaxProvenFiles files pass and the next one is refused.
    bool full = proofs.size() >= kMaxProvenFiles;
    proofs.push_back(FileProof{joined(path, name), proven.sha256, static_cast<std::uint64_t>(info.st_dev),
                               static_cast<std::uint64_t>(info.st_ino), proven.size, allocated_of(info)});
    std::uint64_t total = 0;
    // The proofs vector is shared by all levels of the recursion, so this sum covers the whole
    // workspace and not just the current directory.
    for (const auto& proof : proofs) total = saturating_add(total, proof.size);
    if (full || total > kMaxProvenBytes) return std::unexpected(conflict(kScanBound));
  }
  return {};
}

// Success, not a non-empty list, is what marks a lease as eligible: an empty workspace returns no
// proofs. The record checks run first, so the files of a lease still in use are not read.
RegistryOutcome<std::vector<FileProof>> cleanup_eligibility(const RegistryHandle& handle, const WorkspaceState& state,
                                                            const Lease& lease) {
  std::uint64_t now = now_ms();
  // If the clock went back, idle time is 0 instead of a huge wrapped value: last activity at 5,000
  // and now 4,000 gives 0.
  std::uint64_t idle = now > lease.last_activity_at_ms ? now - lease.last_activity_at_ms : 0;
  if (now < lease.expires_at_ms || idle < state.policy.temporary_retention_ms || lease_has_live_processes(lease))
    return std::unexpected(conflict(kRetained));
  // Without a recorded process group there is nothing whose exit could be shown, so the absence of
  // live processes is not enough.
  if (lease.process_groups.empty()) return std::unexpected(conflict(kUnproven));
  for (const auto& [id, build] : state.builds) {
    if (build.workspace_id != lease.workspace_id) continue;
    // A build blocks cleanup if it has no process group, still runs, or is active and unexpired.
    // An expired lease therefore does not release a build whose processes are alive.
    if (build.process_group == 0 || build_alive(build) || (build.state == "active" && now < build.expires_at_ms))
      return std::unexpected(conflict(kUnproven));
  }
  auto directory = HALVO_TRY(open_disposable_workspace(handle, lease));
  std::vector<FileProof> proofs;
  std::uint64_t remaining = kMaxTreeEntries;
  HALVO_TRY_STATUS(scan_workspace(directory.get(), "", 0, remaining, proofs));
  // Files are matched by size and hash, not by path, so several identical files may rest on one
  // artifact. Only artifacts listed in this lease count, even if the registry holds the same
  // content for another.
  for (const auto& proof : proofs) {
    const supervisor_records::Artifact* match = nullptr;
    for (const auto& artifact_id : lease.artifacts) {
      auto found = state.artifacts.find(artifact_id);
      if (found != state.artifacts.end() && found->second.size_bytes == proof.size &&
          found->second.sha256 == proof.sha256) {
        match = &found->second;
        break;
      }
    }
    if (!match) return std::unexpected(conflict("unpreserved or unique workspace content"));
    auto blob = open_beneath(handle.root.get(), "blobs/" + match->artifact_id, O_RDONLY, 0);
    if (!blob) return std::unexpected(io_failure(blob.error()));
    if (auto safe = check_private_file(blob->get()); !safe) return std::unexpected(io_failure(safe.error()));
    // The record only says what the blob held when it was registered. Reading the blob again shows
    // that the copy still exists intact before the workspace file is treated as dispensable.
    auto proven = prove_file(blob->get());
    if (!proven || proven->size != match->size_bytes || proven->sha256 != match->sha256)
      return std::unexpected(conflict("preservation proof no longer valid"));
  }
  return proofs;
}

// An existing target makes the call fail with EEXIST instead of being replaced. The names are
// checked for NUL because c_str() would end there and a different, shorter name would be used.
RegistryOutcome<void> rename_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos)
    return std::unexpected(ProtocolError::bad_request("invalid name"));
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) != 0) return std::unexpected(errno_io());
  return {};
}

RegistryOutcome<void> unlink_entry(int directory, const std::string& name, bool is_directory) {
  if (name.find('\0') != std::string::npos) return std::unexpected(ProtocolError::bad_request("invalid name"));
  // With AT_REMOVEDIR only an empty directory is removed; without it a directory is refused.
  if (::unlinkat(directory, name.c_str(), is_directory ? AT_REMOVEDIR : 0) != 0) return std::unexpected(errno_io());
  return {};
}

// Removes the directories below the given one, deepest first, but not that directory itself. Files
// must be gone already: opening one as a directory fails and stops the removal. What was removed
// before a failure is not restored.
RegistryOutcome<void> remove_directory_tree(int directory, std::size_t depth) {
  if (depth > kMaxTreeDepth) return std::unexpected(conflict("directory depth exceeded"));
  for (const auto& name : HALVO_TRY(list_entries(directory))) {
    auto child = HALVO_TRY(open_dir_beneath(directory, name));
    struct stat kept{};
    if (::fstat(child.get(), &kept) != 0) return std::unexpected(errno_io());
    HALVO_TRY_STATUS(remove_directory_tree(child.get(), depth + 1));
    // The name is opened again after the descent to check that it still means the emptied
    // directory. The first descriptor stays open meanwhile, so its inode number cannot be reused
    // by a replacement.
    auto again = HALVO_TRY(open_dir_beneath(directory, name));
    struct stat now{};
    if (::fstat(again.get(), &now) != 0) return std::unexpected(errno_io());
    if (now.st_dev != kept.st_dev || now.st_ino != kept.st_ino)
      return std::unexpected(conflict("directory changed during cleanup"));
    HALVO_TRY_STATUS(unlink_entry(directory, name, true));
  }
  // Makes the removals in this directory durable before the caller goes on to remove the directory
  // itself.
  if (::fsync(directory) != 0) return std::unexpected(errno_io());
  return {};
}

}  // namespace jux::workspace
