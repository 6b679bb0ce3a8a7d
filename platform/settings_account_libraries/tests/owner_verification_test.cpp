// Owner verification against a real polkitd on a private system bus, with the shipped policy
// (or a variant of it) mounted over polkit's own folders in a mount namespace of the rig. The
// code under test runs as uid 1000: verification refuses root.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/settings_account_libraries/vault/owner_verification.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::vault {
namespace {
namespace owner_verification_test {

using testing::ProgramOptions;
using testing::run_program;

const std::string kSource = HALVO_ACCOUNT_LIBRARIES_SOURCE_DIR;

struct RigRun {
  std::string answer;  // the first line the program printed
  // Stays at -1 when the rig prints no time, which makes a lower bound on the seconds fail instead
  // of passing by accident.
  double seconds = -1;
  std::string log;
};

// Skips the test unless namespaces and polkit can be had here.
std::string rig_unavailable() {
  if (::geteuid() != 0) return "the polkit rig needs root to make a mount namespace and start polkitd";
  if (::access("/usr/lib/polkit-1/polkitd", X_OK) != 0 || ::access("/usr/bin/pkcheck", X_OK) != 0)
    return "polkitd or pkcheck is not installed";
  ProgramOptions probe;
  probe.args = {"-m", "true"};
  // Being root is not always enough, as a container may still forbid new mount namespaces, so one
  // is really made here with a command that does nothing.
  if (run_program("unshare", probe).exit_code != 0) return "unshare -m is not permitted here";
  return {};
}

// Runs the owner check program inside the rig under unshare and picks the answer and the elapsed
// time out of its output.
RigRun run_rig(std::vector<std::string> rig_args, const std::string& reason = "Reveal a password in Halvo") {
  ProgramOptions options;
  options.args = {"-m", kSource + "/tests/account_rig.py", "--policy", kSource + "/com.halvo.desktop.policy"};
  options.args.insert(options.args.end(), rig_args.begin(), rig_args.end());
  // What stands before the "--" is meant for the rig; after it come the program and its one
  // argument, the reason.
  options.args.insert(options.args.end(), {"--", testing::test_artifact("account_libraries_owner_check"), reason});
  options.deadline = std::chrono::seconds(90);
  auto run = run_program("unshare", options);
  RigRun out;
  out.log = run.err;
  out.answer = run.out.substr(0, run.out.find('\n'));
  // The number starts eight characters on, after "seconds=", so "seconds=10.2" is read as 10.2.
  if (auto at = run.out.find("seconds="); at != std::string::npos) out.seconds = std::stod(run.out.substr(at + 8));
  return out;
}

class PolkitOwnerVerification : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running.
    if (auto why = rig_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(PolkitOwnerVerification, TheAgentDecidesUnderTheShippedPolicy) {
  testing::TempDir dir;
  // The rules go to the rig as file paths, so dir has to live until the last case has run.
  const std::string keep = dir.write("keep.rules", R"(polkit.addRule(function(action, subject) {
  if (action.id == "com.halvo.desktop.verify-owner") return polkit.Result.AUTH_SELF_KEEP;
});
)");
  const std::string grant = dir.write("grant.rules", R"(polkit.addRule(function(action, subject) {
  if (action.id == "com.halvo.desktop.verify-owner") return polkit.Result.YES;
});
)");
  // The agent says yes in all the policy and rule cases, so a refusal there comes from the
  // settings and not from the user. Changed defaults are expected to give the policy message,
  // while rules that override untouched defaults give the "not fresh" one.
  struct Case {
    const char* name;
    std::vector<std::string> rig;
    std::string_view expected;
  } cases[] = {
      {"agent says yes", {"--agent", "yes"}, "approved"},
      {"agent dismisses", {"--agent", "dismiss"}, kOwnerRefused},
      {"no agent at all", {"--agent", "none"}, kOwnerRefused},
      {"defaults that keep the authorization", {"--agent", "yes", "--defaults", "auth_self_keep"}, kOwnerPolicyMessage},
      {"defaults that grant outright", {"--agent", "yes", "--defaults", "yes"}, kOwnerPolicyMessage},
      {"administrator authentication", {"--agent", "yes", "--defaults", "auth_admin"}, kOwnerPolicyMessage},
      {"a rule answering AUTH_SELF_KEEP", {"--agent", "yes", "--rules", keep}, kOwnerNotFresh},
      {"a rule granting the action", {"--agent", "yes", "--rules", grant}, kOwnerNotFresh},
      {"running as root", {"--as-root"}, kOwnerUnprivileged},
  };
  for (const auto& c : cases) {
    // Each case starts the rig anew, and the case name and rig log are printed when an answer
    // differs.
    auto run = run_rig(c.rig);
    EXPECT_EQ(run.answer, c.expected) << c.name << "\n" << run.log;
  }
}

TEST_F(PolkitOwnerVerification, ASilentSystemBusFailsThePreflightAfterTenSeconds) {
  auto run = run_rig({"--silent-bus"});
  EXPECT_EQ(run.answer, kOwnerPolicyMessage) << run.log;
  // The lower bound leaves half a second of slack under the ten seconds and shows that the check
  // really waited; the upper one shows that it gave up soon after.
  EXPECT_GE(run.seconds, 9.5);
  EXPECT_LT(run.seconds, 20.0);
}

TEST_F(PolkitOwnerVerification, AReasonWithSurroundingSpacesStillReachesTheChecker) {
  // The reason travels as a single argument with no shell in between, so its outer spaces reach
  // the program unchanged.
  auto run = run_rig({"--agent", "yes"}, "  Reveal a password in Halvo  ");
  EXPECT_EQ(run.answer, "approved") << run.log;
}

}  // namespace owner_verification_test
}  // namespace
}  // namespace halvo::vault
