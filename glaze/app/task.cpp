#include "glaze/app/task.h"

#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "glaze/app/thread_id.h"
#include "glaze/platform/spin_lock.h"

namespace glaze {

namespace {

std::atomic<std::uint64_t> next_thread_id{1};

}  // namespace

namespace detail {

constinit thread_local std::uint64_t cached_thread_id = 0;

std::uint64_t assign_thread_id() {
  cached_thread_id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
  return cached_thread_id;
}

std::string describe_spawn_site(const std::source_location& site) {
  return fmt::format("{}:{}:{}", site.file_name(), site.line(), site.column());
}

namespace {

// Cell blocks are sized in steps of `kCellBlockStep` up to `kPooledCellBytes`; larger cells come
// from the heap directly. Pooled blocks are cut from chunks of `kCellChunkBytes`, one run of
// like-sized blocks each, so that a burst of spawns costs a pointer bump per cell instead of a
// heap call. Each thread keeps at most `kCachedCellBytesPerThread` of freed blocks for reuse;
// the others go back to their chunk, which returns to the heap once none of its blocks is out.
constexpr std::size_t kCellBlockStep = 16;
constexpr std::size_t kPooledCellBytes = 256;
constexpr std::size_t kCellBlockClasses = kPooledCellBytes / kCellBlockStep;
constexpr std::size_t kCachedCellBytesPerThread = std::size_t{16} << 20;
// Aligned to its size, so a block finds its chunk by masking its address.
constexpr std::size_t kCellChunkBytes = std::size_t{32} << 10;
constexpr std::size_t kCellChunkHeaderBytes = 64;

struct FreeBlock {
  FreeBlock* next;
};

// The blocks of a chunk that are out (in use or in some thread's cache), plus one while a
// thread still cuts blocks from it. Any thread may give a block back.
struct CellChunk {
  std::atomic<std::uint32_t> out;
};
static_assert(sizeof(CellChunk) <= kCellChunkHeaderBytes);

CellChunk* chunk_of(void* block) {
  return reinterpret_cast<CellChunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(kCellChunkBytes - 1));
}

// Chunks whose blocks have all come back wait here for the next burst, up to
// `kPooledChunkBytes` in all, instead of going back to the heap: the heap would hand their
// pages back to the system, and the next burst would fault every one of them in again.
// Constant-initialized and never destroyed, as threads may give chunks back at exit.
constexpr std::size_t kPooledChunkBytes = std::size_t{64} << 20;
constexpr std::size_t kPooledChunks = kPooledChunkBytes / kCellChunkBytes;

struct EmptyCellChunk {
  EmptyCellChunk* next;
};
struct EmptyCellChunkPool {
  SpinLock lock;
  EmptyCellChunk* head = nullptr;
  std::size_t count = 0;
};
constinit EmptyCellChunkPool empty_cell_chunks;

void* take_cell_chunk() {
  {
    std::lock_guard hold(empty_cell_chunks.lock);
    if (EmptyCellChunk* chunk = empty_cell_chunks.head) {
      empty_cell_chunks.head = chunk->next;
      --empty_cell_chunks.count;
      return chunk;
    }
  }
  return ::operator new(kCellChunkBytes, std::align_val_t{kCellChunkBytes});
}

void give_back_cell_chunk(void* memory) noexcept {
  {
    std::lock_guard hold(empty_cell_chunks.lock);
    if (empty_cell_chunks.count < kPooledChunks) {
      empty_cell_chunks.head = new (memory) EmptyCellChunk{empty_cell_chunks.head};
      ++empty_cell_chunks.count;
      return;
    }
  }
  ::operator delete(memory, std::align_val_t{kCellChunkBytes});
}

void release_chunk_blocks(CellChunk* chunk, std::uint32_t count) noexcept {
  if (chunk->out.fetch_sub(count, std::memory_order_acq_rel) == count) {
    chunk->~CellChunk();
    give_back_cell_chunk(chunk);
  }
}

// The chunk a size class cuts its blocks from: the next block and the end of the chunk.
struct CuttingChunk {
  CellChunk* chunk;
  char* next;
  char* end;
};

// Trivially destructible, so that it can still be reached while the thread's other
// thread-local objects are destroyed; `CellBlockCacheFlush` empties it at thread exit.
struct CellBlockCache {
  FreeBlock* heads[kCellBlockClasses];
  CuttingChunk cutting[kCellBlockClasses];
  std::size_t cached_bytes;
  bool closed;
};
thread_local CellBlockCache cell_cache{};

// Stops cutting from the class's chunk: the blocks never cut are given back with the cutter's own count.
void retire_cutting_chunk(CuttingChunk& cutting, std::size_t bytes) noexcept {
  if (!cutting.chunk) return;
  const auto uncut = static_cast<std::uint32_t>((cutting.end - cutting.next) / static_cast<std::ptrdiff_t>(bytes));
  release_chunk_blocks(cutting.chunk, uncut + 1);
  cutting = {};
}

struct CellBlockCacheFlush {
  ~CellBlockCacheFlush() {
    cell_cache.closed = true;
    for (FreeBlock*& head : cell_cache.heads) {
      while (FreeBlock* block = head) {
        head = block->next;
        release_chunk_blocks(chunk_of(block), 1);
      }
    }
    for (std::size_t index = 0; index < kCellBlockClasses; ++index)
      retire_cutting_chunk(cell_cache.cutting[index], (index + 1) * kCellBlockStep);
    cell_cache.cached_bytes = 0;
  }
};
thread_local CellBlockCacheFlush cell_cache_flush;

[[gnu::noinline]] void* cut_from_new_chunk(CellBlockCache& cache, std::size_t index) {
  const std::size_t bytes = (index + 1) * kCellBlockStep;
  CuttingChunk& cutting = cache.cutting[index];
  retire_cutting_chunk(cutting, bytes);
  (void)&cell_cache_flush;  // registers the flush at thread exit
  void* memory = take_cell_chunk();
  const std::size_t blocks = (kCellChunkBytes - kCellChunkHeaderBytes) / bytes;
  // Every block counts as out from the start; those never cut are given back when it retires.
  auto* chunk = new (memory) CellChunk{static_cast<std::uint32_t>(blocks + 1)};
  char* first = static_cast<char*>(memory) + kCellChunkHeaderBytes;
  cutting = {chunk, first + bytes, first + blocks * bytes};
  return first;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Blocks go straight back to the heap, so that a use after release is caught.
constexpr bool kReuseCellBlocks = false;
#else
constexpr bool kReuseCellBlocks = true;
#endif

void* allocate_cell_block(std::size_t size) {
  if (!kReuseCellBlocks || size > kPooledCellBytes) return ::operator new(size);
  const std::size_t index = (size - 1) / kCellBlockStep;
  CellBlockCache& cache = cell_cache;
  if (FreeBlock* block = cache.heads[index]) {
    cache.heads[index] = block->next;
    cache.cached_bytes -= (index + 1) * kCellBlockStep;
    // The next spawn's block is fetched while this one is filled in: a burst walks the list
    // through memory that has left the processor's caches.
    if (block->next) __builtin_prefetch(block->next, 1);
    return block;
  }
  CuttingChunk& cutting = cache.cutting[index];
  if (cutting.next < cutting.end) {
    void* block = cutting.next;
    cutting.next += (index + 1) * kCellBlockStep;
    return block;
  }
  if (cache.closed) {
    // The thread is ending: a block of a chunk of its own, given back as any other.
    void* memory = take_cell_chunk();
    auto* chunk = new (memory) CellChunk{1};
    return reinterpret_cast<char*>(chunk) + kCellChunkHeaderBytes;
  }
  return cut_from_new_chunk(cache, index);
}

void free_cell_block(void* block, std::size_t size) noexcept {
  if (!kReuseCellBlocks || size > kPooledCellBytes) {
    ::operator delete(block);
    return;
  }
  const std::size_t index = (size - 1) / kCellBlockStep;
  const std::size_t bytes = (index + 1) * kCellBlockStep;
  CellBlockCache& cache = cell_cache;
  if (cache.closed || cache.cached_bytes + bytes > kCachedCellBytesPerThread) {
    release_chunk_blocks(chunk_of(block), 1);
    return;
  }
  if (cache.cached_bytes == 0) (void)&cell_cache_flush;  // a thread that only frees flushes too
  auto* free = static_cast<FreeBlock*>(block);
  free->next = cache.heads[index];
  cache.heads[index] = free;
  cache.cached_bytes += bytes;
}

namespace {

constexpr std::uint64_t kReferenceLimit = std::uint64_t{1} << 62;
constexpr const char* kReferencesExhausted = "task reference count exhausted";

}  // namespace

namespace {

// The cell whose poll runs on this thread, for wakes that come from inside that poll.
thread_local const TaskCellBase* running_cell = nullptr;

}  // namespace

bool TaskCellBase::sole_reference(std::uint64_t state) { return state / kReference == 1; }

void TaskCellBase::thread_check_failed(const char* what) const {
  fatal(fmt::format("local task {} by a thread that didn't spawn it. Task spawned at {}", what,
                      describe_spawn_site(spawn_site_)));
}

void TaskCellBase::retain() {
  if (state_.fetch_add(kReference, std::memory_order_relaxed) >= kReferenceLimit) fatal(kReferencesExhausted);
}

void TaskCellBase::release_reference() {
  if (state_.fetch_sub(kReference, std::memory_order_acq_rel) / kReference == 1) delete this;
}

void TaskCellBase::schedule_on(PlatformDispatcher& dispatcher) {
  Runnable runnable(static_cast<RunnableTarget*>(this));
  if (route_ == Route::MainThread)
    dispatcher.dispatch_on_main_thread(std::move(runnable));
  else
    dispatcher.dispatch(std::move(runnable));
}

void TaskCellBase::schedule_handed_over() {
  // Once queued, the runnable may run and release the cell, and with it the dispatcher, while
  // the dispatch call still returns: hold the cell across it.
  retain();
  schedule();
  release_reference();
}

void TaskCellBase::schedule_first(PlatformDispatcher& dispatcher, Duration delay) {
  // Already marked scheduled at construction: no other thread has seen the cell yet, and the
  // handle's reference keeps it alive across the call.
  if (route_ == Route::Timer)
    dispatcher.dispatch_after(delay, Runnable(static_cast<RunnableTarget*>(this)));
  else
    schedule_on(dispatcher);
}

void TaskCellBase::wake() {
  std::uint64_t state = state_.load(std::memory_order_acquire);
  if (running_cell == this && sole_reference(state)) {
    // Woken from inside its own poll, with no other holder: the runner reschedules it.
    if (!(state & kScheduled)) state_.store(state | kScheduled, std::memory_order_relaxed);
    return;
  }
  for (;;) {
    if (state & (kFinished | kScheduled)) return;
    if (state & kRunning) {
      // The runner reschedules it when its poll ends.
      if (state_.compare_exchange_weak(state, state | kScheduled, std::memory_order_acq_rel)) return;
      continue;
    }
    if (state >= kReferenceLimit) fatal(kReferencesExhausted);
    if (state_.compare_exchange_weak(state, (state | kScheduled) + kReference, std::memory_order_acq_rel)) break;
  }
  // The waker's holder keeps the cell alive across the call.
  schedule();
}

void TaskCellBase::finish_cancelled() {
  check_thread("dropped");
  drop_future();
  Waker awaiter;
  {
    std::lock_guard lock(lock_);
    std::uint64_t state = state_.load(std::memory_order_acquire);
    while (!state_.compare_exchange_weak(state, (state | kClosed | kFinished) & ~(kRunning | kScheduled | kAwaiter),
                                         std::memory_order_acq_rel)) {
    }
    awaiter = Waker::adopt(std::exchange(awaiter_, nullptr));
  }
  awaiter.wake();
  release_reference();
}

void TaskCellBase::complete() {
  take_output();
  std::uint64_t state = state_.load(std::memory_order_acquire);
  if (sole_reference(state)) {
    // Nobody else holds the cell: no handle, no awaiter, no waker.
    drop_output();
    delete this;
    return;
  }
  if (!(state & (kHandle | kAwaiter))) {
    // Detached and unawaited: neither can come back, and nobody looks at the output.
    drop_output();
    std::uint64_t next;
    do {
      next = ((state | kCompleted | kFinished) & ~(kRunning | kScheduled)) - kReference;
    } while (!state_.compare_exchange_weak(state, next, std::memory_order_acq_rel));
    if (next / kReference == 0) delete this;
    return;
  }
  Waker awaiter;
  bool keep;
  {
    std::lock_guard lock(lock_);
    while (!state_.compare_exchange_weak(state, (state | kCompleted | kFinished) & ~(kRunning | kScheduled | kAwaiter),
                                         std::memory_order_acq_rel)) {
    }
    keep = (state & kHandle) != 0;
    awaiter = Waker::adopt(std::exchange(awaiter_, nullptr));
  }
  if (!keep) drop_output();
  awaiter.wake();
  release_reference();
}

void TaskCellBase::run() {
  std::uint64_t state = state_.load(std::memory_order_acquire);
  if (sole_reference(state) && !(state & (kFinished | kClosed))) {
    // Only this runnable holds the cell, so nothing else can reach its state: no handle, no
    // waker. Wakers made during the poll are counted, and are checked for after it.
    state_.store((state & ~kScheduled) | kRunning | kStarted, std::memory_order_relaxed);
    return run_polling();
  }
  for (;;) {
    if (state & kFinished) {
      const std::uint64_t next = (state & ~kScheduled) - kReference;
      if (!state_.compare_exchange_weak(state, next, std::memory_order_acq_rel)) continue;
      if (next / kReference == 0) delete this;
      return;
    }
    if (state_.compare_exchange_weak(state, (state & ~kScheduled) | kRunning | kStarted, std::memory_order_acq_rel))
      break;
  }
  // Cancelled while queued: drop the future here, on its executor's thread.
  if (state & kClosed) return finish_cancelled();
  run_polling();
}

void TaskCellBase::run_polling() {
  check_thread("polled");
  const TaskCellBase* outer = std::exchange(running_cell, this);
  const Poll polled = poll_future();
  running_cell = outer;
  if (polled == Poll::Ready) return complete();
  if (polled == Poll::Cancelled) return finish_cancelled();
  std::uint64_t state = state_.load(std::memory_order_acquire);
  if (sole_reference(state) && !(state & kClosed)) {
    // Still the only holder: nobody else can change the state meanwhile.
    if (state & kScheduled) {
      state_.store(state & ~kRunning, std::memory_order_relaxed);
      return route_ == Route::MainThread ? schedule() : schedule_handed_over();
    }
    state_.store(state & ~kRunning, std::memory_order_relaxed);
    // Pending with nothing left that could wake it: the future goes with the cell.
    delete this;
    return;
  }
  for (;;) {
    if (state & kClosed) return finish_cancelled();
    if (state & kScheduled) {
      // Woken while it ran: this runnable's reference goes to the next one.
      if (!state_.compare_exchange_weak(state, state & ~kRunning, std::memory_order_acq_rel)) continue;
      // Main-thread work runs on this thread only, so nothing can release the cell meanwhile.
      if (route_ == Route::MainThread)
        schedule();
      else
        schedule_handed_over();
      return;
    }
    const std::uint64_t next = (state & ~kRunning) - kReference;
    if (!state_.compare_exchange_weak(state, next, std::memory_order_acq_rel)) continue;
    // Pending with nothing left that could wake it: the future goes with the cell.
    if (next / kReference == 0) delete this;
    return;
  }
}

void TaskCellBase::abandon() {
  std::uint64_t state = state_.load(std::memory_order_acquire);
  for (;;) {
    if (state & kFinished) {
      const std::uint64_t next = (state & ~kScheduled) - kReference;
      if (!state_.compare_exchange_weak(state, next, std::memory_order_acq_rel)) continue;
      if (next / kReference == 0) delete this;
      return;
    }
    if (state_.compare_exchange_weak(state, (state & ~kScheduled) | kClosed | kRunning, std::memory_order_acq_rel))
      break;
  }
  // The step can neither run nor be dropped off its thread: it keeps its reference, and the
  // cell stays as it is.
  if (route_ == Route::MainThread && current_thread_id() != spawning_thread_) return;
  finish_cancelled();
}

void TaskCellBase::cancel() {
  bool reschedule = false;
  {
    std::lock_guard lock(lock_);
    std::uint64_t state = state_.load(std::memory_order_acquire);
    for (;;) {
      std::uint64_t next = state & ~kHandle;
      if (!(state & (kCompleted | kFinished))) {
        next |= kClosed;
        // Idle: schedule once more so that the executor drops the future on its own thread;
        // the handle's reference goes to that runnable.
        reschedule = !(state & (kScheduled | kRunning));
        if (reschedule) next |= kScheduled;
      }
      if (state_.compare_exchange_weak(state, next, std::memory_order_acq_rel)) break;
    }
    if (state & kCompleted) drop_output();
  }
  if (reschedule)
    schedule_handed_over();
  else
    release_reference();
}

void TaskCellBase::detach() {
  std::uint64_t state = state_.load(std::memory_order_acquire);
  if (route_ == Route::MainThread && !(state & kStarted) && current_thread_id() == spawning_thread_) {
    // Not yet polled, so no waker exists, and only this thread runs its queued step: nothing
    // else reaches the state. The runnable still holds the cell.
    state_.store((state & ~kHandle) - kReference, std::memory_order_release);
    return;
  }
  while (!(state & kCompleted)) {
    // The output, if any comes, finds the handle gone and is dropped by the runner.
    const std::uint64_t next = (state & ~kHandle) - kReference;
    if (state_.compare_exchange_weak(state, next, std::memory_order_acq_rel)) {
      if (next / kReference == 0) delete this;
      return;
    }
  }
  {
    std::lock_guard lock(lock_);
    state_.fetch_and(~kHandle, std::memory_order_acq_rel);
    drop_output();
  }
  release_reference();
}

}  // namespace detail


namespace {

class JoinAll : public LeafAwaiter<JoinAll> {
 public:
  explicit JoinAll(std::vector<Future<void>> futures) {
    drivers_.reserve(futures.size());
    for (auto& future : futures) drivers_.emplace_back(std::move(future));
    done_.assign(drivers_.size(), false);
  }
  Poll poll(const Waker& waker) {
    bool all = true;
    for (std::size_t i = 0; i < drivers_.size(); ++i) {
      if (done_[i]) continue;
      Poll state = drivers_[i].poll(waker);
      if (state == Poll::Pending) {
        all = false;
      } else {
        done_[i] = true;
        drivers_[i] = FutureDriver<void>();
      }
    }
    return all ? Poll::Ready : Poll::Pending;
  }
  void take() {}

 private:
  std::vector<FutureDriver<void>> drivers_;
  std::vector<bool> done_;
};

}  // namespace

Future<void> join_all(std::vector<Future<void>> futures) { co_await JoinAll(std::move(futures)); }

}  // namespace glaze
