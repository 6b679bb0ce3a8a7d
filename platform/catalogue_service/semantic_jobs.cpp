#include "platform/catalogue_service/semantic_jobs.h"

#include <system_error>

#include "foundation/thread_name.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue_service/catalogue_service.h"

namespace halvo::catalogue_service {

namespace cat = catalogue;
namespace emb = catalogue::embedding;
namespace throttle = catalogue::throttle;

namespace {

using Clock = std::chrono::steady_clock;

bool stopping(SemanticJobState& jobs) {
  std::lock_guard lock(jobs.state);
  return jobs.shutting_down;
}

bool is_current(const SemanticJobState& jobs, const SemanticJobToken& token) {
  return jobs.placed && jobs.placed->token == token;
}

// The pressure the worker last sampled, kept for one job: sampled again after 1 s while it holds
// the work, after 5 s while it lets it go.
struct PressureGate {
  std::optional<throttle::IndexingPressure> last;
  Clock::time_point taken;

  // Returns once the machine lets the job go on; "Background indexing superseded" once the job
  // is no longer current or the service ends meanwhile.
  Status wait(CatalogueService& service, const PlacedJob& job) {
    SemanticJobState& jobs = service.semantic();
    for (;;) {
      if (!check_semantic_current(service, job.token, job.cancel) || stopping(jobs)) return fail(kBackgroundSuperseded);
      const auto now = Clock::now();
      const auto interval = last && holds_background_embedding(*last) ? std::chrono::seconds(1) : std::chrono::seconds(5);
      if (!last || now - taken >= interval) {
        last = jobs.pressure();
        taken = now;
      }
      if (!holds_background_embedding(*last)) return {};
      // Waiting on the condition rather than sleeping lets a release end the wait at once.
      std::unique_lock lock(jobs.state);
      jobs.wake.wait_for(lock, jobs.pressure_pause, [&] { return jobs.shutting_down; });
    }
  }
};

void store_coverage(CatalogueService& service, cat::retrieval::ServiceAccess& access, const PlacedJob& job) {
  auto coverage = cat::retrieval::embedding_coverage(access, job.query, job.query.model);
  if (!coverage) return;
  SemanticJobState& jobs = service.semantic();
  std::lock_guard lock(jobs.state);
  if (is_current(jobs, job.token)) jobs.placed->progress = {coverage->chunks, coverage->embedded};
}

// One run of a job: batch after batch of its scope's missing chunks, one chunk per request, its
// currency checked around each so a foreground query or a cancellation takes effect within one
// chunk. Success once nothing is missing, and also when the service ends between two chunks.
Status run_job(CatalogueService& service, const PlacedJob& job) {
  SemanticJobState& jobs = service.semantic();
  const auto& model = job.query.model;
  auto access = service.retrieval_access();
  PressureGate gate;
  for (;;) {
    HALVO_TRY_STATUS(gate.wait(service, job));
    HALVO_TRY_STATUS(check_semantic_current(service, job.token, job.cancel));
    auto batch = HALVO_TRY(cat::retrieval::embedding_backlog(access, job.query, model));
    if (batch.empty()) {
      store_coverage(service, access, job);
      return {};
    }
    for (const auto& chunk : batch) {
      {
        std::unique_lock lock(jobs.state);
        jobs.wake.wait(lock, [&] { return jobs.shutting_down || !jobs.active_request; });
        if (jobs.shutting_down) return {};
      }
      HALVO_TRY_STATUS(check_semantic_current(service, job.token, job.cancel));
      HALVO_TRY_STATUS(gate.wait(service, job));
      auto vector = HALVO_TRY(embed_text(service, chunk.text, job.cancel));
      HALVO_TRY_STATUS(check_semantic_current(service, job.token, job.cancel));
      HALVO_TRY_STATUS(cat::retrieval::store_embeddings(access, chunk, vector, model));
    }
    store_coverage(service, access, job);
    service.announce_change();
  }
}

void worker_loop(CatalogueService* service) {
  set_current_thread_name(kSemanticThreadName);
  SemanticJobState& jobs = service->semantic();
  for (;;) {
    PlacedJob job;
    {
      std::unique_lock lock(jobs.state);
      jobs.wake.wait(lock, [&] {
        return jobs.shutting_down || (!jobs.active_request && jobs.placed && jobs.placed->indexing);
      });
      if (jobs.shutting_down) return;
      jobs.placed->indexing = false;
      jobs.running = true;
      job = *jobs.placed;
    }
    Status outcome = run_job(*service, job);
    bool idle = false;
    {
      std::lock_guard lock(jobs.state);
      jobs.running = false;
      // A job cancelled or replaced meanwhile keeps nothing of this run.
      if (is_current(jobs, job.token)) jobs.placed->message = outcome ? std::nullopt : std::optional(outcome.error().message);
      idle = jobs.counter.load() == job.token.job && !jobs.active_request;
    }
    // No work left: the local model does not stay resident unless a newer query wants it.
    if (idle)
      if (auto stopped = stop_embedding_model(*service); !stopped) {
        std::lock_guard lock(jobs.state);
        if (jobs.placed) jobs.placed->message = stopped.error().message;
      }
    service->announce_change();
  }
}

}  // namespace

bool holds_background_embedding(const throttle::IndexingPressure& pressure) {
  return pressure.level >= 2 || (pressure.battery && pressure.discharging && pressure.capacity < throttle::kLowBatteryPercent);
}

std::uint64_t content_scope_revision(CatalogueService& service) { return service.policy_generation(); }

Status check_semantic_current(CatalogueService& service, const SemanticJobToken& token, const cat::CancelFlag& cancel) {
  HALVO_TRY_STATUS(cat::interrupted_error(cancel.get()));
  if (service.semantic().counter.load() != token.job) return fail("Semantic retrieval was superseded");
  if (content_scope_revision(service) != token.scope_revision) return fail("Content scope changed during semantic retrieval");
  return {};
}

Result<SemanticJobToken> begin_semantic_request(CatalogueService& service) {
  SemanticJobState& jobs = service.semantic();
  std::lock_guard lock(jobs.state);
  if (jobs.shutting_down) return fail("Semantic source owner is shutting down");
  SemanticJobToken token{jobs.counter.fetch_add(1) + 1, content_scope_revision(service)};
  // The job is dropped, not cancelled: the worker finishes the chunk in flight, then waits.
  jobs.placed.reset();
  jobs.active_request = true;
  return token;
}

void end_foreground_embedding(CatalogueService& service, bool keep) {
  SemanticJobState& jobs = service.semantic();
  std::optional<std::string> stop_failure;
  if (!keep)
    if (auto stopped = stop_embedding_model(service); !stopped) stop_failure = stopped.error().message;
  {
    std::lock_guard lock(jobs.state);
    if (stop_failure && jobs.placed) jobs.placed->message = stop_failure;
    jobs.active_request = false;
  }
  jobs.wake.notify_all();
}

Status submit_semantic_job(CatalogueService& service, PlacedJob job) {
  SemanticJobState& jobs = service.semantic();
  const auto superseded = [&] { return jobs.shutting_down || jobs.counter.load() != job.token.job; };
  {
    std::lock_guard lock(jobs.state);
    if (superseded()) return fail("Semantic retrieval was superseded");
  }
  {
    std::lock_guard lock(jobs.worker_lock);
    // The stop raises its flag before it joins under this lock: a worker started after that
    // would never be joined.
    if (stopping(jobs)) return fail("Semantic retrieval was superseded");
    if (!jobs.worker.joinable()) {
      // A worker that cannot start is refused with the system's reason, and no job is left
      // waiting for it: the next request starts one again.
      try {
        jobs.worker = jobs.start_thread([&service] { worker_loop(&service); });
      } catch (const std::system_error& error) {
        return fail(error.code().message());
      }
    }
  }
  {
    std::lock_guard lock(jobs.state);
    if (superseded()) return fail("Semantic retrieval was superseded");
    job.indexing = job.keep_indexing;
    jobs.placed = std::move(job);
  }
  jobs.wake.notify_all();
  return {};
}

Result<SemanticJobStatus> semantic_status(CatalogueService& service) {
  SemanticJobState& jobs = service.semantic();
  std::lock_guard lock(jobs.state);
  SemanticJobStatus out;
  if (jobs.placed) {
    out.token = jobs.placed->token;
    out.indexing = jobs.placed->indexing || jobs.running;
    out.progress = jobs.placed->progress;
    out.message = jobs.placed->message;
  }
  return out;
}

Status cancel_semantic_query(CatalogueService& service, const SemanticJobToken& token) {
  SemanticJobState& jobs = service.semantic();
  {
    std::lock_guard lock(jobs.state);
    if (!jobs.placed || !(jobs.placed->token == token)) return fail("Semantic query was superseded");
    jobs.placed->cancel->store(true);
    jobs.placed.reset();
    jobs.counter.fetch_add(1);
  }
  jobs.wake.notify_all();
  service.announce_change();
  // Lists cached for the cancelled question are not kept for the next one.
  cat::retrieval::invalidate_retrieval_caches();
  return {};
}

Status stop_embedding_model(CatalogueService& service) {
  auto& slot = service.semantic().slot;
  std::lock_guard lock(slot.lock);
  if (!slot.worker) return {};
  // A process that would not stop stays in the slot, so a later stop can try again.
  HALVO_TRY_STATUS(slot.worker->stop());
  slot.worker.reset();
  return {};
}

Result<std::vector<float>> embed_text(CatalogueService& service, const std::string& text, const cat::CancelFlag& cancel) {
  SemanticJobState& jobs = service.semantic();
  return emb::run_embedding_worker(jobs.slot, text, cancel.get(), jobs.paths);
}

void wake_semantic_worker(SemanticJobState& jobs, halvo::ChangeSignal& changes) {
  {
    std::lock_guard lock(jobs.state);
    if (jobs.placed) jobs.placed->indexing = true;
  }
  jobs.wake.notify_all();
  changes.bump();
}

void wake_semantic_worker(CatalogueService& service) { wake_semantic_worker(service.semantic(), *service.change_signal()); }

bool embedding_worker_running(CatalogueService& service) {
  auto& slot = service.semantic().slot;
  std::lock_guard lock(slot.lock);
  return slot.worker && !slot.worker->exited();
}

void stop_semantic(SemanticJobState& jobs) {
  {
    std::lock_guard lock(jobs.state);
    jobs.shutting_down = true;
    jobs.counter.fetch_add(1);
    if (jobs.placed) jobs.placed->cancel->store(true);
  }
  jobs.wake.notify_all();
  {
    std::lock_guard lock(jobs.worker_lock);
    if (jobs.worker.joinable()) jobs.worker.join();
  }
  std::lock_guard lock(jobs.slot.lock);
  if (jobs.slot.worker) (void)jobs.slot.worker->stop();
  jobs.slot.worker.reset();
}

}  // namespace halvo::catalogue_service
