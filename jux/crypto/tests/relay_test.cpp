// The TLS relay with certificates made by the openssl tool: the identity checks at start-up,
// and real devices connecting to the real daemon.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "foundation/child_process.h"
#include "jux/crypto/relay_identity.h"
#include "jux/test_support/tolv_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace jux::crypto {
namespace {
namespace relay_test {

using halvo::testing::run_program;
using halvo::testing::TempDir;
using jux::testing::DaemonProcess;
using namespace std::chrono_literals;

// ASSERT_EQ returns from the function it stands in, so this helper must return void. A failed run
// marks the test as failed but does not stop the caller, which goes on to its next step.
void openssl(const TempDir& dir, std::vector<std::string> args) {
  auto run = run_program("openssl", {.args = std::move(args), .working_directory = dir.path()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// A CA, a relay certificate and a device certificate, in DER for the daemon and PEM for devices.
struct Pki {
  // The CA comes first because both leaves are signed with its key and certificate. The prefix
  // goes in front of each file name and the CA's common name, so two sets can share one directory
  // without overwriting each other.
  explicit Pki(const TempDir& dir, const std::string& prefix = "") : dir(dir), p(prefix) {
    make_ca();
    make_leaf("relay", "relay");
    make_leaf("device", "device");
  }

  void make_ca() {
    // -nodes leaves the key unencrypted, so neither the tool nor a later reader of the file asks
    // for a passphrase. The later x509 call turns the same certificate into DER, the form handed
    // to the daemon.
    openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                  p + "ca.key", "-out", p + "ca.pem", "-days", "2", "-subj", "/CN=" + p + "ca"});
    openssl(dir, {"x509", "-in", p + "ca.pem", "-outform", "DER", "-out", p + "ca.der"});
  }

  void make_leaf(const std::string& name, const std::string& cn) {
    openssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                  p + name + ".key", "-out", p + name + ".csr", "-subj", "/CN=" + cn});
    // The request is signed by the CA of the same prefix. -CAcreateserial makes the CA's serial
    // number file if there is none yet, so no separate step has to prepare it.
    openssl(dir, {"x509", "-req", "-in", p + name + ".csr", "-CA", p + "ca.pem", "-CAkey", p + "ca.key",
                  "-CAcreateserial", "-out", p + name + ".pem", "-days", "2"});
    openssl(dir, {"x509", "-in", p + name + ".pem", "-outform", "DER", "-out", p + name + ".der"});
    // The daemon gets the key in DER while Device loads the PEM file. The mode is set explicitly
    // because the key rules tested below accept only 0600 or 0400, whatever the umask gave.
    openssl(dir, {"pkey", "-in", p + name + ".key", "-outform", "DER", "-out", p + name + ".key.der"});
    ::chmod((dir / (p + name + ".key.der")).c_str(), 0600);
  }

  std::string path(const std::string& name) const { return dir / (p + name); }
  // The order is key, certificate, device CA; the tests that build RelayPaths by hand from three
  // values depend on it too.
  RelayPaths relay_paths() const { return {path("relay.key.der"), path("relay.der"), path("ca.der")}; }
  // Port 0 lets the kernel pick a free port, so tests do not collide on a fixed one; relay_port
  // then reads the chosen number from the daemon's log.
  std::vector<std::string> daemon_args(const std::string& limit = "32") const {
    return {"--relay-bind", "127.0.0.1:0", "--relay-cert", path("relay.der"), "--relay-key", path("relay.key.der"),
            "--device-ca", path("ca.der"), "--relay-max-connections", limit};
  }

