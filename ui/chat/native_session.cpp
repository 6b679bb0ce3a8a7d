/*
 * Starts a chat panel's consent REPL, adopts the running session and keeps one transcript per
 * connection namespace. Opening takes a new repl_generation and runs the start job in the
 * background; its result returns to the panel, where finish_repl_start adopts or discards the
 * session. From then on a raised signal wakes an output task, which drains the session's queue
 * into the transcript and saves it. A user message goes the other way: recorded and flushed first,
 * admitted as a frame afterwards. The generation ties these asynchronous steps to one session, so
 * a late result does not act on a newer one.
 */
#include "ui/chat/native_session.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "domain/validators/unicode_text.h"
#include "foundation/file_digest.h"
#include "foundation/json/writer.h"
#include "foundation/secret_bytes.h"
#include "foundation/url/url.h"
#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "platform/accounts/chat_credential.h"
#include "platform/accounts/credential_store.h"
#include "platform/chat/native_repl.h"
#include "platform/chat/worker.h"
#include "platform/projects/chat_requests.h"
#include "platform/terminal/compatibility.h"
#include "ui/chat/chat_actions.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/hosted_catalogue.h"
#include "ui/chat/panel_tasks.h"

// Must end in a NUL: builtin_repl_library_digest turns it into a string_view, which finds the
// length by scanning for the terminator.
extern "C" const char halvo_repl_library_digest[];

