// Follows the desktop's animation setting on a worker thread and hands its latest state to an
// owner through a SharedCell. Watcher starts the thread; run gives it a GLib main context, checks
// schema, key and backend, then publishes the first reading and loops over change signals. publish
// stores a state and calls the waker, after which the owner collects it with take. Stopping sets a
// flag and wakes the loop. This macro must come before the gsettingsbackend.h include, which
// refuses to compile without it.
#define G_SETTINGS_ENABLE_BACKEND 1
#include "platform/animation_preference/animation_preference.h"

#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <condition_variable>
#include <cstring>
#include <optional>

#include "foundation/thread_name.h"

namespace halvo::animation_preference {

struct MainContextHandle {
  GMainContext* context;
  // Takes its own reference, so the context stays valid for a wake-up as long as the handle
  // exists.
  explicit MainContextHandle(GMainContext* c) : context(g_main_context_ref(c)) {}
  ~MainContextHandle() { g_main_context_unref(context); }
};

namespace {

constexpr char kWorkerFailed[] = "Desktop animation preference worker failed.";
constexpr char kWorkerNotStarted[] = "Desktop animation preference worker could not start.";

// GLib references released in reverse order of creation when the worker ends.
template <typename T, void (*Release)(T*)>
struct Ref {
  T* ptr = nullptr;
  Ref() = default;
  explicit Ref(T* p) : ptr(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (ptr) Release(ptr);
  }
  T* get() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
};

// g_object_unref takes an untyped pointer and so does not fit Ref's Release parameter; this
// wrapper has the matching type.
void unref_object(GObject* object) { g_object_unref(object); }
using SourceRef = Ref<GSettingsSchemaSource, g_settings_schema_source_unref>;
using SchemaRef = Ref<GSettingsSchema, g_settings_schema_unref>;
using KeyRef = Ref<GSettingsSchemaKey, g_settings_schema_key_unref>;
using VariantRef = Ref<GVariant, g_variant_unref>;

void publish(SharedCell& cell, State state) {
  if (cell.stop.load()) return;
  {
    std::lock_guard lock(cell.mutex);
    // A repeated state neither sets changed nor wakes the owner.
    if (cell.published.state == state) return;
    cell.published.state = std::move(state);
    cell.published.changed = true;
  }
  // Called after the mutex is released, so a waker that goes straight to take() does not deadlock.
  if (cell.waker) cell.waker();
}

State read_value(GSettings* settings) {
  VariantRef value(g_settings_get_value(settings, kKey));
  if (!value) return Failure{"The desktop animation preference could not be read."};
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
    return Failure{"The desktop animation preference returned a non-boolean value."};
  return g_variant_get_boolean(value.get()) != FALSE;
}

// Runs on the worker thread, inside the loop's context iteration. The raw cell pointer is valid
// because the thread's lambda holds a share of the cell.
void on_changed(GSettings* settings, const gchar*, gpointer data) {
  publish(*static_cast<SharedCell*>(data), read_value(settings));
}

// Pushes the worker's own main context as this thread's default for the worker's life and
// lets the owner wake it.
class ThreadContext {
 public:
  ThreadContext(SharedCell& cell) : cell_(cell), context_(g_main_context_new()) {
    if (!context_) return;
    // Must happen before the GSettings object is created, since GSettings delivers its change
    // signals to the context that was the thread default at that time.
    g_main_context_push_thread_default(context_);
    std::lock_guard lock(cell_.mutex);
    cell_.context = std::make_shared<MainContextHandle>(context_);
  }
  ~ThreadContext() {
    if (!context_) return;
    {
      // Withdraws the handle under the same mutex that request_stop holds, so a stop sees either a
      // usable context or none.
      std::lock_guard lock(cell_.mutex);
      cell_.context.reset();
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  GMainContext* get() const { return context_; }

 private:
  SharedCell& cell_;
  GMainContext* context_;
};

// Runs start-up and the change loop; returns the start-up failure, if any.
std::optional<std::string> run(SharedCell& cell) {
  // Declared first and so destroyed last, after the settings, backend and schema references below.
  ThreadContext context(cell);
  if (!context.get()) return "Desktop animation notification context is unavailable.";

  GSettingsSchemaSource* default_source = g_settings_schema_source_get_default();
  if (!default_source) return "Desktop animation settings schemas are unavailable.";
  // The default source is borrowed, so a reference is taken for Ref to release.
  SourceRef source(g_settings_schema_source_ref(default_source));

  SchemaRef schema(g_settings_schema_source_lookup(source.get(), kSchemaId, TRUE));
  if (!schema) return "The global desktop animation preference schema is unavailable.";
  // Asked first because requesting a key the schema lacks is a programmer error in GLib, not a
  // null result.
  if (!g_settings_schema_has_key(schema.get(), kKey))
    return "The global desktop animation preference key is unavailable.";
  KeyRef key(g_settings_schema_get_key(schema.get(), kKey));
  if (!key) return "The global desktop animation preference key could not be read.";
  if (!g_variant_type_equal(g_settings_schema_key_get_value_type(key.get()), G_VARIANT_TYPE_BOOLEAN))
    return "The global desktop animation preference is not a boolean.";

  Ref<GObject, unref_object> backend(G_OBJECT(g_settings_backend_get_default()));
  if (!backend) return kWorkerFailed;
  const char* type_name = G_OBJECT_TYPE_NAME(backend.get());
  // These two never reach the desktop's stored settings.
  if (!type_name || std::strcmp(type_name, "GNullSettingsBackend") == 0 ||
      std::strcmp(type_name, "GMemorySettingsBackend") == 0)
    return "A live desktop animation settings backend is unavailable.";

  Ref<GObject, unref_object> settings(
      G_OBJECT(g_settings_new_full(schema.get(), G_SETTINGS_BACKEND(backend.get()), nullptr)));
  if (!settings) return "The global desktop animation preference could not be opened.";

  // Connected before the first read, so a change that arrives in between is still delivered once
  // the loop runs.
  gulong handler = g_signal_connect(settings.get(), "changed::enable-animations", G_CALLBACK(on_changed), &cell);
  if (handler == 0) return "Desktop animation change notifications are unavailable.";

  // The loop that follows blocks in each iteration, so the stop flag alone would not end it;
  // request_stop also wakes the context.
  publish(cell, read_value(G_SETTINGS(settings.get())));
  while (!cell.stop.load()) g_main_context_iteration(context.get(), TRUE);

  g_signal_handler_disconnect(settings.get(), handler);
  return std::nullopt;
}

}  // namespace

Snapshot SharedCell::take() {
  std::lock_guard lock(mutex);
  // Copied before the flag is cleared, so the caller sees changed as true once per published
  // change.
  Snapshot snapshot = published;
  published.changed = false;
  return snapshot;
}

void SharedCell::request_stop() {
  std::lock_guard lock(mutex);
  // Set before the wake-up, so the loop finds the flag when its iteration returns.
  stop.store(true);
  // A wake-up with no iteration in progress is kept for the next one, so no flag is missed.
  if (context) g_main_context_wakeup(context->context);
}

void watch_animation_preference(SharedCell& cell) {
  // A stop can arrive before the new thread gets this far; start-up is then skipped.
  if (cell.stop.load()) return;
  auto failure = run(cell);
  if (failure) publish(cell, Failure{failure->empty() ? kWorkerFailed : *failure});
}

Watcher::Watcher(std::function<void()> waker)
    : cell_(std::make_shared<SharedCell>()), finished_(std::make_shared<Finished>()) {
  // Stored before the thread starts, which is why publish can read it without the lock.
  cell_->waker = std::move(waker);
  auto cell = cell_;
  auto finished = finished_;
  try {
    // Captures shares of the cell and the finish flag, not the Watcher, so a detached worker can
    // outlive it.
    worker_ = std::thread([cell, finished] {
      set_current_thread_name(kThreadName);
      watch_animation_preference(*cell);
      std::lock_guard lock(finished->mutex);
      finished->value = true;
      finished->done.notify_all();
    });
  } catch (const std::system_error&) {
    std::lock_guard lock(cell_->mutex);
    // changed is set so that the next take() reports the failure, since no worker exists to call
    // the waker.
    cell_->published = Snapshot{Failure{kWorkerNotStarted}, true};
    finished_->value = true;
  }
}

Watcher::~Watcher() { stop(); }

bool Watcher::stop(std::chrono::milliseconds deadline) {
  // Covers a thread that never started and a second call after a join, as when the destructor
  // follows an explicit stop.
  if (!worker_.joinable()) return true;
  cell_->request_stop();
  bool ended;
  {
    std::unique_lock lock(finished_->mutex);
    // The predicate handles spurious wake-ups and a worker that finished before the wait began.
    ended = finished_->done.wait_for(lock, deadline, [this] { return finished_->value; });
  }
  if (ended)
    worker_.join();
  else
    worker_.detach();  // it holds its own share of the cell and ends on its own
  return ended;
}

}  // namespace halvo::animation_preference
