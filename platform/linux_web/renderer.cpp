/*
 * Starts the worker with a trimmed environment, then joins it to the caller through one queue and
 * two detached threads. A sender encodes a command to one line and offers it to the queue; the
 * writer moves queued lines into the worker's input, and the reader applies each output line to
 * the shared state and calls the stored waker. The state mutex covers both the sequence counters
 * and the offer to the queue, so commands are queued in sequence order. The process sits in a slot
 * with its own mutex, and taking it out carries the duty to reap it.
 */
#include "platform/linux_web/renderer.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "foundation/bounded_channel.h"
#include "foundation/child_process.h"
#include "foundation/private_file.h"
#include "foundation/thread_name.h"
#include "foundation/unique_fd.h"

extern char** environ;

namespace halvo::linux_web {

extern const char kWorkerProgramText[];
extern const std::size_t kWorkerProgramSize;

// Built from pointer and size, so the length does not depend on a terminating zero.
std::string_view worker_program() { return {kWorkerProgramText, kWorkerProgramSize}; }

// Replaces an earlier waker without calling it.
void WebRendererSignal::store(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void WebRendererSignal::notify() {
  // Swapped out under the mutex but called after it is released, so a waker may store its
  // successor without deadlocking. Each stored waker runs at most once. The calls in this file
  // come with the state mutex held, so a waker must not lock the state on the same thread.
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    waker.swap(waker_);
  }
  if (waker) waker();
}

// The state and signal that the handle, the writer and the reader share.
struct Shared {
  std::mutex mutex;
  WebRendererState state;
  WebRendererSignal signal;
};

// The worker process, held by the handle and by the reader: whoever takes it out reaps it, so a
// worker that ended by itself is not left a zombie while a view still holds the handle.
struct ProcessSlot {
  std::mutex mutex;
  std::optional<Child> child;

  // The exchange under the mutex lets one caller get the child; later callers get none and must
  // neither signal nor wait for it.
  std::optional<Child> take() {
    std::lock_guard lock(mutex);
    return std::exchange(child, std::nullopt);
  }
};

namespace {

// explicit_bzero is used because a plain memset of a string about to be destroyed may be optimized
// away. The length stays as it was.
void wipe(std::string& bytes) {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

// Changes of the state that wake the view: one revision more, then the waker, under the lock.
void changed_locked(Shared& shared) {
  shared.state.revision = saturating_next(shared.state.revision);
  shared.signal.notify();
}

// Waits in slices of an hour until the child has exited. A failed wait also ends the loop, since
// repeating it could go on forever.
void wait_for_exit(pid_t pid) {
  for (;;) {
    auto done = wait_child(pid, std::chrono::hours(1));
    if (!done || *done) return;
  }
}

// A worker that closed its output is ending: it gets a moment to take its browser down itself.
constexpr auto kEndingWorkerGrace = std::chrono::seconds(5);

// Does nothing when the handle's side took the child first. Otherwise a worker still running after
// the grace, or one whose wait failed, gets SIGTERM and is then waited for without a limit.
void reap_ended_worker(ProcessSlot& slot) {
  auto child = slot.take();
  if (!child) return;
  auto done = wait_child(child->pid, kEndingWorkerGrace);
  if (done && *done) return;
  ::kill(child->pid, SIGTERM);
  wait_for_exit(child->pid);
}

}  // namespace

struct WebRenderer::Core {
  // Optional so that the destructor can drop the sender, and with it close the queue, at a chosen
  // point.
  std::optional<channel::Sender<std::string>> commands;
  // The threads share this and the process slot but never the Core itself; a thread holding the
  // Core would keep the last handle's destructor from running.
  std::shared_ptr<Shared> shared;
  std::shared_ptr<ProcessSlot> process = std::make_shared<ProcessSlot>();
  bool private_app = false;

