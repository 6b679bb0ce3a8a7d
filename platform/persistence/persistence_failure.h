#pragma once
// The outcome of a failed background save, or of a refused worker operation.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvo::persistence {

enum class PersistenceStage : std::uint8_t {
  Submit,
  Serialize,
  CreateDirectory,
  OpenTemporary,
  SetPermissions,
  Write,
  SyncFile,
  Commit,
  SyncDirectory,
  Deadline,
  Worker,
};
std::string_view stage_name(PersistenceStage stage);

// The classification of the error behind a failure.
enum class IoErrorKind : std::uint8_t { other, invalid_input, invalid_data, broken_pipe, timed_out };

struct PersistenceFailure {
  std::filesystem::path path;
  std::string message;
  std::uint64_t revision = 0;
  PersistenceStage stage = PersistenceStage::Worker;
  IoErrorKind kind = IoErrorKind::other;

  // "<path>: <Stage> for draft <revision>: <message>"
  std::string text() const;
  friend bool operator==(const PersistenceFailure&, const PersistenceFailure&) = default;
};

PersistenceFailure rejection(const std::filesystem::path& path, std::string_view message, std::uint64_t revision,
                             PersistenceStage stage, IoErrorKind kind);

}  // namespace halvo::persistence
