#pragma once
// The host's side of one skill run: the state the plugins panel keeps between the steps it
// carries out, the lifecycle request built from that state, and the hand-over of each reviewed
// step under a token that is never reused, so a late result for a cancelled or replaced
// request cannot be recorded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "plugins/skill_contract.h"

namespace halvo::plugins {

inline constexpr std::size_t kMaxFailureMessageCharacters = 256;

struct HostActionRequest {
  std::string name;
  Step step;
  std::uint64_t token = 0;
};

struct SkillRun {
  std::string name;
  Skill contract;
  std::vector<Outcome> completed;
  std::vector<json::Value> outputs;  // OutputValue objects of the last accepted "advance"
  std::optional<std::string> reviewed_digest;
  std::optional<HostActionRequest> pending;
  std::map<std::string, std::string> inputs;
  std::uint64_t last_token = 0;
  bool armed = false;
};

// Builds the request from the run, prints it compactly and hands it to the lifecycle entry.
Result<json::Value> call_lifecycle(const SkillRun& run, std::string_view operation);

// The next step for the host, or none when the run has ended.
Result<std::optional<HostActionRequest>> advance(SkillRun& run);

void clear_pending(SkillRun& run);

// "preview": the plan, whose digest becomes the run's reviewed digest; refused while running.
Result<Plan> preview(SkillRun& run);

// Start a reviewed run: "run" must accept the reviewed digest; then the first step.
Result<std::optional<HostActionRequest>> start(SkillRun& run);

// What the host did with one request: the provider's value, or a failure text.
struct HostResult {
  bool ok = true;
  std::string value_or_failure;
};

// Records the result of the pending request with this token and asks for the next step.
Result<std::optional<HostActionRequest>> report_result(SkillRun& run, std::uint64_t token, const HostResult& result);

// Ends the run; a new preview is needed before the next one. Requested effects stay done.
void cancel(SkillRun& run);

}  // namespace halvo::plugins
