// Stand-in for whisper-server and llama-server: the mode follows the program's name. It checks
// its argument vector, answers the health probe, /inference (speech) and /v1/chat/completions
// (language) from a script, logs each request, and ends on SIGTERM.
//
// Environment: MODEL_STAND_IN_SCRIPT  file of lines "<status> <delay ms> <text>" used in turn
//              (the last line repeats); text "\n" escapes become line feeds
//              MODEL_STAND_IN_LOG     directory: each request is saved as request-<n>.bin
//              MODEL_STAND_IN_HEALTH_503  how many health probes answer 503 first
// With "--port 0" it listens on a port the kernel chooses and prints "port <n>" on its output.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One scripted answer, with the status, the wait before it and the text to wrap in JSON.
struct Step {
  int status = 200;
  int delay_ms = 0;
  std::string text;
};

// The list returned has at least one step, which main relies on when it indexes with size() - 1.
std::vector<Step> load_script() {
  std::vector<Step> steps;
  const char* path = std::getenv("MODEL_STAND_IN_SCRIPT");
  if (!path) return {{200, 0, "hello world"}};
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    Step step;
    // "200 50 hi there" has its spaces at 3 and 6, which gives status 200, a delay of 50 and the
    // text "hi there". A line with fewer than two spaces is skipped, so "503 0" is ignored while
    // "503 0 " is a step with empty text.
    std::size_t a = line.find(' '), b = line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    step.status = std::atoi(line.substr(0, a).c_str());
    step.delay_ms = std::atoi(line.substr(a + 1, b - a - 1).c_str());
    std::string text = line.substr(b + 1);
    // The search restarts from the front each time and ends because a real line feed no longer
    // matches the two-character escape.
    for (std::size_t i; (i = text.find("\\n")) != std::string::npos;) text.replace(i, 2, "\n");
    step.text = text;
    steps.push_back(step);
  }
  // A script that can't be opened or has no usable line ends up here, as a plain 200 with empty
  // text.
  if (steps.empty()) steps.push_back({200, 0, ""});
  return steps;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "\"";
}

// Compares the arguments by position, leaving out the program's name, hence argc - 1 and i + 1.
// "*" accepts whatever stands in that place, but a missing, extra or reordered argument fails.
bool expect_args(int argc, char** argv, const std::vector<std::string>& shape) {
  if (argc - 1 != static_cast<int>(shape.size())) return false;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] != "*" && shape[i] != argv[i + 1]) return false;
  return true;
}

void reply(int fd, int status, const std::string& body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  std::string all = head + body;
  (void)!::write(fd, all.data(), all.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  // Cuts the directory off, so the program can be started by a full path. A name other than
  // "whisper-server" selects the language mode.
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  const bool speech = name == "whisper-server";
  bool ok = speech ? expect_args(argc, argv, {"--model", "*", "--host", "127.0.0.1", "--port", "*", "--threads", "*"})
                   : expect_args(argc, argv,
                                 {"--model", "*", "--host", "127.0.0.1", "--port", "*", "--ctx-size", "4096",
                                  "--n-gpu-layers", "99", "--flash-attn", "auto", "--jinja", "--reasoning", "off",
                                  "--no-webui", "--parallel", "2", "--sleep-idle-seconds", "600"});
  if (!ok) {
    std::fprintf(stderr, "unexpected arguments\n");
    return 2;
  }
  // Both shapes above put the value of "--port" at argv[6], and the check has made sure it is
  // there. A change to the order of the arguments has to change this index too.
  const int port = std::atoi(argv[6]);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0)
    return 3;
  // Port 0 takes one the kernel hands out, which no other process holds, and says which.
  if (port == 0) {
    // After the call the address holds the port the kernel bound, in network byte order. The
    // socket is already listening, so whoever reads the line can connect at once.
    socklen_t length = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 3;
    std::printf("port %u\n", static_cast<unsigned>(ntohs(address.sin_port)));
    // Output to a pipe is held in a buffer, and the loop below doesn't end by itself, so without
    // the flush a parent waiting for the port might not see it.
    std::fflush(stdout);
  }
  // The script is read once, before the first connection, so later edits to the file have no
  // effect. The position in it is shared by the connections that follow.
  auto steps = load_script();
  std::size_t next_step = 0;
  int health_503 = std::getenv("MODEL_STAND_IN_HEALTH_503") ? std::atoi(std::getenv("MODEL_STAND_IN_HEALTH_503")) : 0;
  const char* log = std::getenv("MODEL_STAND_IN_LOG");
  int logged = 0;
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::string request;
    char buffer[65536];
    // The size of the whole request, unknown until the blank line has arrived. Until then the loop
    // keeps reading whatever the size.
    std::size_t need = std::string::npos;
    while (need == std::string::npos || request.size() < need) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      auto end = request.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        std::size_t length = 0;
        auto at = request.find("Content-Length: ");
        // The position check keeps the same words inside a body from being taken for the header.
        // 16 is the length of "Content-Length: " with its space, and the spelling must match
        // exactly.
        if (at != std::string::npos && at < end) length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
        // With the header ending at 100 and a length of 20, the request is whole at 124 bytes.
        need = end + 4 + length;
      }
    }
    // The file is written and closed before the reply and before any scripted delay, so a test can
    // look at the request while the client still waits. Health probes are logged too and take a
    // number, counted from 0. The directory must exist already.
    if (log) {
      std::ofstream out(std::string(log) + "/request-" + std::to_string(logged++) + ".bin", std::ios::binary);
      out << request;
    }
    if (request.starts_with("GET / ")) {
      reply(fd, speech ? 200 : 404, "{}");
    } else if (request.starts_with("GET /health ")) {
      // Each refused probe uses up one: with the variable at 2, the first two probes get 503 and
      // the third gets 200.
      if (health_503 > 0) --health_503, reply(fd, 503, "{\"status\":\"loading\"}");
      else reply(fd, 200, "{\"status\":\"ok\"}");
    } else if (request.starts_with(speech ? "POST /inference " : "POST /v1/chat/completions ")) {
      // With three steps, the fourth request and those after it get the third step again. Health
      // probes and unknown paths don't move the script on.
      Step step = steps[std::min(next_step, steps.size() - 1)];
      ++next_step;
      // The wait blocks the accept loop, so other clients queue until this answer is out.
      if (step.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delay_ms));
      if (speech)
        reply(fd, step.status, "{\"text\":" + json_string(step.text) + "}");
      else
        reply(fd, step.status,
              "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":" + json_string(step.text) + "}}]}");
    } else {
      reply(fd, 404, "{}");
    }
    ::close(fd);
  }
}
