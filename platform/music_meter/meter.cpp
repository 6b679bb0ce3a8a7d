/*
 * Hands the newest meter intent to one worker thread and keeps the last accepted sample for the
 * panel to read. post() numbers an intent, cancels older work and wakes the worker; run_worker()
 * applies it with the mutex released, then publishes the sample and an outcome that
 * confirm_cleanup() waits for. mutex_ guards this shared state, and changed_ wakes both the worker
 * and the waiters. The Linux back end numbers requests with its own sequence, keeps the
 * controller's generation for its samples, and answers live requests with a failure.
 */
#include "platform/music_meter/meter.h"

#include <pthread.h>

#include <cmath>
#include <limits>

#include "foundation/thread_name.h"

namespace halvo::music_meter {

namespace {

void* thread_main(void* raw) {
  // Takes over the heap closure that start_meter_thread gave up, so its captures are freed when
  // the thread's work ends.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

}  // namespace

bool start_meter_thread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int e = ::pthread_create(&thread, &attr, thread_main, owned.get());
  ::pthread_attr_destroy(&attr);
  if (e != 0) return false;
  // From a successful create on, thread_main owns the closure and may already have freed it;
  // release() merely forgets the pointer. On the failure paths above, owned still frees it.
  owned.release();
  return true;
}

std::shared_ptr<MeterController> MeterController::create(std::shared_ptr<MeterBackend> backend, ThreadStarter starter) {
  // The constructor is private, so make_shared cannot reach it; post() needs shared ownership for
  // shared_from_this().
  return std::shared_ptr<MeterController>(new MeterController(std::move(backend), std::move(starter)));
}

MeterController::~MeterController() = default;

Result<MeterReceipt> MeterController::post(const MeterIntent& intent) {
  std::unique_lock lock(mutex_);
  if (closing_) return fail(std::string(kClosing));
  // An equal intent gets the kept receipt, with no new generation and no second application. After
  // a failed worker start there is no receipt, so the stored failure is repeated.
  if (current_ && current_->intent == intent) {
    if (current_receipt_) return *current_receipt_;
    return fail(failure_ ? *failure_ : std::string(kPoisoned));
  }
  if (pending_) pending_->cancel->store(true);
  pending_.reset();
  // Cancellation is cooperative: the running application sees its flag through the reference
  // passed to apply(), and applying_ stays set until the worker returns from it.
  if (applying_) applying_->cancel->store(true);
  failure_.reset();
  sample_.failure.reset();
  if (generation_ == std::numeric_limits<std::uint64_t>::max()) return fail(std::string(kSequenceExhausted));
  current_ = MeterRequest{intent, ++generation_};
  backend_->interrupt();
  pending_ = Pending{*current_, std::make_shared<std::atomic<bool>>(false)};
  current_receipt_ = MeterReceipt{shared_from_this(), intent, current_->generation, intent.shown == 1 && intent.active};
  if (!worker_started_) {
    // The worker holds the controller only weakly: the panel's drop ends it.
    std::weak_ptr<MeterController> weak = shared_from_this();
    // The starter is called with mutex_ held, so it must run the body on another thread;
    // run_worker() then blocks on the mutex until post() returns.
    const bool started = starter_([weak] {
      set_current_thread_name("halvo-music-meter");
      if (auto controller = weak.lock()) controller->run_worker();
    });
    if (!started) {
      // worker_started_ stays false here, so a later, different intent tries the starter again.
      pending_->cancel->store(true);
      pending_.reset();
      failure_ = std::string(kWorkerNotStarted);
      current_receipt_.reset();
      return fail(std::string(kWorkerNotStarted));
    }
    worker_started_ = true;
  }
  changed_.notify_all();
  return *current_receipt_;
}

void MeterController::run_worker() {
  for (;;) {
    Pending taken;
    {
      std::unique_lock lock(mutex_);
      // Pending work is looked at before closing_, so an intent posted before close() is still
      // applied before the loop ends.
      while (!pending_) {
        if (closing_) return;
        changed_.wait(lock);
      }
      taken = std::move(*pending_);
      pending_.reset();
      applying_ = taken;
      changed_.notify_all();
    }
    // Runs without the lock, so post() can cancel it and state() can answer while the back end is
    // busy.
    ApplyResult applied = backend_->apply(taken.request, *taken.cancel);
    std::optional<std::string> failure;
    if (applied.cleanup_unknown) failure = std::string(kCleanupUnknown);
    else if (applied.failure) failure = applied.failure->text;
    MeterSample sample = backend_->read_sample();
    std::unique_lock lock(mutex_);
    applying_.reset();
    failure_ = failure;
    // A newer post during apply() makes this result stale: neither outcome nor sample is
    // published, and the next turn of the loop takes the newer request.
    if (current_ && current_->generation == taken.request.generation) {
      outcome_ = Outcome{taken.request.generation, failure};
      const bool accepted = sample.provider == current_->intent.provider && sample.meter_id == current_->intent.meter_id &&
                            sample.generation == current_->generation;
      if (accepted) {
        // A paused intent, a dead tap, a failure or a NaN or infinite level turns the level to 0,
        // but the sample is still published with its identity.
        const bool keep = current_->intent.active && sample.live && !sample.failure && !failure_ && std::isfinite(sample.level);
        if (!keep) sample.level = 0;
        sample_ = std::move(sample);
      }
    }
    changed_.notify_all();
  }
}

MeterState MeterController::state() {
  std::unique_lock lock(mutex_);
  MeterState out;
  // Right after a post the sample can still belong to the previous intent; compare its generation
  // or meter_id before relying on it.
  out.sample = sample_;
  if (current_) out.intent = current_->intent;
  out.wants_polling = current_ && current_->intent.active && current_->intent.shown == 1;
  return out;
}

bool MeterController::idle() {
  std::unique_lock lock(mutex_);
  return !pending_ && !applying_ && !failure_;
}

void MeterController::close() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  changed_.notify_all();
}

