#include "platform/native_insertion/native_insertion.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <tuple>
#include <sstream>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "foundation/utf8.h"

namespace halvo::linux_voice {

struct InsertionAccess {
  static std::atomic<bool>& in_flight(NativeInsertion& h) { return h.in_flight_; }
};

namespace {

constexpr auto kToolDeadline = std::chrono::milliseconds(5000);
constexpr std::size_t kMaxToolOutputBytes = 64 * 1024;

std::string trim_ascii(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> run_tool(const std::string& program, std::vector<std::string> args) {
  auto done = run_child({.program = program, .args = std::move(args)}, "",
                        {.deadline = kToolDeadline, .max_output_bytes = kMaxToolOutputBytes});
  if (!done || done->timed_out || !done->exit.success()) return std::nullopt;
  return trim_ascii(done->standard_output);
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  std::string copy(text);
  errno = 0;
  long long value = std::strtoll(copy.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

// Where the window's top-left corner lies on the screen, as the X server translates it. The
// position xdotool prints for a window a window manager has framed carries the frame's offset
// twice (the offset within the frame is translated again from the window's own origin), so a
// crop taken from it misses the window's top lines.
std::optional<std::pair<std::int32_t, std::int32_t>> screen_origin(std::string_view id) {
  auto window = parse_int(id);
  if (!window || *window <= 0 || *window > 0xffffffffll) return std::nullopt;
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (connection == nullptr) return std::nullopt;
  std::optional<std::pair<std::int32_t, std::int32_t>> origin;
  if (xcb_connection_has_error(connection) == 0) {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem > 0) {
      auto cookie = xcb_translate_coordinates(connection, static_cast<xcb_window_t>(*window), screens.data->root, 0, 0);
      if (auto* reply = xcb_translate_coordinates_reply(connection, cookie, nullptr)) {
        origin = std::pair<std::int32_t, std::int32_t>{reply->dst_x, reply->dst_y};
        std::free(reply);
      }
    }
  }
  xcb_disconnect(connection);
  return origin;
}

std::optional<FocusedWindow> xdotool_window() {
  auto id = run_tool("xdotool", {"getactivewindow"});
  if (!id || id->empty()) return std::nullopt;
  auto pid_text = run_tool("xdotool", {"getwindowpid", *id});
  if (!pid_text) return std::nullopt;
  auto pid = parse_int(*pid_text);
  if (!pid || *pid < 0 || *pid > 0xffffffffll) return std::nullopt;
  FocusedWindow window;
  window.pid = static_cast<std::uint32_t>(*pid);
  window.class_name = run_tool("xdotool", {"getwindowclassname", *id}).value_or("");
  window.title = run_tool("xdotool", {"getwindowname", *id}).value_or("");
  if (auto shell = run_tool("xdotool", {"getwindowgeometry", "--shell", *id})) {
    // The tool prints WINDOW= and SCREEN= around the four lines; each is found by its name.
    std::istringstream lines(*shell);
    const char* names[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    std::optional<std::int64_t> values[4];
    for (std::string line; std::getline(lines, line);)
      for (int i = 0; i < 4; ++i)
        if (line.starts_with(names[i]) && !values[i])
          values[i] = parse_int(line.substr(std::string_view(names[i]).size()));
    bool ok = values[0] && values[1] && values[2] && values[3];
    if (ok && *values[2] >= 0 && *values[3] >= 0) {
      window.geometry = Geometry{static_cast<std::int32_t>(*values[0]), static_cast<std::int32_t>(*values[1]),
                                 static_cast<std::uint32_t>(*values[2]), static_cast<std::uint32_t>(*values[3])};
      if (auto origin = screen_origin(*id)) std::tie(window.geometry->x, window.geometry->y) = *origin;
    }
  }
  return window;
}

// Grapheme clusters of the text with their UTF-16 lengths.
std::vector<std::size_t> cluster_lengths(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<std::size_t> lengths;
  if (U_FAILURE(status)) return lengths;
  breaks->setText(unicode);
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
    lengths.push_back(static_cast<std::size_t>(end - start));
  return lengths;
}

bool allowed_character(char32_t c, bool multiline) {
  if (c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029) return multiline;
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
  return true;
}

std::u32string decode(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::u32string out;
  for (int32_t i = 0; i < unicode.length();) {
    UChar32 c = unicode.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

std::shared_ptr<NativeInsertion> NativeInsertion::create(std::optional<RememberedTarget> target) {
  auto handle = std::make_shared<NativeInsertion>();
  handle->target_ = target;
  return handle;
}

std::shared_ptr<NativeInsertion> NativeInsertion::fork(const NativeInsertion& handle) { return create(handle.target()); }

std::optional<RememberedTarget> NativeInsertion::target() const {
  std::lock_guard guard(target_lock_);
  return target_;
}

void NativeInsertion::cancel() {
  std::lock_guard guard(cancel_lock_);
  if (cancel_flag_) cancel_flag_->store(true);
}

std::optional<FocusedWindow> parse_hyprland_window(std::string_view json) {
  auto value = json::parse(json);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* pid = value->find("pid");
  if (pid == nullptr || pid->type() != json::Value::Type::unsigned_integer || pid->as_unsigned() > 0xffffffffull)
    return std::nullopt;
  FocusedWindow window;
  window.pid = static_cast<std::uint32_t>(pid->as_unsigned());
  auto text = [&](const char* key) {
    const json::Value* v = value->find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  window.class_name = text("class");
  window.title = text("title");
  const json::Value* at = value->find("at");
  const json::Value* size = value->find("size");
  if (at && size && at->is_array() && size->is_array() && at->as_array().size() == 2 && size->as_array().size() == 2) {
    Geometry g;
    for (int i = 0; i < 2; ++i) {
      const json::Value& a = at->as_array()[i];
      const json::Value& s = size->as_array()[i];
      std::int64_t position;
      if (a.type() == json::Value::Type::unsigned_integer && a.as_unsigned() <= 0x7fffffffull)
        position = static_cast<std::int64_t>(a.as_unsigned());
      else if (a.type() == json::Value::Type::negative_integer && a.as_negative() >= -0x80000000ll)
        position = a.as_negative();
      else
        return std::nullopt;
      if (s.type() != json::Value::Type::unsigned_integer || s.as_unsigned() > 0xffffffffull) return std::nullopt;
      (i == 0 ? g.x : g.y) = static_cast<std::int32_t>(position);
      (i == 0 ? g.width : g.height) = static_cast<std::uint32_t>(s.as_unsigned());
    }
    window.geometry = g;
  }
  return window;
}

std::optional<FocusedWindow> focused_window() {
  const char* hyprland = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
  if (hyprland != nullptr) {
    if (auto answer = run_tool("hyprctl", {"activewindow", "-j"}))
      if (auto window = parse_hyprland_window(*answer)) return window;
  }
  return xdotool_window();
}

std::optional<RememberedTarget> remember_focused_external(DesktopIdentity& desktop) {
  auto pid = desktop.focused_external_pid();
  if (!pid || !*pid) return std::nullopt;
  auto start = desktop.check_process_identity(**pid);
  if (!start) return std::nullopt;
  return RememberedTarget{static_cast<double>(*start), **pid};
}

std::optional<std::string> process_name(const NativeInsertion& handle) {
  auto target = handle.target();
  if (!target) return std::nullopt;
  if (auto window = focused_window(); window && window->pid == target->pid && !window->class_name.empty())
    return window->class_name;
  std::ifstream comm(fmt::format("/proc/{}/comm", target->pid));
  if (!comm) return std::nullopt;
  std::string name;
  std::getline(comm, name);
  if (comm.bad()) return std::nullopt;
  return trim_ascii(name);
}

InsertionFailure insert_text(NativeInsertion& handle, std::string_view text, bool multiline, DesktopIdentity& desktop) {
  const std::string_view refusal = multiline ? kMultilineRefusal : kSingleLineRefusal;
  if (text.empty() || text.size() > kMaxInsertionBytes || !is_valid_utf8(text))
    return {FailureKind::Refused, std::string(refusal)};
  for (char32_t c : decode(text))
    if (!allowed_character(c, multiline)) return {FailureKind::Refused, std::string(refusal)};
  const auto clusters = cluster_lengths(text);
  if (clusters.size() > (multiline ? kMaxMultilineClusters : kMaxSingleLineClusters))
    return {FailureKind::Refused, std::string(kEventLimit)};
  for (std::size_t length : clusters)
    if (length > kMaxClusterUtf16Units) return {FailureKind::Refused, std::string(kGraphemeLimit)};
  auto& in_flight = InsertionAccess::in_flight(handle);
  bool expected = false;
  if (!in_flight.compare_exchange_strong(expected, true)) return {FailureKind::Refused, std::string(kSettling)};
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{in_flight};
  auto target = handle.target();
  if (!target) return {FailureKind::Unavailable, std::string(kNoCaret)};
  auto start = desktop.check_process_identity(target->pid);
  if (!start || static_cast<double>(*start) != target->start)
    return {FailureKind::Refused, std::string(kProcessChanged)};
  // The provider's own answer is for the provider's callers; the user reads what was not done
  // and that the text can still be copied.
  auto provided = insert_at_caret({*target, std::string(text), multiline});
  if (auto* failed = std::get_if<CaretInputFailed>(&provided)) return {FailureKind::Refused, std::move(failed->message)};
  return {FailureKind::Unavailable, std::string(kNoProvider)};
}

CaretInputResult insert_at_caret(CaretInputRequest request) {
  (void)request;  // released here: nothing of it reaches any window
  return CaretInputUnavailable{std::string(kCaretProviderUnavailable)};
}

std::variant<NativeInsertionOutcome, PendingInsertion> begin_insertion(const std::shared_ptr<NativeInsertion>& handle,
                                                                        std::string_view text, bool multiline,
                                                                        DesktopIdentity& desktop) {
  InsertionFailure failure = insert_text(*handle, text, multiline, desktop);
  if (failure.message == kSettling) return NativeInsertionOutcome{Notice{failure.message}};
  return NativeInsertionOutcome{Refused{failure.message}};
}

NativeInsertionOutcome await_insertion(PendingInsertion pending) { return pending.settled; }

}  // namespace halvo::linux_voice