  ~Core();
};

namespace {

void reap_renderer(Child child) {
  set_current_thread_name("halvo-web-reap");
  ::kill(child.pid, SIGTERM);
  wait_for_exit(child.pid);
}

// Ends a predecessor's process before anything reaches its successor.
void end_predecessor(WebRenderer predecessor) {
  // Empties the slot that all copies of the predecessor's handle share, so their later release
  // finds no process to signal. The wait blocks the new writer thread, not the caller of launch.
  std::optional<Child> child = predecessor.core()->process->take();
  if (child) {
    ::kill(child->pid, SIGTERM);
    wait_for_exit(child->pid);
  }
}

void write_commands(channel::Receiver<std::string> queue, UniqueFd pipe, std::shared_ptr<Shared> shared,
                    std::optional<WebRenderer> predecessor) {
  set_current_thread_name("halvo-web-write");
  // A worker that is gone makes the write fail with EPIPE here instead of signalling the process;
  // the signal is directed at this thread and dies with it.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  if (predecessor) {
    end_predecessor(std::move(*predecessor));
    predecessor.reset();
  }
  bool first = true;
  while (auto buffer = queue.recv()) {
    // Written without the state mutex: a worker slow to read holds up this thread alone, while
    // senders can go on queueing until the capacity of 64 is reached.
    auto written = write_all(pipe.get(), *buffer);
    // The first buffer holds the private app secret when there is one.
    if (first) wipe(*buffer);
    first = false;
    if (!written) {
      std::lock_guard lock(shared->mutex);
      // Replaces any earlier error, whereas the reader's closing message gives way to one already
      // set.
      shared->state.error = std::string(kPipeClosed);
      shared->state.ready = false;
      changed_locked(*shared);
      break;
    }
  }
}

void read_events(UniqueFd pipe, std::shared_ptr<Shared> shared, std::shared_ptr<ProcessSlot> process) {
  set_current_thread_name("halvo-web-read");
  std::string line;
  char buffer[8192];
  std::size_t scanned = 0;
  bool end = false;
  bool closed = false;  // the worker closed its output: it is ending
  while (!end) {
    std::size_t newline = line.find('\n', scanned);
    if (newline == std::string::npos) {
      // Remembers how far the search got, so a long event is not searched again from its start.
      // With full reads, a 20,000-byte event is searched from 0, then 8,192, then 16,384.
      scanned = line.size();
      if (line.size() > kMaxEventBytes) break;
      ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Only a true end of file counts as the worker ending. After a read error, an oversized
        // line or a line that is not a JSON object, the process stays in its slot for the handle
        // to end.
        closed = n == 0;
        if (line.empty()) break;
        end = true;  // a last line without its newline still counts
        newline = line.size();
      } else {
        line.append(buffer, std::size_t(n));
        continue;
      }
    }
    // The newline counts towards the bound: an event may have 25,165,823 bytes before it, and one
    // more stops the reader.
    if (newline + 1 > kMaxEventBytes) break;
    // A view into the line buffer, so the event must be applied before the erase below.
    std::string_view event(line.data(), newline);
    std::lock_guard lock(shared->mutex);
    bool applied = false;
    if (!apply_event(shared->state, event, applied)) break;
    if (applied) shared->signal.notify();
    line.erase(0, std::min(line.size(), newline + 1));
    scanned = 0;
  }
  {
    std::lock_guard lock(shared->mutex);
    shared->state.ready = false;
    shared->state.frame.reset();
    shared->state.text_input.reset();
    // Keeps a more specific reason, such as the closed command pipe or an error already in the
    // state.
    if (!shared->state.error) shared->state.error = std::string(kRendererStopped);
    changed_locked(*shared);
  }
  // Runs after the state mutex is released, because it can wait for seconds and views need the
  // state meanwhile.
  if (closed) reap_ended_worker(*process);
}

// Takes no state lock itself, so senders can call it while holding one.
Status send_on(WebRenderer::Core& core, const WebCommand& command) {
  if (core.private_app && command.kind() == "cookie") return fail(std::string(kPrivateCookieRefused));
  std::string text = HALVO_TRY(command.encode());
  // Checked before the newline is added, so a queued line can be one byte longer than the bound.
  if (text.size() > kMaxCommandBytes) return fail(std::string(kCommandTooLarge));
  text.push_back('\n');
  if (!core.commands) return fail(std::string(kQueueRefused) + std::string(channel::kClosedChannel));
  auto sent = core.commands->try_send(std::move(text));
  if (!sent) return fail(std::string(kQueueRefused) + std::string(sent.error().text));
  return {};
}

// Names must match in full, apart from the two prefixes: "HOME=/x" and "LC_ALL=C" stay, while
// "HOMEPAGE=x" and "LD_PRELOAD=x" go.
bool keeps_variable(std::string_view entry) {
  std::string_view name = entry.substr(0, entry.find('='));
  static constexpr std::string_view kNames[] = {"HOME", "PATH", "TZ", "LANG", "LANGUAGE"};
  for (auto keep : kNames)
    if (name == keep) return true;
  return name.starts_with("LC_") || name.starts_with("XDG_");
}

std::string private_cache_folder(const std::vector<std::string>& environment) {
  std::string home, cache;
  for (const auto& entry : environment) {
    if (entry.starts_with("HOME=")) home = entry.substr(5);
    if (entry.starts_with("XDG_CACHE_HOME=")) cache = entry.substr(15);
  }
  // A cache path that is empty or relative is ignored in favour of the home folder: HOME=/home/u
  // alone gives /home/u/.cache/halvo-glaze/web. With neither, the result is empty and launch
  // refuses to start.
  if (cache.empty() || cache.front() != '/') cache = home.empty() ? std::string() : home + "/.cache";
  if (cache.empty()) return {};
  return cache + "/halvo-glaze/web";
}

}  // namespace

