/*
 * Opens a private state directory under an exclusive lock, loads or starts its document, and
 * rewrites that document whole on each save. open_state_dir checks the path, takes the lock,
 * loads, marks old work interrupted and saves, and only then starts the reaper thread on the
 * finished object. Saves of a Foundation go through persist_locked, which calls persist_state and,
 * when the text is over its limit, lets shed_output give up process output before one more try.
 * state_ is shared between threads under state_lock_, and process_order_ decides which records
 * lose their output first.
 */
#include "foundation/private_file.h"
#include "jux/foundation_supervisor/foundation.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "jux/tolv/uuid.h"

namespace jux::foundation_supervisor {
namespace {

std::string errno_text() { return std::strerror(errno); }

// A file that ends early is no error: the text is cut to the bytes that came. A signal only
// repeats the read.
halvo::Result<std::string> read_all(int fd, std::size_t size) {
  std::string text(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, text.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return halvo::fail(errno_text());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

// The length of a text once written as a JSON string (without its quotes).
std::size_t written_size(std::string_view text) {
  std::size_t size = 0;
  // Unsigned, so UTF-8 bytes from 0x80 up count one each instead of comparing below 0x20. A
  // letter, a quote and a 0x01 byte give 1 + 2 + 6 = 9.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\n' || c == '\t' || c == '\r' || c == '\b' || c == '\f')
      size += 2;
    else if (c < 0x20)
      size += 6;
    else
      size += 1;
  }
  return size;
}

// Lower-case hex only, so a name with upper-case digits is not taken for a leftover.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A crash during a rewrite leaves its staging file ("<prefix><uuid>") beside the document. Only
// the owner of the state lock writes these, so at open every one of them is a leftover.
void remove_staging_leftovers(int directory, std::string_view prefix) {
  // A fresh open of the same directory has its own read position and can be closed here without
  // touching the caller's descriptor.
  halvo::UniqueFd listing(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  // On success the stream owns the descriptor and closedir closes it, so listing lets go only
  // after this; on failure listing still closes it.
  DIR* stream = ::fdopendir(listing.get());
  if (!stream) return;
  (void)listing.release();
  // Names are collected first, so the directory does not change while it is being read.
  std::vector<std::string> leftovers;
  while (struct dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name.starts_with(prefix) && is_hyphenated_uuid(name.substr(prefix.size()))) leftovers.emplace_back(name);
  }
  ::closedir(stream);
  for (const std::string& name : leftovers) {
    struct stat info{};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid())
      (void)::unlinkat(directory, name.c_str(), 0);
  }
}

// Recovery after a restart: no child of an earlier run is ours any more.
void interrupt_live_work(FoundationState& state) {
  // Changes memory only; the save in open_state_dir makes it durable. Records in other states keep
  // them.
  for (auto& [id, task] : state.tasks)
    if (task.state == "running") task.state = "interrupted";
  for (auto& [id, process] : state.processes)
    if (process.state == "running" || process.state == "spawning") process.state = "interrupted";
}

}  // namespace

halvo::Status validate_state_path(const std::string& path) {
  if (!path.starts_with("/")) return halvo::fail("absolute state path required");
  std::filesystem::path walk;
  // Checks each prefix in turn: "/a/b" looks at "/", "/a" and "/a/b". lstat reports a link itself
  // rather than its target. After a missing part the walk goes on, so a later ".." is still
  // refused.
  for (const auto& part : std::filesystem::path(path)) {
    if (part == "..") return halvo::fail("path traversal rejected");
    walk /= part;
    struct stat info{};
    if (::lstat(walk.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;  // the rest may be created later
      return halvo::fail(errno_text());
    }
    if (S_ISLNK(info.st_mode)) return halvo::fail("state symlink rejected");
  }
  return {};
}

std::string default_state_dir() {
  // Returned even when empty, whereas an empty HOME falls through to the password entry. An empty
  // or relative result is refused later by validate_state_path.
  if (const char* configured = std::getenv("JUX_STATE_DIR")) return configured;
  std::string home = ".";
  if (const char* variable = std::getenv("HOME"); variable && *variable) home = variable;
  else if (passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && *entry->pw_dir) home = entry->pw_dir;
  return home + "/.local/state/halvo/jux";
}

halvo::Result<halvo::UniqueFd> open_state_file(const std::string& path, bool writable) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular file check then refuses.
  // The mode 0600 matters only when the file is created.
  int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (writable ? O_RDWR | O_CREAT : O_RDONLY);
  halvo::UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd) return halvo::fail(errno_text());
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return halvo::fail(errno_text());
  // Judged on the open descriptor, so the file checked is the file used. Any group or other bit
  // refuses it: 0640 & 077 is 040, while 0600 leaves 0.
  if (!S_ISREG(info.st_mode) || (info.st_mode & 077) != 0 || info.st_uid != ::geteuid() || info.st_nlink != 1)
    return halvo::fail("unsafe JUX state file");
  return fd;
}

