// The speech worker's audio path (down-mix, loudness and resampling to 16 kHz mono) for one
// second of 48 kHz stereo audio in 100 ms chunks, against sox converting the same samples with
// `-r 16000 -c 1` (its process start included, as the worker's alternative would pay it).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/speech/speech_worker.h"

namespace {

constexpr std::size_t kRate = 48000;
constexpr std::size_t kChannels = 2;
// At 48 kHz this is 100 ms, so the second divides into exactly ten chunks.
constexpr std::size_t kChunkFrames = 4800;

// Built on the first call and kept for the whole run, so both benchmarks convert identical
// samples.
const std::vector<float>& second_of_audio() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(kRate * kChannels);
    for (std::size_t i = 0; i < kRate; ++i) {
      // A 440 Hz tone peaking at 0.3 on the left and 0.15 on the right, so the two channels
      // differ.
      const float v = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / kRate);
      s[2 * i] = v;
      s[2 * i + 1] = v * 0.5f;
    }
    return s;
  }();
  return samples;
}

void BM_HalvoSpeechAudio(benchmark::State& state) {
  const auto& audio = second_of_audio();
  for (auto _ : state) {
    std::vector<float> mono;
    // Steps by 9,600 floats, a whole number of stereo frames, so each chunk starts on a left
    // sample.
    for (std::size_t at = 0; at < audio.size(); at += kChunkFrames * kChannels) {
      std::vector<float> chunk(audio.begin() + at, audio.begin() + std::min(audio.size(), at + kChunkFrames * kChannels));
      auto down = halvo::speech::down_mix(chunk, kChannels);
      // The loudness is not used afterwards; this keeps the compiler from dropping its
      // calculation.
      benchmark::DoNotOptimize(halvo::speech::rms(down));
      mono.insert(mono.end(), down.begin(), down.end());
    }
    // Resampling runs once over the joined second, not chunk by chunk.
    auto resampled = halvo::speech::resample_to_server_rate(mono, kRate);
    benchmark::DoNotOptimize(resampled.data());
  }
}
BENCHMARK(BM_HalvoSpeechAudio)->Unit(benchmark::kMillisecond);

void BM_SoxResample(benchmark::State& state) {
  // The process id keeps runs at the same time out of each other's files.
  const std::string dir = "/tmp/halvo-voice-audio-bench-" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  const std::string in = dir + "/in.f32", out = dir + "/out.f32";
  {
    const auto& audio = second_of_audio();
    // The enclosing block closes the stream, so the samples are flushed before sox reads them.
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
  }
  for (auto _ : state) {
    // Raw files have no header, so rate, channels and sample format are spelled out for the input
    // and again for the output.
    auto run = halvo::run_child({.program = "sox",
                                 .args = {"-t", "raw", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", in,
                                          "-t", "raw", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32",
                                          out}},
                                "");
    if (!run || !run->exit.success()) state.SkipWithError("sox failed");
  }
  // Both files go first, as rmdir removes only an empty directory.
  std::remove(in.c_str());
  std::remove(out.c_str());
  ::rmdir(dir.c_str());
}
BENCHMARK(BM_SoxResample)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // These strings must match the registered benchmark names, so renaming a function means changing
  // them too.
  return halvo::bench::run_with_ratios(argc, argv, {{"speech audio path / sox", "BM_HalvoSpeechAudio", "BM_SoxResample"}});
}
