#pragma once
// Chunk embeddings as the catalogue keeps them: one signed byte per dimension and a scale.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/sqlite.h"

namespace halvo::catalogue::retrieval {

inline constexpr std::size_t kMaxEmbeddingDimensions = 4096;
inline constexpr const char* kModelIdentityPrefix = "bge-small-en-v1.5-q8_0@";

struct QuantizedEmbedding {
  float scale = 0;
  std::vector<std::int8_t> bytes;
};

// Refuses "Invalid embedding dimensions or values" (empty, over 4,096, not finite) and "Zero embedding".
Result<QuantizedEmbedding> quantize_embedding(const std::vector<float>& values);

struct BacklogItem {
  std::int64_t chunk_id = 0;
  std::string revision;
  std::string text;
};

// Stores the vector of one chunk under `model`, only while the chunk still has that revision.
Status store_chunk_embedding(Connection& db, const std::string& model, const BacklogItem& chunk,
                             const std::vector<float>& values);

}  // namespace halvo::catalogue::retrieval
