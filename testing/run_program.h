#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvo::testing {

struct ProgramRun {
  int exit_code = -1;  // -1 when a signal ended it or it timed out
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProgramOptions {
  std::vector<std::string> args;
  std::string input;
  // Added to (or, with a value of none, removed from) the test's own environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> working_directory;
  std::optional<std::string> argv0;
  std::chrono::milliseconds deadline{20'000};
};

// Runs a program to completion with a deadline; a child still running then is killed.
ProgramRun run_program(const std::string& program, const ProgramOptions& options = {});

// Where the build put its programs, libraries and test programs.
std::string build_dir();
std::string built_program(const std::string& name);  // <build>/bin/<name>
std::string test_artifact(const std::string& name);   // <build>/tests/<name>

}  // namespace halvo::testing
