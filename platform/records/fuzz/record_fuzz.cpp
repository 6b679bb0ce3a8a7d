// One decoder family per build (HALVO_FUZZ_FAMILY): any text either fails to decode or decodes
// to a record whose encoding decodes back to the same record and encodes identically.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/records/control_records.h"
#include "platform/records/device_grant_record.h"
#include "platform/records/diagnostics_records.h"
#include "platform/records/dictation_cleanup_record.h"
#include "platform/records/hosted_conversation_records.h"
#include "platform/records/micro_vm_records.h"
#include "platform/records/music_snapshot_record.h"
#include "platform/records/note_audio_receipt.h"
#include "platform/records/preferences_record.h"
#include "platform/records/project_records.h"
#include "platform/records/quicklink_records.h"
#include "platform/records/saved_link_records.h"
#include "platform/records/scheduled_task_records.h"
#include "platform/records/web_tool_records.h"
#include "platform/records/window_action_records.h"

namespace {

using namespace halvo;
using namespace halvo::records;

// Compares encoded texts rather than records, so T needs no operator==; hosted::Turns, for one,
// has none.
template <class T>
void round_trip(std::string_view text) {
  auto record = json::decode<T>(text);
  if (!record) {
    // Refusing the text is a valid outcome, but a refusal without a message counts as a failure.
    if (record.error().message.empty()) std::abort();
    return;
  }
  auto encoded = json::encode(*record);
  if (!encoded) return;  // a path or text that is not UTF-8 cannot be written, by design
  auto again = json::decode<T>(*encoded);
  // Text the encoder has just written must be readable by the decoder of the same type.
  if (!again) std::abort();
  if (json::encode(*again).value() != *encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view borrows the fuzzer's buffer, which has a length but no terminating zero.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The family is fixed when building but compared at run time, so all branches are compiled
  // whichever one is chosen.
  std::string_view family = HALVO_FUZZ_FAMILY;
  if (family == "micro_vm") {
    round_trip<micro_vm::BoxRecord>(text);
    // The optional form also accepts null, which a plain Operation would not cover.
    round_trip<std::optional<micro_vm::Operation>>(text);
  } else if (family == "projects") {
    // Both decoders get the same text, and a refusal by the first does not stop the second.
    round_trip<std::vector<projects::Project>>(text);
    round_trip<std::vector<projects::PlannedTask>>(text);
  } else if (family == "scheduled") {
    round_trip<std::vector<scheduled::ScheduledTask>>(text);
    round_trip<std::vector<scheduled::Receipt>>(text);
  } else if (family == "preferences") {
    auto prefs = decode_preferences(text, nullptr);
    if (prefs) {
      auto encoded = encode_preferences(*prefs);
      // Preferences have their own reader and writer, so the check is done here, on the records
      // themselves. A failed encoding is accepted, as in round_trip.
      if (encoded && !(decode_preferences(*encoded, nullptr).value() == *prefs)) std::abort();
    }
  } else if (family == "diagnostics") {
    round_trip<std::optional<diagnostics::DiagnoseSnapshot>>(text);
  } else if (family == "dictation") {
    round_trip<DictationCleanup>(text);
  } else if (family == "saved_links") {
    round_trip<std::vector<Bookmark>>(text);
    round_trip<std::vector<Recipe>>(text);
  } else if (family == "quicklinks") {
    // Only the reader is exercised: nothing is encoded again, but a refusal must still carry a
    // message.
    auto links = read_quicklinks_file(text);
    if (!links && links.error().message.empty()) std::abort();
  } else if (family == "note_audio") {
    round_trip<NoteAudioReceipt>(text);
  } else if (family == "exchanged") {
    round_trip<web_tools::Reply>(text);
    round_trip<hosted::Turns>(text);
    round_trip<DeviceGrant>(text);
    round_trip<music::Snapshot>(text);
  } else if (family == "control") {
    // Goes through the plain decoder, not decode_invitation with its redacted errors.
    round_trip<InvitationWire>(text);
    round_trip<Shutdown>(text);
  } else if (family == "window_actions") {
    round_trip<std::vector<window_actions::Client>>(text);
    round_trip<std::vector<window_actions::Monitor>>(text);
  } else {
    // An unknown family name stops on the first input instead of running without testing anything.
    std::abort();
  }
  return 0;
}
