#include "domain/system/selection.h"

#include <cmath>

namespace halvo::system {

std::string selection_key(const ProcessSample& process) {
  return std::to_string(process.pid) + ":" + std::to_string(process.start_time);
}

const ProcessSample* selected_process(const SystemPanelState& state) {
  if (!state.sample || !state.selected_key) return nullptr;
  for (const ProcessSample& process : state.sample->processes)
    if (selection_key(process) == *state.selected_key) return &process;
  return nullptr;
}

bool is_sample_fresh(double sampled_at, double now) {
  const double age = now - sampled_at;
  return std::isfinite(age) && age >= -kFreshSampleMaxLeadSeconds && age <= kFreshSampleMaxAgeSeconds;
}

std::optional<AssignmentTarget> assignment_target(const SystemPanelState& state) {
  const ProcessSample* process = selected_process(state);
  if (!process) return std::nullopt;
  return AssignmentTarget{selection_key(*process), state.owner, state.project, state.sample->boot_time};
}

void clear_process_detail(SystemPanelState& state) {
  state.owner.clear();
  state.project.clear();
  state.question.clear();
  state.selected_key.reset();
  state.evidence_preview.reset();
  state.evidence_extra.reset();
}

std::vector<const ProcessSample*> processes_with_resident_memory(const std::vector<const ProcessSample*>& processes) {
  std::vector<const ProcessSample*> out;
  for (const ProcessSample* process : processes)
    if (process->resident_memory != 0) out.push_back(process);
  return out;
}

std::vector<const ProcessSample*> processes_with_resident_memory(const std::vector<ProcessSample>& processes) {
  std::vector<const ProcessSample*> all;
  all.reserve(processes.size());
  for (const ProcessSample& process : processes) all.push_back(&process);
  return processes_with_resident_memory(all);
}

bool memory_order(const ProcessSample& a, const ProcessSample& b) {
  if (a.resident_memory != b.resident_memory) return a.resident_memory > b.resident_memory;
  return selection_key(a) < selection_key(b);
}

}  // namespace halvo::system
