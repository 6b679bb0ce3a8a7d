// Private app pages: the session cookie reaches the HTTPS origin (whose test CA sits in the worker
// user's NSS database) and nowhere else; an over-long claim opens no page.
#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "platform/linux_web/tests/browser_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::linux_web {
namespace {
namespace hosted_test {

using halvo::testing::wait_for;
using namespace std::chrono_literals;

// The claims in these tests carry this exact text, which the checks later search for in the site's
// cookie log and in the renderer's state.
constexpr std::string_view kSecret = "Abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE";  // 43 bytes

// Runs one tool to its end, at most 60 seconds. The wrapper's words come first, so with the
// setpriv wrapper the program started is setpriv and certutil is only its argument; with an empty
// wrapper argv[0] is started directly. Because search_path is off, that first word must be a full
// path.
Status run(std::vector<std::string> argv, const std::vector<std::string>& wrapper = {}) {
  ChildSpec command;
  std::vector<std::string> all = wrapper;
  all.insert(all.end(), argv.begin(), argv.end());
  command.program = all.front();
  command.args.assign(all.begin() + 1, all.end());
  command.search_path = false;
  auto done = run_child(command, "", {.deadline = std::chrono::seconds(60)});
  // A tool that could not be run or finished has no exit status to look at; one that ran and
  // failed reports its own standard error, which names the cause.
  if (!done) return fail(done.error().message);
  if (!done->exit.success()) return fail(all.front() + " failed: " + done->standard_error);
  return {};
}

// Wall-clock seconds since the epoch with their fraction, the form LaunchClaim::expires takes, so
// a lifetime in seconds can simply be added.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Builds the chain of trust before each test: a CA, a localhost certificate signed by it, the CA
// in the NSS database, then the site that serves the certificate. Each step reads files left by
// the one before, so the order is fixed.
class Hosted : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_chromium()) GTEST_SKIP() << "Chromium (/usr/bin/chromium) is not installed; scripts/setup installs it";
    if (::access("/usr/bin/certutil", X_OK) != 0) GTEST_SKIP() << "certutil (libnss3-tools) is not installed; scripts/setup installs it";
    const std::string ca_key = keys_ / "ca.key", ca = keys_ / "ca.pem", key = keys_ / "site.key", csr = keys_ / "site.csr";
    // Chromium matches the host against subjectAltName and ignores the common name, so without
    // this extension the certificate would be refused for localhost.
    const std::string ext = keys_.write("ext.cnf", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
    ASSERT_TRUE(run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                     "-days", "2", "-subj", "/CN=Halvo test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
    ASSERT_TRUE(run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
                     "/CN=localhost"}));
    // Signing does not carry extensions over from the request, hence the separate extension file.
    ASSERT_TRUE(run({"/usr/bin/openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                     "-out", cert_, "-days", "2", "-extfile", ext}));
    key_ = key;
    // The CA goes into the worker user's own NSS database, where Chromium looks for it.
    std::string nss = home_.path() + "/.pki/nssdb";
    std::filesystem::create_directories(nss);
    // As root both new folders belong to root, and certutil, running under the wrapper as the
    // unprivileged user, could not create its database there.
    for (auto p : {home_.path() + "/.pki", nss}) home_.hand_over(p);
    std::filesystem::copy_file(ca, home_.path() + "/ca.pem");
    home_.hand_over(home_.path() + "/ca.pem");
    auto wrapper = home_.launch().wrapper;
    // The empty database must exist before the CA is added. "C,," trusts the CA as an issuer of
    // server certificates and for nothing else.
    ASSERT_TRUE(run({"/usr/bin/certutil", "-d", "sql:" + nss, "-N", "--empty-password"}, wrapper));
    ASSERT_TRUE(run({"/usr/bin/certutil", "-d", "sql:" + nss, "-A", "-n", "halvo-test", "-t", "C,,", "-i",
                     home_.path() + "/ca.pem"},
                    wrapper));
    // The site starts last because its arguments name the finished certificate and key. The HTTPS
    // port is the third one it prints, which https() reads.
    site_.emplace(std::vector<std::string>{cert_, key_, cookies()});
    ASSERT_TRUE(site_->ok());
  }
  std::string cookies() const { return keys_ / "cookies.log"; }
  // The claim names the bare host, while the address also carries the site's port. The lifetime
  // counts from this call, not from the moment the worker applies the claim.
  Result<WebRenderer> open(double lifetime) {
    LaunchClaim claim{.host = "localhost", .expires = now_seconds() + lifetime, .secret = std::string(kSecret)};
    return launch({.url = site_->https("/cookie"), .policy = "hosted", .claim = claim}, home_.launch());
  }

  // cert_ is initialised from keys_, so keys_ has to be declared first. site_ is destroyed before
  // the others, which stops the server while its files and the home folder still exist.
  halvo::testing::TempDir keys_;
  std::string cert_ = keys_ / "site.pem";
  std::string key_;
  testing::WorkerHome home_;
  std::optional<testing::FixtureSite> site_;
};

bool holds_secret(const WebRendererState& s) {
  for (const std::string* field : {&s.url, &s.requested_url, &s.title})
    if (field->find(kSecret) != std::string::npos) return true;
  for (const auto* field : {&s.error, &s.loader_id, &s.popup, &s.input_error})
    if (*field && (*field)->find(kSecret) != std::string::npos) return true;
  return false;
}

TEST_F(Hosted, TheSessionCookieReachesOnlyTheOrigin) {
  auto renderer = open(3600);
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(set_visible(*renderer, true));
  // An error ends the wait too, so a failed load is reported at once with its reason instead of as
  // a timeout.
  ASSERT_TRUE(wait_for([&] {
    auto s = snapshot(*renderer);
    return s.frame != nullptr || s.error.has_value();
  }, 30s));
  auto s = snapshot(*renderer);
  // The streamed error is read only when the expectation fails, which is exactly when it has a
  // value.
  EXPECT_FALSE(s.error) << *s.error;
  EXPECT_EQ(s.title, "cookie");
  EXPECT_FALSE(holds_secret(s));
  EXPECT_NE(testing::read_text(cookies()).find("/cookie __Host-halvo_session=" + std::string(kSecret)), std::string::npos)
      << testing::read_text(cookies());
  // Arbitrary cookies are refused before they reach a private app's queue.
  WebCommand cookie;
  // Even an empty cookie object is refused, so the refusal does not hang on the cookie's contents.
  cookie.add("kind", "cookie").add("cookie", json::Value::object({}));
  EXPECT_EQ(renderer->send(cookie).error().message, kPrivateCookieRefused);
}

TEST_F(Hosted, AClaimBeyondItsLifetimeOpensNoPage) {
  // The worker measures the lifetime when it applies the claim, after Chromium has started; on a
  // busy machine that takes seconds, so the claim is a couple of minutes past the week rather
  // than one second, or the lifetime left would fall back inside the bound.
  auto renderer = open(604'801 + 120);
  // The launch itself succeeds; the refusal comes later from the worker, as an error in the state.
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).error.has_value(); }, 30s));
  EXPECT_EQ(snapshot(*renderer).error, "The private app page could not be opened securely.");
  EXPECT_FALSE(snapshot(*renderer).ready);
  EXPECT_EQ(testing::read_text(cookies()), "");  // no page was requested
}

TEST(HostedLaunch, ClaimAndPolicyMustAgree) {
  LaunchClaim claim{.host = "apps.example", .expires = now_seconds() + 60, .secret = std::string(kSecret)};
  struct Case {
    std::string policy;
    std::optional<LaunchClaim> claim;
    std::optional<std::string> profile;
  };
  // In turn: the hosted policy without a claim, a claim under another policy, and a claim together
  // with a named profile.
  const Case cases[] = {{"hosted", std::nullopt, std::nullopt}, {"browser", claim, std::nullopt}, {"hosted", claim, "/tmp/p"}};
  for (const auto& c : cases) {
    auto r = launch({.url = "https://apps.example/", .policy = c.policy, .profile = c.profile, .claim = c.claim});
    ASSERT_FALSE(r) << c.policy;
    EXPECT_EQ(r.error().message, kPrivateClaimRefused);
  }
}

}  // namespace hosted_test
}  // namespace
}  // namespace halvo::linux_web
