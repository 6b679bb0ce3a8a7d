/*
 * Drives one skill run by sending its state to the lifecycle entry and storing the answer. A
 * preview saves the digest that later requests carry, starting arms the run, and advancing parks
 * one step in `pending` until a report with the same token arrives. Advancing refuses while
 * `pending` is set, so both callers clear it first.
 */
#include "plugins/execution.h"

#include <limits>
#include <utility>

#include "foundation/utf8.h"

namespace halvo::plugins {

Result<json::Value> call_lifecycle(const SkillRun& run, std::string_view operation) {
  Request request;
  request.operation = std::string(operation);
  request.name = run.name;
  request.contract = run.contract;
  request.inputs = run.inputs;
  request.reviewed_digest = run.reviewed_digest;
  request.completed = run.completed;
  std::string text = encode_request(request);
  if (text.empty()) return fail("The skill could not be prepared.");
  return handle_request(text);
}

void clear_pending(SkillRun& run) { run.pending.reset(); }

Result<std::optional<HostActionRequest>> advance(SkillRun& run) {
  if (!run.armed) return fail("Preview and Run before dispatching.");
  if (run.pending) return fail("Waiting for the current host action.");
  json::Value reply = HALVO_TRY(call_lifecycle(run, "advance"));

  std::vector<Outcome> completed;
  if (const json::Value* list = reply.find("completed"); list && list->is_array())
    for (const auto& element : list->as_array()) completed.push_back(HALVO_TRY(read_outcome(element)));
  else
    return fail("invalid type: null, expected a sequence");
  std::vector<json::Value> outputs;
  if (const json::Value* list = reply.find("outputs"); list && list->is_array()) outputs = list->as_array();
  // Both lists are replaced only after each outcome has decoded, so a malformed reply leaves the
  // earlier results in place. Missing outputs become an empty list, while a missing `completed` is
  // an error.
  run.completed = std::move(completed);
  run.outputs = std::move(outputs);

  const json::Value* done = reply.find("done");
  if (done && done->is_bool() && done->as_bool()) {
    run.armed = false;
    return std::optional<HostActionRequest>();
  }
  const json::Value* next = reply.find("next");
  Step step = HALVO_TRY(read_step(next ? *next : json::Value(nullptr)));
  // Checked before the increment, because wrapping round would hand out old tokens again. The
  // first token of a fresh run is 1.
  if (run.last_token == std::numeric_limits<std::uint64_t>::max()) return fail("Execution token exhausted");
  ++run.last_token;
  HostActionRequest request{run.name, std::move(step), run.last_token};
  run.pending = request;
  return std::optional<HostActionRequest>(std::move(request));
}

Result<Plan> preview(SkillRun& run) {
  if (run.armed) return fail("Cancel the current execution first.");
  json::Value reply = HALVO_TRY(call_lifecycle(run, "preview"));
  Plan plan = HALVO_TRY(read_plan(reply));
  run.reviewed_digest = plan.digest;
  return plan;
}

Result<std::optional<HostActionRequest>> start(SkillRun& run) {
  if (run.armed) return fail("Waiting for the current host action.");
  // Only acceptance matters here. Earlier results are cleared after it, so a refused start keeps
  // them.
  HALVO_TRY(call_lifecycle(run, "run"));
  run.completed.clear();
  run.outputs.clear();
  clear_pending(run);
  run.armed = true;
  return advance(run);
}

Result<std::optional<HostActionRequest>> report_result(SkillRun& run, std::uint64_t token, const HostResult& result) {
  if (!run.pending || run.pending->token != token) return fail("This host action was cancelled or superseded.");
  const Step& step = run.pending->step;
  Outcome outcome{step.id, step.output_kind, "", "", std::nullopt};
  if (!result.ok) {
    outcome.state = "failed";
    const std::string& text = result.value_or_failure;
    std::size_t end = 0, characters = 0;
    // Each pass takes one whole character: for "é!" `end` goes from 0 to 2, then to 3, so the cut
    // cannot split a character.
    while (end < text.size() && characters < kMaxFailureMessageCharacters) {
      ++end;
      while (end < text.size() && !is_char_boundary(text, end)) ++end;
      ++characters;
    }
    outcome.message = text.substr(0, end);
  } else {
    outcome.state = (step.capability == "web.open" || step.capability == "application.open") ? "requested" : "completed";
    outcome.value = result.value_or_failure;
  }
  // The outcome is added on trial. If the lifecycle entry refuses it, it is removed and `pending`
  // stays, so the same token can be reported again. `step` refers into `pending` and must not be
  // used once that is cleared.
  run.completed.push_back(std::move(outcome));
  if (auto checked = call_lifecycle(run, "advance"); !checked) {
    run.completed.pop_back();
    return std::unexpected(std::move(checked).error());
  }
  clear_pending(run);
  return advance(run);
}

void cancel(SkillRun& run) {
  // `last_token` is kept, so requests of a later run get higher numbers than the cancelled one.
  run.armed = false;
  clear_pending(run);
  run.reviewed_digest.reset();
}

}  // namespace halvo::plugins
