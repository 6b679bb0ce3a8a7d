// Cancel-to-result over 100 sign-ins: each job polls a stand-in that keeps answering
// "authorization_pending"; the cancel flag is set once the prompt arrives, and the time until
// the job's result is measured. Printed: p50 and p99, and p99 against the 20 ms bound.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/settings_account/account_operation.h"
#include "testing/chat_server/chat_server.h"
#include "testing/chat_server/test_certificates.h"
#include "testing/temp_dir.h"

namespace {

using halvo::testing::ChatServer;
using halvo::testing::ServerRequest;
using Clock = std::chrono::steady_clock;

// Times how long a sign-in job takes to hand back its result once its cancel flag is set. Each
// iteration runs run_account_operation on a thread of its own against a local test server, while
// the benchmark thread polls the job's channel: a SignInPrompt sets the flag and starts the clock,
// and the next message of another kind stops it. The time goes both to the framework and to
// samples(), which main reads after the run to print its percentiles beside this bound.
constexpr double kCancelBoundMilliseconds = 20;

std::vector<double>& samples() {
  static std::vector<double> collected;
  return collected;
}

void BM_SignInCancelToResult(benchmark::State& state) {
  halvo::testing::TempDir temp;
  auto certificates = halvo::testing::make_test_certificates(temp.path(), {});
  ChatServer server{halvo::testing::TlsIdentity{certificates.certificate_file, certificates.key_file}};
  server.route("POST", "/auth/device/code", [&](const ServerRequest&) {
    std::string verify = server.base_url() + "/auth/device/verify";
    // In the device flow, interval is the number of seconds a client waits between polls. A cancel
    // noticed only at the next poll could take about 1000 ms, far beyond the 20 ms bound.
    return ChatServer::json(200, fmt::format(R"({{"device_code":"{}","user_code":"ABCD-EFGH","verification_uri":"{}",)"
                                             R"("verification_uri_complete":"{}?user_code=ABCD-EFGH","expires_in":600,"interval":1}})",
                                             std::string(43, 'd'), verify, verify));
  });
  server.route("POST", "/auth/device/token",
               [](const ServerRequest&) { return ChatServer::json(400, R"({"error":"authorization_pending"})"); });
  std::string state_directory = temp / "state";
  ::mkdir(state_directory.c_str(), 0700);

  for (auto _ : state) {
    halvo::settings_account::AccountJobInput input;
    input.operation = halvo::settings_account::SignIn{};
    input.state_directory = state_directory;
    input.target = {server.base_url(), "account-session"};
    input.client_options.ca_bundle = certificates.ca_file;
    // Taken before input is moved into the thread's lambda, since input must not be read for them
    // afterwards.
    auto cancel = input.cancel;
    auto channel = input.channel;
    std::thread job([input = std::move(input)]() mutable { halvo::settings_account::run_account_operation(std::move(input)); });
    Clock::time_point cancelled_at{};
    bool done = false;
    while (!done) {
      auto message = channel->try_receive();
      if (!message) {
        // This pause can add about 0.2 ms to a measured time, around 1% of the bound.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      if (std::holds_alternative<halvo::settings_account_login::SignInPrompt>(*message)) {
        cancelled_at = Clock::now();
        cancel->store(true);
      } else {
        auto elapsed = std::chrono::duration<double>(Clock::now() - cancelled_at);
        state.SetIterationTime(elapsed.count());
        // The framework takes seconds, samples() keeps milliseconds: 0.004 s is stored as 4.
        samples().push_back(elapsed.count() * 1000);
        done = true;
      }
    }
    job.join();
  }
}
// A fixed count spares the trial runs the framework would otherwise make to choose one, whose
// times would also land in samples().
BENCHMARK(BM_SignInCancelToResult)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds to the nearest rank: with 100 values, 0.99 gives 98.51 and so index 98, the second
  // largest, and 0.50 gives index 50.
  auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double p50 = percentile(samples(), 0.50);
  double p99 = percentile(samples(), 0.99);
  std::printf("cancel-to-result over %zu sign-ins: p50 %.2f ms, p99 %.2f ms\n", samples().size(), p50, p99);
  std::printf("p99 against the %.0f ms bound: %.2fx\n", kCancelBoundMilliseconds, p99 / kCancelBoundMilliseconds);
  return 0;
}
