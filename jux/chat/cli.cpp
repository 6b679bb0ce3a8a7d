/*
 * Turns the command line and the environment into a ChatConfig and runs one session over the
 * process's standard streams. A detached thread cuts standard input into lines and pushes the
 * parsed frames into a shared Inbox, while the calling thread runs the session and writes its
 * events through StdoutSink. The reader counts as a sender from before its start until its input
 * ends, which is how the session learns that no more frames will come. Bad arguments return 2
 * before the thread is started.
 */
#include "jux/chat/cli.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <thread>

#include "foundation/thread_name.h"
#include "foundation/utf8.h"
#include "jux/chat/harness.h"
#include "jux/chat/parse.h"
#include "jux/chat/protocol.h"

namespace jux::chat {
namespace {

constexpr std::string_view kDefaultBaseUrl = "https://api.openai.com/v1";
constexpr std::string_view kDefaultModel = "gpt-5.2";
// Travels through the inbox as text in place of a frame; the session reports it as an error event
// and goes on.
constexpr std::string_view kOversizedFrame = "frame exceeds maximum wire size";

int usage_error(const std::string& message) {
  std::string line = "tolv-daemon chat: " + message + "\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  return 2;
}

// A value that is not valid UTF-8 counts as unset, so the caller's default applies. A variable set
// to the empty string is returned as an empty string.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !halvo::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Takes decimal digits with one optional plus sign, which from_chars would refuse by itself. Text
// that is empty, has other characters or exceeds 32 bits gives the default: "+4096" yields 4096,
// while "4k" and "4294967296" yield the default.
std::uint32_t max_tokens_from(const std::optional<std::string>& text) {
  if (!text) return tolv_records::kDefaultMaxTokens;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return tolv_records::kDefaultMaxTokens;
  return value;
}

class StdoutSink final : public ChatEventSink {
 public:
  // One write may take only part of the line, so the loop goes on from the bytes already written.
  // A false return makes the session treat its output as closed and end.
  bool emit(const std::string& line) override {
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

// Sets ended when the inbox takes no more, which stops read_frames. A blank line pushes nothing.
void push_line(Inbox& inbox, std::string_view line, bool oversized, bool& ended) {
  if (oversized) {
    ended = inbox.push_wait(FrameItem{std::string(kOversizedFrame)}) == Inbox::Push::ended;
    return;
  }
  std::string_view trimmed = trim_unicode(line);
  if (trimmed.empty()) return;
  // The exact bound applies to the trimmed text, so blanks around a frame do not count against it.
  if (trimmed.size() > kMaxFrameBytes) {
    ended = inbox.push_wait(FrameItem{std::string(kOversizedFrame)}) == Inbox::Push::ended;
    return;
  }
  ended = inbox.push_wait(parse_frame(trimmed)) == Inbox::Push::ended;
}

// Reads standard input a line at a time; a line is never held beyond the frame bound.
void read_frames(std::shared_ptr<Inbox> inbox) {
  halvo::set_current_thread_name("jux-chat-stdin");
  std::string line;
  bool oversized = false;
  bool ended = false;
  char buffer[65'536];
  while (!ended) {
    ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    while (!chunk.empty() && !ended) {
      std::size_t end = chunk.find('\n');
      std::string_view part = chunk.substr(0, end);
      if (!oversized) {
        // The 64 spare bytes leave room for blanks that push_line trims before it measures. Past
        // that the text is dropped and the rest of the line skipped, so an endless line costs no
        // memory and yields a single error.
        if (line.size() + part.size() > kMaxFrameBytes + 64) {
          oversized = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      // Without a line feed the part stays in line, and the next read continues it.
      if (end == std::string_view::npos) break;
      push_line(*inbox, line, oversized, ended);
      line.clear();
      oversized = false;
      chunk.remove_prefix(end + 1);
    }
  }
  // A last line that lacks its line feed is still a frame.
  if (!ended && (oversized || !line.empty())) push_line(*inbox, line, oversized, ended);
  inbox->drop_sender();
}

}  // namespace

int run_chat_cli(const std::vector<std::string>& arguments, const std::string& default_socket) {
  ChatConfig config;
  config.session = "chat";
  // Connecting is the default. Of --connect and --embedded, the later one wins, and an empty
  // optional means embedded.
  std::optional<std::string> socket = default_socket;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Advances i past the value, so the loop does not read it as an option of its own.
    auto value = [&](std::string_view option) -> std::optional<std::string> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      (void)option;
      return arguments[++i];
    };
    if (argument == "--session") {
      auto v = value(argument);
      if (!v) return usage_error("missing value for --session");
      config.session = *v;
    } else if (argument == "--resume") {
      auto v = value(argument);
      if (!v) return usage_error("missing value for --resume");
      config.resume = v->empty() ? std::nullopt : v;
    } else if (argument == "--consent") {
      auto v = value(argument);
      if (!v) return usage_error("missing value for --consent");
      if (*v == "ask") {
        config.ask_consent = true;
      } else if (*v == "auto") {
        config.ask_consent = false;
      } else {
        return usage_error("unknown consent mode '" + *v + "'");
      }
    } else if (argument == "--connect") {
      socket = default_socket;
    } else if (argument == "--embedded") {
      socket.reset();
    } else {
      return usage_error("unknown argument '" + argument + "'");
    }
  }
  config.daemon_socket = socket;
  config.base_url = environment("HALVO_CHAT_BASE_URL").value_or(std::string(kDefaultBaseUrl));
  config.api_key = environment("HALVO_CHAT_API_KEY").value_or("");
  config.model = environment("HALVO_CHAT_MODEL").value_or(std::string(kDefaultModel));
  config.model_label = first_chars(config.model, kModelLabelChars);
  config.max_tokens = max_tokens_from(environment("HALVO_CHAT_MAX_TOKENS"));

  // Shared ownership keeps the inbox alive for the detached reader after this function returns.
  auto inbox = std::make_shared<Inbox>();
  // Counted before the thread exists, so the session cannot begin waiting while its sender is
  // still unregistered.
  inbox->add_sender();
  std::thread reader;
  try {
    reader = std::thread(read_frames, inbox);
  } catch (const std::exception& error) {
    usage_error(error.what());
    return 1;
  }
  // The reader may sit in a read of standard input when the session ends; the process ends
  // with it.
  reader.detach();
  StdoutSink sink;
  return run_session(config, sink, *inbox);
}

}  // namespace jux::chat
