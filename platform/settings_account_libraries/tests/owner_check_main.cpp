// Runs owner verification once and prints "approved" or the refusal: the program the polkit
// tests run as an unprivileged user.
#include <cstdio>

#include "platform/settings_account_libraries/vault/owner_verification.h"

int main(int argc, char** argv) {
  auto result = halvo::vault::verify_owner(argc > 1 ? argv[1] : "");
  std::printf("%s\n", result ? "approved" : result.error().message.c_str());
  return 0;
}
