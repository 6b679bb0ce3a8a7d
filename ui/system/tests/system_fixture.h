#pragma once
// Samples for the System panel's tests: processes with a known owner and executable, and a
// sample that passes the publication check.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/system/system_sample.h"

namespace halvo::system::test {

inline ProcessSample process(std::uint32_t pid, std::string name, std::uint64_t resident = 1'000,
                             std::optional<float> cpu = 1.0f, std::string exe = "") {
  ProcessSample p;
  p.pid = pid;
  p.name = name;
  p.cpu_percent = cpu;
  p.start_time = 9'000 + pid;
  p.resident_memory = resident;
  p.executable_path = exe.empty() ? "/usr/bin/" + name : exe;
  p.owner = std::uint32_t{1000};
  return p;
}

inline SystemSample sample(std::vector<ProcessSample> processes, double at = 1'000'000.0, std::uint64_t generation = 1) {
  SystemSample s;
  s.processes = std::move(processes);
  s.machine_cpu = 12.5f;
  s.generation = generation;
  s.sampled_at = at;
  s.boot_time = 500;
  s.collection_time_ms = 3.0;
  s.logical_cpu_count = 4;
  s.memory_total = 8ull << 30;
  s.memory_used = 2ull << 30;
  s.process_total = s.processes.size();
  return s;
}

}  // namespace halvo::system::test
