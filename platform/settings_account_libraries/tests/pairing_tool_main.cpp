// One pairing owner driven line by line on standard input, for the tests that play the phone:
//   start HOST | status | wait STATE | approve | cancel | review | revoke DEVICE-ID |
//   replace-session | quit
// Each command answers one line: "text <pairing text>", "state <n> [<device name>]", "ok",
// a listing line per key then "ok", or "error <sentence>". Runs as the unprivileged user whose
// home, host key and polkit the test rig provides.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/accounts/account_service.h"
#include "platform/accounts/credential_store.h"
#include "platform/settings_account_libraries/mobile/pairing.h"
#include "platform/settings_account_libraries/session/device_keys.h"

using namespace halvo;

namespace {

constexpr const char* kGateway = "https://gateway.example.com";

// The default `fill` letter is what sets one session apart from another: 'v' is the record the
// owner is bound to, 'w' the one that replaces it. The expiry is one hour ahead, counted from the
// reference epoch, and is read from the clock on each call.
ManagedSession make_session(char fill) {
  ManagedSession session;
  session.version = 1;
  session.origin = kGateway;
  session.cookie_name = std::string(kSecureCookieName);
  session.value = std::string(kSessionValueLength, fill);
  session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
  session.account_id = "acct-1";
  session.transport = std::string(kNativeBearerTransport);
  return session;
}

void say(const std::string& line) {
  // Standard output is fully buffered when it is a pipe, so without the flush a test waiting for
  // its answer line would hang while this program waits for the next command.
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Returns true when the command failed and its error line is already out. Callers may dereference
// the result only after false, which also keeps a failed command to a single answer line.
template <typename T>
bool report_error(const ServiceResult<T>& result) {
  if (result) return false;
  say("error " + result.error().message);
  return true;
}

void say_state(const mobile::PairingSnapshot& snapshot) {
  std::string line = "state " + std::to_string(snapshot.state);
  if (snapshot.device_name) line += " " + *snapshot.device_name;
  say(line);
}

}  // namespace

int main() {
  // A setup step that fails ends the program with exit code 1 and no answer line, so a caller sees
  // end of file rather than "error".
  char directory[] = "/tmp/halvo-pairing-XXXXXX";
  if (!::mkdtemp(directory)) return 1;
  auto store = PrivateCredentialStore::open(std::string(directory) + "/secrets");
  if (!store) return 1;
  const std::string key(settings_account::kSettingsSessionKey);
  // The same object is written to the store and digested into the binding below. A second
  // `make_session('v')` could carry a later expiry and so differ from the stored record.
  const ManagedSession stored = make_session('v');
  auto put = [&](const ManagedSession& session) { return (*store)->put(key, session.encode()->view()); };
  if (!put(stored)) return 1;
  auto service = settings_account::build_account_transport(kGateway, *store, key);
  if (!service) return 1;
  auto token = NativeSessionToken::create();
  auto binding = std::make_shared<LibraryBinding>();
  binding->token = token;
  binding->digest = account_libraries::binding_digest(*service, stored);
  mobile::PairingOwner owner(account_libraries::BindingCheck{*service, binding}, "acct-1");
  account_libraries::DeviceInventory inventory;
  // Issued once, before the loop, and used by start, approve and revoke alike. Issuing another
  // lease would advance the token's generation.
  LibraryLease lease = NativeSessionToken::issue_lease(token);

  std::string line;
  while (std::getline(std::cin, line)) {
    // Only the first space splits the line: "start my host" gives "start" and "my host". With no
    // space, `find` returns npos, so the whole line is the command and the argument is empty.
    const std::string command = line.substr(0, line.find(' '));
    const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (command == "start") {
      auto started = mobile::start_pairing(owner, lease, argument);
      if (!report_error(started)) say("text " + std::string(started->pairing_text->view()));
    } else if (command == "status") {
      auto status = mobile::pairing_status(owner);
      if (!report_error(status)) say_state(*status);
    } else if (command == "wait") {
      // Polls every 20 ms for at most about 20 seconds, on a clock that wall-time changes do not
      // move. At the deadline it prints whatever state it finds, so the caller must compare the
      // number itself; an error ends the wait at once.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (;;) {
        auto status = mobile::pairing_status(owner);
        if (report_error(status)) break;
        if (std::to_string(status->state) == argument || std::chrono::steady_clock::now() >= until) {
          say_state(*status);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else if (command == "approve") {
      auto approved = mobile::approve_pairing(owner, lease);
      if (!report_error(approved)) say_state(*approved);
    } else if (command == "cancel") {
      auto cancelled = mobile::cancel_pairing(owner);
      if (!report_error(cancelled)) say_state(*cancelled);
    } else if (command == "review") {
      auto listed = account_libraries::device_inventory(owner, inventory, true);
      if (!report_error(listed)) {
        for (const auto& entry : *listed) say(entry.device_id + " " + entry.name);
        say("ok");
      }
    } else if (command == "revoke") {
      auto revoked = account_libraries::revoke_device_key(owner, lease, argument);
      if (!report_error(revoked)) say("ok");
    } else if (command == "replace-session") {
      // Overwrites the record under the same key while the binding keeps the digest of the 'v'
      // session, so later commands run with a stored session that no longer matches their binding.
      say(put(make_session('w')) ? "ok" : "error the session could not be replaced");
    } else if (command == "quit") {
      break;
    } else {
      say("error unknown command");
    }
  }
  return 0;
}
