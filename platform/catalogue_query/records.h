/*
 * Defines the plain data that catalogue queries take in and give back, and pairs the serialised
 * types with a table that maps members to JSON keys. A QueryRequest goes in, hits, metadata or
 * passages come out, and a Passage can carry the request that admitted it, so that it can be
 * checked again later. Several request members live in memory alone, so a request that has been
 * through JSON comes back without them.
 */
#pragma once
// The records the catalogue's queries exchange, each with its JSON form (camelCase keys).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/result.h"
#include "platform/catalogue/owner_helper.h"

namespace halvo::catalogue {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The frozen catalogue session manifest.
struct SessionManifest {
  std::uint32_t schema_version = 0;
  std::string database;
  std::string names;
  Configuration configuration;
  std::uint64_t generation = 0;
  std::uint64_t rows = 0;
  std::uint64_t snapshot_bytes = 0;
  // The one manifest member whose table entry is defaulted; the others are marked required.
  std::uint64_t event_epoch = 0;
};

// The std::type_identity argument carries a type without needing a value of it, so each record
// picks its own overload. The same pattern serves the other tables below.
constexpr auto json_table(std::type_identity<SessionManifest>) {
  using namespace halvo::json;
  return record<SessionManifest>("SessionManifest", lenient, required("schemaVersion", &SessionManifest::schema_version),
                                 required("database", &SessionManifest::database),
                                 required("names", &SessionManifest::names),
                                 required("configuration", &SessionManifest::configuration),
                                 required("generation", &SessionManifest::generation),
                                 required("rows", &SessionManifest::rows),
                                 required("snapshotBytes", &SessionManifest::snapshot_bytes),
                                 defaulted("eventEpoch", &SessionManifest::event_epoch));
}

// The filters and options of one catalogue query. Copies share the cancellation flag.
struct QueryRequest {
  // Raw text, possibly with a filter prefix; query::parse_filter moves the filters into the
  // members below and leaves the search words here.
  std::string query;
  bool include_apps = false;
  std::uint64_t session = 0;
  // Retrieval reads 0 as 1 and caps larger values at kMaxPassages.
  std::uint64_t limit = 0;
  // Within roots a path needs to lie under just one entry, but when locations is filled too the
  // path must satisfy both lists. An empty list sets no limit.
  std::vector<std::string> roots;
  std::vector<std::string> locations;
  std::vector<std::string> source_roots;
  std::vector<std::string> enabled_roots;
  bool source_filter = false;
  bool source_apps = false;
  // search_with_installed_policy replaces this list and excluded_directories with the installed
  // ones, so what a caller puts here has no effect on that route.
  std::vector<std::string> ignored_patterns;
  std::vector<std::string> excluded_directories;
  std::vector<std::string> tags;
  // parse_filter accepts "and" or "or"; the member stays as it was when the query names no mode.
  std::string tag_mode;
  std::vector<std::string> types;
  std::vector<std::int64_t> sources;
  // Optional rather than zero by default, because 0 is itself a valid Unix timestamp.
  std::optional<std::int64_t> modified_after;
  std::optional<std::int64_t> modified_before;
  // Dates are kept as YYYY-MM-DD text, a form in which text order is also date order. parse_filter
  // checks the dates it reads out of the query text; it does not look at dates a request already
  // holds.
  std::optional<std::string> journal_after;
  std::optional<std::string> journal_before;
  // Retrieval knows "name", "modified" and "journal"; an empty string asks for order by relevance.
  std::string sort;
  CancelFlag cancel;  // never serialised

  // Retrieval members: carried in memory, never decoded from JSON.
  std::string kind;
  // Must be filled whenever vector is, since retrieval refuses a vector whose model is unknown.
  std::string model;
  // Left empty, it turns the semantic half of a retrieval off.
  std::vector<float> vector;
  std::optional<std::int64_t> object_id;  // the object to leave out
  // For a search with words and no sort, picks each object's best chunk by full-text rank even
  // when there is no vector.
  bool rank_passages = false;
  // The in-memory retrieval generation the caller started from. When it is older than the current
  // one, the results are not put into the shared caches.
  std::optional<std::uint64_t> pinned_generation;

