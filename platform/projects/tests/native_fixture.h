#pragma once
// What the attempt tests share: a signed-in native session on the stand-in gateway, and a
// packaged worker (with its manifest) beside a stand-in application.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/accounts/account_service.h"
#include "platform/accounts/credential_store.h"
#include "platform/projects/install.h"

namespace halvo::projects::testing_native {

inline constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::filesystem::path tests_directory() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// The small program built beside the tests (a script cannot be started from the close-on-exec
// descriptor the worker check hands back).
inline std::string test_worker_bytes() { return file_bytes(tests_directory() / "projects_test_worker"); }

// The packaged worker and its manifest in `directory`, beside the application.
inline void install_worker(const std::string& directory, const std::string& bytes) {
  std::string worker = directory + "/halvo-yolm-worker";
  std::ofstream(worker, std::ios::binary) << bytes;
  ::chmod(worker.c_str(), 0755);
  std::ofstream(directory + "/halvo-yolm-worker.producer.json")
      << R"({"schema_version":1,"kind":"native-yolm-project-worker","name":"halvo-yolm-worker",)"
      << R"("executable":"halvo-yolm-worker","sha256":")" << install::sha256_hex(bytes) << R"(","bytes":)"
      << bytes.size() << R"(,"source":{"commit":")" << kRevision << R"(","source_sha256":")" << std::string(64, 'b')
      << "\"}}";
}

// The build's own managed worker (the role-5 launcher and the runtime library it loads from
// "../lib" beside it) packaged in `root`/bin beside a stand-in application; its path.
inline std::string install_built_worker(const std::string& root) {
  std::filesystem::path built = tests_directory().parent_path() / "bin" / "halvo-yolm-worker";
  std::string bin = root + "/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directory_symlink(tests_directory().parent_path() / "lib", root + "/lib");
  std::ofstream(bin + "/halvo-glaze") << "app";
  install_worker(bin, file_bytes(built));
  return bin + "/halvo-glaze";
}

// The account service of `origin` with a signed-in native bearer session of "account-1".
inline std::shared_ptr<AccountService> signed_in_service(const std::string& origin, const std::string& secrets) {
  auto store = *PrivateCredentialStore::open(secrets);
  auto service = std::make_shared<AccountService>(
      *settings_account::build_account_transport(origin, store, settings_account::kSettingsSessionKey));
  ManagedSession session;
  session.version = 1;
  session.cookie_name = "halvo_session";
  session.origin = origin;
  session.value = std::string(43, 't');
  session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
  session.account_id = "account-1";
  session.transport = "native_bearer";
  (void)settings_account::save_session(*service, session, false);
  return service;
}

}  // namespace halvo::projects::testing_native
