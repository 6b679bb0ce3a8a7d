#include "platform/catalogue_service/semantic_jobs.h"

#include "foundation/thread_name.h"
#include "platform/catalogue_service/catalogue_service.h"

namespace halvo::catalogue_service {

namespace cat = catalogue;
namespace emb = catalogue::embedding;

namespace {

// The worker's loop: while a placed job still wants indexing, embed the next batch of its
// scope's missing passages one at a time, checking that the job is still current around each.
void worker_loop(CatalogueService* service) {
  set_current_thread_name(kSemanticThreadName);
  SemanticJobs& jobs = service->semantic();
  for (;;) {
    PlacedJob job;
    {
      std::unique_lock lock(jobs.state);
      jobs.wake.wait(lock, [&] {
        return jobs.shutting_down ||
               (!jobs.active_request && jobs.placed && jobs.placed->keep_indexing && jobs.placed->indexing);
      });
      if (jobs.shutting_down) return;
      job = *jobs.placed;
    }
    const auto& model = job.query.model;
    auto access = service->retrieval_access();
    Status step = [&]() -> Status {
      HALVO_TRY_STATUS(check_semantic_current(*service, job.token, job.cancel));
      auto batch = HALVO_TRY(cat::retrieval::embedding_backlog(access, job.query, model));
      for (const auto& chunk : batch) {
        HALVO_TRY_STATUS(check_semantic_current(*service, job.token, job.cancel));
        auto vector = HALVO_TRY(embed_text(*service, chunk.text, job.cancel));
        HALVO_TRY_STATUS(check_semantic_current(*service, job.token, job.cancel));
        HALVO_TRY_STATUS(cat::retrieval::store_embeddings(access, chunk, vector, model));
      }
      return {};
    }();
    auto coverage = step ? cat::retrieval::embedding_coverage(access, job.query, model)
                         : Result<cat::retrieval::Coverage>(std::unexpected(step.error()));
    bool done = false;
    {
      std::lock_guard lock(jobs.state);
      // A job cancelled or replaced meanwhile is left alone.
      if (!jobs.placed || !(jobs.placed->token == job.token)) continue;
      if (!coverage) {
        jobs.placed->indexing = false;
        jobs.placed->message = coverage.error().message;
        done = true;
      } else {
        jobs.placed->progress = {coverage->chunks, coverage->embedded};
        jobs.placed->indexing = coverage->embedded < coverage->chunks;
        done = !jobs.placed->indexing;
      }
    }
    // No backlog left: the local model does not stay resident.
    if (done) (void)stop_embedding_model(*service);
    service->announce_change();
  }
}

}  // namespace

std::uint64_t content_scope_revision(CatalogueService& service) { return service.policy_generation(); }

Status check_semantic_current(CatalogueService& service, const SemanticJobToken& token, const cat::CancelFlag& cancel) {
  if (cancel && cancel->load()) return fail("Query interrupted by cancellation");
  if (service.semantic().counter.load() != token.job) return fail("Semantic retrieval was superseded");
  if (content_scope_revision(service) != token.scope_revision) return fail("Content scope changed during semantic retrieval");
  return {};
}

Result<SemanticJobToken> begin_semantic_request(CatalogueService& service) {
  SemanticJobs& jobs = service.semantic();
  std::lock_guard lock(jobs.state);
  if (jobs.shutting_down) return fail("Semantic source owner is shutting down");
  SemanticJobToken token{jobs.counter.fetch_add(1) + 1, content_scope_revision(service)};
  if (jobs.placed) jobs.placed->cancel->store(true);
  jobs.placed.reset();
  jobs.active_request = true;
  return token;
}

void finish_semantic_request(CatalogueService& service, bool failed) {
  SemanticJobs& jobs = service.semantic();
  std::optional<std::string> stop_failure;
  if (failed)
    if (auto stopped = stop_embedding_model(service); !stopped) stop_failure = stopped.error().message;
  {
    std::lock_guard lock(jobs.state);
    if (stop_failure && jobs.placed) jobs.placed->message = stop_failure;
    jobs.active_request = false;
  }
  jobs.wake.notify_all();
}

Status run_semantic_worker(CatalogueService& service, PlacedJob job) {
  SemanticJobs& jobs = service.semantic();
  {
    std::lock_guard lock(jobs.state);
    if (jobs.shutting_down || jobs.counter.load() != job.token.job) return fail("Semantic retrieval was superseded");
    job.indexing = job.keep_indexing;
    jobs.placed = std::move(job);
  }
  {
    std::lock_guard lock(jobs.worker_lock);
    if (!jobs.worker.joinable()) jobs.worker = std::thread(worker_loop, &service);
  }
  jobs.wake.notify_all();
  return {};
}

Result<SemanticJobStatus> semantic_job_status(CatalogueService& service) {
  SemanticJobs& jobs = service.semantic();
  std::lock_guard lock(jobs.state);
  SemanticJobStatus out;
  if (jobs.placed) {
    out.token = jobs.placed->token;
    out.indexing = jobs.placed->indexing;
    out.progress = jobs.placed->progress;
    out.message = jobs.placed->message;
  }
  return out;
}

Status cancel_semantic_job(CatalogueService& service, const SemanticJobToken& token) {
  SemanticJobs& jobs = service.semantic();
  {
    std::lock_guard lock(jobs.state);
    if (!jobs.placed || !(jobs.placed->token == token)) return fail("Semantic query was superseded");
    jobs.placed->cancel->store(true);
    jobs.placed.reset();
    jobs.counter.fetch_add(1);
  }
  jobs.wake.notify_all();
  service.announce_change();
  return {};
}

Status stop_embedding_model(CatalogueService& service) {
  auto& slot = service.semantic().slot;
  std::unique_ptr<emb::EmbeddingWorker> worker;
  {
    std::lock_guard lock(slot.lock);
    worker = std::move(slot.worker);
  }
  if (!worker) return {};
  return worker->stop();
}

Result<std::vector<float>> embed_text(CatalogueService& service, const std::string& text, const cat::CancelFlag& cancel) {
  SemanticJobs& jobs = service.semantic();
  return emb::run_embedding_worker(jobs.slot, text, cancel.get(), jobs.paths);
}

bool embedding_worker_running(CatalogueService& service) {
  auto& slot = service.semantic().slot;
  std::lock_guard lock(slot.lock);
  return slot.worker && !slot.worker->exited();
}

void stop_semantic(SemanticJobs& jobs) {
  {
    std::lock_guard lock(jobs.state);
    jobs.shutting_down = true;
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
