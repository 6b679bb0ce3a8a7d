#include "glaze/layout/stack_guard.h"

#include "glaze/layout/stack_bounds.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>

namespace glaze {
namespace {

constexpr const char* kStackSegmentFailed = "failed to allocate a stack segment";

// The lowest usable address of the stack the thread is running on (0 when unknown). One
// thread-local record: every element phase asks, and each thread-local costs a lookup here.
struct StackBounds {
  std::uintptr_t low = 0;
  bool known = false;
};
thread_local StackBounds t_stack;

[[gnu::cold, gnu::noinline]] void learn_thread_stack(StackBounds& stack) {
  stack.known = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* address = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (pthread_attr_getstack(&attr, &address, &size) == 0) {
    pthread_attr_getguardsize(&attr, &guard);
    stack.low = reinterpret_cast<std::uintptr_t>(address) + guard;
  }
  pthread_attr_destroy(&attr);
}

inline std::uintptr_t thread_stack_low() {
  StackBounds& stack = t_stack;
  if (!stack.known) [[unlikely]]
    learn_thread_stack(stack);
  return stack.low;
}

struct Trampoline {
  void (*body)(void*);
  void* context;
  ucontext_t* caller;
};
thread_local Trampoline* t_trampoline = nullptr;

void trampoline_entry() {
  Trampoline* t = t_trampoline;
  t->body(t->context);
  // Returning resumes `uc_link`, the caller's context.
}

}  // namespace

std::uintptr_t current_stack_low() { return thread_stack_low(); }

std::optional<std::size_t> remaining_stack_bytes() {
  std::uintptr_t low = thread_stack_low();
  if (low == 0) return std::nullopt;
  volatile char marker = 0;
  auto here = reinterpret_cast<std::uintptr_t>(&marker);
  if (here <= low) return 0;
  return here - low;
}

void run_on_new_stack(std::size_t bytes, void (*body)(void*), void* context) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t total = bytes + page;
  void* memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) {
    // Without a segment the body still runs, on what is left of this stack.
    (void)kStackSegmentFailed;
    body(context);
    return;
  }
  mprotect(memory, page, PROT_NONE);  // guard page at the low end
  ucontext_t caller;
  ucontext_t segment;
  getcontext(&segment);
  segment.uc_stack.ss_sp = static_cast<char*>(memory) + page;
  segment.uc_stack.ss_size = bytes;
  segment.uc_link = &caller;
  makecontext(&segment, trampoline_entry, 0);

  Trampoline trampoline{body, context, &caller};
  Trampoline* outer_trampoline = std::exchange(t_trampoline, &trampoline);
  std::uintptr_t outer_low = thread_stack_low();
  t_stack.low = reinterpret_cast<std::uintptr_t>(memory) + page;
  swapcontext(&caller, &segment);
  t_stack.low = outer_low;
  t_trampoline = outer_trampoline;
  munmap(memory, total);
}

}  // namespace glaze
