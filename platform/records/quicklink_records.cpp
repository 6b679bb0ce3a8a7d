/*
 * Reads quicklinks from either of two JSON layouts and returns them with missing values filled in.
 * The text is parsed, matched to a layout, checked for its version if it is a document, and
 * reduced to one list of forms. Each form then becomes a Quicklink in the same step that serves a
 * single record.
 */
#include "platform/records/quicklink_records.h"

#include <chrono>
#include <ctime>
#include <variant>

#include <fmt/format.h>

namespace halvo::records {
namespace {

constexpr std::string_view kNotJson = "The quicklinks file is not valid JSON: ";
constexpr std::string_view kUnsupportedVersion = "Unsupported quicklinks document version.";

// A record as read: the keys with computed defaults remember whether they were given.
struct QuicklinkForm {
  json::Given<Uuid> id;
  std::string name;
  std::string link;
  std::optional<std::string> open_with_bundle_id;
  bool shows_in_root_search = true;
  std::optional<std::string> pinned_at;
  json::Given<std::string> created_at;
};
constexpr auto json_table(std::type_identity<QuicklinkForm>) {
  using namespace json;
  using Q = QuicklinkForm;
  // These keys must stay the same as in the header's Quicklink table, which describes the written
  // form; they differ in that id and createdAt may be missing here.
  return record<Q>("Quicklink", lenient, defaulted("id", &Q::id), required("name", &Q::name),
                   required("link", &Q::link), optional("openWithBundleID", &Q::open_with_bundle_id),
                   defaulted("showsInRootSearch", &Q::shows_in_root_search), optional("pinnedAt", &Q::pinned_at),
                   defaulted("createdAt", &Q::created_at));
}

struct DocumentForm {
  // The zero is only a start value: the key is required, so a document without a version fails to
  // decode.
  std::uint32_t version = 0;
  std::vector<QuicklinkForm> quicklinks;
};
constexpr auto json_table(std::type_identity<DocumentForm>) {
  using namespace json;
  return record<DocumentForm>("LinkDocument", lenient, required("version", &DocumentForm::version),
                              required("quicklinks", &DocumentForm::quicklinks));
}

using Import = std::variant<DocumentForm, std::vector<QuicklinkForm>>;
constexpr auto json_table(std::type_identity<Import>) {
  using namespace json;
  // No tag tells the layouts apart, only their shape: an object with version and quicklinks, or a
  // bare array.
  return untagged<Import>("Import", alternative<DocumentForm>(), alternative<std::vector<QuicklinkForm>>());
}

std::string utc_now_rfc3339() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The clock is read once, so the seconds and the fraction come from the same instant. The
  // remainder drops whole seconds: 5 ns past a second prints as .000000005.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1'000'000'000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 print as 2026-01. The offset can be
  // fixed text because gmtime_r yields UTC.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}+00:00", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, nanos);
}

Result<Quicklink> completed(QuicklinkForm form) {
  Quicklink link;
  // A record without an id gets a different one on each read, so the id lasts only if the result
  // is saved. Given ids are not compared for duplicates.
  link.id = form.id.given ? form.id.value : HALVO_TRY(Uuid::random_v4());
  link.name = std::move(form.name);
  link.link = std::move(form.link);
  link.open_with_bundle_id = std::move(form.open_with_bundle_id);
  link.shows_in_root_search = form.shows_in_root_search;
  link.pinned_at = std::move(form.pinned_at);
  // A given time is kept as text without being parsed. The clock is read for each record that
  // lacks one, so times within one file can differ slightly.
  link.created_at = form.created_at.given ? std::move(form.created_at.value) : utc_now_rfc3339();
  return link;
}

}  // namespace

Result<Quicklink> read_quicklink_record(const json::Value& record) {
  return completed(HALVO_TRY(json::decode_value<QuicklinkForm>(record)));
}

Result<std::vector<Quicklink>> read_quicklinks_file(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(std::string(kNotJson) + value.error().message);
  auto import = json::decode_value<Import>(*value);
  // Layout errors carry the same prefix as syntax errors; the decoder's message after it tells
  // them apart.
  if (!import) return fail(std::string(kNotJson) + import.error().message);
  std::vector<QuicklinkForm> forms;
  if (auto* document = std::get_if<DocumentForm>(&*import)) {
    // Any version but 1 is refused before a record is completed. A bare array has no version and
    // skips this check.
    if (document->version != kQuicklinksDocumentVersion) return fail(std::string(kUnsupportedVersion));
    forms = std::move(document->quicklinks);
  } else {
    forms = std::move(std::get<std::vector<QuicklinkForm>>(*import));
  }
  std::vector<Quicklink> links;
  links.reserve(forms.size());
  // A failure to make an id returns from the whole function, so the caller gets the full list or
  // an error, never a partial list.
  for (auto& form : forms) links.push_back(HALVO_TRY(completed(std::move(form))));
  return links;
}

}  // namespace halvo::records
