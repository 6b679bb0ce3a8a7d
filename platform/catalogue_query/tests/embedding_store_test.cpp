/*
 * Checks how embeddings are scaled to signed bytes and which inputs are refused.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue_query/embedding_store.h"
#include "platform/catalogue_query/tests/fixture.h"

namespace halvo::catalogue::retrieval {
namespace {
namespace embedding_store_test {

TEST(EmbeddingStore, Quantization) {
  // The largest magnitude, 1.0, maps to 127, so the scale is 1/127. Then 0.25 × 127 = 31.75 rounds
  // to 32 and -0.75 × 127 = -95.25 rounds to -95.
  auto q = quantize_embedding({1.0f, 0.25f, -0.75f});
  ASSERT_TRUE(q);
  EXPECT_FLOAT_EQ(q->scale, 1.0f / 127);
  EXPECT_EQ(q->bytes, (std::vector<std::int8_t>{127, 32, -95}));
  // 4096 dimensions is the last accepted size.
  EXPECT_TRUE(quantize_embedding(std::vector<float>(4096, 1.0f)));
  EXPECT_EQ(quantize_embedding(std::vector<float>(4097, 1.0f)).error().message, "Invalid embedding dimensions or values");
  EXPECT_EQ(quantize_embedding({}).error().message, "Invalid embedding dimensions or values");
  EXPECT_EQ(quantize_embedding({1.0f, std::nanf("")}).error().message, "Invalid embedding dimensions or values");
  EXPECT_EQ(quantize_embedding({0.0f, 0.0f}).error().message, "Zero embedding");
}

}  // namespace embedding_store_test
}  // namespace
}  // namespace halvo::catalogue::retrieval
