#pragma once
// One crawl batch's examined paths, held until the batch closes and then recorded. A batch
// whose paths and files are all new to the catalogue (a root's first crawl) is recorded by a
// few set-wise statements over a temporary table; any other batch goes path by path through
// the observation. Both leave the same rows.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue/sqlite.h"

namespace halvo::catalogue::service {

// What one `lstat` says of a path, in the catalogue's terms.
struct Observed {
  std::string native_identity, revision;
  bool is_directory = false;
  std::int64_t modified_at = 0;
};
Observed observed_from(const struct stat& st);
// md, markdown, txt, pdf, rtf and docx, in any case: files that also get the "document" facet.
bool is_document_extension(std::string_view name);

// The per-path observation of one held path: the object now at it, or none.
using ObserveOne = std::function<Result<std::optional<std::int64_t>>(const std::string& path, const Observed&)>;

class CrawlBatch {
 public:
  // Recreates the batch table on the connection; run outside a transaction.
  static Result<CrawlBatch> open(Connection& db);

  // Holds one examined path under its recorded (UTF-8) text.
  void add(std::string path, Observed observed);
  std::size_t size() const { return entries_.size(); }

  // Records the held paths in the order they were added, inside the open transaction, and
  // empties the batch. With `set_wise` off every path takes `observe_one`. A path whose
  // observation fails is left out and its error pushed to `failures`; the others stay.
  // `revision` (when not 0) stamps the event cursor of every recorded path.
  Status record(Connection& db, std::int64_t source_id, std::int64_t stamp, std::int64_t revision, bool set_wise,
                const ObserveOne& observe_one, FailureList& failures);

 private:
  struct Entry {
    std::string path, name;
    Observed observed;
  };
  CrawlBatch() = default;
  // The held paths the observation must decide on: a path or file the catalogue knows, or one
  // that two held paths share (hard links, names that differ only in undecodable bytes).
  Result<std::vector<bool>> known_entries(Connection& db);
  std::vector<bool> shared_entries() const;
  // Entries [first, last] set-wise; false when that failed and was undone.
  bool record_run(Connection& db, std::size_t first, std::size_t last, std::int64_t source_id, std::int64_t stamp,
                  std::int64_t revision);
  Status record_one(Connection& db, const Entry& entry, std::int64_t revision, const ObserveOne& observe_one,
                    FailureList& failures);

  std::vector<Entry> entries_;
};

}  // namespace halvo::catalogue::service
