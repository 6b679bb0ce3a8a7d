// Voice records benchmarks, each against a named peer in the same run:
//  - capture of one minute of 48 kHz stereo float through the paced test device at 20 times
//    real speed, against arecord on the same device: CPU time and peak memory per minute;
//  - saving a ten-minute 48 kHz stereo draft as a memo pair, against cat of its segments and
//    four sha256sum passes; with --count-syncs the save runs once under strace -c.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/ratio_reporter.h"
#include "platform/audio_capture/microphone.h"
#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/wav.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace halvo;
using namespace std::chrono_literals;

// What one child process used, taken from wait4. The default status of -1 also stands for a child
// that a signal ended.
struct ChildCost {
  double cpu_seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs the body in a forked child, so that wait4 reports its CPU time and memory apart from the
// benchmark's own. The body's return value becomes the child's exit status, unless it replaces the
// process with another program.
template <class Body>
ChildCost in_child(Body body) {
  pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or be written a second time.
  if (child == 0) ::_exit(body());
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  ChildCost cost;
  // User and system time together: 1 s + 2 s and 250,000 µs + 500,000 µs give 3.75 s.
  cost.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Linux reports ru_maxrss in KiB, so it needs no conversion.
  cost.peak_kib = usage.ru_maxrss;
  cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return cost;
}

void BM_CaptureMinuteAgainstArecord(benchmark::State& state) {
  testing::TempDir home;
  // The doubled braces are fmt's escape for single ones; the lone pair takes the plugin's path.
  // ALSA finds this file through HOME, which both children inherit.
  home.write(".asoundrc", fmt::format("pcm_type.halvotest {{ lib \"{}\" }}\n"
                                      "pcm.!default {{ type halvotest format \"FLOAT_LE\" rate 48000 channels 2 speed 20.0 }}\n",
                                      HALVO_TEST_PLUGIN));
  ::setenv("HOME", home.path().c_str(), 1);
  // Drops any ALSA configuration already cached, so the next open reads the file just written.
  snd_config_update_free_global();
  ChildCost ours, peer;
  for (auto _ : state) {
    const auto directory = fs::path(home.path()) / "pcm";
    fs::remove_all(directory);
    ours = in_child([&] {
      // Made after the fork, because a fork carries over only the calling thread.
      auto service = audio::new_microphone_session(directory);
      const Uuid owner = *Uuid::random_v4();
      if (!audio::start_memo_recording(service, owner, audio::capture_time_now())) return 2;
      for (;;) {
        auto now = audio::recording_status(*service->core());
        // Tested before the phase, so a capture that reached the minute and then went inactive is
        // not reported as ended early.
        if (now.elapsed >= 60s) break;
        if (!audio::is_active(now.phase)) {
          fmt::print(stderr, "capture ended early: {}\n", now.failure ? now.failure->message : "no failure");
          return 4;
        }
        std::this_thread::sleep_for(5ms);
      }
      auto status = audio::stop_recording(service, owner, std::chrono::steady_clock::now() + 10s);
      // Exit statuses: 0 stopped in time, 2 not started, 3 not stopped properly, 4 ended before
      // the minute.
      return status && status->phase == audio::MicrophonePhase::Stopped ? 0 : 3;
    });
    peer = in_child([&] {
      const std::string out = home.path() + "/arecord.wav";
      ::execlp("arecord", "arecord", "-q", "-D", "default", "-f", "FLOAT_LE", "-r", "48000", "-c", "2", "-d", "60",
               out.c_str(), static_cast<char*>(nullptr));
      // Reached only when execlp fails, since a successful exec never returns.
      return 127;
    });
  }
  state.counters["ours_cpu_s_per_min"] = ours.cpu_seconds;
  state.counters["arecord_cpu_s_per_min"] = peer.cpu_seconds;
  // A peer time of zero gives a ratio of 0 instead of a division by zero.
  state.counters["cpu_ratio"] = peer.cpu_seconds > 0 ? ours.cpu_seconds / peer.cpu_seconds : 0;
  state.counters["ours_peak_kib"] = static_cast<double>(ours.peak_kib);
  state.counters["arecord_peak_kib"] = static_cast<double>(peer.peak_kib);
  state.counters["memory_ratio"] = peer.peak_kib > 0 ? static_cast<double>(ours.peak_kib) / peer.peak_kib : 0;
  // 1 only for exit status 0. The other counters are filled in either way, so read them together
  // with this one.
  state.counters["ours_stopped_cleanly"] = ours.status == 0;
  fmt::print(stderr, "capture: CPU {:.3f}s vs arecord {:.3f}s per minute (ratio {:.2f}); peak {} KiB vs {} KiB\n",
             ours.cpu_seconds, peer.cpu_seconds, peer.cpu_seconds > 0 ? ours.cpu_seconds / peer.cpu_seconds : 0.0,
             ours.peak_kib, peer.peak_kib);
}
// Wall time, because the work is done in child processes and not on this thread.
BENCHMARK(BM_CaptureMinuteAgainstArecord)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A recording of two five-minute segments with one owner, a token each and sequence numbers 0 and
// 1.
struct Draft {
  testing::TempDir root;
  std::vector<audio::AudioSegment> segments;
  Draft() {
    const auto recording = fs::path(root.path()) / "pcm";
    fs::create_directories(recording);
    const Uuid owner = *Uuid::random_v4();
    // One second of interleaved stereo, 96,000 floats, appended again for each second of a
    // segment.
    std::vector<float> block(48000 * 2);
    // A ramp within [0, 1) that starts over every 977 samples: sample 976 is about 0.999 and
    // sample 977 is 0.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i % 977) / 977.0f;
    for (std::uint32_t s = 0; s < 2; ++s) {
      audio::AudioSegment segment;
      segment.owner = owner;
      segment.token = *Uuid::random_v4();
      segment.path = audio::segment_wav_path(recording, segment.token);
      segment.format = {48000, 2};
      // 14,400,000 frames, which must match the 300 one-second blocks appended below.
      segment.frames = 48000ull * 300;
      segment.captured_unix_nanos = audio::capture_unix_nanos(audio::capture_time_now());
      segment.sequence = s;
      auto writer = audio::WavWriter::start(std::move(*audio::create_segment_file(segment.path)), segment.format);
      for (int second = 0; second < 300; ++second) (void)writer->append(block);
      (void)writer->checkpoint();
      segments.push_back(segment);
    }
  }
  // The constructor puts both segments in the same directory, so the first one's parent serves for
  // both.
  fs::path recording() const { return segments.front().path.parent_path(); }
  // Clears the receipts of the last save so the next one is not refused as a second pair.
  void reset(const fs::path& out) const {
    fs::remove_all(out);
    for (const auto& e : fs::directory_iterator(recording()))
      if (e.path().filename().string().find("-voice-") != std::string::npos) fs::remove(e.path());
  }
};

// Both destinations lie under `out`, so removing that one directory clears the notes and memos of
// a save.
bool save_once(const Draft& draft, const fs::path& out) {
  voice::MemoDestinations destinations{out / "notes", out / "memos"};
  auto memo = voice::save_memo_audio(destinations, audio::capture_time_now(), "Ten minutes.", draft.segments, 1);
  return memo.has_value();
}

void BM_SaveTenMinutes(benchmark::State& state) {
  // Written once, outside the timed loop; each iteration saves the same segments again.
  Draft draft;
  const fs::path out = fs::path(draft.root.path()) / "out";
  for (auto _ : state) {
    // Clearing the previous save is kept out of the measured time.
    state.PauseTiming();
    draft.reset(out);
    state.ResumeTiming();
    if (!save_once(draft, out)) state.SkipWithError("save failed");
  }
  // Two segments of 48,000 × 300 frames, two channels, four bytes: 230,400,000 bytes of samples
  // per save, WAV headers left out.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * 48000 * 300 * 2 * 4);
}
BENCHMARK(BM_SaveTenMinutes)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatAndFourSha256Passes(benchmark::State& state) {
  Draft draft;
  const std::string joined = draft.root.path() + "/joined.wav";
  const std::string a = draft.segments[0].path.string(), b = draft.segments[1].path.string();
  // Each sha256sum pair covers the same audio twice, once as segments and once joined. `&&` lets
  // any failed step fail the whole command. cat joins bytes only, so the second WAV header ends up
  // in the middle of the joined file.
  const std::string command = fmt::format("cat '{0}' '{1}' > '{2}' && sha256sum '{0}' '{1}' >/dev/null && "
                                          "sha256sum '{0}' '{1}' >/dev/null && sha256sum '{2}' >/dev/null && "
                                          "sha256sum '{2}' >/dev/null",
                                          a, b, joined);
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("peer failed");
  // Counts the draft's size once, as the save does, so the two byte rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * 48000 * 300 * 2 * 4);
}
BENCHMARK(BM_CatAndFourSha256Passes)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The mode that --count-syncs runs under strace: one save, without the benchmark library.
  if (argc == 2 && std::string(argv[1]) == "--save-once") {
    Draft draft;
    return save_once(draft, fs::path(draft.root.path()) / "out") ? 0 : 1;
  }
  // The order of the redirections matters: strace's summary on stderr goes to the original stdout,
  // and only then is the program's own stdout discarded. The executable's path is resolved here
  // because /proc/self would name another process inside the shell.
  if (argc == 2 && std::string(argv[1]) == "--count-syncs") {
    // The save under strace -c: its fsync and link calls (the draft's own writing included once).
    const std::string command = fmt::format("strace -f -c -e trace=fsync,fdatasync,link,linkat '{}' --save-once 2>&1 >/dev/null",
                                            fs::canonical("/proc/self/exe").string());
    // strace passes on the traced program's exit status, so a failed save fails this mode too.
    return std::system(command.c_str()) == 0 ? 0 : 1;
  }
  // The ratio is of the two benchmarks' times per save: the medians under --benchmark_repetitions.
  return halvo::bench::run_with_ratios(
      argc, argv, {{"save of ten minutes / cat + four sha256sum passes", "BM_SaveTenMinutes", "BM_CatAndFourSha256Passes"}});
}
