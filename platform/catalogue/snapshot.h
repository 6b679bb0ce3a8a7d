#pragma once
// The names snapshot: one file through which filename search reads a catalogue without the
// database. Built from the catalogue's active locations, opened only after every check passes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/database.h"

namespace halvo::catalogue::snapshot {

inline constexpr char kMagic[] = "HALVOIX4";
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kRowSize = 48;
inline constexpr std::size_t kRecordSize = 32;
inline constexpr std::size_t kPairBlockBytes = 800;
inline constexpr std::uint64_t kMaxPairTableBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxBlockRecords = 32768;
inline constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;
inline constexpr const char* kStampAttribute = "user.com.halvo.catalogue.sqlite-stamp.v1";
inline constexpr std::size_t kDatabaseStampSize = 112;

inline constexpr std::uint64_t kFlagCrc = 0x1;
inline constexpr std::uint64_t kFlagNameRowIndex = 0x100;
inline constexpr std::uint64_t kFlagDigitPairs = 0x200;
inline constexpr std::uint64_t kFlagPairsByName = 0x400;
inline constexpr std::uint64_t kFlagBlocks = 0x800;
inline constexpr std::uint64_t kFlagSuffixFields = 0x1000;
inline constexpr std::uint64_t kFlagMaxMiddle = 0x2000;
inline constexpr std::uint64_t kFlagNameOnlyMask = 0x4000;

bool accepted_flags(std::uint64_t flags);
// CRC-32 over bytes 0..39 and 48..end; the legacy word checksum for flags 0.
std::uint64_t file_checksum(std::string_view file, std::uint64_t flags);

// The database file's stamp followed by its "-wal" file's (zeros when there is none).
std::optional<std::string> database_stamp(const std::string& database_path);

struct BuildResult {
  std::uint64_t locations = 0;
  std::uint64_t bytes = 0;
  std::int64_t names_event_revision = 0;
};

// `scope` absent: the whole database, stamped; present: only those paths and below, unstamped.
Result<BuildResult> build_names_snapshot(CatalogueDatabase& catalogue, const std::string& output_path,
                                         std::uint64_t generation,
                                         const std::optional<std::vector<std::string>>& scope);
// The same over any connection to the database at `database_path` (the writer's own).
Result<BuildResult> build_names_snapshot(Connection& db, const std::string& database_path,
                                         const std::string& output_path, std::uint64_t generation,
                                         const std::optional<std::vector<std::string>>& scope);
Result<BuildResult> build_whole_names_snapshot(CatalogueDatabase& catalogue, const std::string& output_path,
                                               std::uint64_t generation);

class NamesSnapshot {
 public:
  NamesSnapshot() = default;
  ~NamesSnapshot();
  NamesSnapshot(NamesSnapshot&& other) noexcept;
  NamesSnapshot& operator=(NamesSnapshot&& other) noexcept;
  NamesSnapshot(const NamesSnapshot&) = delete;
  NamesSnapshot& operator=(const NamesSnapshot&) = delete;

  std::uint64_t generation() const { return generation_; }
  std::uint64_t location_count() const { return locations_; }
  std::uint64_t name_count() const { return names_; }
  std::uint64_t directory_count() const { return directories_; }
  std::uint64_t flags() const { return flags_; }
  std::string_view bytes() const { return {data_, size_}; }

  // The name text and folded name of record n; the directory component and parent of record i.
  std::string_view name(std::uint64_t n) const;
  std::string_view folded_name(std::uint64_t n) const;
  std::string_view directory_component(std::uint64_t i) const;
  std::string_view folded_directory_component(std::uint64_t i) const;
  // The character mask of name entry n's folded name.
  std::uint64_t name_mask(std::uint64_t n) const;
  // The first row of name entry n (its rows follow it); none without the name-row index.
  std::optional<std::uint64_t> first_row_of_name(std::uint64_t n) const;
  std::uint32_t directory_parent(std::uint64_t i) const;
  // The full path of a directory, from its topmost ancestor down.
  std::string directory_path(std::uint64_t i) const;
  struct Row {
    std::int64_t object_id;
    std::uint32_t source_id, name_index, directory_index, flags;
    std::uint64_t mask;
    std::int64_t modified_at;
    std::uint64_t digits;
  };
  Row row(std::uint64_t r) const;

 private:
  friend Result<NamesSnapshot> open_names_snapshot(const std::string& path);
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t generation_ = 0, locations_ = 0, names_ = 0, directories_ = 0, flags_ = 0;
  std::uint64_t name_records_start_ = 0, directory_records_start_ = 0, strings_start_ = 0;
  std::uint64_t name_index_start_ = 0;
};

Result<NamesSnapshot> open_names_snapshot(const std::string& path);

}  // namespace halvo::catalogue::snapshot
