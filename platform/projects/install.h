#pragma once
// What a project run may start and where the application keeps its private data: the check of
// the packaged worker beside the application, and the private data directory.
//
//   auto worker = HALVO_TRY(install::verify_packaged_worker(path, install::running_application()));
//   // start worker.descriptor (execveat with AT_EMPTY_PATH): the bytes that were hashed run.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::projects::install {

inline constexpr std::string_view kWorkerName = "halvo-yolm-worker";
inline constexpr std::string_view kManifestName = "halvo-yolm-worker.producer.json";
inline constexpr std::string_view kManifestKind = "native-yolm-project-worker";
inline constexpr std::size_t kMaxManifestBytes = 16'384;
inline constexpr std::uint64_t kMaxWorkerBytes = 134'217'728;
inline constexpr std::size_t kHashPieceBytes = 65'536;

inline constexpr std::string_view kNotBeside = "Yolm can run only the producer bundled beside this application.";
inline constexpr std::string_view kNotPrivateFile =
    "The packaged Yolm producer must be an unlinked, non-shared regular installation file.";
inline constexpr std::string_view kProvenance = "The Yolm producer provenance does not match this application.";
inline constexpr std::string_view kDigestFailed = "The installed Yolm producer failed its exact package digest check.";

// The running application and the source revision it was built from (40 lower-case hex digits).
struct Application {
  std::string executable;  // absolute path
  std::string source_revision;
};
// /proc/self/exe and the given build revision.
Result<Application> running_application(std::string_view source_revision);

struct VerifiedWorker {
  std::string path;
  UniqueFd descriptor;  // the open file whose bytes were hashed
};

Result<VerifiedWorker> verify_packaged_worker(std::string_view requested, const Application& application);
// The verified worker beside the application.
Result<VerifiedWorker> locate_packaged_worker(const Application& application);
// Any failure of the verification is "project_worker_untrusted".
Status check_worker_trusted(std::string_view path, const Application& application);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace halvo::projects::install

namespace halvo::persistence {

inline constexpr std::string_view kPrivateDataDirectoryName = "Halvo GLAZE Development";

// XDG_DATA_HOME, else HOME/.local/share, else the temporary directory (TMPDIR, else /tmp),
// joined with "Halvo GLAZE Development". Only computes the path: every user opens it through
// private storage, which refuses a directory another user made first.
std::string private_data_directory();

}  // namespace halvo::persistence

