/*
 * Drives an sd-bus connection and carries portal requests over it. Callbacks run from within the
 * processing loops: run_until blocks its thread between steps, process_until suspends the task,
 * and process just drains what is there. portal_request is a chain of such waits, for the
 * greeting, the method reply and the Response signal. Its callbacks write into state on the
 * coroutine's own frame, which the next done test reads, and the slots that hold the callbacks are
 * released before that state goes.
 */
#include "glaze/platform/linux/desktop/bus.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "glaze/platform/linux/descriptor_wait.h"
#include "glaze/platform/linux/desktop/bus_message.h"

namespace glaze::desktop {

namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// 25 s in microseconds, for the method reply alone; the Response that follows is bounded by the
// caller's deadline.
constexpr std::uint64_t kPortalCallTimeoutUsec = 25'000'000;

// Error names that mean no portal implements the interface asked for.
constexpr const char* kMissingPortalErrors[] = {
    "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.UnknownMethod",
    "org.freedesktop.DBus.Error.UnknownObject"};

std::string handle_token() {
  static std::atomic<std::uint64_t> next{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  // The counter keeps the tokens of one process apart. Count 0 with random bits 0x1a2b gives
  // glaze0_1a2b, made of characters an object path allows.
  return fmt::format("glaze{}_{:x}", next.fetch_add(1), random() & 0xffffffffu);
}

// The request object's path the portal derives from our unique name and the token.
std::string request_path(const std::string& unique_name, const std::string& token) {
  // For :1.42 and glaze0_1a2b the path ends in request/1_42/glaze0_1a2b: the colon goes, and the
  // dot, not allowed in an object path, becomes an underscore.
  std::string sender = unique_name.starts_with(':') ? unique_name.substr(1) : unique_name;
  for (char& c : sender)
    if (c == '.') c = '_';
  return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
}

struct ResponseState {
  const PortalResults* results = nullptr;
  bool done = false;
  std::uint32_t code = 0;
  std::optional<halvo::Error> error;
};

int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* state = static_cast<ResponseState*>(userdata);
  if (state->done) return 0;
  // Set before decoding, so the waiting request ends even if the message is malformed; the error
  // travels in the state, not in the return value.
  state->done = true;
  std::uint32_t code = 0;
  int r = sd_bus_message_read(m, "u", &code);
  if (r < 0) {
    state->error = bus_failure("Failed to decode the portal response", r);
    return 0;
  }
  state->code = code;
  if (code == 0 && *state->results) {
    // The read position is now behind the code, so results continues from there. A non-zero code
    // leaves results uncalled.
    auto read = (*state->results)(m);
    if (!read) state->error = std::move(read).error();
  }
  return 0;
}

// Keeps the method reply for the request.
int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* reply = static_cast<MessageRef*>(userdata);
  // Referenced so that the message outlives the callback. Error replies come here too, including
  // the one sd-bus makes up when the call times out.
  if (!reply->message) reply->message = sd_bus_message_ref(m);
  return 0;
}

struct SlotRef {
  sd_bus_slot* slot = nullptr;
  ~SlotRef() { sd_bus_slot_unref(slot); }
};

}  // namespace

halvo::Error bus_failure(const std::string& context, int code, const sd_bus_error* error) {
  if (error && sd_bus_error_is_set(error))
    return halvo::Error(fmt::format("{}: {}", context, error->message ? error->message : error->name));
  // Takes either sign: -110 and 110 give the same text.
  return halvo::Error(fmt::format("{}: {}", context, std::strerror(code < 0 ? -code : code)));
}

halvo::Status check(int code, const char* context) {
  if (code < 0) return halvo::fail(bus_failure(context, code));
  return {};
}

halvo::Result<Bus> Bus::open_session() {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) return halvo::fail(bus_failure("Failed to connect to the session bus", r));
  return Bus(bus);
}

Bus::Bus(Bus&& other) noexcept : bus_(std::exchange(other.bus_, nullptr)) {}
Bus& Bus::operator=(Bus&& other) noexcept {
  if (this != &other) {
    sd_bus_flush_close_unref(bus_);
    bus_ = std::exchange(other.bus_, nullptr);
  }
  return *this;
}
Bus::~Bus() { sd_bus_flush_close_unref(bus_); }

