/*
 * Finds the running local model servers and speaks HTTP to them over loopback. live_record reads a
 * server's record from the state directory, confirms through /proc that the recorded process holds
 * the port, and only then sends a probe. Each request uses its own connection: http_request
 * collects bytes until the server closes, and parse_http_reply decodes them as a whole. transcribe
 * takes a bare port and does not consult the record, so its caller should get the port from
 * speech_service_status first.
 */
#include "platform/local_models/service_client.h"

#include <fcntl.h>
#include <sys/file.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <sstream>

#include "foundation/json/value.h"
#include "foundation/private_file.h"
#include "foundation/unique_fd.h"
#include "foundation/utf8.h"

namespace halvo::local_models {

namespace {

// Limits connecting only; sending and receiving follow the timeout of the request.
constexpr int kConnectTimeoutMillis = 1000;
constexpr std::string_view kMalformed = "malformed HTTP response";

// A variable set to the empty string counts as unset.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool valid_utf8(std::string_view text) { return is_valid_utf8(text); }

// Words are runs of non-whitespace.
std::string join_words(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // False only when the text ended in whitespace. "  a \n b " therefore becomes "a b", with no
    // space at either end.
    if (i > start) {
      if (!out.empty()) out.push_back(' ');
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// Accepts the whole text or nothing: empty input, a foreign character or a value too large for T
// gives nullopt. One leading plus sign is allowed, but a plus sign alone is not a number.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text, int base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    std::uint64_t digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    const auto radix = static_cast<std::uint64_t>(base);
    // Tests for overflow before multiplying. For a 16-bit result in base 10 with value 6553, the
    // digit 5 passes and gives 65535, while 6 is refused because 6553 exceeds (65535 - 6) / 10 =
    // 6552.
    if (value > (static_cast<std::uint64_t>(std::numeric_limits<T>::max()) - digit) / radix) return std::nullopt;
    value = value * radix + digit;
  }
  return static_cast<T>(value);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// Waits until the exclusive lock is free. The lock lives as long as the returned descriptor, so
// the caller must keep it for the whole guarded section; closing it releases the lock and leaves
// the file in place.
Result<UniqueFd> lock_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(os_error(errno));
  int rc;
  do rc = ::flock(fd.get(), LOCK_EX);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(os_error(errno));
  return fd;
}

// Takes the first usable source: the directory of TOLV_SOCKET, then XDG_RUNTIME_DIR, then HOME.
// With TOLV_SOCKET=/run/u/t.sock the result is /run/u.
std::filesystem::path state_dir() {
  if (auto socket = env_text("TOLV_SOCKET"); socket && valid_utf8(*socket)) {
    // A value ending in a slash has no file name and falls through to the next source.
    std::filesystem::path path(*socket);
    // A bare name's parent is the working directory, given as an empty (relative) path.
    if (path.has_filename() && path != path.root_path()) return path.parent_path();
  }
  // A relative runtime directory is ignored, since it would change meaning with the working
  // directory.
  if (auto runtime = env_text("XDG_RUNTIME_DIR"); runtime && valid_utf8(*runtime) && runtime->front() == '/')
    return std::filesystem::path(*runtime) / "tolv";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".local/state/tolv";
}

// Gives nullopt for every kind of unusable record, so a caller cannot tell an absent one from a
// malformed one.
std::optional<ServiceRecord> read_service_record(const std::filesystem::path& path, std::string_view expected_schema) {
  // Without blocking and bounded: a record name that is a pipe or a huge file must not hang or
  // fill the reader.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st{};
  // Examines the opened descriptor, not the path, so the checks concern the very file that is
  // read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxServiceRecordBytes)
    return std::nullopt;
  // The extra byte reveals a file that grew past the limit after fstat: filling the buffer means
  // too large.
  std::string bytes(kMaxServiceRecordBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxServiceRecordBytes) return std::nullopt;
  bytes.resize(got);
  auto record = json::decode<ServiceRecord>(bytes);
  if (!record) return std::nullopt;
  // A record of another schema, or one whose endpoint lacks the loopback prefix, is treated as
  // absent.
  if (record->schema != expected_schema || !record->endpoint.starts_with(kLoopbackEndpointPrefix)) return std::nullopt;
  return *record;
}

// Needs the complete reply, up to the close of the connection. The status is not judged here, so
// an error answer also parses successfully.
Result<HttpResponse> parse_http_reply(std::string_view reply) {
  auto end = reply.find("\r\n\r\n");
  if (end == std::string_view::npos) return fail(std::string(kMalformed));
  std::string_view head = reply.substr(0, end);
  if (!valid_utf8(head)) return fail(std::string(kMalformed));
  // Status: the second whitespace-separated word.
  std::size_t i = 0;
  auto next_word = [&]() -> std::string_view {
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
    std::size_t start = i;
    while (i < head.size() && !std::isspace(static_cast<unsigned char>(head[i]))) ++i;
    return head.substr(start, i - start);
  };
  // Drops the protocol version: from "HTTP/1.1 200 OK" the next call returns "200".
  next_word();
  auto status_word = next_word();
  auto status = parse_unsigned<std::uint16_t>(status_word, 10);
  if (!status) return fail(std::string(kMalformed));
  bool chunked = false;
  std::size_t line_start = 0;
  while (line_start <= head.size()) {
    auto line_end = head.find("\r\n", line_start);
    std::string_view line = head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                         : line_end - line_start);
    // Header names are case-insensitive, so each line is compared in lower case.
    std::string lower(line);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("transfer-encoding:") && lower.find("chunked") != std::string::npos) chunked = true;
    if (line_end == std::string_view::npos) break;
    line_start = line_end + 2;
  }
  HttpResponse response;
  response.status = *status;
  std::string_view rest = reply.substr(end + 4);
  // Without chunking, everything after the blank line is the body, as the server ends it by
  // closing the connection.
  if (!chunked) {
    response.body.assign(rest);
    return response;
  }
  for (;;) {
    auto line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos) return fail(std::string(kMalformed));
    std::string_view line = rest.substr(0, line_end);
    if (!valid_utf8(line)) return fail(std::string(kMalformed));
    // Chunk sizes are hexadecimal and may carry an extension after a semicolon: "1a;x=y" means 26
    // bytes.
    auto size = parse_unsigned<std::uint64_t>(trim(line.substr(0, line.find(';'))), 16);
    if (!size) return fail(std::string(kMalformed));
    // The zero chunk ends the body; trailer lines after it are ignored.
    if (*size == 0) break;
    rest.remove_prefix(line_end + 2);
    // Must come before the removal below, because remove_prefix past the end of a view is
    // undefined.
    if (rest.size() < *size) return fail(std::string(kMalformed));
    response.body.append(rest.substr(0, *size));
    rest.remove_prefix(*size);
    // Skips the line break after the chunk data. If the reply stops right there, the min avoids
    // overrunning, and the next round finds no size line and fails.
    rest.remove_prefix(std::min<std::size_t>(2, rest.size()));
  }
  return response;
}

