#pragma once
// The user catalogue file quicklinks.json: a versioned LinkDocument or a bare array of
// Quicklink records, each completed with its defaults when read.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/json/record.h"

namespace halvo::records {

inline constexpr std::uint32_t kQuicklinksDocumentVersion = 1;

struct Quicklink {
  Uuid id;
  std::string name;
  std::string link;
  std::optional<std::string> open_with_bundle_id;
  bool shows_in_root_search = true;
  std::optional<std::string> pinned_at;
  std::string created_at;  // RFC 3339
  friend bool operator==(const Quicklink&, const Quicklink&) = default;
};
// The written form: all seven keys.
constexpr auto json_table(std::type_identity<Quicklink>) {
  using namespace json;
  using Q = Quicklink;
  return record<Q>("Quicklink", lenient, required("id", &Q::id), required("name", &Q::name),
                   required("link", &Q::link), optional("openWithBundleID", &Q::open_with_bundle_id),
                   defaulted("showsInRootSearch", &Q::shows_in_root_search), optional("pinnedAt", &Q::pinned_at),
                   required("createdAt", &Q::created_at));
}

struct LinkDocument {
  std::uint32_t version = kQuicklinksDocumentVersion;
  std::vector<Quicklink> quicklinks;
};
constexpr auto json_table(std::type_identity<LinkDocument>) {
  using namespace json;
  return record<LinkDocument>("LinkDocument", lenient, required("version", &LinkDocument::version),
                              required("quicklinks", &LinkDocument::quicklinks));
}

// The records in file order, with fresh v4 ids and the reading moment's UTC time where absent.
// Failures: "The quicklinks file is not valid JSON: <error>" or
// "Unsupported quicklinks document version.".
Result<std::vector<Quicklink>> read_quicklinks_file(std::string_view text);
// One record from a parsed value, completed the same way; failures are the decoder's own texts.
Result<Quicklink> read_quicklink_record(const json::Value& record);

}  // namespace halvo::records
