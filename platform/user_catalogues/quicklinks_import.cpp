/*
 * Reads quicklinks from a JSON file or, through a sqlite3 child process, from a database, and
 * merges them into a list that the caller already holds. Both readers end in the records parsers,
 * so the database path first reshapes its rows into the members those parsers take. The merge
 * works on a copy and returns either the whole new list or the first refusal. Sets of ids, folded
 * names and trimmed links carry what has been accepted so far from one imported link to the next.
 */
#include "platform/user_catalogues/quicklinks_import.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unordered_set>

#include <fmt/format.h>
#include <utf8proc.h>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "foundation/uuid/uuid.h"
#include "platform/user_catalogues/system_error_text.h"
#include "platform/user_catalogues/timestamp.h"

namespace halvo::user_catalogues {

namespace {

// The columns of the other launcher's table, mapped onto the members of a quicklink.
constexpr std::string_view kTinycastQuery =
    "SELECT id,name,link,open_with AS openWithBundleID,in_root_search AS showsInRootSearch,"
    "CASE WHEN pinned_at IS NULL THEN NULL ELSE strftime('%Y-%m-%dT%H:%M:%SZ',pinned_at,'unixepoch') END AS pinnedAt,"
    "strftime('%Y-%m-%dT%H:%M:%SZ',coalesce(created_at,strftime('%s','now')),'unixepoch') AS createdAt FROM quicklinks";




// Case folded, for the name check that ignores letter case.
std::string folded(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  // utf8proc_map allocates the output itself and returns its length, so the bytes are copied by
  // that length and the buffer is released with free.
  const auto size = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                                 &out, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_STABLE));
  // A negative size is an error, such as invalid UTF-8. Lowering byte by byte still gives such a
  // name a key to compare.
  if (size < 0) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }
  std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
  std::free(out);
  return result;
}

// Strips ASCII white space only. The result is a view into the argument, so it must not outlive
// that text; blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}


bool has_nul(const records::Quicklink& q) {
  const auto nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  return nul(q.name) || nul(q.link) || (q.open_with_bundle_id && nul(*q.open_with_bundle_id)) ||
         (q.pinned_at && nul(*q.pinned_at)) || nul(q.created_at);
}

// The checks a quicklink passes against the names and links already in the list.
std::optional<std::string_view> refusal(const records::Quicklink& q, const std::unordered_set<std::string>& names,
                                        const std::unordered_set<std::string>& links) {
  // The order decides which message is shown when several checks fail. Names compare trimmed and
  // case folded, so " Docs" meets "docs"; links compare trimmed only, so letter case keeps two
  // links apart.
  if (trimmed(q.name).empty()) return kNameEmpty;
  if (trimmed(q.link).empty()) return kLinkEmpty;
  if (has_nul(q)) return kNullCharacters;
  if (!is_timestamp(q.created_at) || (q.pinned_at && !is_timestamp(*q.pinned_at))) return kBadDates;
  if (names.contains(folded(trimmed(q.name)))) return kNameExists;
  if (links.contains(std::string(trimmed(q.link)))) return kLinkExists;
  return std::nullopt;
}



// A database whose query never ends (a view that recurses for ever) must not hold the import.
std::string timed_out(std::chrono::milliseconds deadline) {
  return fmt::format("{}the read did not finish within {} ms", kCouldNotReadDatabase, deadline.count());
}

}  // namespace

bool is_database_name(const std::string& path) {
  // A file called just ".db" has no extension by the filesystem library's rules and is read as
  // JSON, as is "links.DB".
  const std::string extension = std::filesystem::path(path).extension().string();
  return extension == ".db" || extension == ".sqlite" || extension == ".sqlite3";
}

Result<std::vector<records::Quicklink>> read_quicklinks_json(const std::string& path) {
  // Non-blocking, so a FIFO cannot hold the import; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  struct stat info{};
  // The type is checked on the open descriptor, so the answer holds for the very file that is
  // read, even if the path is renamed meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(std::string(kNotRegularFile));
  }
  std::string bytes;
  // The one extra byte tells a file of exactly 8,388,608 bytes, which is accepted, from a longer
  // one, without trusting the size that fstat reports.
  bytes.resize(kMaxImportBytes + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may change errno, so the read's error is kept first.
      const int code = errno;
      ::close(fd);
      return fail(system_error_text(code));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (filled > kMaxImportBytes) return fail(std::string(kImportTooLarge));
  bytes.resize(filled);
  return records::read_quicklinks_file(bytes);
}

