// The SSH key operations one at a time from the command line, for the tests that run them as
// an unprivileged user in a mount namespace with a home of its own:
//   add KEY NAME | review | remove DEVICE-ID | hold | hostkey
// Prints "ok" (or the listing) on success, otherwise the refusal.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/settings_account_libraries/mobile/authorized_keys.h"

using namespace halvo::mobile;

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  auto report = [](const auto& result) {
    std::printf("%s\n", result ? "ok" : result.error().message.c_str());
    return 0;
  };
  if (command == "add" && argc == 4) {
    auto user = resolve_ssh_user();
    if (!user) return report(user);
    return report(add_managed_key(*user, argv[2], argv[3], {}));
  }
  if (command == "review") {
    auto reviewed = review_authorized_keys();
    if (!reviewed) return report(reviewed);
    for (const auto& key : reviewed->keys)
      std::printf("%s %s %s\n", key.device_id.c_str(), key.name.c_str(), key_fingerprint(key.public_key).c_str());
    std::printf("ok\n");
    return 0;
  }
  if (command == "remove" && argc == 3) {
    auto reviewed = review_authorized_keys();
    if (!reviewed) return report(reviewed);
    for (const auto& key : reviewed->keys)
      if (key.device_id == argv[2]) return report(remove_managed_key(key));
    std::printf("not reviewed\n");
    return 0;
  }
  if (command == "hold") {
    auto user = resolve_ssh_user();
    if (!user) return report(user);
    auto lock = lock_ssh_directory(*user);
    if (!lock) return report(lock);
    std::printf("locked\n");
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
  }
  if (command == "hostkey") {
    auto key = read_host_key();
    std::printf("%s\n", key ? key->c_str() : key.error().message.c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: add KEY NAME | review | remove DEVICE-ID | hold | hostkey\n");
  return 2;
}
