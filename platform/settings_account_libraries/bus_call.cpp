#include "platform/settings_account_libraries/bus_call.h"

#include <cerrno>
#include <utility>

namespace halvo::account_libraries {

BusMessage& BusMessage::operator=(BusMessage&& other) noexcept {
  if (this != &other) {
    sd_bus_message_unref(message);
    message = std::exchange(other.message, nullptr);
  }
  return *this;
}

bool DeadlineBus::start(int (*open)(sd_bus**)) {
  sd_bus* bus = nullptr;
  if (open(&bus) < 0 || !bus) return false;
  bus_ = bus;
  return true;
}

bool DeadlineBus::open_session() { return start(sd_bus_open_user); }
bool DeadlineBus::open_system() { return start(sd_bus_open_system); }

namespace {

struct Pending {
  bool done = false;
  BusMessage reply;
};

int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  pending->done = true;
  pending->reply.message = sd_bus_message_ref(m);
  sd_bus_message_sensitive(m);
  return 0;
}

}  // namespace

bool DeadlineBus::call(const char* destination, const char* path, const char* interface, const char* member,
                       const std::function<int(sd_bus_message*)>& arguments, BusMessage& reply,
                       std::string* error_name) {
  if (!bus_ || expired()) return false;
  BusMessage message;
  int r = sd_bus_message_new_method_call(bus_, &message.message, destination, path, interface, member);
  if (r >= 0) r = sd_bus_message_sensitive(message.message);
  if (r >= 0 && arguments) r = arguments(message.message);
  if (r < 0) return false;
  Pending pending;
  sd_bus_slot* slot = nullptr;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now()).count();
  if (left <= 0) return false;
  r = sd_bus_call_async(bus_, &slot, message.message, on_reply, &pending, static_cast<std::uint64_t>(left));
  if (r < 0) return false;
  const bool finished = run_until([&] { return pending.done; });
  sd_bus_slot_unref(slot);
  if (!finished || !pending.reply.message) return false;
  const sd_bus_error* error = sd_bus_message_get_error(pending.reply.message);
  if (error) {
    if (error_name && error->name) *error_name = error->name;
    return false;
  }
  reply = std::move(pending.reply);
  return true;
}

bool DeadlineBus::run_until(const std::function<bool()>& done) {
  for (;;) {
    if (done()) return true;
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return false;
    if (r > 0) continue;
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - now).count();
    r = sd_bus_wait(bus_, static_cast<std::uint64_t>(left));
    if (r < 0 && r != -EINTR) return false;
  }
}

}  // namespace halvo::account_libraries