  // This is a reference, so the TempDir must outlive the Pki. The tests declare the directory
  // first for that reason.
  const TempDir& dir;
  std::string p;
};

// An empty string stands for a successful load, which lets one EXPECT_EQ check either success or
// the exact message.
std::string load_error(const RelayPaths& paths) {
  auto loaded = load_relay_identity(paths);
  return loaded ? "" : loaded.error().message;
}

TEST(TolvRelayIdentity, AppliesTheKeyRulesToEveryFile) {
  TempDir dir;
  Pki pki(dir);
  EXPECT_EQ(load_error(pki.relay_paths()), "");
  auto built = build_relay_tls(load_relay_identity(pki.relay_paths()).value());
  EXPECT_TRUE(built) << (built ? "" : built.error().message);

  const std::string key = pki.path("relay.key.der");
  ::chmod(key.c_str(), 0400);
  EXPECT_EQ(load_error(pki.relay_paths()), "");
  ::chmod(key.c_str(), 0640);
  // Mode 0640 adds only group read to the accepted 0600, and that is enough for a refusal. The
  // mode is put back afterwards so that the next check fails for its own reason.
  EXPECT_EQ(load_error(pki.relay_paths()), "relay key must be owned by the daemon user with mode 0600 or 0400");
  ::chmod(key.c_str(), 0600);

  std::string link = dir / "key-link.der";
  ::symlink(key.c_str(), link.c_str());
  // The target is back at mode 0600 and loads by its own path, so this refusal comes from the
  // symbolic link itself.
  EXPECT_EQ(load_error({link, pki.path("relay.der"), pki.path("ca.der")}),
            "relay key must be owned by the daemon user with mode 0600 or 0400");

  ::chmod(pki.path("ca.der").c_str(), 0664);
  // The public files may be read by anyone but not written by others: 0664 tests the group write
  // bit here, and 0646 tests the write bit for others on the certificate below. Each file returns
  // to 0644 before the next case.
  EXPECT_EQ(load_error(pki.relay_paths()),
            "device CA must be a regular file owned by the daemon user and not writable by group or others");
  ::chmod(pki.path("ca.der").c_str(), 0644);
  ::chmod(pki.path("relay.der").c_str(), 0646);
  EXPECT_EQ(load_error(pki.relay_paths()),
            "relay certificate must be a regular file owned by the daemon user and not writable by group or others");
  ::chmod(pki.path("relay.der").c_str(), 0644);
  std::string ca_link = dir / "ca-link.der";
  ::symlink(pki.path("ca.der").c_str(), ca_link.c_str());
  EXPECT_EQ(load_error({key, pki.path("relay.der"), ca_link}),
            "device CA must be a regular file owned by the daemon user and not writable by group or others");

  // The limit is 65,536 bytes. One byte more is refused for its size, while a file of exactly that
  // length passes the size check and fails only when parsed as a key, as the different message
  // shows.
  std::string big = dir.write("big.der", std::string(65'537, 'x'), 0600);
  EXPECT_EQ(load_error({big, pki.path("relay.der"), pki.path("ca.der")}), "relay key too large");
  std::string limit = dir.write("limit.der", std::string(65'536, 'x'), 0600);
  EXPECT_EQ(load_error({limit, pki.path("relay.der"), pki.path("ca.der")}),
            "JUX private key is unsupported or inconsistent");
  std::string big_ca = dir.write("bigca.der", std::string(65'537, 'x'), 0644);
  EXPECT_EQ(load_error({key, pki.path("relay.der"), big_ca}), "device CA too large");

  // Each path is optional in RelayPaths, and leaving one out gives a message that names it. The
  // other two are valid, so nothing else can cause the error.
  EXPECT_EQ(load_error({std::nullopt, pki.path("relay.der"), pki.path("ca.der")}), "missing relay key");
  EXPECT_EQ(load_error({key, std::nullopt, pki.path("ca.der")}), "missing relay certificate");
  EXPECT_EQ(load_error({key, pki.path("relay.der"), std::nullopt}), "missing device CA");
}

TEST(TolvRelayIdentity, AcceptsOnlyTheKeyKindsOfTheRelay) {
  TempDir dir;
  Pki pki(dir);
  struct Case {
    std::vector<std::string> generate;
    bool accepted;
  };
  // The order matters after the loop: the first entry becomes k0.pem and the third k2.pem, and
  // both are converted again below. A case inserted ahead of them would change which key those
  // lines read.
  const std::vector<Case> cases = {
      {{"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}, true},
      {{"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"}, false},
      {{"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}, true},
      {{"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"}, false},
      {{"genpkey", "-algorithm", "ED25519"}, true},
      {{"genpkey", "-algorithm", "ED448"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string pem = "k" + std::to_string(n) + ".pem";
    // The increment belongs to this second name, so the PEM and DER files of one case carry the
    // same number.
    std::string der = "k" + std::to_string(n++) + ".der";
    auto args = c.generate;
    args.push_back("-out");
    args.push_back(pem);
    openssl(dir, args);
    openssl(dir, {"pkey", "-in", pem, "-outform", "DER", "-out", der});
    ::chmod((dir / der).c_str(), 0600);
    // The certificate and CA stay the same in each case, so the outcome turns on the key alone.
    // The last generate argument is printed on failure to tell which kind it was.
    EXPECT_EQ(load_error({dir / der, pki.path("relay.der"), pki.path("ca.der")}),
              c.accepted ? "" : "JUX private key is unsupported or inconsistent")
        << c.generate.back();
  }
  // SEC1 and PKCS#1 forms are read too.
  openssl(dir, {"ec", "-in", "k0.pem", "-outform", "DER", "-out", "sec1.der"});
  ::chmod((dir / "sec1.der").c_str(), 0600);
  EXPECT_EQ(load_error({dir / "sec1.der", pki.path("relay.der"), pki.path("ca.der")}), "");
  // -traditional asks for the PKCS#1 form instead of PKCS#8. The source is the 2048-bit RSA key,
  // already accepted above, so only the encoding differs.
  openssl(dir, {"rsa", "-in", "k2.pem", "-outform", "DER", "-traditional", "-out", "pkcs1.der"});
  ::chmod((dir / "pkcs1.der").c_str(), 0600);
  EXPECT_EQ(load_error({dir / "pkcs1.der", pki.path("relay.der"), pki.path("ca.der")}), "");
}

TEST(TolvRelayIdentity, RefusesAGroupReadableKeyAtStartUp) {
  TempDir dir;
  Pki pki(dir);
  ::chmod(pki.path("relay.key.der").c_str(), 0640);
  auto run = run_program(halvo::testing::built_program("tolv-daemon"),
                         {.args = [&] {
                            auto args = pki.daemon_args();
                            args.push_back("--socket");
                            args.push_back(dir / "run/tolv.sock");
                            return args;
                          }()});
  EXPECT_EQ(run.exit_code, 1);
  // The whole of standard error is compared, so the daemon must print this one line and nothing
  // else before it exits with status 1.
  EXPECT_EQ(run.err, "Error: relay key must be owned by the daemon user with mode 0600 or 0400\n");
}

// A device: TCP to the relay, TLS with an optional client certificate and ALPN.
class Device {
 public:
  // An empty cert_pem means that the device presents no certificate. Tests fill the fields by
  // position, so their order is part of how the struct is used.
  struct Options {
    std::string cert_pem;
    std::string key_pem;
    bool alpn = true;
  };

  Device(int port, const Options& options) {
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context_, TLS1_3_VERSION);
    if (!options.cert_pem.empty()) {
      SSL_CTX_use_certificate_file(context_, options.cert_pem.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(context_, options.key_pem.c_str(), SSL_FILETYPE_PEM);
    }
    if (options.alpn) {
      // ALPN names go on the wire with a length byte in front: 6, then the six characters of
      // tolv/1, which makes the 7 bytes passed below without the terminating zero. The hex escape
      // ends at the t because that is not a hex digit.
      static const unsigned char kAlpn[] = "\x06tolv/1";
      SSL_CTX_set_alpn_protos(context_, kAlpn, 7);
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With 20-second limits in both directions, a relay that stays silent makes a read fail
    // instead of hanging the test.
    timeval timeout{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // A constructor cannot use ASSERT, so the result is kept and handshake() reports it.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The SSL object takes its settings from the context when it is created, so the version,
    // certificate and ALPN must be set before this.
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
  }
  // SSL_set_fd does not hand over the descriptor: SSL_free leaves it open, and it has to be closed
  // here.
  ~Device() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    ::close(fd_);
  }

  bool handshake() { return connected_ && SSL_connect(ssl_) == 1; }
  bool send(std::string_view bytes) { return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0; }
  // Reads until a line feed; none when the relay closes the connection or fails it.
  std::optional<std::string> read_line() {
    std::string line;
    char c = 0;
    for (;;) {
      // Reading one byte at a time takes nothing beyond the line feed, so when two replies arrive
      // together the second is left for the next call.
      int got = SSL_read(ssl_, &c, 1);
      if (got <= 0) {
        // OpenSSL's error queue belongs to the thread, not to a connection. It is emptied here so
        // that one device's failure does not linger while another is in use.
        ERR_clear_error();
        return std::nullopt;
      }
      line += c;
      if (c == '\n') return line;
    }
  }
  // True when the session ends (close, reset or a TLS alert) instead of carrying data.
  bool closed() {
    char c = 0;
    int got = SSL_read(ssl_, &c, 1);
    ERR_clear_error();
    return got <= 0;
  }

 private:
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

// A relay that closes a connection must fail the device's write, not end the test process.
[[maybe_unused]] const bool kIgnoreSigpipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Returns 0 when the marker never appears, which callers catch with ASSERT_GT. stoi stops at the
// first character that is not a digit, so later log text does no harm: "40213" and a line feed
// give 40213.
int relay_port(const DaemonProcess& daemon) {
  const std::string marker = "Authenticated TOLV relay listening on 127.0.0.1:";
  EXPECT_TRUE(daemon.wait_for_log(marker));
  std::string log = daemon.standard_error();
  auto at = log.find(marker);
  if (at == std::string::npos) return 0;
  return std::stoi(log.substr(at + marker.size()));
}

TEST(TolvRelay, ServesEnrolledDevicesOnly) {
  TempDir dir;
  Pki pki(dir);
  // This set has its own CA, but its device certificate has the same common name as the enrolled
  // one. What sets the stranger apart is the issuer, not the name.
  Pki foreign(dir, "foreign-");
  DaemonProcess daemon(dir, {.args = pki.daemon_args(), .env = {{"TOLV_LOG", "debug"}}});
  int port = relay_port(daemon);
  ASSERT_GT(port, 0);

  Device device(port, {pki.path("device.pem"), pki.path("device.key")});
  ASSERT_TRUE(device.handshake());
  ASSERT_TRUE(device.send("TOLV/1\n"));
  EXPECT_EQ(device.read_line().value_or(""), "TOLV/1\n");
  // Two requests go out in one write, and the replies are expected in the same order. The refused
  // shutdown must leave the session open, as the ping at the end of the test confirms.
  ASSERT_TRUE(device.send("{\"id\":\"p\",\"op\":\"ping\"}\n{\"id\":\"s\",\"op\":\"daemon.shutdown\"}\n"));
  EXPECT_EQ(device.read_line().value_or(""), "{\"v\":1,\"id\":\"p\",\"ok\":true,\"data\":{\"pong\":true}}\n");
  EXPECT_EQ(device.read_line().value_or(""),
            "{\"v\":1,\"id\":\"s\",\"ok\":false,\"error\":{\"code\":\"bad_request\",\"message\":\"daemon shutdown is "
            "local-only\"}}\n");

  Device anonymous(port, {});
  // In TLS 1.3 the client finishes its side of the handshake before the server has judged the
  // client's certificate. SSL_connect may therefore succeed for a refused device, and the refusal
  // shows up only at the next read, so both outcomes count.
  EXPECT_TRUE(!anonymous.handshake() || anonymous.closed());

  Device stranger(port, {foreign.path("device.pem"), foreign.path("device.key")});
  EXPECT_TRUE(!stranger.handshake() || stranger.closed());

  Device no_alpn(port, {pki.path("device.pem"), pki.path("device.key"), false});
  // The handshake must succeed here: the certificate is good, and the missing ALPN is refused only
  // afterwards, by the relay itself, as the log line shows.
  ASSERT_TRUE(no_alpn.handshake());
  no_alpn.send("TOLV/1\n");
  EXPECT_TRUE(no_alpn.closed());
  EXPECT_TRUE(daemon.wait_for_log("relay connection refused: TOLV ALPN required"));

  Device wrong_preface(port, {pki.path("device.pem"), pki.path("device.key")});
  ASSERT_TRUE(wrong_preface.handshake());
  wrong_preface.send("TOLV/2\n");
  EXPECT_TRUE(wrong_preface.closed());
  EXPECT_TRUE(daemon.wait_for_log("relay connection refused: unsupported terminal protocol"));

  // The enrolled device is still served.
  ASSERT_TRUE(device.send("{\"id\":\"q\",\"op\":\"ping\"}\n"));
  EXPECT_EQ(device.read_line().value_or(""), "{\"v\":1,\"id\":\"q\",\"ok\":true,\"data\":{\"pong\":true}}\n");
}

TEST(TolvRelay, ClosesConnectionsBeyondTheLimit) {
  TempDir dir;
  Pki pki(dir);
  DaemonProcess daemon(dir, {.args = pki.daemon_args("1")});
  int port = relay_port(daemon);
  ASSERT_GT(port, 0);

  Device first(port, {pki.path("device.pem"), pki.path("device.key")});
  ASSERT_TRUE(first.handshake());
  ASSERT_TRUE(first.send("TOLV/1\n"));
  // Waiting for the echoed preface makes sure that the first device is being served, and so holds
  // the only place, before the second one connects.
  ASSERT_EQ(first.read_line().value_or(""), "TOLV/1\n");

  Device second(port, {pki.path("device.pem"), pki.path("device.key")});
  EXPECT_TRUE(!second.handshake() || second.closed());

  ASSERT_TRUE(first.send("{\"id\":\"p\",\"op\":\"ping\"}\n"));
  EXPECT_EQ(first.read_line().value_or(""), "{\"v\":1,\"id\":\"p\",\"ok\":true,\"data\":{\"pong\":true}}\n");
}

TEST(TolvRelay, AnswersTheOpensslClient) {
  TempDir dir;
  Pki pki(dir);
  DaemonProcess daemon(dir, {.args = pki.daemon_args()});
  int port = relay_port(daemon);
  ASSERT_GT(port, 0);

  halvo::ChildSpec launch;
  launch.program = "openssl";
  // -quiet keeps session details out of standard output, leaving only what the relay sent.
  // -ign_eof keeps the client running if its input ends.
  launch.args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-cert", pki.path("device.pem"),
               "-key", pki.path("device.key"), "-CAfile", pki.path("ca.pem"), "-alpn", "tolv/1", "-tls1_3",
               "-quiet", "-ign_eof"};
  launch.stdin_spec = halvo::StdioPipe{};
  launch.stdout_spec = halvo::StdioPipe{};
  launch.stderr_spec = halvo::StdioNull{};
  auto child = halvo::spawn_child(launch);
  ASSERT_TRUE(child) << child.error().describe();
  std::string input = "TOLV/1\n{\"id\":\"o\",\"op\":\"ping\"}\n";
  ASSERT_EQ(::write(child->stdin_fd.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));

  std::string output;
  auto until = std::chrono::steady_clock::now() + 20s;
  const std::string reply = "{\"v\":1,\"id\":\"o\",\"ok\":true,\"data\":{\"pong\":true}}\n";
  // A reply may arrive in pieces, so chunks are gathered until the whole line is there. Each poll
  // lasts at most a second, which lets the loop notice the 20-second deadline.
  while (output.find(reply) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd entry{child->stdout_fd.get(), POLLIN, 0};
    if (::poll(&entry, 1, 1000) <= 0) continue;
    char chunk[4096];
    ssize_t got = ::read(child->stdout_fd.get(), chunk, sizeof chunk);
    if (got <= 0) break;
    output.append(chunk, static_cast<std::size_t>(got));
  }
  ::kill(child->pid, SIGKILL);
  // The client is still connected and would not end by itself, so it is killed first and then
  // reaped here.
  halvo::wait_child(child->pid, 10s);
  EXPECT_EQ(output, "TOLV/1\n" + reply);
}

// Running out of descriptors while devices connect is passing: the relay rests and goes on,
// and the daemon with it.
TEST(TolvRelay, OutlastsRunningOutOfDescriptors) {
  TempDir dir;
  Pki pki(dir);
  // The shell takes the daemon's path as $0 and the rest as "$@". The limit of 64 is set on
  // itself, soft and hard, and exec passes it on while keeping the process id, so the process
  // started here becomes the daemon.
  std::vector<std::string> args = {"-c", "ulimit -Sn 64 && ulimit -Hn 64 && exec \"$0\" \"$@\"",
                                   halvo::testing::built_program("tolv-daemon")};
  for (auto& arg : pki.daemon_args()) args.push_back(arg);
  DaemonProcess daemon(dir, {.args = args, .program = "/bin/sh"});
  int port = relay_port(daemon);
  ASSERT_GT(port, 0);
  // This connection is made while descriptors are still available. The requests below reuse it and
  // need no new one, even when the daemon has run out.
  auto client = jux::testing::TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);

  // Sessions take what descriptors there are; then devices knock.
  std::vector<std::string> hogs;
  for (int i = 0; i < 64; ++i) {
    auto reply = client->request("session.create", R"({"name":"hog","command":["sleep","600"]})");
    if (!jux::testing::error_message(reply).empty()) break;
    hogs.push_back(jux::testing::data_of(reply).find("id")->as_string());
  }
  {
    std::vector<halvo::UniqueFd> knocking;
    // The kernel completes a TCP connection before the daemon accepts it, so connect can succeed
    // although the daemon has no descriptor left. The sockets stay open until this block ends, so
    // the relay still has connections to accept.
    for (int i = 0; i < 40; ++i) {
      halvo::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) knocking.push_back(std::move(fd));
    }
    EXPECT_TRUE(daemon.wait_for_log("relay accept failed: Too many open files"));
    EXPECT_TRUE(daemon.running());
  }
  // Ending the sessions gives the daemon back the descriptors they held, which it needs to accept
  // a device again.
  for (const auto& id : hogs)
    EXPECT_EQ(jux::testing::error_message(client->request("session.kill", R"({"session":")" + id + R"("})")), "");

  // The knocks the relay accepts after its rest are connections already closed; until it has
  // ended them, a device may find every permit taken and be closed at once, as a busy relay does.
  // It knocks again, as a device would.
  std::optional<Device> device;
  const auto until = std::chrono::steady_clock::now() + 20s;
  do {
    // emplace builds the Device in place, and a failed attempt is reset before the pause, so its
    // socket is closed while waiting. An empty optional after the loop means that no attempt got
    // through.
    device.emplace(port, Device::Options{pki.path("device.pem"), pki.path("device.key")});
    if (device->handshake()) break;
    device.reset();
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < until);
  ASSERT_TRUE(device) << "no handshake within 20 s";
  ASSERT_TRUE(device->send("TOLV/1\n"));
  EXPECT_EQ(device->read_line().value_or(""), "TOLV/1\n");
  ASSERT_TRUE(device->send("{\"id\":\"p\",\"op\":\"ping\"}\n"));
  EXPECT_EQ(device->read_line().value_or(""), "{\"v\":1,\"id\":\"p\",\"ok\":true,\"data\":{\"pong\":true}}\n");
  // The local socket is checked as well as the relay, since the descriptor limit applies to the
  // whole daemon.
  EXPECT_TRUE(jux::testing::answers_ping(daemon.socket_path()));
  EXPECT_TRUE(daemon.running());
}

}  // namespace relay_test
}  // namespace
}  // namespace jux::crypto
