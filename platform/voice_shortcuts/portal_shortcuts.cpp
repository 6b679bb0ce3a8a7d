/*
 * Binds two shortcuts through the desktop portal on the user's session bus and turns each
 * activation into one byte. The session runs on the calling thread: it registers the application,
 * learns the portal's unique bus name, creates a session, binds the shortcuts and then pumps the
 * bus. Portal requests are answered later by a Response signal, so its handler is subscribed
 * before each request and fills a state object that the waiting loop reads. An empty value on the
 * result channel reports success, a text failure; closing the events receiver ends the waiting.
 */
#include "platform/voice_shortcuts/portal_shortcuts.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace halvo::linux_voice {

namespace {

constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";
// Limits one wait to a quarter of a second, so that a closed events channel is noticed even when
// the bus is silent.
constexpr std::uint64_t kWaitStepMicros = 250'000;

// This holder and the three below release their sd-bus object on every early return; the release
// calls accept null.
struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};
struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};
struct Error {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~Error() { sd_bus_error_free(&e); }
};
struct Slot {
  sd_bus_slot* s = nullptr;
  ~Slot() { sd_bus_slot_unref(s); }
};

// rc is a negative errno, as sd-bus returns it. The text sent by the remote side is preferred when
// there is one.
std::string error_text(int rc, const sd_bus_error* error) {
  if (error && sd_bus_error_is_set(error) && error->message) return error->message;
  return fmt::format("{} (os error {})", std::strerror(-rc), -rc);
}

// What the signal handlers collect; the loop reads it.
struct PortalState {
  std::string portal_owner;
  std::string session_path;
  std::optional<std::uint32_t> response_code;
  sd_bus_message* response = nullptr;  // referenced until read
  Channel<std::uint8_t>* events = nullptr;
};

bool from_portal(sd_bus_message* m, const PortalState& state) {
  // The bus itself fills in the sender as a unique name, so it is compared with the owner looked
  // up earlier, not with the well-known service name.
  const char* sender = sd_bus_message_get_sender(m);
  return sender != nullptr && state.portal_owner == sender;
}

int on_response(sd_bus_message* m, void* user, sd_bus_error*) {
  auto* state = static_cast<PortalState*>(user);
  if (!from_portal(m, *state)) return 0;
  std::uint32_t code = 0;
  if (sd_bus_message_read(m, "u", &code) < 0) return 0;
  state->response_code = code;
  sd_bus_message_unref(state->response);
  // sd-bus drops the signal after the handler, so a reference is kept. Its read position now
  // stands behind the code, exactly where read_results goes on.
  state->response = sd_bus_message_ref(m);
  return 0;
}

int on_activated(sd_bus_message* m, void* user, sd_bus_error*) {
  auto* state = static_cast<PortalState*>(user);
  if (!from_portal(m, *state)) return 0;
  const char* session = nullptr;
  const char* id = nullptr;
  if (sd_bus_message_read(m, "os", &session, &id) < 0) return 0;
  // Activations of other sessions are ignored, as are unknown ids. The bytes 0 and 1 are what
  // run_portal_backend turns into actions.
  if (state->session_path != session) return 0;
  if (std::strcmp(id, "halvo-voice") == 0) state->events->send(0);
  if (std::strcmp(id, "halvo-eye") == 0) state->events->send(1);
  return 0;
}

// Pumps the bus until a Response arrived, the event stream's reader is gone, or the bus fails.
Result<std::uint32_t> await_response(sd_bus* bus, PortalState& state, Channel<std::uint8_t>& events) {
  // Keeps the previous request's code from being taken for this one's. A Response that arrived
  // during the method call is still queued and is dispatched only by sd_bus_process below, so
  // nothing is lost.
  state.response_code.reset();
  for (;;) {
    int rc = sd_bus_process(bus, nullptr);
    if (rc < 0) return fail(error_text(rc, nullptr));
    if (state.response_code) return *state.response_code;
    if (events.receiver_closed()) return fail("The shortcut thread ended.");
    // Zero means nothing was left to process, and only then does the loop wait; otherwise more
    // messages may already be queued.
    if (rc == 0) {
      rc = sd_bus_wait(bus, kWaitStepMicros);
      if (rc < 0 && rc != -EINTR) return fail(error_text(rc, nullptr));
    }
  }
}

