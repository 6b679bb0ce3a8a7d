/*
 * Starts the workers that run one shared io_context, and keeps a single process-wide instance or
 * the error from the only attempt to build it.
 */
#include "platform/gateway_runtime/http_runtime.h"

#include <mutex>
#include <system_error>

namespace halvo::gateway {

Result<std::thread> start_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
}

Result<std::unique_ptr<HttpRuntime>> HttpRuntime::build(const ThreadStarter& start) {
  std::unique_ptr<HttpRuntime> runtime(new HttpRuntime());
  for (std::size_t i = 0; i < kHttpRuntimeThreads; ++i) {
    HttpRuntime* self = runtime.get();
    // The raw pointer stays valid when the unique_ptr is moved, as the runtime itself stays in
    // place on the heap.
    auto worker = start([self] { self->io_.run(); });
    // Returning here destroys the half-built runtime, and its destructor stops and joins the
    // workers already started.
    if (!worker) return fail(Error(std::string(kRuntimeUnavailable)).with_context(worker.error().message));
    runtime->workers_.push_back(std::move(*worker));
  }
  return runtime;
}

HttpRuntime::~HttpRuntime() {
  guard_.reset();
  // Makes run() return even with work still queued; without it the joins below could wait for
  // ever.
  io_.stop();
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
}

Result<HttpRuntime*> http_runtime() {
  // Filled once and never emptied; the runtime is left to the end of the process on purpose.
  static std::once_flag once;
  static HttpRuntime* runtime = nullptr;
  static Error failure;
  // Callers arriving together wait here until the first has finished, so they all see the same
  // outcome.
  std::call_once(once, [] {
    auto built = HttpRuntime::build(start_thread);
    if (built)
      runtime = built->release();
    else
      failure = built.error();
  });
  if (runtime == nullptr) return fail(failure);
  return runtime;
}

}  // namespace halvo::gateway
