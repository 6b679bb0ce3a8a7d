/*
 * Supplies the tests a snapshot must match: which flag values can be read, a checksum over the
 * file except its own slot, and a stamp of a database's file status. The flags choose the checksum
 * method, so they have to be accepted before the sum is compared. Stamp fields are written lowest
 * byte first.
 */
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "platform/catalogue/snapshot.h"

namespace halvo::catalogue::snapshot {
namespace {

void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Bytes past the end count as zero: for 13 bytes, the word at offset 8 has five real ones.
std::uint64_t word_at(std::string_view file, std::size_t offset) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8 && offset + i < file.size(); ++i)
    v |= std::uint64_t{static_cast<unsigned char>(file[offset + i])} << (8 * i);
  return v;
}

// Seven fields of one file's status, or 56 zero bytes when `missing_is_zero` and it is absent.
bool stamp_of(const std::string& path, bool missing_is_zero, std::string& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (missing_is_zero && errno == ENOENT) {
      out.append(56, '\0');
      return true;
    }
    return false;
  }
  if (!S_ISREG(st.st_mode)) return false;
  for (std::uint64_t v : {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                          std::uint64_t(st.st_mtim.tv_sec), std::uint64_t(st.st_mtim.tv_nsec),
                          std::uint64_t(st.st_ctim.tv_sec), std::uint64_t(st.st_ctim.tv_nsec)})
    put64(out, v);
  return true;
}

}  // namespace

bool accepted_flags(std::uint64_t flags) {
  // Whole combinations are listed, not single bits: 0x101 passes, 0x100 alone does not.
  for (std::uint64_t f : {0x0, 0x1, 0x101, 0x301, 0x701, 0x901, 0xF01, 0x1901, 0x1F01, 0x3901, 0x3F01, 0x7901, 0x7F01})
    if (flags == f) return true;
  return false;
}

std::uint64_t file_checksum(std::string_view file, std::uint64_t flags) {
  if (flags == 0) {
    std::uint64_t value = 0xCBF29CE484222325ull;
    for (std::size_t offset = 0, piece = 0; offset < file.size(); offset += 8, ++piece) {
      // Bytes 40 to 47 store the checksum itself, so they can't feed it.
      if (piece == 5) continue;
      value ^= word_at(file, offset);
      value *= 0x100000001B3ull;
    }
    return value;
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(file.data()), static_cast<uInt>(std::min<std::size_t>(40, file.size())));
  // Resumes after the checksum slot, in pieces of at most 1 GiB because zlib takes a 32-bit
  // length.
  for (std::size_t offset = 48; offset < file.size();) {
    std::size_t n = std::min<std::size_t>(file.size() - offset, 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(file.data() + offset), static_cast<uInt>(n));
    offset += n;
  }
  return static_cast<std::uint32_t>(crc);
}

std::optional<std::string> database_stamp(const std::string& database_path) {
  std::string out;
  if (!stamp_of(database_path, false, out)) return std::nullopt;
  // An absent -wal file stamps as zeros, so its later appearance changes the stamp; the database
  // itself must exist.
  if (!stamp_of(database_path + "-wal", true, out)) return std::nullopt;
  return out;
}

}  // namespace halvo::catalogue::snapshot