// The socket is non-blocking only while connecting, which lets poll limit that wait.
Result<HttpResponse> http_request(const HttpRequest& request) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(os_error(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(request.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return fail(os_error(errno));
    pollfd ready{fd.get(), POLLOUT, 0};
    int n;
    do n = ::poll(&ready, 1, kConnectTimeoutMillis);
    while (n < 0 && errno == EINTR);
    if (n == 0) return fail("connection timed out");
    if (n < 0) return fail(os_error(errno));
    // The socket also becomes writable when connecting failed; SO_ERROR tells the two apart.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(os_error(errno));
    if (error != 0) return fail(os_error(error));
  }
  // Back to blocking mode, since the send and receive timeouts set below only act on calls that
  // block.
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{};
  // A zero timeval would mean no timeout at all, hence the minimum of one second. The limit holds
  // for each single send or receive, not for the whole exchange.
  limit.tv_sec = std::max(request.timeout_seconds, 1);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  // Connection: close is essential, because the receive loop ends only when the server closes.
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\nContent-Length: {}\r\n",
                                 request.method, request.path, request.port, request.body.size());
  if (request.content_type) head += fmt::format("Content-Type: {}\r\n", *request.content_type);
  head += "\r\n";
  auto send_all = [&](std::string_view bytes) -> Status {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
      // SIGPIPE could end the process.
      ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error(errno));
      // send may take only part of the data, so the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
  HALVO_TRY_STATUS(send_all(head));
  HALVO_TRY_STATUS(send_all(request.body));

  std::string reply;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) break;
    // Checked before appending, so the collected reply stays within the caller's limit.
    if (reply.size() + static_cast<std::size_t>(n) > request.max_reply_bytes)
      return fail(fmt::format("The local model server's reply exceeds its limit of {} bytes.", request.max_reply_bytes));
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return parse_http_reply(reply);
}

