/*
 * Renders a diagnose snapshot as Markdown and supplies the helpers that prepare its values. Raw
 * error text is reduced by classify_error to a source and a kind, so the report can name a
 * category without quoting the message. render_report first collects threshold issues, puts
 * critical ones in front, then writes its sections in a fixed order. Values that were not captured
 * get wording of their own instead of a zero or a silent gap. Nothing here keeps state between
 * calls.
 */
#include "platform/diagnostics/report.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "foundation/utf8.h"

namespace halvo::diagnostics {
namespace {

using records::diagnostics::SiteKind;

// A character's code point from valid UTF-8 at `p` of `length` bytes.
std::uint32_t code_point(const unsigned char* p, std::size_t length) {
  // ASCII needs its own path: the mask below would be 0x3F for length 1 and turn 'A' (0x41) into
  // 0x01.
  if (length == 1) return p[0];
  // Drops the length marker from the lead byte, then adds six bits per following byte. For E2 82
  // AC the mask is 0x0F, and the value goes 0x2, 0x82, 0x20AC.
  std::uint32_t value = p[0] & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (p[i] & 0x3F);
  return value;
}

// Newline and tab count as controls too, so captured text cannot start a new line in the report.
// The second range covers DEL and the C1 controls.
bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The switch has no default label, so a compiler can warn about an enumerator without a case. The
// return after it covers values outside the enum.
std::string_view site_kind_name(SiteKind kind) {
  switch (kind) {
    case SiteKind::workspace: return "Workspace";
    case SiteKind::outputs: return "Outputs";
    case SiteKind::history: return "History";
    case SiteKind::transcripts: return "Transcripts";
    case SiteKind::caches: return "Caches";
    case SiteKind::legacy_notes: return "LegacyNotes";
  }
  return "Workspace";
}

struct Issue {
  bool critical = false;
  std::string title;
  std::string detail;
};

// A permission that was never asked for, or whose state is unknown, is not a refusal and raises no
// issue.
bool refused(PermissionState state) { return state == PermissionState::denied || state == PermissionState::restricted; }

std::string size_or_unknown(std::optional<std::uint64_t> bytes) {
  return optional_byte_size(bytes).value_or("unknown");
}

const char* yes_no(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string format_byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  static constexpr std::array<const char*, 6> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::optional<std::string> optional_byte_size(std::optional<std::uint64_t> bytes) {
  if (!bytes) return std::nullopt;
  return format_byte_size(*bytes);
}

// Makes free text fit for one report line. Absent text reads "not captured", while empty text
// stays empty.
std::string captured_report_text(const std::optional<std::string>& text) {
  if (!text) return "not captured";
  // Must come first: code_point and the stepping below rely on complete, valid sequences.
  const std::string valid = replace_invalid_utf8(*text);
  std::string kept;
  const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
  const auto* end = p + valid.size();
  // Counts characters read, not kept, so dropped controls use up the limit as well. Steps cover
  // whole sequences, so the cut never splits a character.
  for (std::size_t characters = 0; p < end && characters < kMaxCapturedCharacters; ++characters) {
    std::size_t length = *p < 0x80 ? 1 : utf8_sequence_length(p, end);
    if (!is_control(code_point(p, length))) kept.append(reinterpret_cast<const char*>(p), length);
    p += length;
  }
  return kept;
}

// Empty text means there is no error. Otherwise the first matching group wins, so "timeout: index
// malformed" is classed as corrupt_index because that test comes before the timeout one. Text that
// matches nothing is still reported, as unclassified.
std::optional<CurrentError> classify_error(ErrorSource source, std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string lower = ascii_lowercase(text);
  auto has = [&](std::string_view fragment) { return lower.find(fragment) != std::string::npos; };
  ErrorKind kind = ErrorKind::unclassified;
  // The closing parenthesis belongs to the fragment: without it, "os error 2" would also match
  // codes such as 21 or 28.
  if (has("no such file") || has("os error 2)")) kind = ErrorKind::missing_source;
  else if (has("permission denied") || has("os error 13)")) kind = ErrorKind::permission_denied;
  else if (has("malformed") || has("corrupt")) kind = ErrorKind::corrupt_index;
  else if (has("timeout") || has("timed out")) kind = ErrorKind::timeout;
  else if (has("cancel")) kind = ErrorKind::cancelled;
  else if (has("unavailable") || has("could not be opened")) kind = ErrorKind::unavailable;
  return CurrentError{source, kind};
}

// Only reads the flag. Work stops because the caller passes the failure on, so long collections
// have to call this repeatedly.
Status check_cancelled(const std::atomic<bool>& cancelled) {
  if (cancelled.load()) return fail("Diagnostic collection cancelled.");
  return {};
}

std::string_view permission_name(PermissionState state) {
  switch (state) {
    case PermissionState::granted: return "Granted";
    case PermissionState::denied: return "Denied";
    case PermissionState::restricted: return "Restricted";
    case PermissionState::not_determined: return "NotDetermined";
    case PermissionState::unknown: return "Unknown";
  }
  return "Unknown";
}

std::string_view error_source_name(ErrorSource source) {
  switch (source) {
    case ErrorSource::search: return "Search";
    case ErrorSource::applications: return "Applications";
    case ErrorSource::files: return "Files";
    case ErrorSource::content: return "Content";
    case ErrorSource::system_sampler: return "SystemSampler";
    case ErrorSource::volume: return "Volume";
  }
  return "Search";
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::missing_source: return "MissingSource";
    case ErrorKind::permission_denied: return "PermissionDenied";
    case ErrorKind::corrupt_index: return "CorruptIndex";
    case ErrorKind::timeout: return "Timeout";
    case ErrorKind::cancelled: return "Cancelled";
    case ErrorKind::unavailable: return "Unavailable";
    case ErrorKind::unclassified: return "Unclassified";
  }
  return "Unclassified";
}

std::string render_report(const DiagnoseSnapshot& s, bool include_paths) {
  std::string out = fmt::format("# Halvo Diagnose\n\n- captured: {}\n- app: Halvo {}\n- source revision: {}\n- OS: {}\n\n## Issues\n",
                                s.captured_at, s.app_version, s.source_revision, s.os);
  std::vector<Issue> issues;
  // Skipped when either figure is missing or the total is zero, which would make the ratio
  // meaningless.
  if (s.disk_available && s.disk_total && *s.disk_total != 0) {
    double ratio = static_cast<double>(*s.disk_available) / static_cast<double>(*s.disk_total);
    // Both limits are strict: 45 of 500 GiB is 9% and critical, 50 of 500 is 10% and only a
    // warning, and 100 of 500 raises nothing.
    if (ratio < 0.2)
      issues.push_back({ratio < 0.1, "Disk space",
                        fmt::format("{:.0f}% free — {} of {}", ratio * 100, format_byte_size(*s.disk_available),
                                    format_byte_size(*s.disk_total))});
  }
  if (s.signals && s.signals->memory_total != 0) {
    double ratio = static_cast<double>(s.signals->memory_used) / static_cast<double>(s.signals->memory_total);
    // Heavy swap raises the issue by itself, but severity depends on the memory ratio alone: 40%
    // used with 3 GB of swap is a warning, 96% used is critical.
    if (ratio > 0.9 || s.signals->swap_used >= 2'000'000'001ULL)
      issues.push_back({ratio > 0.95, "Memory pressure",
                        fmt::format("{:.0f}% used; swap {}", ratio * 100, format_byte_size(s.signals->swap_used))});
  }
  if (refused(s.accessibility))
    issues.push_back({false, "Accessibility permission", "Window control and cursor insertion may be unavailable."});
  if (refused(s.microphone) || refused(s.speech))
    issues.push_back({false, "Voice permissions",
                      fmt::format("Microphone {}; speech {}", permission_name(s.microphone), permission_name(s.speech))});
  // Shared by the snapshot's errors and the search failures, so both appear as a source and a kind
  // with the message left out.
  auto owner_error = [&](const CurrentError& error) {
    issues.push_back({false, "Current owner error",
                      fmt::format("{}: {} (raw message omitted)", error_source_name(error.source),
                                  error_kind_name(error.kind))});
  };
  for (const auto& error : s.errors) owner_error(error);
  if (s.search)
    for (const auto& error : s.search->failures) owner_error(error);
  // Stable, so issues of equal severity keep the order in which they were found: a disk warning,
  // critical memory and a permission warning come out as memory, disk, permission.
  std::stable_sort(issues.begin(), issues.end(), [](const Issue& a, const Issue& b) { return a.critical && !b.critical; });
  // An empty list can also mean that values were missing, since unmeasured ones raise no issue.
  // The wording therefore claims no more than that.
  if (issues.empty())
    out += "- No threshold issues detected in available observations. This is not a complete health assessment.\n";
  for (const auto& issue : issues)
    out += fmt::format("- [{}] {}: {}\n", issue.critical ? "Critical" : "Warning", issue.title, issue.detail);

  out += "\n## Signals\n";
  if (!s.signals) {
    out += "- System summary unavailable\n";
  } else {
    const auto& g = *s.signals;
    out += fmt::format("- sampled: {}; boot: {}\n- memory: {} used of {}; swap {}\n- logical cores: {}\n", g.captured_at,
                       g.boot_time, format_byte_size(g.memory_used), format_byte_size(g.memory_total),
                       format_byte_size(g.swap_used), g.logical_cores);
    // A missing reading is spelled out, so it cannot be mistaken for an idle machine at 0.0%.
    out += fmt::format("- CPU: {}\n", g.cpu_percent ? fmt::format("{:.1f}% machine-wide", *g.cpu_percent)
                                                    : std::string("not measured (requires a valid sampler interval)"));
  }
  out += fmt::format("- disk available: {}; total: {}\n", size_or_unknown(s.disk_available), size_or_unknown(s.disk_total));
  out += fmt::format("- permissions: accessibility={}; microphone={}; speech={}\n", permission_name(s.accessibility),
                     permission_name(s.microphone), permission_name(s.speech));
  out += "- thermal: not collected\n\n## Search\n";
  if (!s.search) {
    out += "- Search context not captured\n";
  } else {
    const auto& c = *s.search;
    // Mode and area are captured text and go through the cleaning step. The query itself appears
    // below only as a length.
    out += fmt::format("- mode: {}; area: {}\n", captured_report_text(c.mode), captured_report_text(c.area));
    out += fmt::format(
        "- captured: {}\n- query length: {} characters (text omitted)\n- results: {}; apps: {}; apps indexing: {}\n"
        "- scopes: files={}; workspace={}\n- exclusions: directories={}; patterns={}\n"
        "- content: notes={}; snippets={}; channels={}\n- pending: files={}; file-index={}; content={}\n",
        c.captured_at, c.query_length, c.result_count, c.app_count, yes_no(c.apps_indexing), c.file_scope_count,
        c.workspace_scope_count, c.excluded_directory_count, c.ignored_pattern_count, c.note_folder_count,
        c.snippet_folder_count, c.content_channel_count, yes_no(c.file_search_pending), yes_no(c.file_index_refreshing),
        yes_no(c.content_search_pending));
  }
  out += "\n## Storage\n";
  for (const auto& site : s.sites) {
    std::string status;
    // Only a site known not to exist is absent; one whose existence could not be told (a
    // symlinked or relative path) is unavailable.
    if (site.exists == std::optional<bool>(false)) status = "absent";
    else if (site.unavailable) status = "unavailable";
    else
      status = fmt::format("{}{}; {} entries visited", size_or_unknown(site.bytes),
                           site.partial ? " (partial lower bound)" : "", site.entries);
    // The path is printed only when the caller asked for paths; the status is shown either way. A
    // partial scan reads like "1.5 KiB (partial lower bound); 12 entries visited".
    out += fmt::format("- {}: {} — {}\n", site_kind_name(site.kind),
                       include_paths ? site.display_path : std::string("path omitted"), status);
  }
  // Fixed text that does not depend on the snapshot. When a section above starts to print
  // something new, this list has to be brought into line with it.
  out +=
      "\n## Not collected\n- Account data, credentials, query text, filenames, document contents and raw errors\n"
      "- Per-process table, logs, battery/SMART health and thermal state\n- Network reachability (no live probes)\n"
      "- Storage contents (metadata only; no symlink traversal; bounded traversal)\n";
  return out;
}

// Hashes tag, owner and workspace root with a zero byte between them, so owner "ab" with root "c"
// and owner "a" with root "bc" give different input. The leading tag sets these keys apart from
// plain hashes of the same two values.
std::string ownership_key(std::string_view owner, std::string_view workspace_root) {
  std::string input(kOwnershipDomainTag);
  input.push_back('\0');
  input.append(owner);
  input.push_back('\0');
  input.append(workspace_root);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    // High half first, two digits per byte, so leading zeros are kept: 0x0F becomes "0f", and the
    // 32 bytes of SHA-256 give 64 characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

}  // namespace halvo::diagnostics
