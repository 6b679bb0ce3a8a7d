// Mobile pairing with the phone played in Python: the listener's answers byte for byte, and the
// whole road from the pairing text to an SSH login and its revocation. The pairing owner runs
// as uid 1000 in the account rig (a home of its own, a host key, a private polkit).
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_program.h"

namespace halvo::mobile {
namespace {
namespace pairing_test {

using testing::ProgramOptions;
using testing::run_program;

const std::string kSource = HALVO_ACCOUNT_LIBRARIES_SOURCE_DIR;

// Builds the text Python prints for a bytes value, which is why the line ends are written as
// backslash letters and not as real ones. The length is taken from the body: for not_found it is
// 10 + 9 + 2 = 21.
std::string response(const std::string& status, const std::string& code) {
  const std::string body = "{\"error\":\"" + code + "\"}";
  return "b'HTTP/1.1 " + status + "\\r\\nContent-Type: application/json\\r\\nContent-Length: " +
         std::to_string(body.size()) + "\\r\\nConnection: close\\r\\n\\r\\n" + body + "'";
}

class PhonePairing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the account rig needs root to make a mount namespace and start polkitd";
    if (::access("/usr/lib/polkit-1/polkitd", X_OK) != 0) GTEST_SKIP() << "polkitd is not installed";
    // Tries a real mount namespace, since root inside a container may still be denied one.
    ProgramOptions probe;
    probe.args = {"-m", "true"};
    if (run_program("unshare", probe).exit_code != 0) GTEST_SKIP() << "unshare -m is not permitted here";
  }

