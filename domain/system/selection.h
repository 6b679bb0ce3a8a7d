#pragma once
// The System panel's small operations on its selection: find the selected process again
// in later samples, judge a sample's freshness, build the assignment record, reset the
// process detail, and order processes by resident memory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/system/system_sample.h"

namespace halvo::system {

inline constexpr double kFreshSampleMaxAgeSeconds = 6.0;
inline constexpr double kFreshSampleMaxLeadSeconds = 1.0;

struct SystemPanelState {
  std::string owner;
  std::string project;
  std::string question;
  std::optional<SystemSample> sample;
  std::optional<std::string> selected_key;
  std::optional<std::string> evidence_preview;
  std::optional<std::string> evidence_extra;
};

struct AssignmentTarget {
  std::string selection_key;
  std::string owner;
  std::string project;
  std::uint64_t boot_time = 0;
  friend bool operator==(const AssignmentTarget&, const AssignmentTarget&) = default;
};

// "{pid}:{start time}": a process that reuses an id gets a new key.
std::string selection_key(const ProcessSample& process);
const ProcessSample* selected_process(const SystemPanelState& state);
bool is_sample_fresh(double sampled_at, double now);
// The record an owner assignment is saved from: the selection, the typed labels as they stand
// and the sample's boot time.
std::optional<AssignmentTarget> assignment_target(const SystemPanelState& state);
void clear_process_detail(SystemPanelState& state);
std::vector<const ProcessSample*> processes_with_resident_memory(const std::vector<const ProcessSample*>& processes);
std::vector<const ProcessSample*> processes_with_resident_memory(const std::vector<ProcessSample>& processes);
// Larger resident memory first; equal memory by byte-wise order of the selection keys.
bool memory_order(const ProcessSample& a, const ProcessSample& b);

inline std::string process_key(const ProcessSample& process) { return selection_key(process); }
inline void clear_selection(SystemPanelState& state) { clear_process_detail(state); }
inline bool sample_is_fresh(const SystemSample& sample, double now) { return is_sample_fresh(sample.sampled_at, now); }

}  // namespace halvo::system
