#pragma once
// The frozen System evidence: a small read-only JSON snapshot of one selected process, written
// pretty with its members in a fixed order, and the check that turns a reviewed snapshot into
// the Chat source of "System evidence" (used by the panel's "Draft in Chat" and by "Ask about
// this view").

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "domain/system/system_sample.h"
#include "foundation/result.h"

namespace halvo::system {

inline constexpr std::size_t kMaxEvidenceBytes = 16'384;
inline constexpr std::size_t kMaxQuestionChars = 1'024;
inline constexpr std::size_t kMaxDiagnosticIdBytes = 128;

inline constexpr std::string_view kEvidenceTitle = "System evidence";
inline constexpr std::string_view kEvidenceDescription =
    "Frozen snapshot explicitly reviewed in System. It contains no collected paths, labels, Chat history, RAG or "
    "tools and grants no process-action authority. Nothing is sent until you choose Send in Chat.";
inline constexpr std::string_view kEvidenceTooLarge = "The reviewed System snapshot exceeds the attachment limit.";
inline constexpr std::string_view kEvidenceNotObject =
    "Prepare and review a System evidence snapshot before opening Chat.";
inline constexpr std::string_view kEvidenceWrongScope =
    "This snapshot is not the reviewed, read-only System evidence scope.";
inline constexpr std::string_view kEvidenceBadId = "Prepare a new System evidence snapshot before opening Chat.";
inline constexpr std::string_view kEvidenceBadQuestion =
    "The reviewed snapshot needs a scoped question of 1–1024 characters.";

// The pretty-printed snapshot (two-space indent). `question` is already trimmed.
Result<std::string> build_evidence(const SystemSample& sample, const ProcessSample& process, std::string_view question,
                                   std::string_view diagnostic_id);

struct EvidenceSource {
  std::string title;
  std::string identifier;  // "system:<diagnosticID>"
  std::string description;
  std::string question;  // as written in the snapshot
};
// The Chat source of a reviewed snapshot, or the sentence that refuses it.
std::expected<EvidenceSource, std::string> reviewed_evidence_source(std::string_view bytes);

}  // namespace halvo::system