  // Runs a Python driver against the given program in the rig and returns what was printed, for
  // comparison as one string. A missing, extra or reordered line therefore fails the test.
  std::string drive(const std::string& driver, const std::string& agent,
                    const std::string& program = "account_libraries_pairing_tool") {
    ProgramOptions options;
    options.args = {"-m", kSource + "/tests/account_rig.py", "--policy", kSource + "/com.halvo.desktop.policy",
                    "--agent", agent, "--home", "--host-key", "--driver", kSource + "/tests/" + driver};
    // Only the vault tool gets a keyring; the pairing tests run without one.
    if (program == "account_libraries_vault_tool") options.args.push_back("--keyring");
    options.args.insert(options.args.end(), {"--", testing::test_artifact(program)});
    options.deadline = std::chrono::seconds(120);
    auto run = run_program("unshare", options);
    // A failed run does not end the test here, so the caller's comparison still shows how far the
    // driver came.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The elapsed time differs from run to run and is cut off; without that mark the whole output
    // is returned.
    return run.out.substr(0, run.out.find("seconds="));
  }
};

TEST_F(PhonePairing, TheListenerAnswersEveryRefusalExactly) {
  // The answers follow one another in a single run, so their order matters: the second phone gets
  // its 409 only because the first candidate is already waiting, and the state line after it shows
  // that the first one was not displaced. The agent is "none", as no approval appears in this
  // exchange.
  const std::string expected =
      "invitation ['certificateSHA256', 'expiresAt', 'host', 'port', 'sshHostKey', 'token', 'username', 'v'] 1 "
      "127.0.0.1 halvo-test 43 True\n"
      "get " + response("404 Not Found", "not_found") + "\n" +
      "http10 " + response("404 Not Found", "not_found") + "\n" +
      "duplicate " + response("400 Bad Request", "duplicate_header") + "\n" +
      "charset " + response("400 Bad Request", "invalid_body") + "\n" +
      "extra-key " + response("401 Unauthorized", "unauthorized") + "\n" +
      "wrong-token " + response("401 Unauthorized", "unauthorized") + "\n" +
      "comment " + response("400 Bad Request", "invalid_proof") + "\n" +
      "silence " + response("408 Request Timeout", "timeout") + " True\n" +
      "candidate state 2 Anna's iPhone\n" +
      "second " + response("409 Conflict", "candidate_pending") + "\n" +
      "still state 2 Anna's iPhone\n"
      "tls12 refused\n"
      "ninth b''\n"
      "gone state 7\n";
  EXPECT_EQ(drive("listener_driver.py", "none"), expected);
}

TEST_F(PhonePairing, ADismissedApprovalKeepsTheCandidateAndANewStartEndsThePairing) {
  // The state is 2 both before and after the failed approval, so a dismissal does not use up the
  // candidate. Only the new start drops it: the first phone then reads an empty answer and the
  // state is back at 1.
  const std::string expected =
      "host '' error The pairing host is invalid.\n"
      "host 'a/b' error The pairing host is invalid.\n"
      "host 'xxxx' error The pairing host is invalid.\n"
      "zone [fe80::1%lo]\n"
      "candidate state 2 Anna's iPhone\n"
      "approve error Computer owner authentication was not approved.\n"
      "after state 2 Anna's iPhone\n"
      "first-phone b'' True\n"
      "restarted state 1\n";
  EXPECT_EQ(drive("refusals_driver.py", "dismiss"), expected);
}

TEST_F(PhonePairing, AKeyAuthorizedOutsideHalvoFailsThePairingAndLeavesTheFile) {
  // The agent says yes, so the failure comes from the key that is already present and not from the
  // owner. The computer's user gets the full message, while the phone gets a 500 with a short
  // code.
  const std::string expected =
      "candidate state 2 Anna's iPhone\n"
      "approve error That public key is already authorized outside Halvo. It was not changed.\n"
      "phone b'HTTP/1.1 500 Internal Server Error' b'{\"error\":\"authorization_failed\"}'\n"
      "file True\n"
      "state state 9\n";
  EXPECT_EQ(drive("outside_driver.py", "yes"), expected);
}

TEST_F(PhonePairing, AHostKeyChangedBeforeApprovalEndsThePairingUnwritten) {
  // The owner agrees here too, yet the changed host key stops the approval before anything is
  // written. The pairing ends in state 8, not the 9 of a failed authorization, and the phone is
  // told the reason.
  const std::string expected =
      "candidate state 2 Anna's iPhone\n"
      "approve error The SSH host key changed. Create a new pairing code.\n"
      "phone b'{\"error\":\"host_key_changed\"}'\n"
      "written False\n"
      "state state 8\n";
  EXPECT_EQ(drive("hostkey_driver.py", "yes"), expected);
}

TEST_F(PhonePairing, APairedPhoneLogsInOverSshUntilItsKeyIsRevoked) {
  // Checked here and not in SetUp, so the other tests still run on a machine without sshd.
  if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "sshd (openssh-server) is not installed";
  // The logins before and after the revocation belong together: the first shows that the key
  // really worked, so the later refusal can be put down to the revocation. The opening line shows
  // that a key cannot be revoked before it has been reviewed.
  const std::string expected =
      "unreviewed error Review the managed key before revoking it.\n"
      "candidate state 2 Anna's iPhone\n"
      "approve state 3\n"
      "reply HTTP/1.1 200 OK\n"
      "reply-body ['host', 'hostKey', 'port', 'username'] 127.0.0.1 22 halvo-test True\n"
      "managed 1 True\n"
      "before login ok\n"
      "revoke ok\n"
      "after login refused\n"
      "backup True True\n";
  EXPECT_EQ(drive("end_to_end_driver.py", "yes"), expected);
}

// Not pairing, but the same rig: a password is revealed to the desktop user from a real
// gnome-keyring only when the owner says yes through polkit.
TEST_F(PhonePairing, ARevealWaitsForTheOwnersAnswer) {
  // With the owner's consent an unknown id gets its own "not found" answer. Naming the vault tool
  // also makes drive add the keyring.
  EXPECT_EQ(drive("reveal_driver.py", "yes", "account_libraries_vault_tool"),
            "saved id\nreveal password s3cret-pw\nunknown error Credential was not found.\n");
  // After a dismissal the known and the unknown id get the same refusal, so the answer does not
  // tell whether a credential exists.
  EXPECT_EQ(drive("reveal_driver.py", "dismiss", "account_libraries_vault_tool"),
            "saved id\nreveal error Owner verification was cancelled or refused.\n"
            "unknown error Owner verification was cancelled or refused.\n");
}

}  // namespace pairing_test
}  // namespace
}  // namespace halvo::mobile
