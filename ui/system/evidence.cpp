/*
 * Writes one process's measurements as a JSON snapshot, and later decides whether such a snapshot
 * may become a Chat source. The two halves share no state and meet in the text alone: the markers
 * that build_evidence writes for version, scope, context, destination and actions are the ones
 * reviewed_evidence_source demands. A marker changed on one side has to change on the other too,
 * or freshly built snapshots are refused.
 */
#include "ui/system/evidence.h"

#include <algorithm>
#include <array>

#include "domain/validators/unicode_text.h"
#include "foundation/json/pretty.h"
#include "foundation/json/value.h"
#include "foundation/json/writer.h"

namespace halvo::system {

namespace {

// An unmeasured share becomes null, so the key stays in place and a missing reading can't pass for
// 0 percent.
void optional_share(json::Writer& w, std::optional<float> share) {
  if (share) w.floating(*share);
  else w.null();
}

// A missing member arrives as a null pointer and gives false here, so leaving a flag out is
// refused just like setting it to true.
bool is_false(const json::Value* value) { return value && value->is_bool() && !value->as_bool(); }

bool is_string(const json::Value* value, std::string_view expected) {
  return value && value->is_string() && value->as_string() == expected;
}

}  // namespace

Result<std::string> build_evidence(const SystemSample& sample, const ProcessSample& process, std::string_view question,
                                   std::string_view diagnostic_id) {
  json::Writer w;
  w.begin_object();
  w.key("schemaVersion");
  w.unsigned_integer(1);
  w.key("diagnosticID");
  w.string(diagnostic_id);
  w.key("question");
  w.string(question);
  w.key("scope");
  w.string("selected-local-process");
  w.key("capturedAt");
  w.floating(sample.sampled_at);
  w.key("generation");
  w.unsigned_integer(sample.generation);
  w.key("target");
  w.begin_object();
  w.key("host");
  w.string("local");
  w.key("bootTime");
  w.unsigned_integer(sample.boot_time);
  w.key("pid");
  w.unsigned_integer(process.pid);
  // Process ids are reused, so the start time beside the pid, with the boot time above, tells
  // which process was meant.
  w.key("startTime");
  w.unsigned_integer(process.start_time);
  w.end_object();
  w.key("measurements");
  w.begin_object();
  w.key("cpuMachinePercent");
  optional_share(w, process.cpu_percent);
  w.key("residentBytes");
  w.unsigned_integer(process.resident_memory);
  w.end_object();
  w.key("host");
  w.begin_object();
  w.key("cpuMachinePercent");
  optional_share(w, sample.machine_cpu);
  w.key("logicalCores");
  w.unsigned_integer(sample.logical_cpu_count);
  w.key("usedMemoryBytes");
  w.unsigned_integer(sample.memory_used);
  w.key("totalMemoryBytes");
  w.unsigned_integer(sample.memory_total);
  w.key("swapUsedBytes");
  w.unsigned_integer(sample.swap_used);
  w.end_object();
  w.key("notCollected");
  w.begin_array();
  for (std::string_view item : {"ports", "health", "logs", "GPU", "memoryPressure", "workloadOwnership"}) w.string(item);
  w.end_array();
  w.key("context");
  w.begin_object();
  for (std::string_view flag : {"history", "rag", "labels", "paths"}) {
    w.key(flag);
    w.boolean(false);
  }
  w.key("tools");
  w.begin_array();
  w.end_array();
  w.end_object();
  w.key("destination");
  w.string("local-preview-only");
  w.key("actionsAllowed");
  w.boolean(false);
  w.end_object();
  // finish() consumes the writer, hence the move; an error from it returns here, before any
  // formatting.
  std::string compact = HALVO_TRY(std::move(w).finish());
  return json::pretty_json(compact);
}

std::expected<EvidenceSource, std::string> reviewed_evidence_source(std::string_view bytes) {
  // The size is checked first, so an oversized text costs no parse.
  if (bytes.size() > kMaxEvidenceBytes) return std::unexpected(std::string(kEvidenceTooLarge));
  auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string(kEvidenceNotObject));
  const json::Value& snapshot = *parsed;
  const json::Value* version = snapshot.find("schemaVersion");
  const bool version_one = version && version->is_number() && version->as_double() == 1.0;
  const json::Value* context = snapshot.find("context");
  bool context_closed = context && context->is_object();
  // The flags are looked up only once context is known to be an object. One flag that isn't false
  // turns the result false for good, and so does a tools list with an entry.
  if (context_closed) {
    for (std::string_view flag : {"history", "rag", "labels", "paths"}) context_closed = context_closed && is_false(context->find(flag));
    const json::Value* tools = context->find("tools");
    context_closed = context_closed && tools && tools->is_array() && tools->as_array().empty();
  }
  if (!version_one || !is_string(snapshot.find("scope"), "selected-local-process") ||
      !is_string(snapshot.find("destination"), "local-preview-only") || !is_false(snapshot.find("actionsAllowed")) ||
      !context_closed)
    return std::unexpected(std::string(kEvidenceWrongScope));
  const json::Value* id = snapshot.find("diagnosticID");
  // The length limit is in bytes; as only ASCII letters, digits and hyphens pass, it is also the
  // character count.
  const bool id_ok = id && id->is_string() && !id->as_string().empty() && id->as_string().size() <= kMaxDiagnosticIdBytes &&
                     std::ranges::all_of(id->as_string(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
                     });
  if (!id_ok) return std::unexpected(std::string(kEvidenceBadId));
  const json::Value* question = snapshot.find("question");
  // Blankness is judged on the trimmed question, but the length on the whole text, outer spaces
  // included. It counts Unicode scalars: é counts once though it takes two bytes.
  if (!question || !question->is_string() || unicode_text::trim(question->as_string()).empty() ||
      unicode_text::scalar_count(question->as_string()) > kMaxQuestionChars)
    return std::unexpected(std::string(kEvidenceBadQuestion));
  return EvidenceSource{std::string(kEvidenceTitle), "system:" + id->as_string(), std::string(kEvidenceDescription),
                        question->as_string()};
}

}  // namespace halvo::system
