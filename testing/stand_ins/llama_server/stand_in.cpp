// A loopback stand-in for llama.cpp's llama-server as the embedding worker uses it: /health,
// /v1/models and /v1/embeddings behind the bearer key read from --api-key-file.
// HALVO_STAND_IN_MODE picks a fault: "never-ready", "wrong-alias", "short-vector", "string-vector",
// "huge-reply"; anything else serves correctly. HALVO_STAND_IN_DELAY_MS makes every embedding
// take that long, so a test can act while a worker is in the middle of a batch.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The loop stops one short of the end, so a flag in last place, with no value after it, is not
// found. A missing flag gives an empty string, which the callers turn into port 0, an empty key or
// a refusal to start.
std::string argument(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return {};
}

void reply(int fd, int status, const std::string& body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  std::string all = head + body;
  // A write may take just part of the bytes, so the loop goes on from where the last one stopped.
  // An error drops the rest of the reply without telling the caller.
  for (std::size_t sent = 0; sent < all.size();) {
    ssize_t n = ::write(fd, all.data() + sent, all.size() - sent);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = std::atoi(argument(argc, argv, "--port").c_str());
  std::string alias = argument(argc, argv, "--alias");
  std::ifstream key_file(argument(argc, argv, "--api-key-file"));
  // The file is taken byte for byte: a line feed after a 64-character key makes 65 and fails the
  // size check below. A file that can't be opened gives an empty key and fails too.
  std::string key((std::istreambuf_iterator<char>(key_file)), std::istreambuf_iterator<char>());
  const char* mode_text = std::getenv("HALVO_STAND_IN_MODE");
  std::string mode = mode_text ? mode_text : "";
  const char* delay_text = std::getenv("HALVO_STAND_IN_DELAY_MS");
  const auto delay = std::chrono::milliseconds(delay_text ? std::atoi(delay_text) : 0);
  if (key.size() != 64 || argument(argc, argv, "--model").empty()) return 2;

  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 16) != 0) return 3;
  // Connections are served one after another on this thread, so a delayed embedding also holds up
  // a health probe that arrives meanwhile.
  for (;;) {
    int fd = ::accept(server, nullptr, nullptr);
    if (fd < 0) continue;
    std::string request;
    char buffer[65536];
    std::size_t header_end = std::string::npos, length = 0;
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      if (header_end == std::string::npos && (header_end = request.find("\r\n\r\n")) != std::string::npos) {
        // Header names may come in either case, so the length is looked for in a lower-case copy.
        // 15 is the length of "content-length:", and strtoul skips the space after it. Without the
        // header, as in a GET, the length stays 0.
        std::string lower;
        for (char c : request.substr(0, header_end)) lower.push_back(static_cast<char>(std::tolower(c)));
        if (auto at = lower.find("content-length:"); at != std::string::npos)
          length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
      }
      // The 4 counts the blank line's bytes: with the header ending at 120 and a length of 50,
      // reading stops at 174 bytes.
      if (header_end != std::string::npos && request.size() >= header_end + 4 + length) break;
    }
    std::string line = request.substr(0, request.find("\r\n"));
    std::string body = header_end == std::string::npos ? "" : request.substr(header_end + 4);
    // The key must be followed at once by the line's end, so a longer key that begins with the
    // right one doesn't match. This check comes before the paths, so /health needs the key as
    // well.
    bool authorised = request.find("Authorization: Bearer " + key + "\r\n") != std::string::npos;
    if (!authorised) {
      reply(fd, 401, R"({"error":"unauthorised"})");
    } else if (line.starts_with("GET /health ")) {
      reply(fd, mode == "never-ready" ? 503 : 200, R"({"status":"ok"})");
    } else if (line.starts_with("GET /v1/models ")) {
      reply(fd, 200, R"({"object":"list","data":[{"id":")" + (mode == "wrong-alias" ? std::string("other") : alias) +
                         R"("}]})");
    } else if (line.starts_with("POST /v1/embeddings ")) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      // The match is on exact text, with no space after the colon. A request for another model
      // gets status 400 but the same payload.
      bool named = body.find("\"model\":\"" + alias + "\"") != std::string::npos;
      std::size_t count = mode == "short-vector" ? 383 : 384;
      std::ostringstream values;
      // The values repeat after 17 elements and shift with the body's length. For a body of 21
      // bytes, element 0 is (0 - 8 + 1) / 8 = -0.875 and element 16 is (16 - 8 + 1) / 8 = 1.125.
      for (std::size_t i = 0; i < count; ++i) {
        if (i) values << ',';
        if (mode == "string-vector" && i == 5)
          values << "\"x\"";
        else
          values << (static_cast<double>(i % 17) - 8.0 + static_cast<double>(body.size() % 5)) / 8.0;
      }
      std::string payload = R"({"data":[{"embedding":[)" + values.str() + "]}]}";
      // This replaces the vector with over a million characters in one string. It is still valid
      // JSON, so what sets it apart is its size and a "data" that is no list.
      if (mode == "huge-reply") payload = R"({"data":")" + std::string(1'100'000, 'x') + "\"}";
      reply(fd, named ? 200 : 400, payload);
    } else {
      reply(fd, 404, "{}");
    }
    ::close(fd);
  }
}
