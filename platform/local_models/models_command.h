#pragma once
// `halvo-glaze models`: status, setup, start and stop of the two local servers, and one
// transcription of a WAV file through the running speech server.

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/local_models/model_service.h"

namespace halvo::local_models {

inline constexpr std::string_view kModelsUsage =
    "Usage: halvo-models setup|start|stop speech|dictation, status, transcribe <wav>";
inline constexpr std::string_view kChooseTarget = "Choose speech or dictation.";
inline constexpr std::string_view kPassWav = "Pass a 16 kHz WAV file.";
inline constexpr std::string_view kSpeechNotRunning = "The speech service is not running.";
inline constexpr std::size_t kMaxTranscribeWavBytes = 256ull * 1024 * 1024;

// The error's message is printed by the caller on standard error, which then exits with 1.
Status run_models_command(const std::vector<std::string>& args, const ModelCatalogue& catalogue = default_catalogue(),
                          std::FILE* out = stdout, const StartOptions& options = {});

}  // namespace halvo::local_models
