/*
 * Maps the words of a models command to set-up, server control and the speech client.
 * run_models_command takes the first argument as the command, with status as the default, and
 * target_of turns the second into a server kind where one is needed. Results are printed to the
 * given stream, while failures go back to the caller as an error status.
 */
#include "platform/local_models/models_command.h"
#include "platform/local_models/model_setup.h"

#include <fmt/format.h>

#include "foundation/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace halvo::local_models {

namespace {

Result<LocalModel> target_of(const std::vector<std::string>& args) {
  if (args.size() < 2) return fail(std::string(kChooseTarget));
  if (args[1] == "speech") return LocalModel::Speech;
  // "cleanup" is accepted as a second name for the dictation server.
  if (args[1] == "dictation" || args[1] == "cleanup") return LocalModel::Dictation;
  return fail(std::string(kChooseTarget));
}

// Counts the bytes as they are read instead of asking for a file size, so the limit also holds for
// a pipe or a growing file.
Result<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return fail(os_error(error));
    }
    if (n == 0) break;
    // Checked before appending: exactly 268,435,456 bytes pass, and one more fails.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxTranscribeWavBytes) {
      ::close(fd);
      return fail(fmt::format("The WAV file exceeds its limit of {} bytes.", kMaxTranscribeWavBytes));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Status run_models_command(const std::vector<std::string>& args, const ModelCatalogue& catalogue, std::FILE* out,
                          const StartOptions& options) {
  const auto dir = models_dir();
  const std::string command = args.empty() ? "status" : args[0];
  auto print = [&](const std::string& line) {
    std::fputs((line + "\n").c_str(), out);
    std::fflush(out);
  };
  if (command == "status") {
    for (LocalModel kind : {LocalModel::Speech, LocalModel::Dictation}) {
      std::string state;
      // A running record takes precedence, so the installed check is made only without one.
      if (auto record = load_running_record(kind))
        state = "running at " + record->endpoint;
      else
        state = model_installed(dir, kind, catalogue) ? "installed" : "not set up";
      print(fmt::format("{}: {}", model_name(kind), state));
    }
    return {};
  }
  if (command == "setup" || command == "start") {
    auto kind = HALVO_TRY(target_of(args));
    // Setup installs first and then goes on to start the server, just as the start command does.
    if (command == "setup") HALVO_TRY_STATUS(install(dir, kind, catalogue, out));
    auto record = start_local_server(dir, kind, catalogue, options);
    if (!record) return fail(record.error().message);
    if (command == "setup")
      print(fmt::format("Ready at {} (pid {}).", record->endpoint, record->pid));
    else
      print(fmt::format("{} {}", record->endpoint, record->pid));
    return {};
  }
  if (command == "stop") {
    auto kind = HALVO_TRY(target_of(args));
    // Stopping a server that is not running counts as success.
    print(stop_recorded_server(kind) == StopOutcome::Stopped ? "Stopped." : "Not running.");
    return {};
  }
  if (command == "transcribe") {
    if (args.size() < 2) return fail(std::string(kPassWav));
    // Read before the service is looked up, so a bad path is reported even when no server runs.
    auto wav = HALVO_TRY(read_whole_file(args[1]));
    auto record = speech_service_status();
    if (!record) return fail(std::string(kSpeechNotRunning));
    // Sends no prompt, and lets each socket wait last up to 30 seconds.
    auto text = transcribe(record->port, wav, "", 30);
    if (!text) return fail(text.error().message);
    print(*text);
    return {};
  }
  return fail(std::string(kModelsUsage));
}

}  // namespace halvo::local_models
