/*
 * Checks that a selected process is found again by its key text, and that an identity key is built
 * from owner and executable path. The selection tests build a panel state by hand, change one part
 * of it and ask selected_process and assignment_target again, so a stale key shows up as a null
 * pointer or an empty optional. The other tests feed fixed inputs to the freshness limits, the
 * memory filter and order, and process_identity_key.
 */
#include "domain/system/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "domain/system/process_identity.h"

namespace halvo::system {
namespace {
namespace selection_test {

// Owner and executable path stay at their defaults, so this helper suits the pid and start-time
// key and the memory rules, not process_identity_key.
ProcessSample process(std::uint32_t pid, std::uint64_t start, std::uint64_t memory = 0) {
  ProcessSample p;
  p.pid = pid;
  p.start_time = start;
  p.resident_memory = memory;
  return p;
}

SystemPanelState panel_with(std::vector<ProcessSample> processes, std::optional<std::string> key) {
  SystemPanelState state;
  // The optional must hold a sample before the next lines write through it with the arrow
  // operator.
  state.sample = SystemSample{};
  state.sample->processes = std::move(processes);
  state.sample->boot_time = 77;
  state.selected_key = std::move(key);
  return state;
}

TEST(SystemSelection, KeyFindsOnlyTheSameProcess) {
  EXPECT_EQ(selection_key(process(4242, 17)), "4242:17");
  SystemPanelState state = panel_with({process(1, 5), process(4242, 17)}, "4242:17");
  ASSERT_NE(selected_process(state), nullptr);
  EXPECT_EQ(selected_process(state)->pid, 4242u);

  // The process exited and a new one took its id.
  state.sample->processes[1].start_time = 99;
  // The stored key still reads 4242:17 while the entry now yields 4242:99, so a match on the pid
  // alone would return the wrong process here.
  EXPECT_EQ(selected_process(state), nullptr);
  EXPECT_FALSE(assignment_target(state));

  SystemPanelState no_key = panel_with({process(1, 5)}, std::nullopt);
  EXPECT_EQ(selected_process(no_key), nullptr);
  // Here the key is set but the sample optional stays empty, so the lookup has to test for a
  // sample before it reads the process list.
  SystemPanelState no_sample;
  no_sample.selected_key = "1:5";
  EXPECT_EQ(selected_process(no_sample), nullptr);
  EXPECT_FALSE(assignment_target(no_sample));
}

TEST(SystemSelection, AssignmentCopiesTheTypedTextsAndTheBootTime) {
  SystemPanelState state = panel_with({process(9, 3)}, "9:3");
  state.owner = "  ops team ";
  state.project = "halvo";
  // The spaces around the owner text are kept, and 77 is the boot time that panel_with stores in
  // the sample.
  EXPECT_EQ(assignment_target(state), (AssignmentTarget{"9:3", "  ops team ", "halvo", 77}));
}

TEST(SystemSelection, ClearingTheDetailKeepsTheSample) {
  SystemPanelState state = panel_with({process(9, 3)}, "9:3");
  state.owner = "o";
  state.project = "p";
  state.question = "q";
  state.evidence_preview = "e";
  state.evidence_extra = "x";
  clear_process_detail(state);
  EXPECT_TRUE(state.owner.empty() && state.project.empty() && state.question.empty());
  EXPECT_FALSE(state.selected_key || state.evidence_preview || state.evidence_extra);
  ASSERT_TRUE(state.sample);
  // The process is still listed, so the null result below comes from the cleared key and not from
  // a lost entry.
  EXPECT_EQ(state.sample->processes.size(), 1u);
  EXPECT_EQ(selected_process(state), nullptr);
}

TEST(SystemSelection, Freshness) {
  // Both limits are inclusive: an age of 6 seconds passes and 6.001 does not, while a sample
  // stamped 1 second ahead of now passes and one 1.5 seconds ahead does not. A NaN or infinite
  // stamp is not fresh.
  const struct {
    double sampled_at;
    double now;
    bool fresh;
  } cases[] = {{100, 106, true}, {100, 106.001, false}, {100, 99, true},
               {100, 98.5, false}, {NAN, 100, false},    {INFINITY, 100, false}};
  for (const auto& c : cases) EXPECT_EQ(is_sample_fresh(c.sampled_at, c.now), c.fresh) << c.now - c.sampled_at;
}

TEST(SystemSelection, MemoryFilterAndOrder) {
  std::vector<ProcessSample> all = {process(1, 1, 0), process(2, 1, 5), process(3, 1, 0), process(4, 1, 7)};
  // The pointers refer into the vector above, which must not grow or go away while refs and
  // measured are in use.
  std::vector<const ProcessSample*> refs;
  for (const auto& p : all) refs.push_back(&p);
  auto measured = processes_with_resident_memory(refs);
  ASSERT_EQ(measured.size(), 2u);
  EXPECT_EQ(measured[0]->pid, 2u);
  EXPECT_EQ(measured[1]->pid, 4u);
  // Larger memory sorts first: pid 4 with 7 bytes moves ahead of pid 2 with 5.
  std::sort(measured.begin(), measured.end(), [](auto* a, auto* b) { return memory_order(*a, *b); });
  EXPECT_EQ(measured[0]->pid, 4u);

  // Equal memory: the key text decides, so 100:1 comes before 20:1.
  EXPECT_TRUE(memory_order(process(100, 1, 8), process(20, 1, 8)));
  // Swapping the arguments has to flip the answer, because std::sort requires a strict order.
  EXPECT_FALSE(memory_order(process(20, 1, 8), process(100, 1, 8)));
}

TEST(SystemProcessIdentity, OwnerAndPathForms) {
  auto sample = [](std::optional<std::variant<std::uint32_t, std::string>> owner, std::optional<std::uint32_t> second,
                   std::string path) {
    ProcessSample p;
    p.owner = std::move(owner);
    p.second_uid = second;
    p.executable_path = std::move(path);
    return p;
  };
  using Owner = std::variant<std::uint32_t, std::string>;
  struct Case {
    ProcessSample process;
    std::optional<std::string> key;
  };
  // A numeric owner needs a path starting with a slash, and a security identifier needs a drive or
  // network path. In the last row the second id of 1000 does not rescue a Windows owner paired
  // with a Unix path, since it counts only when the owner is absent.
  const Case cases[] = {
      {sample(Owner{1000u}, std::nullopt, "/usr/bin/bash"), "1000:/usr/bin/bash"},
      {sample(Owner{1000u}, std::nullopt, "usr/bin/bash"), std::nullopt},
      {sample(std::nullopt, 0u, "/sbin/init"), "0:/sbin/init"},
      {sample(std::nullopt, std::nullopt, "/sbin/init"), std::nullopt},
      {sample(Owner{"S-1-5-18"}, std::nullopt, "C:\\Tools\\app.exe"), "windows:S-1-5-18:C:\\Tools\\app.exe"},
      {sample(Owner{"S-1-5-21-1004"}, std::nullopt, "d:/app.exe"), "windows:S-1-5-21-1004:d:/app.exe"},
      {sample(Owner{"S-1-5-18"}, std::nullopt, "\\\\server\\share\\app.exe"),
       "windows:S-1-5-18:\\\\server\\share\\app.exe"},
      {sample(Owner{"S-1-"}, std::nullopt, "C:\\a.exe"), std::nullopt},
      {sample(Owner{"S-1-5-x"}, std::nullopt, "C:\\a.exe"), std::nullopt},
      {sample(Owner{"S-1-5--1"}, std::nullopt, "C:\\a.exe"), std::nullopt},
      {sample(Owner{"S-2-5"}, std::nullopt, "C:\\a.exe"), std::nullopt},
      {sample(Owner{"S-1-5-18"}, std::nullopt, "C:\\a\tb.exe"), std::nullopt},
      {sample(Owner{"S-1-5-18"}, std::nullopt, "C:"), std::nullopt},
      {sample(Owner{"S-1-5-18"}, std::nullopt, "1:\\a.exe"), std::nullopt},
      {sample(Owner{"S-1-5-18"}, 1000u, "/usr/bin/a"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(process_identity_key(c.process), c.key) << c.process.executable_path;

  std::string sid = "S-1";
  while (sid.size() < kMaxSecurityIdentifierBytes) sid += "-1";
  // The loop adds two characters at a time to an initial three, so it can pass an even limit by
  // one. The cut then leaves a trailing dash, which the next line turns into a digit to keep the
  // identifier well formed.
  sid.resize(kMaxSecurityIdentifierBytes);
  if (sid.back() == '-') sid.back() = '1';
  EXPECT_TRUE(process_identity_key(sample(Owner{sid}, std::nullopt, "C:\\a.exe")));
  // One more digit leaves the form valid, so the length limit is what refuses it.
  EXPECT_FALSE(process_identity_key(sample(Owner{sid + "1"}, std::nullopt, "C:\\a.exe")));
}

}  // namespace selection_test
}  // namespace
}  // namespace halvo::system