namespace halvo::ui::chat {
namespace {

namespace pc = platform::chat;
namespace tr = jux::tolv_records;
using PanelContext = glaze::Context<ChatPanel>;
using Refused = std::unexpected<std::string>;
using StartResult = std::expected<std::unique_ptr<pc::ReplSession>, std::string>;

constexpr std::string_view kReplThreadKeyPrefix = "repl:";

Refused refuse_start(std::string_view sentence) { return Refused(std::string(sentence)); }

// Accepts lowercase hexadecimal only, because load_repl_library compares digests as plain text. 32
// bytes at two digits each give the 64 characters; "AB..." is refused even when it names the same
// bytes.
bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The start configuration; the account bearer is in it, so the text is wiped by its holder.
Result<std::string> encode_start_configuration(std::string_view session, std::string_view base_url,
                                               std::string_view bearer, std::string_view model,
                                               std::string_view socket) {
  // Reserved up front so that no reallocation leaves a copy of the bearer behind.
  json::Writer writer(16 * 1024 + bearer.size() + base_url.size() + model.size() + socket.size());
  // The fixed 16,384 bytes of the reservation also have to hold the keys, the punctuation and the
  // session name, which the sum leaves out. The name takes 77 characters; a new long field needs
  // its own term in the sum.
  writer.begin_object();
  writer.key("session");
  writer.string(session);
  writer.key("ask_consent");
  writer.boolean(true);
  writer.key("base_url");
  writer.string(base_url);
  writer.key("api_key");
  writer.string(bearer);
  writer.key("model");
  writer.string(model);
  writer.key("terminal_backend");
  writer.begin_object();
  writer.key("kind");
  writer.string("daemon");
  writer.key("socket");
  writer.string(socket);
  writer.end_object();
  writer.end_object();
  return std::move(writer).finish();
}

// The first frame of a session: start_native_repl admits it before handing the session over, so
// user messages come after it.
tr::ClientFrame hello_frame() {
  tr::ClientFrame frame;
  frame.op = "hello";
  frame.device = std::string(kReplDevice);
  return frame;
}

std::string thread_key(const ChatPanel& panel) { return std::string(kReplThreadKeyPrefix) + panel.connection_namespace; }

// Callers set repl_open and clear selected_group before calling, so the panel already points at
// the REPL when the thread is announced.
void announce_repl(ChatPanel& panel) {
  panel.announce_thread();
  panel.compact_shown.reset();
  panel.request(ChatPanelRequest{ChatPanelRequestCode::show_chat, {}, {}});
}

// Stops and drops a session nobody adopts, off the main thread (the stop joins the library's worker).
void discard_session(std::unique_ptr<pc::ReplSession> session, PanelContext& cx) {
  if (!session) return;
  // A lambda that captures a unique_ptr cannot be copied; the shared holder keeps the closure
  // copyable while the session still has a single owner.
  auto holder = std::make_shared<std::unique_ptr<pc::ReplSession>>(std::move(session));
  cx->background_executor().spawn([holder] { pc::drop_repl_session(std::move(*holder)); }).detach();
}

// Events after which a live session can take the next message. An error counts here, whereas
// append_drained_repl_events leaves "interrupted" set on an error.
bool settles(const ReplEvent& event) {
  return std::holds_alternative<tr::ReadyEvent>(event) || std::holds_alternative<tr::DoneEvent>(event) ||
         std::holds_alternative<tr::ErrorEvent>(event);
}

// The output task of one session: wakes on the queue's signal, waits for a burst to end and
// applies it. It ends with its generation: a stop or a newer session leaves it nothing to wait on.
void run_repl_output(ChatPanel& panel, std::uint64_t generation, std::shared_ptr<pc::WakeSignal> wake,
                     PanelContext& cx) {
  glaze::BackgroundExecutor background = cx->background_executor();
  cx.spawn([generation, wake, background](glaze::WeakEntity<ChatPanel> weak,
                                          glaze::AsyncApp app) -> glaze::Future<void> {
        // The pause lets a burst be applied as one batch with one save. The generation is compared
        // before the queue is touched. It is looked at again afterwards, because apply_repl_events
        // may itself have stopped the session. If the panel no longer exists, the callback does
        // not run, "current" stays false and the task ends.
        for (;;) {
          co_await WakeAwaiter(wake);
          co_await background.timer(kReplyBatchPause);
          bool current = false;
          with_panel(app, weak, [&](ChatPanel& p, PanelContext& cx) {
            if (p.repl_generation != generation) return;
            apply_repl_events(p, cx);
            current = p.repl != nullptr && p.repl_generation == generation;
          });
          if (!current) co_return;
        }
      })
      .detach();
  (void)panel;
}

}  // namespace

std::string_view builtin_repl_library_digest() { return halvo_repl_library_digest; }

// Depends on the namespace alone, so starting again under the same account gives the same name.
// The length is fixed: 13 characters of prefix and 64 of digest make 77.
std::string repl_session_name(std::string_view connection_namespace) {
  return std::string(kReplSessionPrefix) + sha256_hex(connection_namespace);
}

// Origins are compared as exact text, so a trailing slash or a different letter case falls through
// to "/v1".
std::string repl_base_url(std::string_view origin, const std::vector<std::string>& account_origins) {
  for (const auto& own : account_origins)
    if (own == origin) return std::string(origin) + "/halvo/v1";
  return std::string(origin) + "/v1";
}

std::expected<std::string, std::string> new_repl_entry_id() {
  auto id = Uuid::random_v4();
  if (!id) return Refused(id.error().message);
  return id->to_string();
}

// A refusal leaves the transcript unchanged, since both limits are checked before anything is
// written. A delta that follows a delta is joined to the last entry: "Hel" and then "lo" leave one
// entry "Hello", and the second id is dropped. Its full JSON length is still added to the byte
// count.
std::optional<std::string> repl::append_event(ReplTranscript& transcript, std::string id, ReplEvent event) {
  // The limit counts the event's own JSON: not the version member or the line feed that the
  // harness's written line adds.
  auto encoded = tr::encode_repl_event_json(event);
  if (!encoded) return encoded.error().message;
  const std::size_t length = encoded->size();
  // The sum saturates instead of wrapping: a wrapped total would look small and pass the limit,
  // while the maximum value is refused by the next check.
  std::uint64_t grown = transcript.bytes > std::numeric_limits<std::uint64_t>::max() - length
                            ? std::numeric_limits<std::uint64_t>::max()
                            : transcript.bytes + length;
  // With 4,095 entries one more is accepted and makes 4,096; with 4,096 the append is refused,
  // even for a delta that would have joined the last entry.
  if (grown > kMaxReplTranscriptBytes || transcript.entries.size() > kMaxReplTranscriptEntries - 1)
    return std::string(kReplHistoryLimit);
  transcript.bytes = grown;
  if (auto* delta = std::get_if<tr::DeltaEvent>(&event); delta && !transcript.entries.empty())
    if (auto* last = std::get_if<tr::DeltaEvent>(&transcript.entries.back().event)) {
      last->text += delta->text;
      return std::nullopt;
    }
  transcript.entries.push_back(ReplEntry{std::move(id), std::move(event), std::nullopt});
  return std::nullopt;
}

std::optional<std::string> append_drained_repl_events(ReplTranscript& transcript, std::vector<ReplEvent> events) {
  for (auto& event : events) {
    // Read before the event is moved into the transcript, and acted on only after the append
    // succeeded, so a refused "done" leaves "interrupted" as it was.
    const bool clears = std::holds_alternative<tr::ReadyEvent>(event) || std::holds_alternative<tr::DoneEvent>(event);
    auto id = new_repl_entry_id();
    if (!id) return id.error();
    if (auto refused = repl::append_event(transcript, std::move(*id), std::move(event))) return refused;
    if (clears) transcript.interrupted = false;
  }
  return std::nullopt;
}

// On success the caller owns both the handle and the descriptor. Failures up to and including the
// load share one sentence, so the user is not told which check refused; a missing entry point has
// its own.
std::expected<ReplLibrary, std::string> load_repl_library(const std::string& path, std::string_view digest) {
  auto unauthenticated = [] { return refuse_start(pc::repl_library_unauthenticated().message); };
  if (!is_digest(digest)) return unauthenticated();
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unauthenticated();
  auto close_and_refuse = [&] {
    ::close(fd);
    return unauthenticated();
  };
  // Asks the descriptor rather than the path, so the type, mode and owner belong to the same open
  // file that is hashed and loaded below.
  struct stat status {};
  if (::fstat(fd, &status) != 0) return close_and_refuse();
  // Only a regular file without group or other write permission passes: mode 0755 is accepted,
  // 0775 fails on the 0020 bit and 0757 on the 0002 bit.
  if ((status.st_mode & 0170000) != S_IFREG || (status.st_mode & 0020) != 0 || (status.st_mode & 0002) != 0)
    return close_and_refuse();
  // The owner must be root or the user this process is effectively running as.
  if (status.st_uid != 0 && status.st_uid != ::geteuid()) return close_and_refuse();
  auto hashed = sha256_hex_of_descriptor(fd, kMaxReplLibraryBytes);
  if (!hashed || *hashed != digest) return close_and_refuse();
  // Loaded through the checked descriptor, so the file cannot be swapped after the check.
  std::string through = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW resolves the library's function symbols here, so an unresolved one fails the load
  // instead of a later call. RTLD_LOCAL keeps its symbols from resolving references in libraries
  // loaded afterwards.
  void* handle = ::dlopen(through.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return close_and_refuse();
  ReplLibrary library;
  library.handle = handle;
  library.fd = fd;
  library.start = reinterpret_cast<decltype(library.start)>(::dlsym(handle, "jux_chat_start"));
  library.send = reinterpret_cast<pc::ReplSend>(::dlsym(handle, "jux_chat_send"));
  library.stop = reinterpret_cast<pc::ReplStop>(::dlsym(handle, "jux_chat_stop"));
  // The library is loaded by now, so handle and descriptor are released together; close_and_refuse
  // would close only the descriptor.
  if (!library.start || !library.send || !library.stop) {
    pc::close_repl_library(handle, fd);
    return refuse_start(kReplNoAbi);
  }
  return library;
}

// Runs on the background executor and works only on its own job copy, never on the panel. Each
// step returns its refusal at once, and the library is not loaded until account, model, daemon and
// configuration are settled.
StartResult start_native_repl(ReplStartJob job) {
  const ProviderProfile& profile = job.provider;
  // 1. The account connection check shared with hosted groups.
  auto hosted = hosted_account_connection(profile, job.state_directory, job.connection_namespace);
  if (!hosted) return Refused(std::move(hosted.error()));
  // 2-3. The signed-in account's stored session.
  auto secrets = PrivateCredentialStore::open(secrets_directory(job.state_directory));
  if (!secrets) return Refused(secrets.error().message);
  auto stored = (*secrets)->get(profile.credential_key);
  if (!stored) return Refused(stored.error().message);
  if (!*stored) return refuse_start("Sign in to the Halvo account before starting the REPL.");
  auto saved = ::halvo::chat::load_saved_credential(profile.base_url, (*stored)->view());
  if (!saved) return Refused(saved.error().message);
  // 4-5. The model, from the account's catalogue.
  auto catalogue = job.runtime.list_models ? job.runtime.list_models(hosted->connection)
                                           : projects::chat_requests::run_model_catalog(hosted->connection);
  if (!catalogue) return Refused(catalogue.error().message);
  std::string requested(unicode_text::trim(profile.model));
  std::string model;
  // A configured model must be in the catalogue after trimming: " m1 " matches the id "m1", and an
  // unlisted name is refused rather than replaced. Only a blank setting falls back to the
  // catalogue's default and then to its first entry.
  if (!requested.empty()) {
    for (const auto& listed : catalogue->models)
      if (listed.id == requested) model = requested;
    if (model.empty()) return refuse_start(kReplChooseModel);
  } else if (catalogue->default_model && !catalogue->default_model->empty()) {
    model = *catalogue->default_model;
  } else if (!catalogue->models.empty()) {
    model = catalogue->models.front().id;
  } else {
    return refuse_start("No advertised REPL model is available.");
  }
  // 6. One Tolv session per account.
  std::string session = repl_session_name(job.connection_namespace);
  // 7. Only the native bearer may leave for the library.
  auto headers = ::halvo::chat::credential_headers(saved->credential, saved->base_url);
  if (!headers) return Refused(headers.error().message);
  const auto* bearer = std::get_if<::halvo::chat::SessionBearer>(&saved->credential);
  if (!bearer) return refuse_start("Sign in using the native Halvo account bearer to start the consent REPL.");
  // The model can still be empty here: the fallback to the first catalogue entry does not look at
  // whether its id is blank.
  if (model.empty() || profile.provider != ProviderKind::halvo_gateway)
    return refuse_start("Choose the account and an advertised model before starting the REPL.");
  // 8. The chat API base of the gateway's origin.
  auto origin = ::halvo::chat::provider_origin(saved->base_url);
  if (!origin) return Refused(origin.error().message);
  std::string base_url = repl_base_url(*origin, job.runtime.account_origins);
  // 9. The Tolv daemon.
  std::string socket;
  if (job.runtime.discover_socket) {
    auto found = job.runtime.discover_socket();
    if (!found) return Refused(found.error().message);
    socket = std::move(*found);
  } else {
    auto found = terminal::discover_backend();
    if (!found) return Refused(found.error().display());
    socket = found->tolv_socket.string();
  }
  // The path becomes a JSON string in the configuration, while a file system path may hold
  // arbitrary bytes.
  if (!is_valid_utf8(socket)) return refuse_start("The Tolv daemon's socket path is not valid UTF-8.");
  // 10. The configuration, holding the bearer: wiped once the library has it.
  auto encoded = encode_start_configuration(session, base_url, bearer->token.view(), model, socket);
  if (!encoded) return refuse_start("Cannot encode the native REPL configuration.");
  SecretBytes configuration(std::move(*encoded));
  // The library receives the configuration as a C string, so an embedded NUL would cut it short.
  if (configuration.view().find('\0') != std::string_view::npos)
    return refuse_start("Cannot encode the native REPL configuration.");
  // 11-14. The library beside the executable, authenticated and loaded from its descriptor.
  std::string path = job.runtime.library_path;
  if (path.empty()) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.has_parent_path()) return refuse_start("Cannot locate the native REPL runtime.");
    path = (self.parent_path() / kReplLibraryName).string();
  }
  std::string_view digest = job.runtime.library_digest.empty() ? builtin_repl_library_digest()
                                                               : std::string_view(job.runtime.library_digest);
  auto library = load_repl_library(path, digest);
  if (!library) return Refused(std::move(library.error()));
  // 15. Start.
  auto repl = std::make_unique<pc::ReplSession>();
  repl->handle.send = library->send;
  repl->stop = library->stop;
  repl->library = library->handle;
  repl->library_fd = library->fd;
  std::string text(configuration.view());
  // The library is given the address of the queue inside the heap-allocated session. Moving the
  // unique_ptr keeps that address valid, but the session object itself must not be moved or
  // copied. The text copy holds the bearer, so it is wiped before the result is even looked at.
  void* harness = library->start(text.c_str(), pc::repl_event_callback, &repl->queue);
  wipe(text);
  if (!harness) {
    // No harness exists, so the stop entry is cleared before the drop; the loaded library still
    // has to be released.
    repl->stop = nullptr;
    pc::drop_repl_session(std::move(repl));
    return refuse_start(kReplCouldNotStart);
  }
  {
    // The handle needs its session before the hello frame can be admitted through it.
    std::lock_guard lock(repl->handle.mutex);
    repl->handle.session = harness;
  }
  // 16. The hello frame.
  if (auto sent = pc::admit_repl_frame(repl->handle, hello_frame()); !sent) {
    pc::drop_repl_session(std::move(repl));
    return Refused(sent.error().message);
  }
  return repl;
}