halvo::Status Bus::run_until(const std::function<bool()>& done, Clock::time_point deadline,
                             const std::string& waiting_for) {
  while (!done()) {
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return halvo::fail(bus_failure(fmt::format("Lost the session bus while waiting for {}", waiting_for), r));
    // done is tested again after each step, and the deadline only once nothing is left to process,
    // so work already received still counts.
    if (r > 0) continue;
    auto now = Clock::now();
    if (now >= deadline) return halvo::fail(fmt::format("Timed out waiting for {}", waiting_for));
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    r = sd_bus_wait(bus_, static_cast<std::uint64_t>(left));
    if (r < 0 && r != -EINTR)
      return halvo::fail(bus_failure(fmt::format("Lost the session bus while waiting for {}", waiting_for), r));
  }
  return {};
}

// done and waiting_for are taken by value since they must outlive each suspension; the Bus must
// stay in place until the future ends, as the coroutine works through this.
Future<halvo::Status> Bus::process_until(std::function<bool()> done, Clock::time_point deadline,
                                         std::string waiting_for) {
  while (!done()) {
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0)
      co_return halvo::fail(bus_failure(fmt::format("Lost the session bus while waiting for {}", waiting_for), r));
    if (r > 0) continue;
    if (Clock::now() >= deadline) co_return halvo::fail(fmt::format("Timed out waiting for {}", waiting_for));
    // sd-bus has deadlines of its own (a method call's reply timeout) that need a pass when due.
    Clock::time_point wake = deadline;
    const std::uint64_t usec = timeout_usec();
    // usec is an absolute monotonic time, which is the steady clock's on Linux. Values above
    // 9'223'372'036'854'775, among them the UINT64_MAX that means no timeout, would overflow 64
    // bits when turned into nanoseconds.
    constexpr std::uint64_t kLatestUsec = std::numeric_limits<std::int64_t>::max() / 1000;
    if (usec < kLatestUsec) wake = std::min(wake, Clock::time_point(std::chrono::microseconds(usec)));
    auto waited = co_await linux_platform::wait_for_descriptor(fd(), poll_events(), wake);
    // Readiness and a passed wake time are not told apart: the next pass processes first, then
    // tests the deadline.
    if (!waited)
      co_return halvo::fail(fmt::format("Lost the session bus while waiting for {}: {}", waiting_for,
                                        waited.error().describe()));
  }
  co_return halvo::Status{};
}

int Bus::fd() const { return sd_bus_get_fd(bus_); }

short Bus::poll_events() const {
  int events = sd_bus_get_events(bus_);
  return events < 0 ? short{POLLIN} : static_cast<short>(events);
}

std::uint64_t Bus::timeout_usec() const {
  std::uint64_t usec = UINT64_MAX;
  if (sd_bus_get_timeout(bus_, &usec) < 0) return UINT64_MAX;
  return usec;
}

// Does not wait. It runs until nothing is left, because messages sd-bus has already read from the
// socket no longer make the descriptor ready.
halvo::Status Bus::process() {
  for (;;) {
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return halvo::fail(bus_failure("Lost the session bus", r));
    if (r == 0) return {};
  }
}

halvo::Result<std::string> Bus::unique_name() const {
  const char* name = nullptr;
  // The call can block on a connection still being greeted, which is why portal_request awaits
  // readiness first.
  int r = sd_bus_get_unique_name(bus_, &name);
  if (r < 0) return halvo::fail(bus_failure("Failed to learn the bus name of this connection", r));
  return std::string(name);
}

namespace {

// Writes one {sv} entry, so the caller must have an a{sv} array open, and append must write one
// value of the given type. After the first negative code the remaining steps are skipped and that
// code is returned.
template <typename Append>
int append_option(sd_bus_message* m, const char* key, const char* type, Append&& append) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", key);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
  if (r >= 0) r = append();
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

int append_bool_option(sd_bus_message* m, const char* key, bool value) {
  return append_option(m, key, "b", [&] { return sd_bus_message_append(m, "b", value ? 1 : 0); });
}

int append_string_option(sd_bus_message* m, const char* key, const std::string& value) {
  return append_option(m, key, "s", [&] { return sd_bus_message_append(m, "s", value.c_str()); });
}

// Written by length, so zero bytes survive; append_string_option stops at the first one.
int append_bytes_option(sd_bus_message* m, const char* key, const std::string& bytes) {
  return append_option(m, key, "ay",
                       [&] { return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size()); });
}

