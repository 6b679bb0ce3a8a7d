#include "testing/spoken_words.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "platform/local_models/model_service.h"
#include "platform/local_models/service_client.h"
#include "testing/run_program.h"
#include "testing/speech_stand_in.h"
#include "testing/wait_for.h"

namespace halvo::testing {

namespace fs = std::filesystem;

void speak_to_program(const TempDir& home, const SpokenWords& spoken, pid_t& server) {
  fs::create_directories(fs::path(home.path()) / "user");
  const std::string wav = home / "speech.wav", raw = home / "speech.raw";
  ASSERT_EQ(run_program("/usr/bin/espeak-ng", {.args = {"-w", wav, spoken.words}}).exit_code, 0);
  // A second and a half of silence first, as a speaker takes a breath.
  ASSERT_EQ(run_program("/usr/bin/sox", {.args = {wav, "-r", "48000", "-c", "1", "-e", "signed-integer", "-b", "16",
                                                  "-t", "raw", raw, "pad", "1.5", std::to_string(spoken.silence_after)}})
                .exit_code,
            0);
  // Raw samples carry no header, so the rate, channel count and sample format here must match what
  // sox was told above.
  home.write("user/.asoundrc",
             fmt::format("pcm_type.halvotest {{ lib \"{}\" }}\n"
                         "pcm.!default {{ type halvotest file \"{}\" format \"S16_LE\" rate 48000 channels 1 "
                         "speed 1.00 eio_after 0 eacces 0 }}\n",
                         test_artifact("libasound_module_pcm_halvotest.so"), raw));
  const fs::path runtime = fs::path(home.path()) / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const std::string script = home.write("speech-script.txt", "200 0 " + spoken.heard + "\n");
  ::setenv("MODEL_STAND_IN_SCRIPT", script.c_str(), 1);
  auto started = start_speech_stand_in();
  ::unsetenv("MODEL_STAND_IN_SCRIPT");
  ASSERT_TRUE(started) << started.error();
  server = started->pid;
  const std::uint16_t port = started->port;
  local_models::ServiceRecord record;
  record.schema = std::string(local_models::kSpeechSchema);
  record.pid = static_cast<std::uint32_t>(started->pid);
  record.port = port;
  record.model = "m";
  record.endpoint = std::string(local_models::kLoopbackEndpointPrefix) + std::to_string(port);
  record.startedAt = local_models::format_started_at(std::chrono::system_clock::now());
  // The record goes where the program looks for it: its own runtime folder.
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string, because the setenv below may invalidate the text getenv pointed to.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The result is kept and asserted only after the variable is restored, since a fatal assertion
  // returns at once and would leave XDG_RUNTIME_DIR changed for later tests.
  const bool written = local_models::write_service_record(local_models::LocalModel::Speech, record).has_value();
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(written);
}

}  // namespace halvo::testing
