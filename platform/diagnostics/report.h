#pragma once
// The Diagnose report: byte sizes in words, the classification of failure texts, the bounded
// copy of captured texts, the Markdown report of a snapshot and the diagnostic ownership key.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/records/diagnostics_records.h"

namespace halvo::diagnostics {

using records::diagnostics::CurrentError;
using records::diagnostics::DiagnoseSnapshot;
using records::diagnostics::ErrorKind;
using records::diagnostics::ErrorSource;
using records::diagnostics::PermissionState;

inline constexpr std::size_t kMaxCapturedCharacters = 128;
inline constexpr char kOwnershipDomainTag[] = "halvo-diagnose-v1";  // 17 bytes

// "1023 bytes", "1.5 KiB", ... up to EiB.
std::string format_byte_size(std::uint64_t bytes);
// The same, or nothing when the count was not measured.
std::optional<std::string> optional_byte_size(std::optional<std::uint64_t> bytes);
// "not captured" for none; else at most the first 128 characters, control characters dropped.
std::string captured_report_text(const std::optional<std::string>& text);

// Nothing for an empty text; else the source with the kind its lower-case words name.
std::optional<CurrentError> classify_error(ErrorSource source, std::string_view text);
inline std::optional<CurrentError> classify_failure(ErrorSource source, std::string_view text) {
  return classify_error(source, text);
}

// "Diagnostic collection cancelled." when the flag is raised.
Status check_cancelled(const std::atomic<bool>& cancelled);

std::string_view permission_name(PermissionState state);
std::string_view error_source_name(ErrorSource source);
std::string_view error_kind_name(ErrorKind kind);

std::string render_report(const DiagnoseSnapshot& snapshot, bool include_paths);
inline std::string report_markdown(const DiagnoseSnapshot& snapshot, bool include_paths) {
  return render_report(snapshot, include_paths);
}

// SHA-256 of the domain tag, a zero byte, `owner`, a zero byte and `workspace_root`.
std::string ownership_key(std::string_view owner, std::string_view workspace_root);

}  // namespace halvo::diagnostics