Result<std::vector<records::Quicklink>> read_tinycast_quicklinks(const std::string& path, std::chrono::milliseconds deadline) {
  std::error_code error;
  // The canonical path is absolute, so a file name starting with "-" cannot be taken for an option
  // by sqlite3. A path that does not exist already fails here.
  const auto canonical = std::filesystem::canonical(path, error);
  if (error) return fail(std::string(kDatabaseNotOpened) + error.message());
  // "-safe" keeps the command line program's own file and extension functions away from
  // whatever views the chosen database defines; the query only reads.
  ChildSpec command{.program = "sqlite3",
                    .args = {"-safe", "-readonly", "-json", canonical.string(), std::string(kTinycastQuery)}};
  command.stdin_spec = StdioNull{};
  command.stdout_spec = StdioPipe{};
  command.stderr_spec = StdioNull{};
  command.close_other_descriptors = true;
  auto child = spawn_child(command);
  if (!child) return fail(std::string(kNeedsSqlite3) + child.error().message);
  // One end point covers both reading and waiting for the exit; the steady clock is unaffected by
  // changes to the system time.
  const auto end = std::chrono::steady_clock::now() + deadline;
  // For exits where the child may still be running: it is killed and then waited for, so that no
  // zombie process is left behind.
  const auto stop = [&](std::string sentence) -> Result<std::vector<records::Quicklink>> {
    ::kill(child->pid, SIGKILL);
    (void)wait_child(child->pid, std::chrono::seconds(5));
    return fail(std::move(sentence));
  };
  std::string output;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return stop(timed_out(deadline));
    pollfd ready{child->stdout_fd.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return stop(std::string(kCouldNotReadDatabase) + system_error_text(errno));
    // Nothing arrived in the time left; the top of the loop then finds the deadline spent and
    // stops the child.
    if (polled == 0) continue;
    const ssize_t got = ::read(child->stdout_fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return stop(std::string(kCouldNotReadDatabase) + system_error_text(errno));
    if (got == 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
    // Checked after each chunk, so the output held in memory passes the limit by at most one
    // buffer.
    if (output.size() > kMaxImportBytes) return stop(std::string(kDatabaseTooLarge));
  }
  child->stdout_fd.reset();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // The end of the output does not prove that the process has exited. The wait gets whatever time
  // remains, raised to zero if the deadline has just passed.
  auto exit = wait_child(child->pid, std::max(left, std::chrono::milliseconds(0)));
  if (!exit) return fail(exit.error().message);
  if (!*exit) return stop(timed_out(deadline));
  if (!(*exit)->success()) return fail(std::string(kNoQuicklinksTable));

  std::vector<records::Quicklink> links;
  if (output.empty()) return links;  // no rows
  auto parsed = json::parse(output);
  if (!parsed) return fail(std::string(kInvalidDatabase) + parsed.error().message);
  if (!parsed->is_array()) return fail(std::string(kInvalidDatabase) + "expected an array of rows");
  for (json::Value& row : parsed->as_array()) {
    if (row.is_object()) {
      // A NULL column is a member without a value: left out, it is completed (an id, the
      // creation time) or missing (a name, a link) as it would be in a file.
      json::Value::Object given;
      for (auto& member : row.as_object())
        if (!member.value.is_null()) given.push_back(std::move(member));
      row = json::Value::object(std::move(given));
      // The flag arrives as a number and must become a boolean: 1 and -1 give true, while 0, a
      // text "1" or an absent member gives false.
      const json::Value* shown = row.find("showsInRootSearch");
      const bool in_root = shown && ((shown->type() == json::Value::Type::unsigned_integer && shown->as_unsigned() != 0) ||
                                     shown->type() == json::Value::Type::negative_integer);
      row.set("showsInRootSearch", json::Value(in_root));
      if (const json::Value* open_with = row.find("openWithBundleID");
          open_with && open_with->is_string() && open_with->as_string().empty())
        row.set("openWithBundleID", json::Value(nullptr));
    }
    // One bad row fails the whole read; the rows before it are not returned.
    auto link = records::read_quicklink_record(row);
    if (!link) return fail(std::string(kInvalidRecord) + link.error().message);
    links.push_back(std::move(*link));
  }
  return links;
}

Result<std::vector<records::Quicklink>> read_quicklinks_import(const std::string& path) {
  auto links = HALVO_TRY(is_database_name(path) ? read_tinycast_quicklinks(path) : read_quicklinks_json(path));
  // A database table without rows passes its reader as an empty list and is refused only here.
  if (links.empty()) return fail(std::string(kNoQuicklinks));
  return links;
}

Result<std::vector<records::Quicklink>> merge_quicklinks(const std::vector<records::Quicklink>& current,
                                                         const std::vector<records::Quicklink>& imported) {
  // One pass with hash sets: an import of tens of thousands of links is not checked pairwise.
  std::unordered_set<std::string> ids, names, links;
  ids.reserve(current.size() + imported.size());
  names.reserve(current.size() + imported.size());
  links.reserve(current.size() + imported.size());
  // The saved links only fill the sets and are not checked themselves, so duplicates already in
  // the saved list do not block an import.
  for (const auto& q : current) {
    ids.insert(q.id.to_string());
    names.insert(folded(trimmed(q.name)));
    links.insert(std::string(trimmed(q.link)));
  }
  std::vector<records::Quicklink> merged = current;
  merged.reserve(current.size() + imported.size());
  for (const auto& q : imported) {
    // The id comes before the other checks: importing a saved link again would otherwise be
    // refused for its own name.
    if (ids.contains(q.id.to_string())) continue;
    if (auto refused = refusal(q, names, links)) return fail(std::string(*refused));
    // Accepted links join the sets at once. If an import holds new links "Docs" and then "DOCS"
    // under different ids, the second is refused and the first is not kept either.
    ids.insert(q.id.to_string());
    names.insert(folded(trimmed(q.name)));
    links.insert(std::string(trimmed(q.link)));
    merged.push_back(q);
  }
  return merged;
}

}  // namespace halvo::user_catalogues
