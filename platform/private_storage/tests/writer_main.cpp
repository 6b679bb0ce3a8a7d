// Replaces one entry over and over, each time with a value of one repeated letter, until it is
// killed. Prints "ready" once the first value is in place.
//   private_storage_writer <directory> <key> <bytes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/private_storage/private_storage.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::size_t size = std::strtoull(argv[3], nullptr, 10);
  auto store = halvo::private_storage::PrivateStore::open(argv[1], size);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message.c_str());
    return 1;
  }
  for (unsigned long round = 0;; ++round) {
    std::string value(size, static_cast<char>('a' + round % 26));
    if (auto written = halvo::private_storage::write_private(*store, argv[2], value); !written) {
      std::fprintf(stderr, "%s\n", written.error().message.c_str());
      return 1;
    }
    if (round == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
