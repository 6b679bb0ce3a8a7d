// The vault driven line by line on standard input, for the tests that reveal a password as the
// unprivileged desktop user:  save TITLE USER PASSWORD | reveal ID | list | quit
// Answers "id <id>", "password <text>", "count <n>" or "error <sentence>".
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/settings_account_libraries/vault/vault.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, a, b, c;
    words >> command >> a >> b >> c;
    std::string answer;
    if (command == "save") {
      auto saved = halvo::vault::save_credential(a, b, c, std::nullopt);
      answer = saved ? "id " + saved->front().id : "error " + saved.error().message;
    } else if (command == "reveal") {
      auto password = halvo::vault::reveal_password(a);
      answer = password ? "password " + std::string(password->view()) : "error " + password.error().message;
    } else if (command == "list") {
      auto listing = halvo::vault::list_credentials();
      answer = listing ? "count " + std::to_string(listing->size()) : "error " + listing.error().message;
    } else if (command == "quit") {
      break;
    } else {
      answer = "error unknown command";
    }
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
  return 0;
}
