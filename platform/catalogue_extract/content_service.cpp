/*
 * Reads the enabled content scopes of a catalogue into a configuration and starts a background
 * thread on it; the returned object stops and joins that thread when it is destroyed or assigned
 * over. Both sides share one ContentIndexState, whose flags and generation counters are used here
 * under its mutex, with its condition variable to announce changes. Callers that need current text
 * wait on that state for a generation number.
 */
#include "platform/catalogue_extract/content_service.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"

namespace halvo::catalogue::content {

// The old thread has to be joined before thread_ is replaced, because assigning over a joinable
// std::thread ends the process. stop() also needs the old state, so it runs before either member
// is moved.
ContentIndexing& ContentIndexing::operator=(ContentIndexing&& other) noexcept {
  if (this != &other) {
    stop();
    state = std::move(other.state);
    changes = std::move(other.changes);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

ContentIndexing::~ContentIndexing() { stop(); }

// May be called again, or on a moved-from object: a null state and a thread that is not joinable
// are both passed over. The lock ends with the if block, before the join; held any longer, it
// would block a thread that needs the mutex to see `stopped`.
void ContentIndexing::stop() {
  if (state) {
    std::lock_guard lock(state->mutex);
    state->stopped = true;
    if (state->cancel) state->cancel->store(true);
    state->changed.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

Result<ContentIndexing> start_content_indexing(const std::string& database_path, service::OpenWriter& writer,
                                               std::function<void()> on_change,
                                               std::function<throttle::IndexingPressure()> sample) {
  auto db = HALVO_TRY(schema::open_and_migrate(database_path));
  HALVO_TRY_STATUS(ensure_content_schema(db.connection));
  auto rows = HALVO_TRY(db.connection.query("SELECT root,kind FROM content_scopes WHERE enabled=1 ORDER BY root"));
  if (rows.size() > kMaxSavedContentScopes)
    return fail(fmt::format("Saved content scopes exceed {} entries", kMaxSavedContentScopes));
  auto state = std::make_shared<ContentIndexState>();
  for (const auto& row : rows) {
    const auto* root = std::get_if<std::string>(&row[0]);
    const auto* kind = std::get_if<std::string>(&row[1]);
    if (!root || !kind || (*kind != "note" && *kind != "snippet" && *kind != "document" && *kind != "journal"))
      return fail("Unsupported saved content scope");
    // Filled before the thread exists, so no lock is taken here.
    state->configuration.content_roots.push_back(*root);
  }
  ContentIndexing indexing;
  indexing.state = state;
  indexing.changes = std::make_shared<std::atomic<std::uint64_t>>(0);
  indexing.thread_ = std::thread(refresh_content, RefreshContext{.database_path = database_path,
                                                                 .state = state,
                                                                 .changes = indexing.changes,
                                                                 .on_change = std::move(on_change),
                                                                 .queue = writer.observations,
                                                                 .wake = writer.shared.channel,
                                                                 .sample = std::move(sample)});
  return indexing;
}

Status wait_for_content_index(ContentIndexState& state, std::uint64_t generation, const std::atomic<bool>* cancel,
                              std::vector<std::string>* outcome) {
  std::unique_lock lock(state.mutex);
  for (;;) {
    if (state.stopped) return fail("Content indexing stopped");
    if (cancel && cancel->load()) return fail("Query interrupted by cancellation");
    if (state.completed >= generation && !state.running) {
      if (outcome) *outcome = state.last_outcome;
      return {};
    }
    // Raising `cancel` does not signal this condition variable, so the wait is cut into steps of
    // kContentWaitStep and the flag is looked at after each one.
    state.changed.wait_for(lock, kContentWaitStep);
  }
}

}  // namespace halvo::catalogue::content
