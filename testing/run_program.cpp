/*
 * Runs a program to its end under a deadline and turns whatever happened into one plain result, so
 * a launch failure reaches the caller as text in err with the exit code left at -1. The child gets
 * this process's environment with the caller's changes merged in.
 */
#include "testing/run_program.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "foundation/child_process.h"

extern char** environ;

namespace halvo::testing {

ProgramRun run_program(const std::string& program, const ProgramOptions& options) {
  ChildSpec command;
  command.program = program;
  command.args = options.args;
  command.argv0 = options.argv0;
  command.working_directory = options.working_directory;
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    // A variable named in the options is dropped here even when it has no value. The loop below
    // then adds it once or leaves it out: with PATH=/a inherited and /b asked for, only PATH=/b is
    // passed.
    if (!options.env.contains(name)) env.push_back(text);
  }
  for (const auto& [name, value] : options.env)
    if (value) env.push_back(name + "=" + *value);
  command.environment = env;

  ProgramRun run;
  auto done = run_child(command, options.input, RunLimits{options.deadline, 64 * 1024 * 1024});
  if (!done) {
    run.err = done.error().describe();
    return run;
  }
  run.out = std::move(done->standard_output);
  run.err = std::move(done->standard_error);
  run.timed_out = done->timed_out;
  if (done->exit.exit_code) run.exit_code = *done->exit.exit_code;
  if (done->exit.signal) run.signal = *done->exit.signal;
  return run;
}

std::string build_dir() { return HALVO_BUILD_DIR; }
std::string built_program(const std::string& name) { return build_dir() + "/bin/" + name; }
std::string test_artifact(const std::string& name) { return build_dir() + "/tests/" + name; }

}  // namespace halvo::testing
