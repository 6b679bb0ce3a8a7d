// The terminal library's exported functions.

#include <cstdio>

extern "C" __attribute__((visibility("default"))) int jux_terminal_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("The terminal daemon is not available in this build yet.\n", stderr);
  return 1;
}
