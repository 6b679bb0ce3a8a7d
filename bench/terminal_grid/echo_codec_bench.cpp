// The user-space work of one key's echo, step by step, on the texts the helpers exchange for it:
// the daemon writing the capture that shows the echo (plain, and readable for a structured
// shell), the pane decoding it, and the parse of the key's request on the supervisor and daemon
// connection threads. The peer is RapidJSON reading the same texts into its document, the floor
// of any reader of them; the ratios say how far the typed decoders are from it.
//   ./bench/halvo_terminal_echo_codec_bench

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "bench/support/ratio_reporter.h"
#include "jux/capture/capture_records.h"
#include "jux/screen/session_capture.h"
#include "jux/tolv_records/protocol.h"

namespace {

constexpr const char* kSession =
    R"({"agent_type":"Shell","cols":80,"command":["/bin/bash","--noprofile","--norc","--noediting","-i"],)"
    R"("created_at":"2026-12-20T06:51:42.013204502Z","cwd":"/home/u","execution":{"agent":"native-terminal",)"
    R"("device_id":"8a1afc30-f13c-4af1-9ccf-842efeff2389","owner":"halvo-native-0","task_id":"halvo-native-0-glaze-terminal-v1"},)"
    R"("exit_code":null,"id":"s1","name":"Shell","process_id":31927,"rows":24,"seq":207,"status":"Running"})";

constexpr const char* kInputRequest =
    R"({"v":1,"id":"131","op":"session.input","args":{"data":"fw==","lease":"7021c8f419b342cc8881e2a102860819","session":"s1"}})";
constexpr const char* kViewRequest =
    R"({"v":1,"id":"132","op":"session.viewport","args":{"after_seq":43,"if_changed":true,"offset":0,"prefer_readable":true,"screen_only":true,"session":"s1","wait_ms":20}})";

struct Echo {
  jux::screen::SessionCapture capture;
  jux::capture::CommandSnapshot command{true, "0e1c0a2cd90c4cbd8fb36454da88affe", jux::capture::CommandPhase::running,
                                        std::nullopt, 0, std::nullopt};
  jux::screen::CaptureContext context{kSession, &command, std::nullopt};
  explicit Echo(std::uint16_t rows = 24, std::uint16_t cols = 80) : capture(rows, cols, false) {
    if (!capture.record_output("a")) std::abort();
  }
  std::string text() {
    auto data = capture.capture({capture.sequence(), 0, true, true}, context);
    if (!data) std::abort();
    return *data;
  }
};

// Rows x columns: the default terminal, and the pane of a 1312x818 window.
void BM_EchoCapture_Write(benchmark::State& state) {
  Echo echo(static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(echo.text());
}

// The echo in a command of a structured shell that has printed `range(0)` lines so far, on the
// pane of a 1312x818 window: each key's output makes the readable view map the turn's rows again.
void BM_EchoCapture_WriteReadable(benchmark::State& state) {
  jux::screen::SessionCapture capture(39, 155, true);
  capture.begin_turn("0e1c0a2cd90c4cbd8fb36454da88affe", "cat");
  std::string lines;
  for (std::int64_t i = 0; i < state.range(0); ++i) lines += "line " + std::to_string(i) + " of what the command printed\r\n";
  if (!capture.record_output(lines)) std::abort();
  jux::capture::CommandSnapshot command{true, "0e1c0a2cd90c4cbd8fb36454da88affe", jux::capture::CommandPhase::running,
                                        std::nullopt, 0, std::nullopt};
  const jux::screen::CaptureContext context{kSession, &command, std::nullopt};
  bool typed = false;
  for (auto _ : state) {
    if (!capture.record_output(typed ? "\b \b" : "a")) std::abort();
    typed = !typed;
    auto data = capture.capture({capture.sequence(), 0, true, true}, context);
    if (!data) std::abort();
    benchmark::DoNotOptimize(data);
  }
}

void BM_EchoCapture_Decode(benchmark::State& state) {
  Echo echo;
  const std::string text = echo.text();
  for (auto _ : state) {
    auto decoded = jux::capture::decode_capture_text(text);
    if (!decoded) {
      state.SkipWithError(decoded.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_EchoCapture_RapidJson(benchmark::State& state) {
  Echo echo;
  const std::string text = echo.text();
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_KeyRequests_Parse(benchmark::State& state) {
  for (auto _ : state) {
    auto input = jux::tolv_records::parse_request(kInputRequest);
    auto view = jux::tolv_records::parse_request(kViewRequest);
    if (!input || !view) {
      state.SkipWithError("a key's request did not parse");
      return;
    }
    benchmark::DoNotOptimize(input);
    benchmark::DoNotOptimize(view);
  }
}

void BM_KeyRequests_RapidJson(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* line : {kInputRequest, kViewRequest}) {
      rapidjson::Document document;
      document.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(line);
      benchmark::DoNotOptimize(document);
    }
  }
}

BENCHMARK(BM_EchoCapture_Write)->Args({24, 80})->Args({39, 155})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoCapture_WriteReadable)->Arg(0)->Arg(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoCapture_Decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoCapture_RapidJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyRequests_Parse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyRequests_RapidJson)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(
      argc, argv,
      {{"echo capture, decode: halvo / RapidJSON document (goal <= 2.0)", "BM_EchoCapture_Decode", "BM_EchoCapture_RapidJson"},
       {"a key's two requests, parse: halvo / RapidJSON document (goal <= 2.0)", "BM_KeyRequests_Parse", "BM_KeyRequests_RapidJson"}},
      halvo::bench::Clock::Real);
}