  // A request without a flag cannot be cancelled and reports false.
  bool cancelled() const { return cancel && cancel->load(); }
};

// Also the base of the eligibility cache key. A new filter member that changes which objects match
// must be listed here or appended in eligibility_key_json; otherwise two different filters would
// share one cached list.
constexpr auto json_table(std::type_identity<QueryRequest>) {
  using namespace halvo::json;
  using R = QueryRequest;
  return record<R>("QueryRequest", lenient, defaulted("query", &R::query), defaulted("includeApps", &R::include_apps),
                   defaulted("session", &R::session), defaulted("limit", &R::limit), defaulted("roots", &R::roots),
                   defaulted("locations", &R::locations), defaulted("sourceRoots", &R::source_roots),
                   defaulted("enabledRoots", &R::enabled_roots), defaulted("sourceFilter", &R::source_filter),
                   defaulted("sourceApps", &R::source_apps), defaulted("ignoredPatterns", &R::ignored_patterns),
                   defaulted("excludedDirectories", &R::excluded_directories), defaulted("tags", &R::tags),
                   defaulted("tagMode", &R::tag_mode), defaulted("types", &R::types), defaulted("sources", &R::sources),
                   optional("modifiedAfter", &R::modified_after), optional("modifiedBefore", &R::modified_before),
                   optional("journalAfter", &R::journal_after), optional("journalBefore", &R::journal_before),
                   defaulted("sort", &R::sort));
}

struct ObjectHit {
  std::int64_t object_id = 0;
  std::string name;
  std::string path;
  bool is_directory = false;
  std::int64_t source_id = 0;
  std::int64_t modified_at = 0;
  std::optional<std::string> journal_date;
  std::string revision;
  std::vector<std::string> types;
  std::vector<std::string> tags;
  std::optional<std::string> application_id;
  friend bool operator==(const ObjectHit&, const ObjectHit&) = default;
};

// applicationId is left out of the JSON when unset, while the table for ObjectMetadata has no such
// mark.
constexpr auto json_table(std::type_identity<ObjectHit>) {
  using namespace halvo::json;
  using R = ObjectHit;
  return record<R>("ObjectHit", lenient, required("objectId", &R::object_id), required("name", &R::name),
                   required("path", &R::path), required("isDirectory", &R::is_directory),
                   required("sourceId", &R::source_id), required("modifiedAt", &R::modified_at),
                   optional("journalDate", &R::journal_date), required("revision", &R::revision),
                   required("types", &R::types), required("tags", &R::tags),
                   optional("applicationId", &R::application_id).omit_when_none());
}

struct Tag {
  std::string name;
  std::string provenance;
  friend bool operator==(const Tag&, const Tag&) = default;
};
constexpr auto json_table(std::type_identity<Tag>) {
  using namespace halvo::json;
  return record<Tag>("Tag", lenient, required("name", &Tag::name), required("provenance", &Tag::provenance));
}

struct MetadataError {
  std::string domain;
  std::string message;
  friend bool operator==(const MetadataError&, const MetadataError&) = default;
};
constexpr auto json_table(std::type_identity<MetadataError>) {
  using namespace halvo::json;
  return record<MetadataError>("MetadataError", lenient, required("domain", &MetadataError::domain),
                               required("message", &MetadataError::message));
}

struct Relationship {
  std::int64_t target_id = 0;
  std::string path;
  std::string name;
  std::string kind;
  std::string provenance;
  friend bool operator==(const Relationship&, const Relationship&) = default;
};
constexpr auto json_table(std::type_identity<Relationship>) {
  using namespace halvo::json;
  using R = Relationship;
  return record<R>("Relationship", lenient, required("targetId", &R::target_id), required("path", &R::path),
                   required("name", &R::name), required("kind", &R::kind), required("provenance", &R::provenance));
}

// Holds the members of ObjectHit with richer tags, which say where each came from, and adds the
// source root, metadata errors and links to other objects.
struct ObjectMetadata {
  std::int64_t object_id = 0;
  std::string name;
  std::string path;
  bool is_directory = false;
  std::int64_t source_id = 0;
  std::int64_t modified_at = 0;
  std::optional<std::string> journal_date;
  std::string revision;
  std::vector<std::string> types;
  std::vector<Tag> tags;
  std::optional<std::string> application_id;
  std::string source_root;
  std::vector<MetadataError> metadata_errors;
  std::vector<Relationship> relationships;
};
constexpr auto json_table(std::type_identity<ObjectMetadata>) {
  using namespace halvo::json;
  using R = ObjectMetadata;
  return record<R>("ObjectMetadata", lenient, required("objectId", &R::object_id), required("name", &R::name),
                   required("path", &R::path), required("isDirectory", &R::is_directory),
                   required("sourceId", &R::source_id), required("modifiedAt", &R::modified_at),
                   optional("journalDate", &R::journal_date), required("revision", &R::revision),
                   required("types", &R::types), required("tags", &R::tags),
                   optional("applicationId", &R::application_id), required("sourceRoot", &R::source_root),
                   required("metadataErrors", &R::metadata_errors), required("relationships", &R::relationships));
}

struct Reply {
  std::vector<ObjectMetadata> objects;
};
constexpr auto json_table(std::type_identity<Reply>) {
  using namespace halvo::json;
  return record<Reply>("Reply", lenient, required("objects", &Reply::objects));
}

struct SnippetTemplates {
  std::map<std::string, std::string> templates;
  std::vector<std::string> errors;
};
constexpr auto json_table(std::type_identity<SnippetTemplates>) {
  using namespace halvo::json;
  return record<SnippetTemplates>("SnippetTemplates", lenient, required("templates", &SnippetTemplates::templates),
                                  required("errors", &SnippetTemplates::errors));
}

// kind stands beside the filters because the JSON table of QueryRequest does not carry it;
// read_citation copies it back into the request before checking a passage again.
struct PassageEligibility {
  QueryRequest filters;
  std::string kind;
};
constexpr auto json_table(std::type_identity<PassageEligibility>) {
  using namespace halvo::json;
  return record<PassageEligibility>("PassageEligibility", lenient, required("filters", &PassageEligibility::filters),
                                    required("kind", &PassageEligibility::kind));
}

inline constexpr const char* kDefaultOffsetBasis = "extracted-text:utf8";

struct Passage {
  std::int64_t object_id = 0;
  std::int64_t chunk_id = 0;
  std::string title;
  std::string path;
  std::string revision;
  // The byte range is read together with offset_basis, which names the text the offsets count in.
  // A citation is refused when the range or the basis has changed.
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  std::string text;
  std::int64_t modified_at = 0;
  double score = 0;
  bool truncated = false;
  std::string offset_basis = kDefaultOffsetBasis;
  std::optional<std::string> relationship;
  // read_passage sets "snippet" for an object with a snippet facet and "note" for the rest.
  std::string object_kind = "note";
  // The request under which the passage was found. Without it, read_citation checks the passage
  // against an empty request.
  std::optional<PassageEligibility> eligibility;
};
constexpr auto json_table(std::type_identity<Passage>) {
  using namespace halvo::json;
  using R = Passage;
  return record<R>("Passage", lenient, required("objectId", &R::object_id), required("chunkId", &R::chunk_id),
                   required("title", &R::title), required("path", &R::path), required("revision", &R::revision),
                   required("startByte", &R::start_byte), required("endByte", &R::end_byte),
                   required("text", &R::text), required("modifiedAt", &R::modified_at), required("score", &R::score),
                   required("truncated", &R::truncated), defaulted("offsetBasis", &R::offset_basis),
                   optional("relationship", &R::relationship), defaulted("objectKind", &R::object_kind),
                   optional("eligibility", &R::eligibility));
}

// The eligibility cache key: the request's JSON members, then the five retrieval members.
std::string eligibility_key_json(const QueryRequest& request);

}  // namespace halvo::catalogue
