/*
 * Builds a throwaway installation on disk and points the process environment at it. Constructing
 * the environment sets the directories and catalogue; a test then calls one of the two `_ready`
 * methods, which write a model, enter its digest in the receipt and put the server program where
 * it will be looked up. The catalogue entry, the receipt and the file share one digest, so they
 * must be changed together. Destruction asks both recorded servers to stop.
 */
#pragma once
// Shared set-up of the local model tests: a private runtime directory for the records, a models
// directory, and the stand-in server installed as a runtime.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/file_digest.h"
#include "foundation/unique_fd.h"
#include "platform/local_models/model_service.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::local_models::test {

inline std::string sha256_of(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY));
  return sha256_hex_of_descriptor(fd.get(), 1ull << 32).value();
}

// The bytes go through a file so that the digest comes from the same code as for installed models.
// The file must stay until the digest is taken, and its fixed name is free again afterwards.
inline std::string sha256_of_text(const testing::TempDir& dir, const std::string& bytes) {
  auto path = dir.write("digest-input.bin", bytes);
  auto digest = sha256_of(path);
  ::unlink(path.c_str());
  return digest;
}

// Points the record and models directories into a temporary directory for one test.
struct ModelEnvironment {
  // Declared first because the paths below are built from it; members are destroyed in reverse
  // order, so it also goes last.
  testing::TempDir temp;
  std::string runtime_dir = temp / "run";
  std::string data_home = temp / "data";
  std::filesystem::path models = std::filesystem::path(temp / "data") / "halvo/models";
  ModelCatalogue catalogue;

  ModelEnvironment() {
    ::mkdir(runtime_dir.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    ::unsetenv("TOLV_SOCKET");
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    catalogue.allow_loopback_http = true;
    // `install_model` later sets `size` and `sha256` on the model entry it is given.
    catalogue.speech_model = {"Whisper base.en (5-bit q5_1)", std::string(kSpeechModelFile), "", "", 0, ItemKind::Model};
    catalogue.dictation_model = {"Qwen3 1.7B (4-bit Q4_K_M)", std::string(kDictationModelFile), "", "", 0,
                                 ItemKind::Model};
    catalogue.llama_archive = {"llama.cpp b12119", "llama-b12119-bin-ubuntu-x64.tar.gz", "", "", 0,
                               ItemKind::LlamaArchive};
    catalogue.whisper_source = {"whisper.cpp 1.9.5 source", "whisper.cpp-1.9.5.tar.gz", "", "", 0,
                                ItemKind::WhisperSource};
  }

  // Matches what the state directory lookup yields once the constructor has unset TOLV_SOCKET and
  // set XDG_RUNTIME_DIR.
  std::filesystem::path state() const { return std::filesystem::path(runtime_dir) / "tolv"; }

  // Installs a model file as set-up would leave it, with its receipt member.
  void install_model(ModelDownload& model, const std::string& bytes) {
    std::filesystem::create_directories(models);
    auto path = (models / model.file_name).string();
    {
      // Truncation keeps a shorter second install from retaining the tail of the first. The block
      // closes the descriptor before the file is opened again for hashing.
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
      (void)!::write(fd.get(), bytes.data(), bytes.size());
    }
    // The entry is changed through the reference, so the catalogue describes exactly the bytes
    // just written.
    model.size = bytes.size();
    model.sha256 = sha256_of(path);
    ASSERT_TRUE(record_in_receipt(models, model.file_name, model.sha256).has_value());
  }

  // The stand-in as the installed llama runtime.
  void install_llama_runtime() {
    // The directory name repeats the version in the archive name
    // `llama-b12119-bin-ubuntu-x64.tar.gz`; the two have to move together.
    auto runtime = models / "runtime/llama-b12119";
    std::filesystem::create_directories(runtime);
    std::filesystem::copy_file(testing::test_artifact("halvo_model_server_stand_in"), runtime / "llama-server",
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod((runtime / "llama-server").c_str(), 0700);
  }

  // The stand-in as whisper-server on PATH.
  void whisper_on_path() {
    auto bin = std::filesystem::path(temp / "bin");
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(testing::test_artifact("halvo_model_server_stand_in"), bin / "whisper-server",
                               std::filesystem::copy_options::overwrite_existing);
    // The new directory comes first, so a `whisper-server` already on the machine is not picked up
    // instead.
    std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
  }

  void dictation_ready(const std::string& model_bytes = "qwen model bytes") {
    install_model(catalogue.dictation_model, model_bytes);
    install_llama_runtime();
  }
  void speech_ready(const std::string& model_bytes = "whisper model bytes") {
    install_model(catalogue.speech_model, model_bytes);
    whisper_on_path();
  }

  // This body runs before the members are destroyed, so the records directory still exists while
  // the servers are being stopped. The results are dropped because a test may have started neither
  // kind.
  ~ModelEnvironment() {
    for (LocalModel kind : {LocalModel::Speech, LocalModel::Dictation}) (void)stop_recorded_server(kind);
  }
};

}  // namespace halvo::local_models::test
