#pragma once
// The caller's side of the names snapshot build: find the packaged producer beside this
// executable, verify it against its installation manifest, start exactly the verified file,
// send one request and read back one reply.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json/record.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/catalogue/owner_helper.h"

namespace halvo::catalogue::producer {

inline constexpr std::size_t kManifestLimit = 16384;
inline constexpr std::uint64_t kMaxProducerBytes = 134217728;
inline constexpr std::size_t kReplyLimit = 65536;
inline constexpr std::size_t kFailureExcerpt = 1024;
inline constexpr auto kPollInterval = std::chrono::milliseconds(5);

// The build's own source identity the manifest must name.
struct Provenance {
  std::string commit;
  std::string source_sha256;
  std::string upstream_commit;
};

struct ManifestSource {
  std::string commit;
  std::string source_sha256;
  std::string upstream_commit;
};
constexpr auto json_table(std::type_identity<ManifestSource>) {
  using namespace halvo::json;
  return record<ManifestSource>("Source", lenient, required("commit", &ManifestSource::commit),
                                required("source_sha256", &ManifestSource::source_sha256),
                                required("upstream_commit", &ManifestSource::upstream_commit));
}
struct Manifest {
  std::uint32_t schema_version = 0;
  std::string kind, name, executable, sha256;
  std::uint64_t bytes = 0;
  ManifestSource source;
};
constexpr auto json_table(std::type_identity<Manifest>) {
  using namespace halvo::json;
  return record<Manifest>("Manifest", lenient, required("schema_version", &Manifest::schema_version),
                          required("kind", &Manifest::kind), required("name", &Manifest::name),
                          required("executable", &Manifest::executable), required("sha256", &Manifest::sha256),
                          required("bytes", &Manifest::bytes), required("source", &Manifest::source));
}

// A verified producer: its path and the open descriptor that was checked (start from this).
struct VerifiedProducer {
  std::string path;
  UniqueFd file;
};

// Opens one installation file: regular, one link, not group- or other-writable, owned by `owner`.
Result<UniqueFd> open_installation_file(const std::string& path, uid_t owner);
// Verifies the producer in `directory` (normally the running executable's own folder).
Result<VerifiedProducer> verify_producer_in(const std::string& directory, const Provenance& provenance);
Result<VerifiedProducer> verify_producer(const Provenance& provenance);

std::string pending_snapshot_path(const std::string& database_path, pid_t pid, std::uint64_t generation);

// True for the failure of a build whose producer process was ended by a signal (killed, or
// crashed) rather than one that refused or failed on its own: such a build may be run again.
inline bool builder_was_killed(std::string_view failure) {
  return failure.starts_with("Filename builder exited signal: ");
}

// Starts the verified producer, sends the request and waits for its reply or for the build to be
// superseded (`current_generation` moves on), whichever comes first; a build takes as long as
// the tree needs.
Result<HelperReply> run_filename_builder(const VerifiedProducer& producer, const std::string& database_path,
                                         const Configuration& configuration, std::uint64_t generation,
                                         const std::atomic<std::uint64_t>& current_generation);

}  // namespace halvo::catalogue::producer
