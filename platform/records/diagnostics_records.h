/*
 * Describes a diagnostic snapshot as plain structs and maps them to and from JSON. Next to each
 * struct or enumeration stands a json_table overload, chosen by a std::type_identity tag so that
 * no record value is needed to pick it. The types build upwards: enumerations feed CurrentError
 * and SiteObservation, and DiagnoseSnapshot gathers these with Signals and SearchContext. A new
 * member has to be added to both the struct and its table, since the compiler does not tie the two
 * together.
 */
#pragma once
// The diagnostic snapshot kept in the saved review. Every record here is lenient.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/json/record.h"

namespace halvo::records::diagnostics {

// DiagnoseSnapshot starts its three permission fields at unknown, so a permission nobody has
// checked does not read as granted or denied.
enum class PermissionState { granted, denied, restricted, not_determined, unknown };
// The return type is deduced, so this body has to be defined before any code that uses the table.
constexpr auto json_table(std::type_identity<PermissionState>) {
  using enum PermissionState;
  // The strings are what the JSON holds. An enumerator can be renamed freely in C++, but changing
  // its string changes the format of snapshots already saved.
  return json::enumeration<PermissionState>("PermissionState", {{granted, "Granted"},
                                                                {denied, "Denied"},
                                                                {restricted, "Restricted"},
                                                                {not_determined, "NotDetermined"},
                                                                {unknown, "Unknown"}});
}

enum class SiteKind { workspace, outputs, history, transcripts, caches, legacy_notes };
constexpr auto json_table(std::type_identity<SiteKind>) {
  using enum SiteKind;
  // The JSON text is set apart from the C++ spelling: legacy_notes is written as "LegacyNotes". A
  // new enumerator needs a row here as well.
  return json::enumeration<SiteKind>("SiteKind", {{workspace, "Workspace"},
                                                  {outputs, "Outputs"},
                                                  {history, "History"},
                                                  {transcripts, "Transcripts"},
                                                  {caches, "Caches"},
                                                  {legacy_notes, "LegacyNotes"}});
}

// Says which part reported a CurrentError; ErrorKind says what went wrong there. The two are
// independent, so any source can be paired with any kind.
enum class ErrorSource { search, applications, files, content, system_sampler, volume };
constexpr auto json_table(std::type_identity<ErrorSource>) {
  using enum ErrorSource;
  return json::enumeration<ErrorSource>("ErrorSource", {{search, "Search"},
                                                        {applications, "Applications"},
                                                        {files, "Files"},
                                                        {content, "Content"},
                                                        {system_sampler, "SystemSampler"},
                                                        {volume, "Volume"}});
}

// unclassified is the initial kind of a CurrentError, so an error built without a kind makes no
// specific claim.
enum class ErrorKind { missing_source, permission_denied, corrupt_index, timeout, cancelled, unavailable, unclassified };
constexpr auto json_table(std::type_identity<ErrorKind>) {
  using enum ErrorKind;
  return json::enumeration<ErrorKind>("ErrorKind", {{missing_source, "MissingSource"},
                                                    {permission_denied, "PermissionDenied"},
                                                    {corrupt_index, "CorruptIndex"},
                                                    {timeout, "Timeout"},
                                                    {cancelled, "Cancelled"},
                                                    {unavailable, "Unavailable"},
                                                    {unclassified, "Unclassified"}});
}

// Holds two enumerations and no free text, so details such as a path or a system message have no
// place in the saved error. The same type serves both SearchContext::failures and
// DiagnoseSnapshot::errors.
struct CurrentError {
  ErrorSource source = ErrorSource::search;
  ErrorKind kind = ErrorKind::unclassified;
  friend bool operator==(const CurrentError&, const CurrentError&) = default;
};
constexpr auto json_table(std::type_identity<CurrentError>) {
  using namespace json;
  return record<CurrentError>("CurrentError", lenient, required("source", &CurrentError::source),
                              required("kind", &CurrentError::kind));
}

// The defaulted comparison goes member by member with floating-point equality, so a NaN in
// captured_at or cpu_percent makes a record unequal even to itself.
struct Signals {
  double captured_at = 0;
  std::uint64_t boot_time = 0;
  // Unset is different from 0: an idle processor can report 0 percent, while no value means there
  // is no reading.
  std::optional<float> cpu_percent;
  std::uint64_t logical_cores = 0;
  std::uint64_t memory_used = 0;
  std::uint64_t memory_total = 0;
  std::uint64_t swap_used = 0;
  friend bool operator==(const Signals&, const Signals&) = default;
};
constexpr auto json_table(std::type_identity<Signals>) {
  using namespace json;
  // cpu_percent is the one key that may be missing here. logical_cores goes through
  // required<Count>, unlike boot_time and the memory figures, which use plain required; keep that
  // distinction when adding a number.
  return record<Signals>("Signals", lenient, required("captured_at", &Signals::captured_at),
                         required("boot_time", &Signals::boot_time), optional("cpu_percent", &Signals::cpu_percent),
                         required<Count>("logical_cores", &Signals::logical_cores),
                         required("memory_used", &Signals::memory_used),
                         required("memory_total", &Signals::memory_total), required("swap_used", &Signals::swap_used));
}

// Describes the state of a search by counts and flags. The folders, patterns and channels behind
// the counts are not stored.
struct SearchContext {
  double captured_at = 0;
  std::optional<std::string> mode;
  std::optional<std::string> area;
  // The length of the query is kept, and the record has no field for the query's text.
  std::uint64_t query_length = 0;
  std::uint64_t result_count = 0;
  std::uint64_t app_count = 0;
  bool apps_indexing = false;
  std::uint64_t file_scope_count = 0;
  std::uint64_t workspace_scope_count = 0;
  std::uint64_t excluded_directory_count = 0;
  std::uint64_t ignored_pattern_count = 0;
  std::uint64_t note_folder_count = 0;
  std::uint64_t snippet_folder_count = 0;
  std::uint64_t content_channel_count = 0;
  // These three flags are separate, so one part of a search can still be pending while another has
  // finished.
  bool file_search_pending = false;
  bool file_index_refreshing = false;
  bool content_search_pending = false;
  std::vector<CurrentError> failures;
  friend bool operator==(const SearchContext&, const SearchContext&) = default;
};
constexpr auto json_table(std::type_identity<SearchContext>) {
  using namespace json;
  using S = SearchContext;
  // mode and area may be missing. failures may not: a search without failures is written with an
  // empty list, and a text lacking the key does not decode.
  return record<S>("SearchContext", lenient, required("captured_at", &S::captured_at), optional("mode", &S::mode),
                   optional("area", &S::area), required<Count>("query_length", &S::query_length),
                   required<Count>("result_count", &S::result_count), required<Count>("app_count", &S::app_count),
                   required("apps_indexing", &S::apps_indexing),
                   required<Count>("file_scope_count", &S::file_scope_count),
                   required<Count>("workspace_scope_count", &S::workspace_scope_count),
                   required<Count>("excluded_directory_count", &S::excluded_directory_count),
                   required<Count>("ignored_pattern_count", &S::ignored_pattern_count),
                   required<Count>("note_folder_count", &S::note_folder_count),
                   required<Count>("snippet_folder_count", &S::snippet_folder_count),
                   required<Count>("content_channel_count", &S::content_channel_count),
                   required("file_search_pending", &S::file_search_pending),
                   required("file_index_refreshing", &S::file_index_refreshing),
                   required("content_search_pending", &S::content_search_pending),
                   required("failures", &S::failures));
}

// Describes one storage place. Its flags and optional values are independent, and nothing in this
// type stops them from contradicting each other.
struct SiteObservation {
  SiteKind kind = SiteKind::workspace;
  std::string display_path;
  // Three states: found, found to be missing, and not known.
  std::optional<bool> exists;
  // No value means the size is unknown, which a plain 0 would confuse with an empty place. entries
  // has no such state and starts at 0.
  std::optional<std::uint64_t> bytes;
  std::uint64_t entries = 0;
  bool partial = false;
  bool unavailable = false;
  friend bool operator==(const SiteObservation&, const SiteObservation&) = default;
};
constexpr auto json_table(std::type_identity<SiteObservation>) {
  using namespace json;
  using S = SiteObservation;
  // Leaving out exists or bytes is valid and reads as not known, but partial and unavailable must
  // be written even when false.
  return record<S>("SiteObservation", lenient, required("kind", &S::kind), required("display_path", &S::display_path),
                   optional("exists", &S::exists), optional("bytes", &S::bytes),
                   required<Count>("entries", &S::entries), required("partial", &S::partial),
                   required("unavailable", &S::unavailable));
}

// The top-level record. It holds its parts by value, so a copy is independent of the snapshot it
// came from.
struct DiagnoseSnapshot {
  double captured_at = 0;
  std::string os;
  std::string app_version;
  std::string source_revision;
  // Signals are present or absent as a whole: once the object is there, its own required keys
  // apply. search works the same way.
  std::optional<Signals> signals;
  std::optional<std::uint64_t> disk_available;
  std::optional<std::uint64_t> disk_total;
  PermissionState accessibility = PermissionState::unknown;
  PermissionState microphone = PermissionState::unknown;
  PermissionState speech = PermissionState::unknown;
  std::optional<SearchContext> search;
  // Separate from search->failures; code that wants all errors has to read both lists.
  std::vector<CurrentError> errors;
  std::vector<SiteObservation> sites;
  friend bool operator==(const DiagnoseSnapshot&, const DiagnoseSnapshot&) = default;
};
constexpr auto json_table(std::type_identity<DiagnoseSnapshot>) {
  using namespace json;
  using D = DiagnoseSnapshot;
  // A snapshot without signals, disk figures or search still decodes. The three permissions,
  // errors and sites are required, so older text lacking one of them is refused whole rather than
  // filled with defaults.
  return record<D>("DiagnoseSnapshot", lenient, required("captured_at", &D::captured_at), required("os", &D::os),
                   required("app_version", &D::app_version), required("source_revision", &D::source_revision),
                   optional("signals", &D::signals), optional("disk_available", &D::disk_available),
                   optional("disk_total", &D::disk_total), required("accessibility", &D::accessibility),
                   required("microphone", &D::microphone), required("speech", &D::speech),
                   optional("search", &D::search), required("errors", &D::errors), required("sites", &D::sites));
}

// Where a snapshot is expected, null means none: json::decode<std::optional<DiagnoseSnapshot>>(text).

}  // namespace halvo::records::diagnostics
