// p50 over 50 runs of listing a 256-entry vault against secret-tool lookup of the same item,
// both on one private gnome-keyring.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench/support/ratio_reporter.h"
#include "foundation/uuid/uuid.h"
#include "platform/settings_account_libraries/vault/vault.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"

namespace {

using halvo::testing::ProgramOptions;
using halvo::testing::run_program;

// Compares list_credentials reading the vault with a run of the secret-tool program fetching the
// same item. main starts a private session bus and a keyring on it, stores the JSON array built
// here through a helper script, and runs the benchmarks only if that succeeded. The 256 entries
// made here are the count BM_VaultList checks for.
std::string vault_text() {
  std::string text = "[";
  for (int i = 0; i < 256; ++i) {
    if (i > 0) text += ",";
    text += fmt::format(R"({{"id":"{}","title":"site {}","username":"user{}@example.com","password":"{}"}})",
                        halvo::Uuid::random_v4()->to_string(), i, i, std::string(24, static_cast<char>('a' + i % 26)));
  }
  return text + "]";
}

void BM_VaultList(benchmark::State& state) {
  for (auto _ : state) {
    auto listing = halvo::vault::list_credentials();
    // A short or failed listing is reported as an error, so its time does not pass for that of a
    // full one.
    if (!listing || listing->size() != 256) state.SkipWithError("the vault did not list 256 entries");
    benchmark::DoNotOptimize(listing);
  }
}

void BM_SecretToolLookup(benchmark::State& state) {
  ProgramOptions options;
  options.args = {"lookup", "service", halvo::vault::kServiceAttribute, "account", "vault"};
  for (auto _ : state) {
    auto run = run_program("secret-tool", options);
    if (run.exit_code != 0) state.SkipWithError("secret-tool lookup failed");
    benchmark::DoNotOptimize(run);
  }
}

// With one iteration per repetition, the median over the 50 repetitions is that of single
// listings, not of averages.
BENCHMARK(BM_VaultList)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(50)->ReportAggregatesOnly(true);
BENCHMARK(BM_SecretToolLookup)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  halvo::testing::SessionBus bus;
  auto keyring = std::make_unique<halvo::testing::KeyringService>(bus);
  if (!bus.running() || !keyring->running()) {
    std::fprintf(stderr, "gnome-keyring could not be started on a private session bus\n");
    return 1;
  }
  ProgramOptions store;
  store.input = vault_text();
  if (run_program(HALVO_ACCOUNT_LIBRARIES_SOURCE_DIR "/tests/secret_store.py", store).exit_code != 0) {
    std::fprintf(stderr, "the 256-entry vault could not be stored\n");
    return 1;
  }
  // The framework appends the iteration and repetition counts to a benchmark's name, so these
  // strings must change together with the registrations above.
  return halvo::bench::run_with_ratios(
      argc, argv,
      {{"vault list / secret-tool lookup (256 entries, p50 of 50)", "BM_VaultList/iterations:1/repeats:50",
        "BM_SecretToolLookup/iterations:1/repeats:50"}},
      halvo::bench::Clock::Real);
}