Status MeterController::confirm_cleanup(const MeterReceipt& receipt, Clock::time_point deadline) {
  if (receipt.live) return fail(std::string(kLiveReceipt));
  std::unique_lock lock(mutex_);
  for (;;) {
    // Rechecked after each wake, because a post during the wait replaces current_ and this receipt
    // can then no longer be confirmed.
    if (!current_ || current_->generation != receipt.generation) return fail(std::string(kSuperseded));
    if (outcome_ && outcome_->generation == receipt.generation) {
      if (outcome_->failure) return fail(*outcome_->failure);
      return {};
    }
    const auto now = Clock::now();
    if (now >= deadline) return fail(std::string(kNotConfirmed));
    changed_.wait_for(lock, deadline - now);
  }
}

// ---- the Linux back end

LinuxMusicMeter::~LinuxMusicMeter() { level_.store(0); }

void LinuxMusicMeter::set_sequence_for_test(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  sequence_ = sequence;
}

Result<MeterRequest> LinuxMusicMeter::request(const MeterIntent& target) {
  std::lock_guard lock(mutex_);
  const auto next = [&]() -> Result<std::uint64_t> {
    if (sequence_ == std::numeric_limits<std::uint64_t>::max()) return fail(std::string(kSequenceExhausted));
    return ++sequence_;
  };
  if (target.shown == 1 && target.active) {
    if (target.meter_id == 0 || target.provider > 1) {
      level_.store(0);
      live_.store(false);
      // A refused live request still uses up a number: two refusals take 1 and 2, and the next
      // accepted request gets 3.
      HALVO_TRY(next());
      current_.reset();
      return fail(std::string(kNoLiveMeter));
    }
    // Repeating the same live target keeps the measured level; a different one starts from zero.
    if (!(current_ && current_->intent == target)) level_.store(0);
  } else {
    level_.store(0);
  }
  const std::uint64_t sequence = HALVO_TRY(next());
  current_ = MeterRequest{target, sequence};
  return *current_;
}

std::optional<MeterFailure> LinuxMusicMeter::start(const MeterRequest& request, const std::atomic<bool>& cancel) {
  {
    std::lock_guard lock(mutex_);
    // Cancellation is tested first, so a request both cancelled and superseded reports code 2, not
    // 3.
    if (cancel.load()) return MeterFailure{std::string(kCancelled), 2};
    if (!current_ || current_->generation != request.generation) return MeterFailure{std::string(kNewerRequest), 3};
    if (!(current_->intent == request.intent)) return MeterFailure{std::string(kIntentChanged), 3};
  }
  level_.store(0);
  live_.store(false);
  if (request.intent.shown == 1 && request.intent.active) return MeterFailure{std::string(kNoLiveCapture), 0};
  return std::nullopt;
}

LinuxMusicMeter::Reading LinuxMusicMeter::snapshot() {
  std::lock_guard lock(mutex_);
  Reading r;
  if (current_) {
    r.sequence = current_->generation;
    r.target = current_->intent;
  }
  r.level = level_.load();
  r.live = live_.load();
  return r;
}

std::optional<LinuxMusicMeter::Reading> LinuxMusicMeter::poll_changed(Clock::time_point now) {
  const Reading reading = snapshot();
  std::lock_guard lock(publication_mutex_);
  bool changed = !published_;
  bool due = !published_;
  bool moved = !published_;
  if (published_) {
    // Compares everything except the level by copying the new level into the old reading; the
    // level has its own time and step test.
    Reading without = published_->first;
    without.level = reading.level;
    changed = !(without == reading);
    due = now - published_->second >= kPollEvery;
    // Measured from the last published level, so small steps add up: after 0.5, a reading of 0.502
    // is held back but 0.505 passes once the interval is over.
    moved = std::fabs(static_cast<double>(reading.level) - published_->first.level) > kLevelStep;
  }
  if (!changed && !(due && moved)) return std::nullopt;
  published_ = std::pair{reading, now};
  return reading;
}

ApplyResult LinuxMusicMeter::apply(const MeterRequest& request, const std::atomic<bool>& cancel) {
  ApplyResult out;
  auto numbered = this->request(request.intent);
  // On a refusal applied_ keeps the earlier request, so the next sample carries an old generation
  // and the controller does not accept it.
  if (!numbered) {
    out.failure = MeterFailure{numbered.error().message, 0};
    return out;
  }
  out.failure = start(*numbered, cancel);
  std::lock_guard lock(mutex_);
  // Stores the controller's request, not the renumbered one, since the controller matches samples
  // by its own generation. request() and start() lock mutex_ themselves, so it is taken only after
  // both.
  applied_ = request;
  return out;
}

MeterSample LinuxMusicMeter::read_sample() {
  std::lock_guard lock(mutex_);
  MeterSample s;
  if (applied_) {
    s.meter_id = applied_->intent.meter_id;
    s.generation = applied_->generation;
    s.provider = applied_->intent.provider;
  }
  s.level = level_.load();
  s.live = live_.load();
  return s;
}

}  // namespace halvo::music_meter
