#pragma once
// The catalogue owner helper: a one-shot child of the catalogue service that reads one request,
// migrates the named catalogue, builds its names snapshot and answers with one reply line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"

namespace halvo::catalogue {

inline constexpr std::size_t kHelperRequestLimit = 262144;
inline constexpr std::size_t kHelperErrorExcerpt = 8192;
inline constexpr int kHelperExitError = 70;
inline constexpr int kHelperExitWriteFailed = 74;

struct Configuration {
  std::vector<std::string> roots;
  std::vector<std::string> ignored_patterns;
  std::vector<std::string> excluded_directories;
  std::vector<std::string> content_roots;
  bool rebuild_only = false;
  std::uint64_t crawl_cursor = 0;
  friend bool operator==(const Configuration&, const Configuration&) = default;
};

constexpr auto json_table(std::type_identity<Configuration>) {
  using namespace halvo::json;
  // Every key may be missing ("{}" is an empty configuration); all six are written.
  return record<Configuration>("Configuration", lenient, defaulted("roots", &Configuration::roots),
                               defaulted("ignoredPatterns", &Configuration::ignored_patterns),
                               defaulted("excludedDirectories", &Configuration::excluded_directories),
                               defaulted("contentRoots", &Configuration::content_roots),
                               defaulted("rebuildOnly", &Configuration::rebuild_only),
                               defaulted("crawlCursor", &Configuration::crawl_cursor));
}

struct Request {
  std::string database;
  Configuration configuration;
  std::uint64_t generation = 0;
};

constexpr auto json_table(std::type_identity<Request>) {
  using namespace halvo::json;
  return record<Request>("Request", lenient, required("database", &Request::database),
                         required("configuration", &Request::configuration),
                         required("generation", &Request::generation));
}

struct HelperReply {
  std::uint64_t generation = 0;
  std::string snapshot_path;
  std::uint64_t count = 0;
  std::uint64_t snapshot_bytes = 0;
  std::optional<std::string> error;
  std::uint64_t event_epoch = 0;
};

constexpr auto json_table(std::type_identity<HelperReply>) {
  using namespace halvo::json;
  return record<HelperReply>("HelperReply", lenient, required("generation", &HelperReply::generation),
                             required("snapshotPath", &HelperReply::snapshot_path),
                             required("count", &HelperReply::count),
                             required("snapshotBytes", &HelperReply::snapshot_bytes),
                             optional("error", &HelperReply::error),
                             defaulted("eventEpoch", &HelperReply::event_epoch));
}

// The database path with its extension replaced by "names.pending-{pid}-{generation}".
std::string pending_snapshot_path(const std::string& database_path, std::int64_t pid, std::uint64_t generation);

// Runs the whole exchange on the given descriptors; returns 0, 70 or 74.
int run_owner_helper(int input_fd, int output_fd);

}  // namespace halvo::catalogue