std::string transcription_body(std::string_view wav, std::string_view prompt) {
  std::string body;
  // The 512 bytes allow for the framing around the audio; a longer prompt only makes the string
  // grow.
  body.reserve(wav.size() + 512);
  auto field = [&](std::string_view name, std::string_view value) {
    body += "--";
    body += kMultipartBoundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  };
  field("response_format", "json");
  field("temperature", "0.0");
  field("prompt", prompt);
  // Written out by hand because the file part needs a file name and its own content type, which
  // the field helper does not add.
  body += "--";
  body += kMultipartBoundary;
  body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"speech.wav\"\r\nContent-Type: audio/wav\r\n\r\n";
  body += wav;
  body += "\r\n--";
  body += kMultipartBoundary;
  // The two dashes after the last boundary mark the end of the multipart body.
  body += "--\r\n";
  return body;
}

// Any status but 200, and a reply without a string under "text", is an error. Whitespace runs in
// the transcript, line breaks included, shrink to single spaces.
Result<std::string> transcribe(std::uint16_t port, std::string_view wav, std::string_view prompt, int timeout_seconds) {
  auto response = http_request({.port = port,
                                .method = "POST",
                                .path = "/inference",
                                .content_type = fmt::format("multipart/form-data; boundary={}", kMultipartBoundary),
                                .body = transcription_body(wav, prompt),
                                .timeout_seconds = timeout_seconds});
  if (!response) return fail(response.error().message);
  if (response->status != 200) return fail(fmt::format("speech service returned {}", response->status));
  auto value = json::parse(response->body);
  if (!value) return fail(value.error().message);
  const json::Value* text = value->find("text");
  if (text == nullptr || !text->is_string()) return fail("speech service returned no text");
  return join_words(text->as_string());
}

// Links port and process in two steps: the kernel's TCP table gives the inode of the listening
// socket, and the process must then hold a descriptor to that inode. Whatever cannot be read
// counts as no.
bool port_belongs_to(std::uint16_t port, std::uint32_t pid) {
  // Zero names no process, and the calling process itself is never accepted as the server.
  if (pid == 0 || static_cast<pid_t>(pid) == ::getpid()) return false;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // header
  std::optional<unsigned long> inode;
  const std::string wanted = fmt::format("0100007F:{:04X}", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmit;
    unsigned long uid = 0, socket_inode = 0;
    std::string timeout;
    // Follows the column order of the table; the queue pair and the timer pair are each joined by
    // a colon and read as one word.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> socket_inode))
      continue;
    // State 0A is LISTEN, so established connections on the same port are passed over.
    if (local == wanted && state == "0A" && uid == ::geteuid()) {
      inode = socket_inode;
      break;
    }
  }
  if (!inode || *inode == 0) return false;
  const std::string fd_dir = fmt::format("/proc/{}/fd", pid);
  struct stat st{};
  if (::stat(fmt::format("/proc/{}", pid).c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr) return false;
  // The descriptor link of a socket reads like socket:[12345], with the inode between the
  // brackets.
  const std::string target = fmt::format("socket:[{}]", *inode);
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char link[64];
    // readlink adds no terminator, so the returned length bounds the view. A descriptor closed in
    // the meantime gives an error and is skipped. The target is far shorter than the buffer, so a
    // truncated link cannot equal it.
    ssize_t n = ::readlink((fd_dir + "/" + entry->d_name).c_str(), link, sizeof link - 1);
    if (n > 0 && std::string_view(link, static_cast<std::size_t>(n)) == target) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

namespace {

// The order matters: the ownership check comes before the probe, so not even a probe goes to
// another process's listener. A failed step gives nullopt.
std::optional<ServiceRecord> live_record(std::string_view name, std::string_view schema, std::string_view probe,
                                         bool any_status) {
  auto record = read_service_record(state_dir() / name, schema);
  if (!record) return std::nullopt;
  // Any local user may listen on a loopback port a server left: speech and typed text go only
  // to a listener of this user's recorded server process.
  if (!port_belongs_to(record->port, record->pid)) return std::nullopt;
  auto response = http_request({.port = record->port,
                                .method = "GET",
                                .path = std::string(probe),
                                .timeout_seconds = kProbeTimeoutSeconds,
                                .max_reply_bytes = kMaxProbeReplyBytes});
  if (!response) return std::nullopt;
  if (!any_status && response->status != 200) return std::nullopt;
  return record;
}

}  // namespace

std::optional<ServiceRecord> speech_service_status() {
  // Any HTTP answer to "/" shows that the speech server is up, whatever its status.
  return live_record(kSpeechRecordName, kSpeechSchema, "/", true);
}

std::optional<ServiceRecord> local_model_status() {
  // The status must be 200 here, so a server that answers its health check with anything else
  // counts as not running.
  return live_record(kLocalModelRecordName, kLocalModelSchema, "/health", false);
}

}  // namespace halvo::local_models