halvo::Status persist_state(const std::string& state_dir, const FoundationState& state) {
  std::string text = HALVO_TRY(supervisor_records::encode_runtime_state(state));
  // Checked before any file is created, so an oversized state leaves the old document in place.
  // persist_locked recognises this message.
  if (text.size() > supervisor_records::kMaxRuntimeStateBytes)
    return halvo::fail(std::string(supervisor_records::kStateExceedsLimit));
  std::string staging = state_dir + "/" + std::string(kRuntimeStagingPrefix) + tolv::random_uuid_hyphenated();
  halvo::UniqueFd fd(::open(staging.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return halvo::fail(errno_text());
  // A failed step is returned as it is; the staging file stays where it was written.
  if (auto written = halvo::write_all(fd.get(), text); !written) return std::unexpected(written.error());
  // The contents must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete document.
  if (::fsync(fd.get()) != 0) return halvo::fail(errno_text());
  fd.reset();
  std::string target = state_dir + "/" + std::string(kRuntimeStateName);
  if (::rename(staging.c_str(), target.c_str()) != 0) return halvo::fail(errno_text());
  // Makes the rename itself durable. A failure here is reported although the new document already
  // stands under its name.
  halvo::UniqueFd directory(::open(state_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory || ::fsync(directory.get()) != 0) return halvo::fail(errno_text());
  return {};
}


halvo::Result<std::unique_ptr<Foundation>> Foundation::open_state_dir(const std::string& path) {
  HALVO_TRY_STATUS(validate_state_path(path));
  std::error_code error;
  std::filesystem::path walk;
  // Creates the missing parts from the root down; one that exists is left with the mode it has.
  for (const auto& part : std::filesystem::path(path)) {
    walk /= part;
    if (::mkdir(walk.c_str(), 0700) != 0 && errno != EEXIST) return halvo::fail(errno_text());
  }
  HALVO_TRY_STATUS(validate_state_path(path));  // a link planted between the two checks
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & 077) != 0 ||
      info.st_uid != ::geteuid())
    return halvo::fail("JUX state directory must be private and owned");
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return halvo::fail(error.message());

  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Foundation> foundation(new Foundation());
  foundation->state_dir_ = canonical.string();
  foundation->lock_fd_ =
      HALVO_TRY(open_state_file(foundation->state_dir_ + "/" + std::string(kRuntimeLockName), true));
  // The lock lasts as long as lock_fd_ stays open. A second opener fails at once instead of
  // waiting, and nothing in the directory is read or rewritten before this point.
  if (::flock(foundation->lock_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return halvo::fail("JUX state already owned by a runtime");
    return halvo::fail(errno_text());
  }

  std::string document = foundation->state_dir_ + "/" + std::string(kRuntimeStateName);
  struct stat probe{};
  // Only a missing document starts a new state with a new device id. Any other lstat error goes on
  // to open_state_file and fails there, so an unreadable document is not replaced by an empty one.
  if (::lstat(document.c_str(), &probe) != 0 && errno == ENOENT) {
    foundation->state_.device_id = tolv::random_uuid_hyphenated();
  } else {
    auto file = open_state_file(document, false);
    if (!file) return std::unexpected(file.error());
    struct stat size{};
    if (::fstat(file->get(), &size) != 0) return halvo::fail(errno_text());
    // Bounds the allocation in read_all before it is made.
    if (static_cast<std::size_t>(size.st_size) > supervisor_records::kMaxRuntimeStateBytes)
      return halvo::fail(std::string(supervisor_records::kStateExceedsLimit));
    std::string text = HALVO_TRY(read_all(file->get(), static_cast<std::size_t>(size.st_size)));
    foundation->state_ = HALVO_TRY(supervisor_records::decode_runtime_state(text));
  }
  // Must come before the output budget, which counts finished records only: a record just marked
  // interrupted counts as finished. The budget also needs process_order_ filled.
  interrupt_live_work(foundation->state_);
  for (const auto& [id, process] : foundation->state_.processes) foundation->process_order_.push_back(id);
  foundation->keep_finished_output_budget();
  auto registry = workspace::open_storage_root(foundation->state_dir_ + "/" + std::string(kStorageRootName));
  if (!registry) return std::unexpected(registry.error());
  remove_staging_leftovers(registry->root.get(), workspace::kRegistryStagingPrefix);
  foundation->registry_ = std::move(*registry);
  {
    std::lock_guard lock(foundation->state_lock_);
    auto written = foundation->persist_locked();
    if (!written) return halvo::fail(written.error().message);
  }
  if (const char* socket = std::getenv("JUX_SESSION_SOCKET")) foundation->session_socket_ = socket;
  // The pointer stays good when the unique_ptr is returned, since the object does not move, and
  // the destructor joins the thread before the members go.
  Foundation* raw = foundation.get();
  try {
    foundation->reaper_ = std::thread([raw] { raw->reaper_loop(); });
  } catch (const std::system_error& error) {
    // reaper_ is not joinable here, so the destructor returns early.
    return halvo::fail(std::string("cannot start the process reaper: ") + error.what());
  }
  return foundation;
}

Foundation::~Foundation() {
  if (!reaper_.joinable()) return;  // never opened: nothing of this run to record
  // The flag is set before the wake, so a woken reaper can see it. Joining first means no reaper
  // pass runs beside shutdown_processes.
  stop_.store(true, std::memory_order_release);
  wake_reaper();
  reaper_.join();
  (void)shutdown_processes();
}

FoundationState Foundation::state() const {
  // The caller gets a copy, so it can read on without the lock.
  std::lock_guard lock(state_lock_);
  return state_;
}

// Keeps state_.processes and process_order_ in step; the caller holds the state lock.
void Foundation::forget_process(const std::string& process_id) {
  state_.processes.erase(process_id);
  std::erase(process_order_, process_id);
}

namespace {

bool finished(const ProcessRecord& record) { return record.state != "running" && record.state != "spawning"; }

std::size_t output_size(const ProcessRecord& record) {
  return written_size(record.stdout_text) + written_size(record.stderr_text);
}

void drop_output(ProcessRecord& record) {
  // The flags are set before the clearing, while it still shows which stream had text. A stream
  // that was empty is not marked truncated.
  if (!record.stdout_text.empty()) record.stdout_truncated = true;
  if (!record.stderr_text.empty()) record.stderr_truncated = true;
  record.stdout_text.clear();
  record.stderr_text.clear();
}

}  // namespace

// Records stay and lose only their output. With 5 MiB kept and 2 MiB in the first finished record,
// dropping that one leaves 3 MiB, under the 4 MiB budget, and the loop stops.
void Foundation::keep_finished_output_budget() {
  std::size_t total = 0;
  for (const auto& [id, record] : state_.processes)
    if (finished(record)) total += output_size(record);
  for (const auto& id : process_order_) {
    if (total <= kFinishedOutputBudgetBytes) return;
    auto found = state_.processes.find(id);
    if (found == state_.processes.end() || !finished(found->second)) continue;
    // Measured before the drop, after which the size would be 0.
    total -= output_size(found->second);
    drop_output(found->second);
  }
}

// True means that something was freed, not that it was enough; the next save decides that.
bool Foundation::shed_output(std::size_t excess) {
  // Finished records first, oldest first; then the largest outputs of running ones.
  std::vector<ProcessRecord*> order;
  for (const auto& id : process_order_)
    if (auto found = state_.processes.find(id); found != state_.processes.end() && finished(found->second))
      order.push_back(&found->second);
  std::vector<ProcessRecord*> running;
  for (auto& [id, record] : state_.processes)
    if (!finished(record)) running.push_back(&record);
  std::sort(running.begin(), running.end(),
            [](const ProcessRecord* a, const ProcessRecord* b) { return output_size(*a) > output_size(*b); });
  order.insert(order.end(), running.begin(), running.end());
  std::size_t freed = 0;
  // The pointers into state_.processes hold because no record is erased until the last loop.
  for (ProcessRecord* record : order) {
    if (freed >= excess) return true;
    std::size_t size = output_size(*record);
    if (size == 0) continue;
    drop_output(*record);
    freed += size;
  }
  // Then whole ended records, oldest first (their requests may be large too).
  std::vector<std::string> retired;
  for (const auto& id : process_order_) {
    if (freed >= excess) break;
    auto found = state_.processes.find(id);
    if (found == state_.processes.end() || !finished(found->second)) continue;
    auto size = supervisor_records::encode_record(found->second);
    freed += size ? size->size() : 0;
    // Only noted here, because forget_process erases from process_order_, which this loop is
    // walking.
    retired.push_back(id);
  }
  for (const auto& id : retired) forget_process(id);
  return freed > 0;
}

OpOutcome<void> Foundation::persist_locked() {
  auto written = persist_state(state_dir_, state_);
  if (!written && written.error().message == supervisor_records::kStateExceedsLimit) {
    // Encoded again to learn the excess: 100 bytes over the limit asks shed_output for 100. The
    // comparison below also keeps the unsigned subtraction from wrapping. What is shed is gone
    // from state_ even if the second save fails.
    auto text = supervisor_records::encode_record(state_);
    std::size_t size = text ? text->size() : 0;
    if (size > supervisor_records::kMaxRuntimeStateBytes &&
        shed_output(size - supervisor_records::kMaxRuntimeStateBytes))
      written = persist_state(state_dir_, state_);
  }
  if (!written) return std::unexpected(ProtocolError::io(written.error().message));
  return {};
}

}  // namespace jux::foundation_supervisor
