#pragma once
// The Files panel's writes of an indexed file's catalogue metadata: a user tag added or
// removed. A tag is written, as a user relationship is, by the running catalogue's source
// service: its lock serialises this process's writers, the catalogue write priority and
// "BEGIN IMMEDIATE" the other processes'. Blocking: for worker threads.
//
//   auto edited = edit_user_tag(service->sources(), service->database_path(), details, "draft", true, cancel);

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue_query/records.h"
#include "platform/catalogue_query/service.h"

namespace halvo::files {

using catalogue::ObjectMetadata;
using MetadataCancel = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::string_view kEditSuperseded = "Metadata edit was superseded before applying";
inline constexpr std::string_view kInvalidTag = "Invalid tag or provenance";
inline constexpr std::string_view kSourceLockFailed = "Source service lock failed";
inline constexpr std::string_view kInvalidRelationship = "Invalid relationship";
inline constexpr std::string_view kEditedObjectMissing = "Catalogue did not return the edited object's metadata";
inline constexpr std::string_view kTargetNotIndexed = "Target is not indexed; no relationship was created";
inline constexpr std::string_view kTargetIdentityChanged =
    "Relationship target is no longer indexed with the selected identity";
inline constexpr std::size_t kMaxTagBytes = 256;

// The four relationship kinds as stored, by index.
inline constexpr std::string_view kRelationshipKinds[] = {"belongs_to_project", "attached_to_journal",
                                                          "references_document", "related_note"};
inline constexpr std::string_view kRelationshipLabels[] = {"Belongs to project", "Attached to journal",
                                                           "References document", "Related note"};
std::optional<std::size_t> relationship_kind_index(std::string_view key);

// A tag of 1 to 256 bytes, stored untrimmed with provenance "user".
bool valid_user_tag(std::string_view tag);

// Adds or removes the user tag on the snapshot's object, once the source configuration is
// installed, under the source service's lock, in one immediate transaction after the freshness
// check; publishes the committed change and returns the object's record read back inside it.
Result<ObjectMetadata> edit_user_tag(catalogue::sources::SourceService& sources, const std::string& database_path,
                                     const ObjectMetadata& snapshot, const std::string& tag, bool add,
                                     const MetadataCancel& cancel);

// The record as the catalogue's object hit, for the checks that compare it with the catalogue.
catalogue::ObjectHit object_hit_of(const ObjectMetadata& metadata);

}  // namespace halvo::files
