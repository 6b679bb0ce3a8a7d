#pragma once
// Reading quicklinks to import: a JSON file (the versioned document or a bare list, at most
// 8 MiB), or the quicklinks table of a Tinycast launcher database read by the sqlite3 command
// line program in its read-only and safe modes, within a deadline. Then the merge of
// the imported links into the saved ones: all or nothing, in the import's order, with the
// duplicate checks kept in hash sets.
//
//   auto links = HALVO_TRY(user_catalogues::read_quicklinks_import(path));
//   auto merged = HALVO_TRY(user_catalogues::merge_quicklinks(current, links));

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/records/quicklink_records.h"

namespace halvo::user_catalogues {

inline constexpr std::size_t kMaxImportBytes = 8'388'608;
inline constexpr std::chrono::milliseconds kDatabaseDeadline{10'000};

inline constexpr std::string_view kImportTooLarge = "The catalogue import exceeds 8 MiB.";
inline constexpr std::string_view kNotRegularFile = "Choose one regular quicklinks file.";
inline constexpr std::string_view kDatabaseNotOpened = "The quicklinks database could not be opened: ";
inline constexpr std::string_view kNoQuicklinksTable =
    "The quicklinks database could not be opened or its quicklinks table was not found.";
inline constexpr std::string_view kDatabaseTooLarge = "The quicklinks database import exceeds 8 MiB.";
inline constexpr std::string_view kInvalidRecord = "Invalid quicklinks database record: ";
inline constexpr std::string_view kNeedsSqlite3 = "The read-only SQLite importer needs sqlite3: ";
inline constexpr std::string_view kCouldNotReadDatabase = "Could not read the quicklinks database: ";
inline constexpr std::string_view kInvalidDatabase = "Invalid quicklinks database: ";
inline constexpr std::string_view kNoQuicklinks = "The quicklinks file contains no quicklinks.";
inline constexpr std::string_view kNameEmpty = "Quicklink name cannot be empty.";
inline constexpr std::string_view kLinkEmpty = "Quicklink link cannot be empty.";
inline constexpr std::string_view kNullCharacters = "Quicklinks cannot contain null characters.";
inline constexpr std::string_view kBadDates = "Quicklink dates must be ISO8601 timestamps.";
inline constexpr std::string_view kNameExists = "A quicklink with this name already exists.";
inline constexpr std::string_view kLinkExists = "A quicklink with this link already exists.";

// By extension, compared exactly: "db", "sqlite" and "sqlite3" are databases, anything else JSON.
bool is_database_name(const std::string& path);

// The JSON reader: a regular file (a FIFO or a device never blocks the read), at most 8 MiB.
Result<std::vector<records::Quicklink>> read_quicklinks_json(const std::string& path);

// The Tinycast reader: the rows of its `quicklinks` table as `sqlite3 -readonly -json` prints
// them, read within `deadline`. in_root_search other than a non-zero integer is false; an
// empty open_with is none; a missing id is a fresh one; a missing created_at is now.
Result<std::vector<records::Quicklink>> read_tinycast_quicklinks(const std::string& path,
                                                                 std::chrono::milliseconds deadline = kDatabaseDeadline);

// Either reader by the file's name; an empty result is refused with kNoQuicklinks.
Result<std::vector<records::Quicklink>> read_quicklinks_import(const std::string& path);

// `current` followed by the imported links that are new: a link whose id is already there (or
// came earlier in the import) is skipped; every other one must pass the checks against the
// list as it stands, and the first refusal ends the merge with its sentence.
Result<std::vector<records::Quicklink>> merge_quicklinks(const std::vector<records::Quicklink>& current,
                                                         const std::vector<records::Quicklink>& imported);

}  // namespace halvo::user_catalogues