WebRenderer::Core::~Core() {
  // Best effort: a full queue refuses the line, and the result is ignored because SIGTERM follows
  // anyway.
  if (commands) (void)commands->try_send(std::string("{\"kind\":\"quit\"}\n"));
  std::optional<Child> child = process->take();
  if (child) {
    try {
      std::thread(reap_renderer, std::move(*child)).detach();
    } catch (...) {
      // The worker still ends once its command pipe closes below.
    }
  }
  // Comes after "quit" has been offered. Closing the queue ends the writer's loop, which then
  // closes the worker's input.
  commands.reset();
}

Status WebRenderer::send(const WebCommand& command) const { return send_on(*core_, command); }

// The mutex is not recursive. While holding the guard, use send or send_resize_locked; the senders
// that lock for themselves would deadlock.
WebRenderer::Locked WebRenderer::lock() const {
  return Locked{std::unique_lock(core_->shared->mutex), core_->shared->state};
}

WebRendererSignal& WebRenderer::signal() const { return core_->shared->signal; }
bool WebRenderer::private_app() const { return core_->private_app; }

// The number is only a snapshot, since the reader may reap the process right after the return. To
// signal the worker, use terminate_renderer.
std::optional<pid_t> WebRenderer::process_id() const {
  std::lock_guard lock(core_->process->mutex);
  if (core_->process->child) return core_->process->child->pid;
  return std::nullopt;
}

std::vector<std::string> worker_environment(const std::vector<std::string>& environment) {
  std::vector<std::string> kept;
  for (const auto& entry : environment)
    if (entry.find('=') != std::string::npos && keeps_variable(entry)) kept.push_back(entry);
  return kept;
}

Result<WebRenderer> launch(LaunchRequest request) { return launch(std::move(request), WorkerLaunch{}); }

