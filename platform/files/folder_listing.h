#pragma once
// One folder's entries for the Files panel: the directory read (or a re-sort of rows already
// read), their order and a folded search key per row. Runs on a worker thread; no shared state.
//
//   auto outcome = files::list_folder({.folder = "/home/al", .show_hidden = false, .sort_key = 0});

#include <compare>
#include <cstdint>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvo::files {

struct FolderEntry {
  std::optional<std::int64_t> modified;  // milliseconds since the Unix epoch
  std::string path;
  std::string name;  // lossy UTF-8
  std::uint64_t size = 0;
  bool is_dir = false;      // for a link: its target is a folder
  bool is_symlink = false;  // the entry itself is a link
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// 0 name, 1 modified (newest first), 2 size (largest first).
using SortKey = std::uint8_t;
inline constexpr SortKey kSortByName = 0;
inline constexpr SortKey kSortByModified = 1;
inline constexpr SortKey kSortBySize = 2;

using SharedEntries = std::shared_ptr<const std::vector<FolderEntry>>;
using SharedKeys = std::shared_ptr<const std::vector<std::string>>;
using SharedPositions = std::shared_ptr<const std::vector<std::size_t>>;

struct ListingJob {
  std::string folder;
  SharedEntries existing;  // set: re-sort these, the folder is not read
  bool show_hidden = false;
  SortKey sort_key = kSortByName;
};

struct ListedFolder {
  SharedEntries rows;  // in sort order
  SharedKeys search_keys;
  SharedPositions order;  // 0, 1, ..., n-1
  std::unordered_map<std::string, std::size_t> path_index;
};
// A failure carries the system's text.
using ListingOutcome = std::variant<ListedFolder, std::string>;

ListingOutcome list_folder(const ListingJob& job);

// The listing order: folders first, then the key, then natural name order (digit runs by value),
// then the names' bytes. Negative when `a` comes first. Kept for a caller that orders two entries
// once: the listing itself sorts precomputed records by the same rule and does not call it.
std::strong_ordering natural_name_order(const FolderEntry& a, const FolderEntry& b, SortKey key);

// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The entry's path in `folder`.
std::string join_folder_path(std::string_view folder, std::string_view name);

}  // namespace halvo::files