std::optional<std::string> open_native_repl(ChatPanel& panel, PanelContext& cx) {
  panel.actions_menu_open = false;
  // A live session is only brought back into view, ahead of the idle and provider checks, so the
  // user can return to it while the panel is busy.
  if (panel.repl) {
    panel.repl_open = true;
    panel.selected_group.reset();
    panel.configuration_open = false;
    announce_repl(panel);
    cx.notify();
    return std::nullopt;
  }
  if (!panel.is_idle() || panel.vey_connection) return std::string(kReplBusy);
  if (!panel.provider) return panel.provider.error();
  panel.repl_busy = true;
  panel.repl_open = true;
  panel.selected_group.reset();
  panel.store.group_selection.erase(panel.connection_namespace);
  panel.configuration_open = false;
  panel.repl_interrupting = false;
  announce_repl(panel);
  // Taken before the job is spawned, so the output task and any pending result of an earlier
  // session no longer match.
  if (panel.repl_generation != std::numeric_limits<std::uint64_t>::max()) ++panel.repl_generation;
  const std::uint64_t generation = panel.repl_generation;
  // The job gets copies of the panel's values because it runs on another thread, where the panel
  // must not be read.
  ReplStartJob job{*panel.provider, panel.state_directory, panel.connection_namespace, panel.repl_runtime};
  auto started = cx->background_executor().spawn([job = std::move(job)]() mutable {
    return std::make_shared<StartResult>(start_native_repl(std::move(job)));
  });
  cx.spawn([started = std::move(started), generation, job_namespace = panel.connection_namespace](glaze::WeakEntity<ChatPanel> weak,
                                                      glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto result = co_await started;
        bool applied = false;
        with_panel(app, weak, [&](ChatPanel& p, PanelContext& cx) {
          applied = true;
          finish_repl_start(p, generation, job_namespace, std::move(*result), cx);
        });
        // The panel is gone: nobody adopts the session.
        if (!applied && *result) pc::drop_repl_session(std::move(**result));
      })
      .detach();
  cx.notify();
  return std::nullopt;
}

