/*
 * Supplies the non-template half of the background snapshot writer: it stores encoded bytes as one
 * private entry, turns failures into readable text, and encodes two kinds of saved data as JSON.
 * The writer thread encodes a snapshot first and passes the bytes to store_snapshot, which returns
 * nothing on success or a PersistenceFailure. That failure is then recorded under the worker's
 * mutex and printed through report_line. No state is kept here between calls.
 */
#include <cstdio>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/utf8.h"
#include "platform/persistence/persistence_failure.h"
#include "platform/persistence/persistence_worker.h"
#include "platform/persistence/snapshot_records.h"

namespace halvo::persistence {

std::string_view stage_name(PersistenceStage stage) {
  switch (stage) {
    case PersistenceStage::Submit: return "Submit";
    case PersistenceStage::Serialize: return "Serialize";
    case PersistenceStage::CreateDirectory: return "CreateDirectory";
    case PersistenceStage::OpenTemporary: return "OpenTemporary";
    case PersistenceStage::SetPermissions: return "SetPermissions";
    case PersistenceStage::Write: return "Write";
    case PersistenceStage::SyncFile: return "SyncFile";
    case PersistenceStage::Commit: return "Commit";
    case PersistenceStage::SyncDirectory: return "SyncDirectory";
    case PersistenceStage::Deadline: return "Deadline";
    case PersistenceStage::Worker: return "Worker";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Worker";
}

namespace {
// A path shown as text: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path) {
  std::string_view bytes = path.native();
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t length = utf8_sequence_length(begin + i, begin + bytes.size());
    if (length == 0) {
      // Only one byte is skipped, so decoding resumes at the next one and a bad byte cannot
      // swallow valid text after it.
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}
}  // namespace

std::string PersistenceFailure::text() const {
  return fmt::format("{}: {} for draft {}: {}", display_path(path), stage_name(stage), revision, message);
}

PersistenceFailure rejection(const std::filesystem::path& path, std::string_view message, std::uint64_t revision,
                             PersistenceStage stage, IoErrorKind kind) {
  return PersistenceFailure{path, std::string(message), revision, stage, kind};
}

namespace detail {

std::optional<PersistenceFailure> store_snapshot(const std::filesystem::path& destination,
                                                 const private_storage::PrivateStore& store, std::string_view bytes,
                                                 std::uint64_t revision) {
  // The store is already open on a directory, so only the last path component is used:
  // "/d/Recovery/state.json" gives "state.json", while "/d/Recovery/" gives an empty name and is
  // refused.
  std::string name = destination.has_filename() ? destination.filename().native() : std::string();
  if (name.empty() || !halvo::is_valid_utf8(name))
    return rejection(destination, kUnsafeFilename, revision, PersistenceStage::Commit, IoErrorKind::invalid_input);
  auto written = private_storage::write_private(store, name, bytes);
  // Whichever step of the write failed, the stage reported is Commit; the detail survives only in
  // the message.
  if (!written)
    return rejection(destination, written.error().message, revision, PersistenceStage::Commit, IoErrorKind::other);
  return std::nullopt;
}

// record_outcome calls this with the worker's mutex held, so a slow standard error also delays
// submit and flush.
void report_line(std::string_view prefix, const PersistenceFailure& failure) {
  std::string line = fmt::format("{}{}\n", prefix, failure.text());
  // One call for the whole line keeps other stdio output in the process from splitting it.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Must run on the writer thread itself, since it names the calling thread.
void name_persistence_thread() { set_current_thread_name(kThreadName); }
// The halvo:: qualifier is required; without it the function would call itself.
bool is_valid_utf8(std::string_view text) { return halvo::is_valid_utf8(text); }

}  // namespace detail

Result<std::string> encode_assignments(const AssignmentMap& assignments) {
  json::Writer writer(kEncodeInitialBytes);
  json::DefaultKind<AssignmentMap>::write(writer, assignments);
  return std::move(writer).finish();
}

Result<std::string> encode_saved_preferences(const SavedPreferences& saved) {
  json::Writer writer(kEncodeInitialBytes);
  json::table_of<SavedPreferences>.write(writer, saved);
  return std::move(writer).finish();
}

}  // namespace halvo::persistence
