/*
 * Pins down the JSON forms of the catalogue query records: which members may be absent, which
 * inputs are refused and how unset members are written. The tests share no state; they decode or
 * encode literal text and compare the result with a record or with fragments of the output. The
 * last test builds no JSON record but checks the text of the key derived from a request.
 */
#include <gtest/gtest.h>

#include "platform/catalogue_query/records.h"

namespace halvo::catalogue {
namespace {
namespace records_test {

TEST(CatalogueRecords, EmptyObjectsAndDefaults) {
  auto configuration = json::decode<Configuration>("{}");
  ASSERT_TRUE(configuration);
  EXPECT_EQ(*configuration, Configuration{});
  auto request = json::decode<QueryRequest>("{}");
  ASSERT_TRUE(request);
  // An absent limit decodes to 0 and not to a page size, so the code that runs the request has to
  // cope with 0.
  EXPECT_EQ(request->limit, 0u);
  EXPECT_FALSE(request->modified_after);
  auto manifest = json::decode<SessionManifest>("{}");
  ASSERT_FALSE(manifest);
  EXPECT_NE(manifest.error().message.find("missing field"), std::string::npos);
  // The event epoch is left out here. Decoding still succeeds and the member reads 0, while the
  // empty object above is refused.
  auto without_epoch = json::decode<SessionManifest>(
      R"({"schemaVersion":1,"database":"a.sqlite","names":"a.names","configuration":{},"generation":2,"rows":3,"snapshotBytes":4})");
  ASSERT_TRUE(without_epoch) << without_epoch.error().message;
  EXPECT_EQ(without_epoch->event_epoch, 0u);
}

TEST(CatalogueRecords, TypesDuplicatesAndUnknownKeys) {
  // Source identifiers are signed, so -1 is kept, and a key the record does not know is passed
  // over without failing the decode.
  auto sources = json::decode<QueryRequest>(R"({"sources":[-1],"unknown":5})");
  ASSERT_TRUE(sources);
  EXPECT_EQ(sources->sources, std::vector<std::int64_t>{-1});
  // The limit is unsigned: a negative number is an error and does not wrap to a large value.
  EXPECT_FALSE(json::decode<QueryRequest>(R"({"limit":-1})"));
  auto twice = json::decode<QueryRequest>(R"({"limit":1,"limit":2})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("duplicate"), std::string::npos);
}

TEST(CatalogueRecords, HitAndMetadataForms) {
  ObjectHit hit{.object_id = 3, .name = "a", .path = "/r/a", .revision = "1:0:2"};
  auto text = json::encode(hit);
  ASSERT_TRUE(text);
  // Two unset members are written differently: the application identifier is left out, the journal
  // date appears as null.
  EXPECT_EQ(text->find("applicationId"), std::string::npos);
  EXPECT_NE(text->find("\"journalDate\":null"), std::string::npos);
  hit.application_id = "x.desktop";
  EXPECT_NE(json::encode(hit)->find("\"applicationId\":\"x.desktop\""), std::string::npos);

  // The text stops before its closing brace so that each case below can add its own ending;
  // without the source root the decode must fail.
  std::string metadata = R"({"objectId":1,"name":"a","path":"/a","isDirectory":false,"sourceId":1,"modifiedAt":0,
    "revision":"r","types":[],"tags":[{"name":"t","provenance":"user"}],"metadataErrors":[],"relationships":[])";
  EXPECT_TRUE(json::decode<ObjectMetadata>(metadata + R"(,"sourceRoot":"/"})"));
  EXPECT_FALSE(json::decode<ObjectMetadata>(metadata + "}"));
}

TEST(CatalogueRecords, PassageDefaults) {
  std::string base = R"({"objectId":1,"chunkId":2,"title":"t","path":"/p","revision":"r","startByte":0,"endByte":4,
    "text":"abcd","modifiedAt":5,"score":0.5)";
  auto passage = json::decode<Passage>(base + R"(,"truncated":false})");
  ASSERT_TRUE(passage) << passage.error().message;
  EXPECT_FALSE(passage->eligibility);
  EXPECT_EQ(passage->offset_basis, "extracted-text:utf8");
  EXPECT_EQ(passage->object_kind, "note");
  // The truncation flag has no default, unlike the three members checked above.
  EXPECT_FALSE(json::decode<Passage>(base + "}"));
  auto with = json::decode<Passage>(base + R"(,"truncated":true,"eligibility":{"filters":{"tags":["x"]},"kind":"note"}})");
  ASSERT_TRUE(with);
  ASSERT_TRUE(with->eligibility);
  EXPECT_EQ(with->eligibility->filters.tags, std::vector<std::string>{"x"});
}

TEST(CatalogueRecords, EligibilityKeyCarriesRetrievalMembersInOrder) {
  QueryRequest request;
  request.vector = {0.5f};
  request.object_id = 9;
  // The key is checked as text, so member order and number format matter; 0.5 is exact as a float
  // and prints without extra digits.
  std::string key = eligibility_key_json(request);
  EXPECT_TRUE(key.starts_with("{\"query\":\"\""));
  EXPECT_TRUE(key.ends_with(",\"kind\":\"\",\"model\":\"\",\"vector\":[0.5],\"objectId\":9,\"rankPassages\":false}"))
      << key;
}

}  // namespace records_test
}  // namespace
}  // namespace halvo::catalogue