void finish_repl_start(ChatPanel& panel, std::uint64_t generation, std::string_view job_namespace, StartResult result,
                       PanelContext& cx) {
  // A stale result changes nothing but its own session: repl_busy may already belong to a newer
  // start.
  if (panel.repl_generation != generation) {
    if (result) discard_session(std::move(*result), cx);
    return;
  }
  panel.repl_busy = false;
  if (!result) {
    panel.status = std::move(result.error());
  } else if (panel.closing) {
    discard_session(std::move(*result), cx);
  } else if (panel.connection_namespace != job_namespace) {
    discard_session(std::move(*result), cx);
  } else {
    if (panel.repl) discard_session(std::exchange(panel.repl, nullptr), cx);
    panel.repl = std::move(*result);
    panel.repl_ready = false;
    panel.repl_open = true;
    panel.selected_group.reset();
    announce_repl(panel);
    // The library's callback raises this signal; the output task waits on it.
    auto wake = std::make_shared<pc::WakeSignal>();
    {
      // The queue's mutex guards the callback's installation, as the library may already be adding
      // events from its worker.
      std::lock_guard lock(panel.repl->queue.mutex);
      panel.repl->queue.wake = [wake] { wake->raise(); };
    }
    // Events queued before the callback was installed raised no signal. This first raise makes the
    // output task look at the queue once anyway.
    wake->raise();
    run_repl_output(panel, generation, wake, cx);
  }
  cx.notify();
}

