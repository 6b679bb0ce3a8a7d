#include "platform/catalogue/gathered_log.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace halvo::catalogue {
namespace {

constexpr char kGatheredLogVfsName[] = "halvo-gathered-log";
// Room for a commit of about 30 pages of 4 KiB; a larger one goes out in pieces of this size.
// SQLite's own file layer takes at most 128 KiB less one byte in one write.
constexpr int kGatheredLogBytes = 127 * 1024;
// The log's own header, then per frame a header of this size before the page.
constexpr sqlite3_int64 kLogHeaderBytes = 32;
constexpr int kFrameHeaderBytes = 24;

sqlite3_vfs* gathered_log_base = nullptr;

// One open log: the layer's state, then the file of the layer below in the same allocation.
struct GatheredLog {
  sqlite3_file base;
  sqlite3_file* inner;
  char* buffer;
  sqlite3_int64 start;  // where the gathered bytes go in the file
  int pending;
  bool commit_page_next;  // the last write was the header of a commit's frame
};
static_assert(sizeof(GatheredLog) % 8 == 0);

GatheredLog* gathered(sqlite3_file* file) { return reinterpret_cast<GatheredLog*>(file); }

int gathered_flush(GatheredLog* log) {
  if (log->pending == 0) return SQLITE_OK;
  const int pending = log->pending;
  log->pending = 0;
  log->commit_page_next = false;
  return log->inner->pMethods->xWrite(log->inner, log->buffer, pending, log->start);
}

// A frame header names the database's size in pages only when its frame ends a commit.
bool is_commit_frame_header(const void* data, int amount, sqlite3_int64 offset) {
  if (amount != kFrameHeaderBytes || offset < kLogHeaderBytes) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int gathered_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  GatheredLog* log = gathered(file);
  if (log->pending > 0 && (offset != log->start + log->pending || log->pending + amount > kGatheredLogBytes)) {
    if (int rc = gathered_flush(log); rc != SQLITE_OK) return rc;
  }
  if (!log->buffer) log->buffer = static_cast<char*>(sqlite3_malloc(kGatheredLogBytes));
  if (!log->buffer || amount > kGatheredLogBytes) return log->inner->pMethods->xWrite(log->inner, data, amount, offset);
  if (log->pending == 0) log->start = offset;
  std::memcpy(log->buffer + log->pending, data, static_cast<std::size_t>(amount));
  log->pending += amount;
  // The page after a commit's frame header is the commit's last write: the log is complete
  // on disk before SQLite lets any other connection see the commit.
  if (log->commit_page_next) return gathered_flush(log);
  log->commit_page_next = is_commit_frame_header(data, amount, offset);
  return SQLITE_OK;
}

int gathered_close(sqlite3_file* file) {
  GatheredLog* log = gathered(file);
  int flushed = gathered_flush(log);
  int closed = log->inner->pMethods->xClose(log->inner);
  sqlite3_free(log->buffer);
  log->buffer = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

int gathered_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  GatheredLog* log = gathered(file);
  if (int rc = gathered_flush(log); rc != SQLITE_OK) return rc;
  return log->inner->pMethods->xRead(log->inner, data, amount, offset);
}

int gathered_truncate(sqlite3_file* file, sqlite3_int64 size) {
  GatheredLog* log = gathered(file);
  if (int rc = gathered_flush(log); rc != SQLITE_OK) return rc;
  return log->inner->pMethods->xTruncate(log->inner, size);
}

int gathered_sync(sqlite3_file* file, int flags) {
  GatheredLog* log = gathered(file);
  if (int rc = gathered_flush(log); rc != SQLITE_OK) return rc;
  return log->inner->pMethods->xSync(log->inner, flags);
}

int gathered_file_size(sqlite3_file* file, sqlite3_int64* size) {
  GatheredLog* log = gathered(file);
  if (int rc = gathered_flush(log); rc != SQLITE_OK) return rc;
  return log->inner->pMethods->xFileSize(log->inner, size);
}

int gathered_lock(sqlite3_file* file, int level) {
  GatheredLog* log = gathered(file);
  return log->inner->pMethods->xLock(log->inner, level);
}

int gathered_unlock(sqlite3_file* file, int level) {
  GatheredLog* log = gathered(file);
  return log->inner->pMethods->xUnlock(log->inner, level);
}

int gathered_check_reserved_lock(sqlite3_file* file, int* reserved) {
  GatheredLog* log = gathered(file);
  return log->inner->pMethods->xCheckReservedLock(log->inner, reserved);
}

int gathered_file_control(sqlite3_file* file, int op, void* argument) {
  GatheredLog* log = gathered(file);
  if (int rc = gathered_flush(log); rc != SQLITE_OK) return rc;
  return log->inner->pMethods->xFileControl(log->inner, op, argument);
}

int gathered_sector_size(sqlite3_file* file) {
  GatheredLog* log = gathered(file);
  return log->inner->pMethods->xSectorSize(log->inner);
}

int gathered_device_characteristics(sqlite3_file* file) {
  GatheredLog* log = gathered(file);
  return log->inner->pMethods->xDeviceCharacteristics(log->inner);
}

// A log is never mapped nor shares memory; only the first version's methods are offered.
const sqlite3_io_methods kGatheredLogMethods = {
    1,
    gathered_close,
    gathered_read,
    gathered_write,
    gathered_truncate,
    gathered_sync,
    gathered_file_size,
    gathered_lock,
    gathered_unlock,
    gathered_check_reserved_lock,
    gathered_file_control,
    gathered_sector_size,
    gathered_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int gathered_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* base = gathered_log_base;
  // Every other file is the layer below's own, in the same memory, with its own methods.
  if ((flags & SQLITE_OPEN_WAL) == 0) return base->xOpen(base, name, file, flags, out_flags);
  GatheredLog* log = gathered(file);
  log->inner = reinterpret_cast<sqlite3_file*>(log + 1);
  log->buffer = nullptr;
  log->start = 0;
  log->pending = 0;
  log->commit_page_next = false;
  log->inner->pMethods = nullptr;
  int rc = base->xOpen(base, name, log->inner, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (log->inner->pMethods) log->inner->pMethods->xClose(log->inner);
    file->pMethods = nullptr;
    return rc;
  }
  file->pMethods = &kGatheredLogMethods;
  return SQLITE_OK;
}

}  // namespace

const char* gathered_log_vfs() {
  static std::once_flag once;
  static sqlite3_vfs layer;
  static bool registered = false;
  std::call_once(once, [] {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (!base) return;
    gathered_log_base = base;
    // The layer below's own methods for everything but opening: they see this layer's
    // description, which differs from theirs only in name, size and opening.
    layer = *base;
    layer.pNext = nullptr;
    layer.zName = kGatheredLogVfsName;
    layer.szOsFile = static_cast<int>(sizeof(GatheredLog)) + base->szOsFile;
    layer.xOpen = gathered_open;
    registered = sqlite3_vfs_register(&layer, 0) == SQLITE_OK;
  });
  return registered ? kGatheredLogVfsName : "";
}

}  // namespace halvo::catalogue
