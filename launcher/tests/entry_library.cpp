// Stand-in libraries for the launcher tests: the entry answers with a value derived from
// what it was given, so the test sees that the call and its result passed through.
#include <cstdint>

#ifdef WITH_RUNTIME_ENTRY
extern "C" __attribute__((visibility("default"))) std::int32_t halvo_shared_entry(std::uint32_t role) {
  return static_cast<std::int32_t>(40 + role);
}
#endif

#ifdef WITH_TERMINAL_ENTRY
extern "C" __attribute__((visibility("default"))) int jux_terminal_main(int argc, char** argv) {
  (void)argv;
  return 20 + argc;
}
#endif

extern "C" __attribute__((visibility("default"))) int launcher_test_marker() { return 1; }