void apply_repl_events(ChatPanel& panel, PanelContext& cx) {
  // While closing, the shutdown job owns the queue and the store snapshot it saves.
  if (!panel.repl || panel.closing) return;
  auto drained = pc::drain_repl_events(panel.repl->queue);
  if (drained.events.empty() && !drained.overflow) return;
  auto& transcript = panel.store.repl[panel.connection_namespace];
  for (auto& event : drained.events) {
    // The event's kind has to be read before the append below moves it away. A proposal closes the
    // panel to new messages until a settling event arrives.
    if (settles(event)) {
      panel.repl_ready = true;
      panel.repl_proposal_pending = false;
      transcript.interrupted = false;
    } else if (std::holds_alternative<tr::ProposeEvent>(event)) {
      panel.repl_ready = false;
      panel.repl_proposal_pending = true;
    }
    auto id = new_repl_entry_id();
    std::optional<std::string> refused = id ? repl::append_event(transcript, std::move(*id), std::move(event))
                                            : std::optional<std::string>(id.error());
    if (refused) {
      panel.status = std::move(*refused);
      ++panel.chat_revision;
      stop_native_repl(panel, cx);
      return;
    }
  }
  ++panel.chat_revision;
  // Handled after the loop so that the retained events are kept, and so that a "done" among them
  // cannot clear the interrupted mark set here.
  if (drained.overflow) {
    transcript.interrupted = true;
    panel.status = std::string(kReplLiveOverflow);
    stop_native_repl(panel, cx);
    return;
  }
  panel.save_conversations();
  cx.notify();
}