halvo::Result<std::vector<std::string>> read_string_array_variant(sd_bus_message* m) {
  int r = sd_bus_message_enter_container(m, 'v', "as");
  // 0 means there is nothing left to read here; it becomes EBADMSG, as strerror of 0 would
  // describe a success.
  if (r <= 0) return halvo::fail(bus_failure("Expected a list of strings", r < 0 ? r : -EBADMSG));
  char** values = nullptr;
  r = sd_bus_message_read_strv(m, &values);
  if (r < 0) return halvo::fail(bus_failure("Expected a list of strings", r));
  std::vector<std::string> out;
  for (char** it = values; it && *it; ++it) {
    out.emplace_back(*it);
    // The caller of sd_bus_message_read_strv owns both the strings and the array that holds them.
    free(*it);
  }
  free(values);
  r = sd_bus_message_exit_container(m);
  if (r < 0) return halvo::fail(bus_failure("Expected a list of strings", r));
  return out;
}

// bus, interface and method are held as references or pointers across suspensions and must stay
// valid until the future ends. A non-zero response code is returned as a value, not as a
// PortalFailure, so a caller has to test it.
Future<std::expected<std::uint32_t, PortalFailure>> portal_request(Bus& bus, const char* interface,
                                                                   const char* method, PortalArguments arguments,
                                                                   PortalResults results, Clock::time_point deadline) {
  using Answer = std::expected<std::uint32_t, PortalFailure>;
  auto fail = [](halvo::Error error, bool missing = false) -> Answer {
    return std::unexpected(PortalFailure{std::move(error), missing});
  };
  // The request path is derived from the connection's name, which the bus tells once it has
  // answered our greeting; that answer is awaited like every other.
  auto greeted = co_await bus.process_until([&] { return sd_bus_is_ready(bus.get()) != 0; }, deadline,
                                            "the session bus");
  if (!greeted) co_return fail(std::move(greeted).error());
  auto name = bus.unique_name();
  if (!name) co_return fail(std::move(name).error());
  std::string token = handle_token();
  std::string path = request_path(*name, token);
  ResponseState state;
  state.results = &results;

  // Subscribe before calling, so that a fast answer cannot be missed: the bus handles our
  // messages in the order sent.
  SlotRef match;
  // match is declared after state, so it is released first and on_response cannot write to a dead
  // object.
  int r = sd_bus_match_signal_async(bus.get(), &match.slot, nullptr, path.c_str(), kRequestInterface, "Response",
                                    on_response, nullptr, &state);
  if (r < 0) co_return fail(bus_failure("Failed to watch the portal request", r));

  MessageRef call;
  r = sd_bus_message_new_method_call(bus.get(), &call.message, kPortalService, kPortalPath, interface, method);
  // The message has to carry the token, or the portal cannot use the path predicted above.
  if (r >= 0) r = arguments(call.message, token);
  if (r < 0) co_return fail(bus_failure(fmt::format("Failed to build the portal request {}", method), r));

  MessageRef reply;
  SlotRef pending;
  r = sd_bus_call_async(bus.get(), &pending.slot, call.message, on_reply, &reply, kPortalCallTimeoutUsec);
  if (r < 0) co_return fail(bus_failure(fmt::format("Portal request {} failed", method), r));
  auto replied = co_await bus.process_until([&] { return reply.message != nullptr; }, deadline,
                                            "the portal's reply");
  if (!replied) co_return fail(std::move(replied).error());
  if (sd_bus_message_is_method_error(reply.message, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(reply.message);
    // Tells an absent portal from a request that went wrong: ServiceUnknown sets it, AccessDenied
    // does not.
    bool missing = false;
    for (const char* missing_name : kMissingPortalErrors) missing = missing || sd_bus_error_has_name(error, missing_name);
    co_return fail(bus_failure(fmt::format("Portal request {} failed", method),
                               -sd_bus_message_get_errno(reply.message), error),
                   missing);
  }
  const char* handle = nullptr;
  r = sd_bus_message_read(reply.message, "o", &handle);
  if (r < 0) co_return fail(bus_failure("Failed to decode the portal request handle", r));
  // Declared outside the branch so that the subscription lasts through the wait for the response.
  SlotRef moved_match;
  if (handle && path != handle) {
    // A portal that predates handle tokens chose its own request path.
    r = sd_bus_match_signal_async(bus.get(), &moved_match.slot, nullptr, handle, kRequestInterface, "Response",
                                  on_response, nullptr, &state);
    if (r < 0) co_return fail(bus_failure("Failed to watch the portal request", r));
  }
  // Ends at once if the response was already handled during the wait for the reply, since done is
  // tested first.
  auto waited = co_await bus.process_until([&] { return state.done; }, deadline, "the portal's answer");
  if (!waited) co_return fail(std::move(waited).error());
  if (state.error) co_return fail(std::move(*state.error));
  co_return state.code;
}

}  // namespace glaze::desktop