// Looks for a string or object path member `key` in the a{sv} results of the response.
std::optional<std::string> read_results(sd_bus_message* m, const char* key, bool find_voice, bool* found_voice) {
  // Works in two modes. With find_voice false it returns the text under key and does not touch
  // found_voice. With true it only sets *found_voice, which must then not be null, and returns
  // nothing.
  std::optional<std::string> value;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return value;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    sd_bus_message_read(m, "s", &name);
    if (!find_voice && name && std::strcmp(name, key) == 0) {
      const char* text = nullptr;
      // Entering a variant fails when its content has another type, so object path and string are
      // tried in turn. Anything else is skipped, because a container can be left only at its end.
      if (sd_bus_message_enter_container(m, 'v', "o") > 0) {
        sd_bus_message_read(m, "o", &text);
        sd_bus_message_exit_container(m);
      } else if (sd_bus_message_enter_container(m, 'v', "s") > 0) {
        sd_bus_message_read(m, "s", &text);
        sd_bus_message_exit_container(m);
      } else {
        sd_bus_message_skip(m, "v");
      }
      if (text) value = text;
    } else if (find_voice && name && std::strcmp(name, key) == 0 &&
               sd_bus_message_enter_container(m, 'v', "a(sa{sv})") > 0) {
      if (sd_bus_message_enter_container(m, 'a', "(sa{sv})") > 0) {
        while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
          const char* id = nullptr;
          sd_bus_message_read(m, "s", &id);
          if (id && std::strcmp(id, "halvo-voice") == 0) *found_voice = true;
          // The properties are not needed, but the struct cannot be exited before they are passed.
          sd_bus_message_skip(m, "a{sv}");
          sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return value;
}

Status run_session(Channel<std::optional<std::string>>& result, Channel<std::uint8_t>& events) {
  Bus bus;
  int rc = sd_bus_open_user(&bus.bus);
  if (rc < 0) return fail(error_text(rc, nullptr));
  PortalState state;
  state.events = &events;

  {
    Error error;
    Message reply;
    rc = sd_bus_call_method(bus.bus, std::string(kPortalService).c_str(), std::string(kPortalPath).c_str(),
                            kRegistryInterface, "Register", &error.e, &reply.m, "sa{sv}",
                            std::string(kApplicationId).c_str(), 0);
    // A portal without the registry interface is accepted and the session goes on; any other error
    // ends it.
    if (rc < 0 && !sd_bus_error_has_name(&error.e, SD_BUS_ERROR_UNKNOWN_METHOD) &&
        !sd_bus_error_has_name(&error.e, SD_BUS_ERROR_UNKNOWN_INTERFACE))
      return fail(error_text(rc, &error.e));
  }
  {  // The portal's unique name, now that the call above has started it when the bus starts it
     // on demand: signals from any other connection on the bus are not the portal's.
    Error error;
    Message reply;
    rc = sd_bus_call_method(bus.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetNameOwner", &error.e, &reply.m, "s", std::string(kPortalService).c_str());
    if (rc < 0) return fail(error_text(rc, &error.e));
    const char* owner = nullptr;
    rc = sd_bus_message_read(reply.m, "s", &owner);
    if (rc < 0 || owner == nullptr) return fail(error_text(rc < 0 ? rc : -EBADMSG, nullptr));
    // Copied, since owner points into the reply, which is released at the end of this block.
    state.portal_owner = owner;
  }
  const char* unique = nullptr;
  rc = sd_bus_get_unique_name(bus.bus, &unique);
  if (rc < 0) return fail(error_text(rc, nullptr));
  const std::string token = fmt::format("halvo{}", ::getpid());

  // CreateSession, its Response subscribed first.
  {
    Slot slot;
    // The path is worked out in advance because the Response may arrive before the reply to the
    // call has been read.
    const std::string path = portal_request_path(unique, token);
    rc = sd_bus_match_signal(bus.bus, &slot.s, state.portal_owner.c_str(), path.c_str(), kRequestInterface, "Response",
                             on_response, &state);
    if (rc < 0) return fail(error_text(rc, nullptr));
    Error error;
    Message reply;
    rc = sd_bus_call_method(bus.bus, std::string(kPortalService).c_str(), std::string(kPortalPath).c_str(),
                            kShortcutsInterface, "CreateSession", &error.e, &reply.m, "a{sv}", 2, "handle_token", "s",
                            token.c_str(), "session_handle_token", "s", token.c_str());
    if (rc < 0) return fail(error_text(rc, &error.e));
    auto code = HALVO_TRY(await_response(bus.bus, state, events));
    // Code 0 is success; any other means that the request was cancelled or ended without a result.
    if (code != 0) return fail("shortcut session was declined");
    auto session = read_results(state.response, "session_handle", false, nullptr);
    if (!session) return fail("no shortcut session");
    state.session_path = *session;
  }
  Slot activated;
  // Subscribed once the session path is known, which on_activated compares, and before the
  // binding, so that an activation right after it is not missed.
  rc = sd_bus_match_signal(bus.bus, &activated.s, state.portal_owner.c_str(), std::string(kPortalPath).c_str(),
                           kShortcutsInterface, "Activated", on_activated, &state);
  if (rc < 0) return fail(error_text(rc, nullptr));
  {
    Slot slot;
    // The suffix gives the second request a path of its own: with process id 4242 the tokens are
    // halvo4242 and halvo4242b.
    const std::string bind_token = token + "b";
    const std::string path = portal_request_path(unique, bind_token);
    rc = sd_bus_match_signal(bus.bus, &slot.s, state.portal_owner.c_str(), path.c_str(), kRequestInterface, "Response",
                             on_response, &state);
    if (rc < 0) return fail(error_text(rc, nullptr));
    Message call;
    rc = sd_bus_message_new_method_call(bus.bus, &call.m, std::string(kPortalService).c_str(),
                                        std::string(kPortalPath).c_str(), kShortcutsInterface, "BindShortcuts");
    // Each step runs only if the one before succeeded, so rc holds the first failure when it is
    // checked.
    if (rc >= 0) rc = sd_bus_message_append(call.m, "o", state.session_path.c_str());
    if (rc >= 0)
      rc = sd_bus_message_append(call.m, "a(sa{sv})", 2, "halvo-voice", 2, "description", "s", "Halvo dictation",
                                 "preferred_trigger", "s", "SUPER_R", "halvo-eye", 2, "description", "s", "Halvo Eye",
                                 "preferred_trigger", "s", "ALT+1");
    if (rc >= 0) rc = sd_bus_message_append(call.m, "sa{sv}", "", 1, "handle_token", "s", bind_token.c_str());
    if (rc < 0) return fail(error_text(rc, nullptr));
    Error error;
    Message reply;
    rc = sd_bus_call(bus.bus, call.m, 0, &error.e, &reply.m);
    if (rc < 0) return fail(error_text(rc, &error.e));
    auto code = HALVO_TRY(await_response(bus.bus, state, events));
    if (code != 0) return fail("shortcut binding was declined");
    // A successful code does not prove that both shortcuts were bound, so the returned list is
    // searched. Dictation is required; a missing Halvo Eye is accepted.
    bool voice = false;
    read_results(state.response, "shortcuts", true, &voice);
    if (!voice) return fail("the desktop portal did not bind Halvo dictation");
  }
  sd_bus_message_unref(state.response);
  state.response = nullptr;
  // Ends the deadline wait in run_portal_backend. Activations that came in earlier are already
  // queued in events and are read next.
  result.send(std::nullopt);
  while (!events.receiver_closed()) {
    rc = sd_bus_process(bus.bus, nullptr);
    // Success has been reported by now, so a bus failure just ends the event stream without a
    // message.
    if (rc < 0) break;
    if (rc == 0 && sd_bus_wait(bus.bus, kWaitStepMicros) < 0) break;
  }
  return {};
}

}  // namespace

std::string portal_request_path(std::string_view unique_name, std::string_view token) {
  // Object paths allow neither colon nor dot: the name :1.42 with token halvo7 gives a path ending
  // in /request/1_42/halvo7.
  std::string sender(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
  for (auto& c : sender)
    if (c == '.') c = '_';
  return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

void run_portal_shortcuts(Channel<std::optional<std::string>>& result, Channel<std::uint8_t>& events) {
  auto outcome = run_session(result, events);
  // run_session fails only before it reports success, so result never gets both.
  if (!outcome) result.send(outcome.error().message);
}

}  // namespace halvo::linux_voice