void send_repl_message(ChatPanel& panel, std::string text, PanelContext& cx) {
  if (!panel.repl) {
    panel.status = std::string(kReplStopped);
    cx.notify();
    return;
  }
  auto id = new_repl_entry_id();
  if (!id) {
    panel.status = id.error();
    cx.notify();
    return;
  }
  auto& transcript = panel.store.repl[panel.connection_namespace];
  // The id is copied, not moved, because the frame sent later carries the same one as the
  // transcript entry.
  if (auto refused = repl::append_event(transcript, *id, tr::UserEvent{text})) {
    panel.status = std::move(*refused);
    cx.notify();
    return;
  }
  // Marked before the save, so a transcript reloaded before any answer arrived shows the turn as
  // unfinished. A later "ready" or "done" clears it.
  transcript.interrupted = true;
  panel.repl_ready = false;
  ++panel.chat_revision;
  panel.save_conversations();
  if (!panel.persistence_worker) {
    panel.status = std::string(kReplNoPersistence);
    cx.notify();
    return;
  }
  // The frame goes out only once the user's entry is durable, and only to the session it was
  // written for: the result task admits it on the main thread, where the session lives.
  auto worker = panel.persistence_worker;
  auto job = cx->background_executor().spawn([worker, text]() -> std::optional<std::string> {
    auto flushed = worker->flush(std::chrono::steady_clock::now() + kSaveFlushDeadline);
    if (!flushed) return flushed.error().text();
    // The limit counts bytes of UTF-8, not characters, so accented text reaches it sooner.
    if (unicode_text::trim(text).empty() || text.size() > kReplMessageBytes) return std::string(kReplMessageLimit);
    return std::nullopt;
  });
  cx.spawn([job = std::move(job), generation = panel.repl_generation, key = thread_key(panel), id = *id, text](
               glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto failure = co_await job;
        with_panel(app, weak, [&](ChatPanel& p, PanelContext& cx) {
          // The flush took time. If the session was replaced or stopped meanwhile, the message is
          // not sent to its successor.
          if (p.repl_generation != generation) return;
          if (!failure && !p.repl) failure = std::string(kReplStopped);
          if (!failure) {
            tr::ClientFrame frame;
            frame.op = "message";
            frame.id = id;
            frame.text = text;
            if (auto sent = pc::admit_repl_frame(p.repl->handle, frame); !sent) failure = sent.error().message;
          }
          if (failure) {
            p.status = std::move(*failure);
            stop_native_repl(p, cx);
            return;
          }
          // The typed text is consumed only after the frame was admitted, so a failure leaves it
          // in place. The key was taken at sending time, so a change of connection does not
          // redirect it.
          p.consume_text(key, text);
          cx.notify();
        });
      })
      .detach();
  cx.notify();
}

}  // namespace halvo::ui::chat
