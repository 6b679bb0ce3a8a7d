#pragma once
// A names build as the packaged producer makes it, run in the test's own process, for the tests
// of the writer and of the programs that start it.

#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/catalogue/crawl.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/producer.h"
#include "platform/catalogue/snapshot.h"
#include "platform/catalogue/writer.h"

namespace halvo::catalogue::service::testing {

// A names build as the producer makes it, in process: crawl unless only rebuilding, then the
// whole snapshot into a pending file, over a connection of its own.
inline Result<HelperReply> build_in_process(const std::string& database, const Configuration& configuration,
                                     std::uint64_t generation, const std::atomic<std::uint64_t>& current) {
  auto db = HALVO_TRY(schema::open_and_migrate(database));
  WriterContext context{db.connection, database, std::nullopt};
  if (!configuration.rebuild_only) {
    CrawlRequest request{.configuration = configuration,
                         .roots = configuration.roots,
                         .generation = generation,
                         .current_generation = &current,
                         .sample = [] { return throttle::IndexingPressure{}; }};
    HALVO_TRY_STATUS(crawl_sources(context, request));
  }
  auto epoch = HALVO_TRY(db.connection.query_int("SELECT revision FROM catalogue_revisions WHERE domain='names-event'"));
  std::string pending = producer::pending_snapshot_path(database, ::getpid(), generation);
  auto built = HALVO_TRY(snapshot::build_names_snapshot(db.connection, database, pending, generation, std::nullopt));
  return HelperReply{.generation = generation, .snapshot_path = pending, .count = built.locations,
                     .snapshot_bytes = built.bytes, .event_epoch = static_cast<std::uint64_t>(epoch.value_or(0))};
}

}  // namespace halvo::catalogue::service::testing