Result<WebRenderer> launch(LaunchRequest request, const WorkerLaunch& worker) {
  const bool hosted = request.policy == "hosted";
  // A claim and the "hosted" policy must come together, and never with a profile: "browser" with a
  // claim is refused, and so is "hosted" without one.
  if (hosted != request.claim.has_value() || (hosted && request.profile))
    return fail(std::string(kPrivateClaimRefused));
  HALVO_TRY_STATUS(check_address(request.url));
  std::string first_line =
      HALVO_TRY(encode_launch_record(request.url, request.policy, request.profile, request.claim ? &*request.claim : nullptr));
  first_line.push_back('\n');
  // The secret follows the record as a second line in the same buffer, because the writer wipes
  // only the first buffer it takes.
  if (request.claim) {
    first_line += request.claim->secret;
    first_line.push_back('\n');
    wipe(request.claim->secret);
  }

  std::vector<std::string> parent;
  for (char** e = environ; e && *e; ++e) parent.emplace_back(*e);
  std::vector<std::string> environment = worker_environment(parent);
  for (const auto& entry : worker.environment_overrides) {
    // Keeps the "=" in the prefix, so overriding "LC_ALL=" cannot also remove a longer name that
    // starts with LC_ALL.
    std::string_view name = std::string_view(entry).substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
    environment.push_back(entry);
  }
  // Looked up after the overrides, so an overridden HOME or XDG_CACHE_HOME moves the default
  // folder too.
  std::string folder = worker.working_directory.value_or(private_cache_folder(environment));
  if (folder.empty()) {
    // This buffer may hold the secret, so the failure returns from here until it is queued wipe it
    // first.
    wipe(first_line);
    return fail("The Linux web renderer could not start: no cache folder is known.");
  }
  if (!worker.working_directory) {
    if (auto made = ensure_private_directory(folder); !made) {
      wipe(first_line);
      return fail("The Linux web renderer could not start: " + made.error().message);
    }
  }

  ChildSpec child_spec;
  std::vector<std::string> argv = worker.wrapper;
  argv.push_back(worker.interpreter);
  // Isolated: neither the working folder nor PYTHON* variables reach the worker's imports.
  for (const char* arg : {"-I", "-u", "-c"}) argv.emplace_back(arg);
  argv.emplace_back(worker.program_text ? std::string(*worker.program_text) : std::string(worker_program()));
  child_spec.program = argv.front();
  child_spec.args.assign(argv.begin() + 1, argv.end());
  child_spec.search_path = false;
  child_spec.environment = std::move(environment);
  child_spec.working_directory = folder;
  child_spec.stdin_spec = StdioPipe{};
  child_spec.stdout_spec = StdioPipe{};
  child_spec.stderr_spec = StdioNull{};
  // An inherited copy of another worker's pipe end would keep that pipe open and hide its end of
  // file.
  child_spec.close_other_descriptors = true;
  auto started = spawn_child(child_spec);
  if (!started) {
    wipe(first_line);
    return fail("The Linux web renderer could not start: " + started.error().message);
  }
  if (!started->stdin_fd) {
    wipe(first_line);
    return fail("The browser command pipe is unavailable.");
  }
  if (!started->stdout_fd) {
    wipe(first_line);
    return fail("The browser response pipe is unavailable.");
  }
  // The pipe ends leave the child before it goes into the slot, so each closes when its thread
  // finishes, whoever holds the process.
  UniqueFd input = std::move(started->stdin_fd);
  UniqueFd output = std::move(started->stdout_fd);

  auto core = std::make_shared<WebRenderer::Core>();
  core->shared = std::make_shared<Shared>();
  core->shared->state.url = request.url;
  core->private_app = hosted;
  // From here a failed return destroys the Core, whose destructor stops and reaps the worker.
  core->process->child = std::move(*started);
  auto [sender, receiver] = channel::make_channel<std::string>(kCommandQueueCapacity);
  core->commands.emplace(std::move(sender));
  // Queued before the handle exists for callers, so no command can get ahead of the launch record.
  auto queued = core->commands->try_send(std::move(first_line));
  if (!queued) {
    // A refused send hands the buffer back inside the error, and the secret with it.
    wipe(queued.error().value);
    return fail("The browser launch pipe refused its initial record.");
  }
  try {
    std::thread(write_commands, std::move(receiver), std::move(input), core->shared, std::move(request.predecessor))
        .detach();
    std::thread(read_events, std::move(output), core->shared, core->process).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return WebRenderer(std::move(core));
}

WebRendererState snapshot(const WebRenderer& renderer) {
  auto locked = renderer.lock();
  return locked.state;
}

namespace {

// Drops what belonged to the page being left, so its picture is not shown, nor its text edited, as
// the new page's.
void navigation_accepted(WebRendererState& state) {
  state.loading = true;
  state.ready = false;
  state.error.reset();
  state.text_input.reset();
  state.frame.reset();
}

}  // namespace

Status send_navigation_command(const WebRenderer& renderer, WebCommand command) {
  // Held to the end, so the reader cannot apply an event between the queueing and the reset of the
  // state.
  auto locked = renderer.lock();
  // A refused command still uses up its number: if 7 is refused, the next one carries 8.
  locked->navigation_sequence = saturating_next(locked->navigation_sequence);
  command.add("navigation_sequence", json::Value(locked->navigation_sequence));
  HALVO_TRY_STATUS(renderer.send(command));
  navigation_accepted(locked.state);
  changed_locked(*renderer.core()->shared);
  return {};
}

Status navigate(const WebRenderer& renderer, std::string_view address) {
  // The worker ends itself on an address its rule refuses; the refusal stays here instead.
  HALVO_TRY_STATUS(check_address(address));
  WebCommand command;
  command.add("kind", "navigate").add("url", json::Value(address));
  return send_navigation_command(renderer, std::move(command));
}

Status set_visible(const WebRenderer& renderer, bool visible) {
  auto locked = renderer.lock();
  // A repeated request sends nothing and uses no sequence number.
  if (locked->visible == visible) return {};
  locked->input_sequence = saturating_next(locked->input_sequence);
  WebCommand command;
  command.add("kind", "visible").add("visible", visible).add("input_sequence", json::Value(locked->input_sequence));
  HALVO_TRY_STATUS(renderer.send(command));
  // Recorded only once the queue has accepted the command; set earlier, a refused change could not
  // be retried, because the check above would return at once.
  locked->visible = visible;
  if (!visible) {
    locked->text_input.reset();
    locked->selection.reset();
    // A hidden page's picture goes stale; the next one shown is the page as it is then.
    locked->frame.reset();
  }
  return {};
}

Status send_input(const WebRenderer& renderer, std::string_view method, json::Value params) {
  auto locked = renderer.lock();
  locked->input_sequence = saturating_next(locked->input_sequence);
  WebCommand command;
  command.add("kind", "input")
      .add("generation", json::Value(locked->generation))
      .add("input_sequence", json::Value(locked->input_sequence))
      .add("method", json::Value(method))
      .add("params", std::move(params));
  HALVO_TRY_STATUS(renderer.send(command));
  // The input may change the text, so the old observation is dropped. Until an event brings a new
  // one, edits carry a null owner and version.
  locked->text_input.reset();
  return {};
}

Status send_edit_command(const WebRenderer& renderer, std::optional<Range16> range, std::string_view text, bool marked,
                         std::optional<Range16> selected) {
  // A range from 3 to 5 becomes [3,5]; no range becomes null, which stays distinct from an empty
  // range such as [3,3].
  auto pair = [](std::optional<Range16> r) {
    if (!r) return json::Value(nullptr);
    return json::Value(json::Value::Array{json::Value(r->start), json::Value(r->end)});
  };
  auto locked = renderer.lock();
  // A reference into the state, so owner and version must be copied into the command before the
  // reset at the end.
  const auto& observed = locked->text_input;
  WebCommand command;
  command.add("kind", "edit")
      .add("generation", json::Value(locked->generation))
      .add("owner", observed ? json::Value(observed->owner) : json::Value(nullptr))
      .add("version", observed ? json::Value(observed->version) : json::Value(nullptr));
  locked->input_sequence = saturating_next(locked->input_sequence);
  command.add("input_sequence", json::Value(locked->input_sequence))
      .add("range", pair(range))
      .add("text", json::Value(text))
      .add("marked", marked)
      .add("selected", pair(selected));
  HALVO_TRY_STATUS(renderer.send(command));
  locked->text_input.reset();
  return {};
}

Status send_resize_locked(const WebRenderer& renderer, WebRendererState& state, std::uint32_t width,
                          std::uint32_t height, float scale) {
  // The worker ends the page on a viewport outside its bounds; a huge window is clamped instead.
  ViewportCommand viewport = bounded_viewport(width, height, scale);
  // Resize, visibility, input and edit commands draw on this one counter; navigation has its own.
  state.input_sequence = saturating_next(state.input_sequence);
  WebCommand command;
  command.add("kind", "resize")
      .add("width", json::Value(std::uint64_t(viewport.width)))
      .add("height", json::Value(std::uint64_t(viewport.height)))
      .add("scale", json::Value(double(viewport.scale)))
      .add("input_sequence", json::Value(state.input_sequence));
  HALVO_TRY_STATUS(renderer.send(command));
  state.text_input.reset();
  return {};
}

std::optional<std::string> take_popup(const WebRenderer& renderer) {
  auto locked = renderer.lock();
  return std::exchange(locked->popup, std::nullopt);
}

std::optional<std::string> take_error(const WebRenderer& renderer) {
  auto locked = renderer.lock();
  // Clears the error as it is read, so each is reported once; neither the revision nor the waker
  // is touched.
  return std::exchange(locked->error, std::nullopt);
}

void terminate_renderer(const WebRenderer& renderer) {
  ProcessSlot& slot = *renderer.core()->process;
  // Held across the kill: the child cannot be taken out and reaped meanwhile, so its process id
  // cannot have passed to another process.
  std::lock_guard lock(slot.mutex);
  if (slot.child) ::kill(slot.child->pid, SIGTERM);
}

}  // namespace halvo::linux_web
