/*
 * Starts, finds again and stops local model server processes, using a service record on disk as
 * the link between calls. A start returns the recorded server if it is healthy and serves the
 * wanted digest; otherwise it checks the installed files, launches a child on a loopback port,
 * polls it over HTTP and writes the record only once it answers. A stop reads that record and
 * compares the live process with it before signalling. Installation state is held separately, in a
 * receipt mapping names to digests, which the install checks compare with the catalogue.
 */
#include "platform/local_models/model_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/child_process.h"
#include "foundation/file_digest.h"
#include "foundation/json/reader.h"
#include "foundation/json/writer.h"
#include "foundation/private_file.h"
#include "foundation/unique_fd.h"

namespace halvo::local_models {

namespace {

// The four catalogue rows: the published files' exact sizes and SHA-256 digests, so a download that
// differs in a single byte is refused rather than installed.
ModelCatalogue make_default_catalogue() {
  ModelCatalogue c;
  c.speech_model = {"Whisper base.en (5-bit q5_1)", std::string(kSpeechModelFile),
                    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.en-q5_1.bin",
                    "4baf70dd0d7c4247ba2b81fafd9c01005ac77c2f9ef064e00dcf195d0e2fdd2f", 59721011, ItemKind::Model};
  // The version is repeated in this name and URL and in the kWhisperRuntime path, and the digest
  // and size belong to that one archive, so a version change has to touch all of them together.
  c.whisper_source = {"whisper.cpp 1.9.5 source", "whisper.cpp-1.9.5.tar.gz",
                      "https://github.com/ggml-org/whisper.cpp/archive/refs/tags/v1.9.5.tar.gz",
                      "ff1a9053feb509ff9d7729703355541ae9690073a6b1c40eb692c962e0dc1720", 9626464,
                      ItemKind::WhisperSource};
  c.dictation_model = {"Qwen3 1.7B (4-bit Q4_K_M)", std::string(kDictationModelFile),
                       "https://huggingface.co/unsloth/Qwen3-1.7B-GGUF/resolve/main/Qwen3-1.7B-Q4_K_M.gguf",
                       "b139949c5bd74937ad8ed8c8cf3d9ffb1e99c866c823204dc42c0d91fa181897", 1107409472,
                       ItemKind::Model};
  c.llama_archive = {"llama.cpp b12119", "llama-b12119-bin-ubuntu-x64.tar.gz",
                     "https://github.com/ggml-org/llama.cpp/releases/download/b12119/llama-b12119-bin-ubuntu-x64.tar.gz",
                     "b766529b1a5082c65b9dc5a5f1a78092c6e107344dc383c53a00b83da47c16a6", 23078914,
                     ItemKind::LlamaArchive};
  // allow_loopback_http is not set here, so the built-in catalogue keeps its default of false.
  return c;
}

// An unset variable gives nullopt, while one set to an empty value gives an empty string, so
// callers can tell the two apart.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// stat follows symbolic links, so a link to a regular file counts. A missing path, a directory or
// a failed lookup all give false.
bool is_regular(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Binding to port 0 makes the kernel pick an unused loopback port, which getsockname then reads
// back. The socket closes on return, leaving the number for the server to bind. Any failing step
// gives kFallbackPort instead, so callers have no error to handle.
std::uint16_t free_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return kFallbackPort;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return kFallbackPort;
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return kFallbackPort;
  // The address holds the port in network byte order, so it is converted before use as a number.
  return ntohs(address.sin_port);
}

// The kernel separates arguments with NUL bytes: "llama-server\0--port\018181\0" becomes three
// strings. Empty arguments are kept, so positions stay true to the process's own list. A process
// that is gone, or a file that cannot be read, gives an empty list.
std::vector<std::string> read_cmdline(std::uint32_t pid) {
  std::ifstream file(fmt::format("/proc/{}/cmdline", pid), std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    // A last argument without a closing NUL runs to the end of the data; start then passes the
    // size and the loop ends.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Signals the process only while the descriptor still names the process that was checked.
void signal_if_ours(std::uint32_t pid, LocalModel kind, std::uint16_t port) {
  if (pid == 0) return;
  UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!process) return;
  // The check has to come after the descriptor is opened. In the other order the process could
  // exit and its number be reused between the two, and the signal would reach a stranger.
  if (!is_our_server(pid, kind, port)) return;
  ::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0);
}

}  // namespace

// The static is built once, on the first call, and lives until the program exits, so the returned
// reference can be kept and can serve as a default argument.
const ModelCatalogue& default_catalogue() {
  static const ModelCatalogue catalogue = make_default_catalogue();
  return catalogue;
}

std::string_view model_name(LocalModel kind) { return kind == LocalModel::Speech ? "speech" : "dictation"; }
std::string_view record_name(LocalModel kind) {
  return kind == LocalModel::Speech ? kSpeechRecordName : kLocalModelRecordName;
}
std::string_view record_schema(LocalModel kind) {
  return kind == LocalModel::Speech ? kSpeechSchema : kLocalModelSchema;
}

std::filesystem::path models_dir() {
  if (auto data = env_value("XDG_DATA_HOME")) return std::filesystem::path(*data) / "halvo/models";
  return std::filesystem::path(env_value("HOME").value_or("")) / ".local/share" / "halvo/models";
}

// The runtime under the models directory wins over one found on PATH, and PATH entries are tried
// in order. With "/usr/bin:/opt/bin" the first entry ends at index 8, the search resumes at 9, and
// the missing second colon marks the last entry.
std::optional<std::filesystem::path> whisper_server_path(const std::filesystem::path& dir) {
  auto local = dir / kWhisperRuntime;
  if (is_regular(local)) return local;
  auto path = env_value("PATH");
  if (!path) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    auto end = path->find(':', start);
    std::string entry = path->substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto candidate = std::filesystem::path(entry) / "whisper-server";
    if (is_regular(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Only builds the path, with no PATH fallback and no check that the file exists; model_installed
// makes that check.
std::filesystem::path llama_server_path(const std::filesystem::path& dir) { return dir / kLlamaRuntime; }

// Accepts a single flat JSON object whose values are all strings. A missing file, one that
// read_bounded_file refuses, a value of another type or trailing content gives an empty receipt,
// never a partial one, so nothing then counts as installed.
Receipt read_receipt(const std::filesystem::path& dir) {
  auto bytes = read_bounded_file((dir / kReceiptName).string(), 64 * 1024);
  if (!bytes) return {};
  json::Reader reader(*bytes);
  Receipt receipt;
  if (!reader.begin_object()) return {};
  std::string_view key;
  bool done = false;
  while (reader.next_key(key, done) && !done) {
    std::string name(key);
    std::string_view value;
    if (!reader.colon() || reader.peek() != '"' || !reader.read_string(value)) return {};
    // A repeated key keeps its first position but takes the last value, so names in the result
    // stay unique and lookups can stop at the first match.
    bool replaced = false;
    for (auto& entry : receipt)
      if (entry.first == name) entry.second = std::string(value), replaced = true;
    if (!replaced) receipt.emplace_back(std::move(name), std::string(value));
  }
  if (reader.failed() || !reader.finish()) return {};
  return receipt;
}

// Puts each entry on its own line, indented by two spaces, with a comma after all but the last; an
// empty receipt becomes "{}". Names and values go through json::Writer so that they are quoted as
// JSON strings.
std::string encode_receipt(const Receipt& receipt) {
  std::string out = "{";
  for (std::size_t i = 0; i < receipt.size(); ++i) {
    json::Writer name, value;
    name.string(receipt[i].first);
    value.string(receipt[i].second);
    out += fmt::format("\n  {}: {}{}", name.text(), value.text(), i + 1 < receipt.size() ? "," : "");
  }
  out += receipt.empty() ? "}" : "\n}";
  return out;
}

Status write_receipt(const std::filesystem::path& dir, const Receipt& receipt) {
  return write_private_file((dir / kReceiptName).string(), encode_receipt(receipt));
}

// Rewrites the whole receipt to change one entry, leaving the others in their order. As an
// unreadable receipt reads as empty, the new file then holds just this entry.
Status record_in_receipt(const std::filesystem::path& dir, const std::string& key, const std::string& digest) {
  Receipt receipt = read_receipt(dir);
  bool replaced = false;
  for (auto& entry : receipt)
    if (entry.first == key) entry.second = digest, replaced = true;
  if (!replaced) receipt.emplace_back(key, digest);
  return write_receipt(dir, receipt);
}

// Compares the size and the stored digest without hashing the file, which keeps the check cheap
// for a model of over a gigabyte. It relies on the receipt being written only for a file whose
// digest was verified.
bool model_file_installed(const std::filesystem::path& dir, const ModelDownload& model) {
  struct stat st{};
  auto path = dir / model.file_name;
  // lstat does not follow links, so unlike the runtime checks, a symbolic link in the model's
  // place is refused.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != model.size)
    return false;
  for (const auto& [name, digest] : read_receipt(dir))
    if (name == model.file_name) return digest == model.sha256;
  return false;
}

bool model_installed(const std::filesystem::path& dir, LocalModel kind, const ModelCatalogue& catalogue) {
  if (!model_file_installed(dir, catalogue.model_of(kind))) return false;
  if (kind == LocalModel::Speech) return whisper_server_path(dir).has_value();
  return is_regular(llama_server_path(dir));
}

bool regular_file_at(const std::filesystem::path& path) { return is_regular(path); }

std::filesystem::path service_record_path(LocalModel kind) { return state_dir() / record_name(kind); }

bool probe_health(std::uint16_t port, LocalModel kind) {
  auto response = http_request({.port = port,
                                .method = "GET",
                                .path = kind == LocalModel::Speech ? "/" : "/health",
                                .timeout_seconds = kProbeTimeoutSeconds,
                                .max_reply_bytes = kMaxProbeReplyBytes});
  // A failed request counts as unhealthy, just like any status other than 200.
  return response && response->status == 200;
}

// Health is probed anew on each call, so a record left by a dead server gives nullopt. The file
// itself is not removed here.
std::optional<ServiceRecord> load_running_record(LocalModel kind) {
  auto record = read_service_record(service_record_path(kind), record_schema(kind));
  if (!record) return std::nullopt;
  if (!probe_health(record->port, kind)) return std::nullopt;
  return record;
}

bool is_our_server(std::uint32_t pid, LocalModel kind, std::uint16_t port) {
  // Zero names no process, and a record carrying this process's own number must never lead it to
  // signal itself.
  if (pid == 0 || static_cast<pid_t>(pid) == ::getpid()) return false;
  struct stat st{};
  // The owner of the /proc entry stands for the process's user; stat also fails here if the
  // process has already exited.
  if (::stat(fmt::format("/proc/{}", pid).c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  auto args = read_cmdline(pid);
  if (args.empty()) return false;
  const std::string_view runtime = kind == LocalModel::Speech ? "whisper-server" : "llama-server";
  // Only the last path component is compared, so a server matches whether it came from the models
  // directory or from PATH.
  std::string program = std::filesystem::path(args[0]).filename().string();
  if (program != runtime) return false;
  const std::string wanted = std::to_string(port);
  // The flag and its value must be two adjacent arguments, the form start_local_server passes. A
  // joined "--port=18181" would not match, so changing the launch arguments means changing this
  // check too.
  for (std::size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "--port" && args[i + 1] == wanted) return true;
  return false;
}

void terminate_process(std::uint32_t pid) {
  // The value is tested after the cast because kill treats zero and negative numbers as groups of
  // processes: 4294967295 would become -1 and address every process the user may signal.
  if (static_cast<pid_t>(pid) > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

// Gives UTC in the form 2025-01-02T03:04:05.25Z, with the fraction left out when it is zero. A
// time that cannot be converted, or a year outside 0 to 9999, gives an empty string.
std::string format_started_at(std::chrono::system_clock::time_point when) {
  auto since = when.time_since_epoch();
  // floor rounds down even before 1970, so the remainder is never negative: -0.25 s splits into -1
  // s and 750000000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return "";
  int year = tm.tm_year + 1900;
  if (year < 0 || year > 9999) return "";
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // Padding to nine digits comes before trimming, as the leading zeros carry the value: 5000000
    // ns becomes "005000000", then "005".
    std::string fraction = fmt::format("{:09}", nanos);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + "Z";
}

std::string encode_service_record(const ServiceRecord& record) {
  json::Writer w;
  w.begin_object();
  w.key("schema"), w.string(record.schema);
  w.key("pid"), w.unsigned_integer(record.pid);
  w.key("port"), w.unsigned_integer(record.port);
  w.key("model"), w.string(record.model);
  w.key("modelSHA256"), w.string(record.modelSHA256);
  w.key("endpoint"), w.string(record.endpoint);
  w.key("startedAt"), w.string(record.startedAt);
  w.end_object();
  return w.text();
}

Status write_service_record(LocalModel kind, const ServiceRecord& record) {
  const auto final_path = service_record_path(kind);
  const auto dir = final_path.parent_path();
  // An empty parent is the working directory (a bare TOLV_SOCKET name), which exists.
  if (!dir.empty()) {
    // The error_code overload reports failure as a value instead of throwing; a directory that
    // already exists is no error.
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    if (made) return fail(fmt::format("{} (os error {})", made.message(), made.value()));
    (void)::chmod(dir.c_str(), 0700);
  }
  const auto temporary =
      dir / (kind == LocalModel::Speech ? kSpeechRecordStaging : kLocalModelRecordStaging);
  // A temporary left by a crash is only a name; it is removed and made again rather than
  // opened, so a link planted in its place is never followed.
  ::unlink(temporary.c_str());
  // O_EXCL refuses any file that appears after the unlink, and the mode applies at creation, so
  // the record is never readable by other users, even briefly.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(os_error(errno));
  auto wrote = write_all(fd.get(), encode_service_record(record));
  // Synced before the rename, so a crash never leaves the record's name on empty bytes.
  if (wrote && ::fsync(fd.get()) != 0) wrote = fail(os_error(errno));
  if (!wrote) {
    ::unlink(temporary.c_str());
    return wrote;
  }
  (void)::fchmod(fd.get(), 0600);
  fd.reset();
  // The temporary sits in the same directory, so the rename replaces the old record in one step
  // and a reader sees either the old or the new one in full.
  if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
    // errno is saved first because the unlink that follows may overwrite it.
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(os_error(error));
  }
  // Syncing the directory makes the rename itself last through a crash. It is best effort: the
  // record is already in place, so a failure here is not reported.
  UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) ::fsync(directory.get());
  return {};
}

Result<ServiceRecord> start_local_server(const std::filesystem::path& dir, LocalModel kind,
                                         const ModelCatalogue& catalogue, const StartOptions& options) {
  const ModelDownload& model = catalogue.model_of(kind);
  // A healthy server of the same model is reused; one serving another model is left running and
  // its record is replaced below.
  if (auto existing = load_running_record(kind); existing && existing->modelSHA256 == model.sha256) return *existing;

  // Checked only after reuse has been ruled out, and before a port is picked or a process
  // launched.
  if (!model_installed(dir, kind, catalogue)) return fail(std::string(kNotSetUp));
  const std::uint16_t port = free_port();
  const auto model_path = dir / model.file_name;

  ChildSpec launch;
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioNull{};
  launch.stderr_spec = StdioNull{};
  // In a group of its own, the server does not receive terminal signals such as Ctrl-C that are
  // sent to the caller's group.
  launch.new_process_group = true;
  launch.search_path = false;
  if (kind == LocalModel::Speech) {
    auto server = whisper_server_path(dir);
    // model_installed already found a runtime, but this is a fresh lookup, and the file may have
    // gone in between.
    if (!server) return fail(std::string(kWhisperUnavailable));
    launch.program = server->string();
    unsigned threads = std::thread::hardware_concurrency();
    // Zero means the core count is unknown, so four is assumed; otherwise the count is capped at
    // eight: 6 cores give 6 threads, 16 give 8.
    threads = threads == 0 ? 4 : std::min(threads, 8u);
    launch.args = {"--model", model_path.string(), "--host", "127.0.0.1", "--port", std::to_string(port), "--threads",
                   std::to_string(threads)};
  } else {
    launch.program = llama_server_path(dir).string();
    launch.args = {"--model",    model_path.string(), "--host",    "127.0.0.1",      "--port",      std::to_string(port),
                   "--ctx-size", "4096",              "--n-gpu-layers", "99",        "--flash-attn", "auto",
                   "--jinja",    "--reasoning",       "off",       "--no-webui",     "--parallel",  "2",
                   "--sleep-idle-seconds", "600"};
  }
  auto child = spawn_child(launch);
  if (!child) return fail(child.error().message);

  // Filled in before the wait, so startedAt is the launch time and not the moment the server
  // became healthy.
  ServiceRecord record;
  record.schema = std::string(record_schema(kind));
  record.pid = static_cast<std::uint32_t>(child->pid);
  record.port = port;
  record.model = model.file_name;
  record.modelSHA256 = model.sha256;
  record.endpoint = fmt::format("{}{}", kLoopbackEndpointPrefix, port);
  record.startedAt = format_started_at(std::chrono::system_clock::now());

  // The steady clock keeps the wait's length right if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + options.health_deadline;
  for (;;) {
    // Tested before each probe, so a zero deadline fails without probing. A probe begun just
    // before the deadline still runs to its own timeout, so the wait can overrun slightly.
    if (std::chrono::steady_clock::now() >= deadline) {
      // The child is asked to end and then given up to two seconds to be collected; no record has
      // been written at this point.
      terminate_process(record.pid);
      (void)wait_child(child->pid, std::chrono::milliseconds(2000));
      return fail(std::string(kDidNotStart));
    }
    if (probe_health(port, kind)) break;
    std::this_thread::sleep_for(options.health_interval);
  }
  HALVO_TRY_STATUS(write_service_record(kind, record));
  return record;
}

StopOutcome stop_recorded_server(LocalModel kind) {
  const auto path = service_record_path(kind);
  auto record = read_service_record(path, record_schema(kind));
  // Without a readable record there is no process number to trust, so nothing is signalled or
  // deleted.
  if (!record) return StopOutcome::NotRunning;
  signal_if_ours(record->pid, kind, record->port);
  ::unlink(path.c_str());
  // Reports that a record was found, even if its process no longer matched and got no signal. The
  // server's exit is not waited for.
  return StopOutcome::Stopped;
}

}  // namespace halvo::local_models
