#pragma once
// The records that several parts of the retained state share: the editable text `Draft` with
// its selection, the load progress `LoadState`, the per-mode chrome layout, the panel mode keys
// and the recovery record of an open file. Every record here is read from an object (keys in any
// order, unknown keys skipped) or from the array of its values, and written with every key in
// table order.

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "domain/state/draft.h"
#include "domain/state/load_state.h"
#include "domain/state/mode_layout.h"
#include "platform/records/record_kinds.h"
#include "platform/records/record_shape.h"

namespace halvo {

constexpr auto json_table(std::type_identity<TextSelection>) {
  using namespace json;
  return retained::shaped<TextSelection>(
      record<TextSelection>("TextSelection", lenient, required<Count>("anchor", &TextSelection::anchor),
                            required<Count>("head", &TextSelection::head)),
      "struct TextSelection", "struct TextSelection with 2 elements");
}

constexpr auto json_table(std::type_identity<Draft>) {
  using namespace json;
  return retained::shaped<Draft>(record<Draft>("Draft", lenient, required("text", &Draft::text),
                                               required("selection", &Draft::selection),
                                               required("revision", &Draft::revision)),
                                 "struct Draft", "struct Draft with 3 elements");
}

}  // namespace halvo

namespace halvo::retained {

// The wire forms of `LoadState`, one per phase.
struct LoadEmpty {};
struct LoadLoading {
  std::uint64_t request = 0;
};
struct LoadReady {};
struct LoadFailed {
  std::string message;
};
using LoadWire = std::variant<LoadEmpty, LoadLoading, LoadReady, LoadFailed>;

constexpr auto json_table(std::type_identity<LoadEmpty>) {
  return json::record<LoadEmpty>("variant LoadState::Empty", json::lenient);
}
constexpr auto json_table(std::type_identity<LoadLoading>) {
  using namespace json;
  return shaped<LoadLoading>(
      record<LoadLoading>("variant LoadState::Loading", lenient, required("request", &LoadLoading::request)),
      "struct variant LoadState::Loading", "struct variant LoadState::Loading with 1 element");
}
constexpr auto json_table(std::type_identity<LoadReady>) {
  return json::record<LoadReady>("variant LoadState::Ready", json::lenient);
}
constexpr auto json_table(std::type_identity<LoadFailed>) {
  using namespace json;
  return shaped<LoadFailed>(
      record<LoadFailed>("variant LoadState::Failed", lenient, required("message", &LoadFailed::message)),
      "struct variant LoadState::Failed", "struct variant LoadState::Failed with 1 element");
}

LoadState load_from_wire(LoadWire&& wire);
LoadWire load_to_wire(const LoadState& state);

enum class ChromeVisibility : std::uint8_t { visible = 0, tucked = 1 };
enum class ModeSize : std::uint8_t { thin = 0, wide = 1 };

constexpr auto json_table(std::type_identity<ChromeVisibility>) {
  using enum ChromeVisibility;
  return json::enumeration<ChromeVisibility>("ChromeVisibility", {{visible, "visible"}, {tucked, "tucked"}});
}
constexpr auto json_table(std::type_identity<ModeSize>) {
  using enum ModeSize;
  return json::enumeration<ModeSize>("ModeSize", {{thin, "thin"}, {wide, "wide"}});
}

// The unsaved state of one document open in the file document panel.
struct FileDocumentRecovery {
  std::string path;
  Draft draft;
  std::string baseline_sha256;
  bool dirty = false;
  friend bool operator==(const FileDocumentRecovery&, const FileDocumentRecovery&) = default;
};

constexpr auto json_table(std::type_identity<FileDocumentRecovery>) {
  using namespace json;
  using F = FileDocumentRecovery;
  return shaped<F>(record<F>("FileDocumentRecovery", lenient, required<PathText>("path", &F::path),
                             required("draft", &F::draft), required("baseline_sha256", &F::baseline_sha256),
                             required("dirty", &F::dirty)),
                   "struct FileDocumentRecovery", "struct FileDocumentRecovery with 4 elements");
}

// A masked field's text (a password at a hidden prompt) never goes into the retained state:
// such a draft is kept with its revision but without its text.
Draft draft_for_retention(const Draft& draft, bool masked);

}  // namespace halvo::retained

namespace halvo {

constexpr auto json_table(std::type_identity<LoadState>) {
  using namespace json;
  using namespace retained;
  static_assert(std::is_same_v<LoadWire, std::variant<LoadEmpty, LoadLoading, LoadReady, LoadFailed>>);
  return Converted<LoadState, LoadWire, &load_from_wire, &load_to_wire>{};
}

constexpr auto json_table(std::type_identity<ModeLayoutState>) {
  using namespace json;
  using namespace retained;
  using M = ModeLayoutState;
  return shaped<M>(record<M>("ModeLayoutState", lenient, required<ByteEnum<ChromeVisibility>>("sidebar", &M::sidebar),
                             required<ByteEnum<ChromeVisibility>>("footer", &M::footer),
                             required<ByteEnum<ModeSize>>("size", &M::size)),
                   "struct ModeLayoutState", "struct ModeLayoutState with 3 elements");
}

}  // namespace halvo

namespace halvo::retained {
constexpr auto json_table(std::type_identity<LoadWire>) {
  using namespace json;
  return shaped_tagged(tagged<LoadWire>("LoadState", "phase", alternative<LoadEmpty>("empty"),
                                        alternative<LoadLoading>("loading"), alternative<LoadReady>("ready"),
                                        alternative<LoadFailed>("failed")),
                       "internally tagged enum LoadState");
}
}  // namespace halvo::retained
