#pragma once
// Node identity: a 64-bit number, never zero, derived from an author key so that the same key
// names the same node in every process and run.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace halvo::semantic {

struct SceneError;

struct SemanticId {
  std::uint64_t value = 0;
  bool is_set() const { return value != 0; }
  // SemanticId(42)
  std::string debug() const;
  friend bool operator==(const SemanticId&, const SemanticId&) = default;
  friend auto operator<=>(const SemanticId&, const SemanticId&) = default;
};

inline constexpr std::size_t kMaxAuthorKeyBytes = 256;
// 22 characters and one zero byte, hashed in front of every key.
inline constexpr std::string_view kNodeIdDomainTag{"halvo-semantic-node-v1\0", 23};

// Refuses (InvalidAuthorId) a key that is empty, longer than 256 bytes, holds a control
// character, or hashes to zero.
std::expected<SemanticId, SceneError> node_id_from_key(std::string_view key);

}  // namespace halvo::semantic
