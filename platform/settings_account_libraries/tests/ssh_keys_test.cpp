/*
 * Checks how SSH public keys are parsed, named and written into authorized_keys. The first tests
 * call the parsing functions directly, with fresh keys from ssh-keygen whose own fingerprint
 * output serves as an independent reference. The `SshHome` tests run a helper program as an
 * unprivileged user in a mount namespace and compare the complete output of a shell script, so
 * file modes, backups and locking are seen from outside. These need root and are skipped without
 * it.
 */
#include "platform/settings_account_libraries/mobile/ssh_keys.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/settings_account_libraries/mobile/authorized_keys.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::mobile {
namespace {
namespace ssh_keys_test {

using testing::ProgramOptions;
using testing::run_program;

const std::string kSource = HALVO_ACCOUNT_LIBRARIES_SOURCE_DIR;

// A fresh key from ssh-keygen: its public line and ssh-keygen's own fingerprint of it.
struct GeneratedKey {
  std::string line;
  std::string fingerprint;
  std::string private_path;
};

GeneratedKey generate_key(const testing::TempDir& dir, const std::string& name) {
  const std::string path = dir / name;
  ProgramOptions keygen;
  // The empty passphrase keeps ssh-keygen from prompting, and the two-word comment shows that
  // everything after the key data is dropped, not just one word.
  keygen.args = {"-q", "-t", "ed25519", "-N", "", "-C", "phone comment", "-f", path};
  EXPECT_EQ(run_program("ssh-keygen", keygen).exit_code, 0);
  std::ifstream file(path + ".pub");
  std::stringstream text;
  text << file.rdbuf();
  GeneratedKey key;
  key.line = text.str();
  while (!key.line.empty() && key.line.back() == '\n') key.line.pop_back();
  ProgramOptions print;
  print.args = {"-lf", path + ".pub"};
  auto printed = run_program("ssh-keygen", print).out;
  // Takes the text between the first and second space. For "256 SHA256:abc phone comment
  // (ED25519)" the first space is at 3 and the second at 14, so this is `substr(4, 10)`,
  // "SHA256:abc".
  key.fingerprint =
      printed.substr(printed.find(' ') + 1, printed.find(' ', printed.find(' ') + 1) - printed.find(' ') - 1);
  key.private_path = path;
  return key;
}

TEST(SshKeys, CanonicalFormDropsTheCommentAndMatchesTheFingerprintOracle) {
  testing::TempDir dir;
  auto key = generate_key(dir, "phone");
  auto canonical = canonical_ed25519_key(key.line);
  ASSERT_TRUE(canonical) << canonical.error().message;
  EXPECT_EQ(*canonical + " phone comment", key.line);
  EXPECT_EQ(key_fingerprint(*canonical), key.fingerprint);
  EXPECT_EQ(ed25519_raw_key(*canonical).size(), 32u);
  // Two spaces after the type are one run of blanks.
  const std::string blob = canonical->substr(12);
  EXPECT_EQ(canonical_ed25519_key("ssh-ed25519  " + blob), *canonical);
  EXPECT_EQ(key_fingerprint("ssh-rsa AAAA"), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");  // an empty blob
}

TEST(SshKeys, RefusesEveryKeyThatIsNotCanonicalEd25519) {
  testing::TempDir dir;
  const std::string blob = canonical_ed25519_key(generate_key(dir, "phone").line)->substr(12);
  // An Ed25519 blob is 4 + 11 + 4 + 32 = 51 bytes, exactly 68 base64 characters, so correct data
  // has no padding. The others cover a wrong outer type, a missing blob, tabs as separators, and
  // 8,193 characters of input. All share one message, so a failure here doesn't tell which check
  // let the key through.
  const std::string cases[] = {
      "ssh-ed25519 " + blob.substr(0, blob.size() - 1),  // cut short
      "ssh-ed25519 " + blob + "==",                      // padding where none belongs
      "ssh-rsa " + blob,
      "ssh-ed25519",
      "ssh-ed25519\t" + blob + "\tcomment\n",
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB",  // short blob
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE4AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl",  // inner type differs
      std::string(8'193, 'a'),
  };
  for (const auto& text : cases) {
    auto result = canonical_ed25519_key(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().message, kNotCanonicalKey);
  }
}

TEST(SshKeys, DeviceNamesAreTrimmedAndFreeOfDisguisingCharacters) {
  // Each emoji is one code point of four UTF-8 bytes, so this name has 64 characters in 256 bytes
  // and is accepted. One more letter makes it 65 and is refused.
  std::string emoji;
  for (int i = 0; i < 64; ++i) emoji += "\U0001F600";
  EXPECT_EQ(validate_device_name("  Anna's iPhone  "), "Anna's iPhone");
  EXPECT_EQ(validate_device_name(emoji), emoji);
  // After the long and blank names come a tab, DEL, the C1 control U+0085, a right-to-left
  // override, bidirectional isolates, and a byte that is not valid UTF-8. The direction marks
  // could make a name display as something else.
  const std::string refused[] = {
      emoji + "x", "   ", "a\tb", "a\x7f", "a\u0085b", "a\u202Eenohp", "a\u2066b\u2069", "\xff",
  };
  for (const auto& name : refused) {
    auto result = validate_device_name(name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message, kBadDeviceName);
  }
}

TEST(ManagedLines, RecognizesOnlyTheManagedForm) {
  testing::TempDir dir;
  const std::string key = *canonical_ed25519_key(generate_key(dir, "phone").line);
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  auto line = managed_line(key, id, "Anna's iPhone");
  // `managed_line` ends its line with a line feed, while the parser takes a line without one, so
  // the last character is cut.
  auto parsed = parse_managed_line(line.substr(0, line.size() - 1));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (ManagedDeviceKey{id, "Anna's iPhone", key}));
  // An upper-case identifier is managed; a bad name field falls back to the identifier.
  auto upper = parse_managed_line(key + " halvo-iphone:67E55044-10B1-426F-9247-BB680E5FE0C8 !!!");
  ASSERT_TRUE(upper);
  // The fallback name is the whole marker, prefix included, with its upper-case letters unchanged.
  EXPECT_EQ(upper->name, "halvo-iphone:67E55044-10B1-426F-9247-BB680E5FE0C8");
  // An identifier without hyphens, an ordinary comment, and options in front of the key each make
  // the line unmanaged.
  EXPECT_FALSE(parse_managed_line(key + " halvo-iphone:67e5504410b1426f9247bb680e5fe0c8"));
  EXPECT_FALSE(parse_managed_line(key + " phone"));
  EXPECT_FALSE(parse_managed_line("no-pty " + key + " halvo-iphone:" + id));
}

TEST(ManagedLines, FindsTheKeyBehindOptionsAndAppendsOnANewLine) {
  testing::TempDir dir;
  const std::string key = *canonical_ed25519_key(generate_key(dir, "phone").line);
  const std::string other = *canonical_ed25519_key(generate_key(dir, "other").line);
  // The quoted command contains a space, so splitting at blanks alone would take `b",no-pty` for a
  // field of its own and miss the key.
  EXPECT_TRUE(authorized_outside_halvo("# mine\ncommand=\"echo a b\",no-pty " + key + " laptop\n", key));
  EXPECT_TRUE(authorized_outside_halvo(key, key));
  // A key in a commented-out line grants no access and doesn't count. Neither does a managed line,
  // which is what the next check covers.
  EXPECT_FALSE(authorized_outside_halvo(other + "\n# " + key + "\n", key));
  EXPECT_FALSE(authorized_outside_halvo(managed_line(key, "67e55044-10b1-426f-9247-bb680e5fe0c8", "x"), key));
  // The separating line feed is added only when the text lacks one. Without it the new key would
  // run into the last line and spoil both; an empty file must not gain a blank first line.
  EXPECT_EQ(append_line("a", "b\n"), "a\nb\n");
  EXPECT_EQ(append_line("a\n", "b\n"), "a\nb\n");
  EXPECT_EQ(append_line("", "b\n"), "b\n");
}

// authorized_keys as uid 1000 in a home of its own (a tmpfs /home in a mount namespace).
class SshHome : public ::testing::Test {
 protected:
  // A skip returns from here at once, so `key_` stays empty, and the test body doesn't run. The
  // probe tries a real `unshare -m`, because root inside a container may still be denied it.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the SSH home rig needs root to make a mount namespace";
    ProgramOptions probe;
    probe.args = {"-m", "true"};
    if (run_program("unshare", probe).exit_code != 0) GTEST_SKIP() << "unshare -m is not permitted here";
    key_ = *canonical_ed25519_key(generate_key(dir_, "phone").line);
  }

  // Runs `script` in the rig; HELPER names the SSH tool and KEY the test key.
  std::string rig(const std::string& script, bool host_key = false) {
    ProgramOptions options;
    // `unshare` executes the rig script directly, so it must stay executable. The rig's own
    // options have to come before "--"; what follows is the shell script.
    options.args = {"-m", kSource + "/tests/ssh_rig.py"};
    if (host_key) options.args.push_back("--host-key");
    options.args.insert(options.args.end(), {"--", script});
    options.env["HELPER"] = testing::test_artifact("account_libraries_ssh_tool");
    options.env["KEY"] = key_;
    options.deadline = std::chrono::seconds(60);
    auto run = run_program("unshare", options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }

  testing::TempDir dir_;
  std::string key_;
};

TEST_F(SshHome, TheFirstKeyMakesThePrivateDirectoryAndFileWithoutABackup) {
  auto out = rig(R"(
    $AS_USER $HELPER add "$KEY" "Anna's iPhone"
    stat -c '%a %U %h' $HOMEDIR/.ssh $HOMEDIR/.ssh/authorized_keys
    ls -A $HOMEDIR/.ssh
    cut -d' ' -f1-2 $HOMEDIR/.ssh/authorized_keys
    $AS_USER $HELPER add "$KEY" "Anna's iPhone"
    wc -l < $HOMEDIR/.ssh/authorized_keys
    $AS_USER $HELPER review | cut -d' ' -f2-
  )");
  // A tmpfs directory without subdirectories has two links, so "700 halvo-test 2" already rules
  // out a backup directory. The second add of the same key answers "ok" and the file still has one
  // line. The device identifier is cut from the review, since the test can't predict it.
  EXPECT_EQ(out, "ok\n700 halvo-test 2\n600 halvo-test 1\n.halvo-authorized-keys.lock\nauthorized_keys\n" + key_ +
                     "\nok\n1\nAnna's iPhone " + key_fingerprint(key_) + "\nok\n");
}

TEST_F(SshHome, ALastLineWithoutALineFeedSurvivesAndIsBackedUp) {
  auto out = rig(R"(
    mkdir -m 700 $HOMEDIR/.ssh && printf 'ssh-ed25519 AAAA laptop' > $HOMEDIR/.ssh/authorized_keys
    chmod 600 $HOMEDIR/.ssh/authorized_keys && chown -R 1000:1000 $HOMEDIR/.ssh
    $AS_USER $HELPER add "$KEY" Phone
    head -n 1 $HOMEDIR/.ssh/authorized_keys
    cat $HOMEDIR/.ssh/Backups/*.bak; echo
    stat -c '%a' $HOMEDIR/.ssh/Backups
  )");
  // The laptop line appears twice: first from the updated file, then from the backup taken before
  // the change. The backup has no final line feed either, so the script's `echo` supplies it.
  EXPECT_EQ(out, "ok\nssh-ed25519 AAAA laptop\nssh-ed25519 AAAA laptop\n700\n");
}

TEST_F(SshHome, RefusesALinkAKeyAuthorizedElsewhereAndASecondWriter) {
  // The link must be refused and left in place. Once the real file is there, the key is found
  // behind its options and the line count stays 1. For the lock, descriptor 3 keeps the FIFO open
  // so `hold` keeps running; the loop waits up to 200 × 0.05 = 10 seconds for "locked", and
  // closing the descriptor gives `hold` end of file so that `wait` can return.
  auto out = rig(R"(
    mkdir -m 700 $HOMEDIR/.ssh && chown 1000:1000 $HOMEDIR/.ssh
    printf 'no-pty,command="a b" %s laptop\n' "$KEY" > $HOMEDIR/other && chown 1000:1000 $HOMEDIR/other
    chmod 600 $HOMEDIR/other
    ln -s $HOMEDIR/other $HOMEDIR/.ssh/authorized_keys
    $AS_USER $HELPER add "$KEY" Phone
    readlink $HOMEDIR/.ssh/authorized_keys
    rm $HOMEDIR/.ssh/authorized_keys && mv $HOMEDIR/other $HOMEDIR/.ssh/authorized_keys
    $AS_USER $HELPER add "$KEY" Phone
    wc -l < $HOMEDIR/.ssh/authorized_keys
    mkfifo /tmp/halvo-hold-$$ && chmod 666 /tmp/halvo-hold-$$
    $AS_USER $HELPER hold < /tmp/halvo-hold-$$ > /tmp/halvo-held-$$ &
    exec 3> /tmp/halvo-hold-$$
    for i in $(seq 200); do grep -q locked /tmp/halvo-held-$$ && break; sleep 0.05; done
    $AS_USER $HELPER review
    exec 3>&-
    wait
    rm -f /tmp/halvo-hold-$$ /tmp/halvo-held-$$
  )");
  EXPECT_EQ(out, std::string(kSshPaths) + "\n" + "/home/halvo-test/other\n" + std::string(kAuthorizedOutside) +
                     "\n1\n" + std::string(kLockBusy) + "\n");
}

TEST_F(SshHome, RevokingRemovesOnlyTheReviewedLine) {
  auto out = rig(R"(
    $AS_USER $HELPER add "$KEY" Phone
    id=$($AS_USER $HELPER review | head -n 1 | cut -d' ' -f1)
    printf '# kept\n' >> $HOMEDIR/.ssh/authorized_keys
    $AS_USER $HELPER remove "$id"
    cat $HOMEDIR/.ssh/authorized_keys
    ls $HOMEDIR/.ssh/Backups | wc -l
    $AS_USER $HELPER remove "$id"
  )");
  // The single backup comes from the removal, as the first add found no file to back up. The
  // unrelated comment line survives, and the second removal finds the identifier no longer listed.
  EXPECT_EQ(out, "ok\nok\n# kept\n1\nnot reviewed\n");
}

TEST_F(SshHome, TheHostKeyIsReadFromARootOwnedDirectoryOnly) {
  // Mode 664 lets the group write the file, and it is refused. The mode is then restored to 644
  // before the hard link is added, so the second refusal can only come from the link count.
  auto out = rig(R"(
    cut -d' ' -f1-2 $ETC_SSH/ssh_host_ed25519_key.pub
    $AS_USER $HELPER hostkey
    chmod 664 $ETC_SSH/ssh_host_ed25519_key.pub
    $AS_USER $HELPER hostkey
    chmod 644 $ETC_SSH/ssh_host_ed25519_key.pub && ln $ETC_SSH/ssh_host_ed25519_key.pub $ETC_SSH/second
    $AS_USER $HELPER hostkey
  )",
                 true);
  // The rig's host key isn't known in advance, so the first line printed by `cut` is the reference
  // that the helper's first answer must repeat.
  auto first = out.substr(0, out.find('\n'));
  EXPECT_EQ(out, first + "\n" + first + "\n" + std::string(kHostKeyUnavailable) + "\n" +
                     std::string(kHostKeyUnavailable) + "\n");
}

}  // namespace ssh_keys_test
}  // namespace
}  // namespace halvo::mobile
