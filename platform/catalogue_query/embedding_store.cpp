/*
 * Turns a float vector into signed bytes with one shared scale, then writes both to the chunk's
 * row in embeddings. A refused vector ends the store before the database is touched.
 */
#include "platform/catalogue_query/embedding_store.h"

#include <algorithm>
#include <cmath>

#include <sqlite3.h>

#include <fmt/format.h>

namespace halvo::catalogue::retrieval {

Result<QuantizedEmbedding> quantize_embedding(const std::vector<float>& values) {
  if (values.empty() || values.size() > kMaxEmbeddingDimensions) return fail("Invalid embedding dimensions or values");
  float largest = 0;
  for (float v : values) {
    if (!std::isfinite(v)) return fail("Invalid embedding dimensions or values");
    largest = std::max(largest, std::fabs(v));
  }
  if (largest == 0) return fail("Zero embedding");
  QuantizedEmbedding out;
  // The component of largest magnitude lands on 127 or -127, and byte times scale gives back the
  // approximate value. For {0.25, -1.0} the scale is 1/127, so 0.25 becomes 31.75, rounded to 32,
  // and -1.0 becomes -127.
  out.scale = largest / 127.0f;
  out.bytes.reserve(values.size());
  for (float v : values) {
    double q = std::round(static_cast<double>(v) / out.scale);  // halves away from zero
    out.bytes.push_back(static_cast<std::int8_t>(std::clamp(q, -127.0, 127.0)));
  }
  return out;
}

Status store_chunk_embedding(Connection& db, const std::string& model, const BacklogItem& chunk,
                             const std::vector<float>& values) {
  auto quantized = HALVO_TRY(quantize_embedding(values));
  std::string blob(reinterpret_cast<const char*>(quantized.bytes.data()), quantized.bytes.size());
  // The revision test is part of the INSERT, so no other change can slip in between test and
  // write. A missing chunk or another revision makes the SELECT yield no row, which the change
  // count below reports as 0.
  HALVO_TRY_STATUS(db.run(
      "INSERT INTO embeddings(chunk_id,model,dimensions,revision,scale,vector) SELECT ?1,?2,?3,?4,?5,?6 WHERE "
      "EXISTS(SELECT 1 FROM chunks WHERE id=?1 AND revision=?4) ON CONFLICT(chunk_id) DO UPDATE SET "
      "model=excluded.model,dimensions=excluded.dimensions,revision=excluded.revision,scale=excluded.scale,"
      "vector=excluded.vector",
      {chunk.chunk_id, model, static_cast<std::int64_t>(values.size()), chunk.revision,
       // The scale goes in as text of a double: the connection layer binds integers, texts and blobs.
       fmt::format("{}", static_cast<double>(quantized.scale)), Blob{blob}}));
  if (sqlite3_changes(db.handle()) == 0) return fail("Content changed before embedding publication");
  return {};
}

}  // namespace halvo::catalogue::retrieval
