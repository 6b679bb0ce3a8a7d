/*
 * Turns the backdrop record into compact JSON and back, and moves it between memory and the
 * private store. Loading opens the store, reads the entry, decodes it and then checks the darkness
 * range; the opened store is returned with the record because saving needs it. The decoding
 * helpers share one json::Reader, so each has to consume exactly its own value before it returns
 * true. The change functions work on a copy and leave saving to the caller.
 */
#include "ui/music/music_appearance.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "foundation/json/reader.h"

namespace halvo::music {
namespace {

// Matches exactly, including case. The names have to stay the same as those in backdrop_name, or a
// record written by encode_appearance could not be read back.
std::optional<MusicBackdrop> backdrop_of(std::string_view name) {
  if (name == "aurora") return MusicBackdrop::aurora;
  if (name == "artwork") return MusicBackdrop::artwork;
  if (name == "solid") return MusicBackdrop::solid;
  return std::nullopt;
}

// A backdrop is its name, or an object holding the name as its only key.
bool read_backdrop(json::Reader& reader, MusicBackdrop& out) {
  std::string_view name;
  if (reader.peek() == '{') {
    if (!reader.begin_object()) return false;
    bool done = false;
    // done means the object ended before a key came, so {} is refused, while {"solid":null} gives
    // solid.
    if (!reader.next_key(name, done) || done) return false;
    auto value = backdrop_of(name);
    if (!value || !reader.colon()) return false;
    // The unit variant's payload: anything, as long as the object ends after it.
    if (!reader.skip_value()) return false;
    // A second key makes the value ambiguous and is refused. out is written only after the object
    // has closed.
    std::string_view extra;
    if (!reader.next_key(extra, done) || !done) return false;
    out = *value;
    return true;
  }
  if (reader.peek() != '"' || !reader.read_string(name)) return false;
  auto value = backdrop_of(name);
  if (!value) return false;
  out = *value;
  return true;
}

bool read_darkness(json::Reader& reader, std::uint8_t& out) {
  json::Number number;
  if (!reader.read_number(number)) return false;
  // Only the range of the byte is checked here, which keeps the cast from wrapping. A darkness of
  // 10 passes this test and is turned down later by load_music_appearance, whose limits are 20 and
  // 95.
  if (number.kind != json::Number::Kind::unsigned_integer || number.u > 255) return false;
  out = static_cast<std::uint8_t>(number.u);
  return true;
}

bool read_motion(json::Reader& reader, bool& out) {
  const int next = reader.peek();
  // Looking at the first character refuses null, numbers and strings before read_bool is called.
  if (next != 't' && next != 'f') return false;
  return reader.read_bool(out);
}

bool read_object(json::Reader& reader, MusicAppearance& out) {
  if (!reader.begin_object()) return false;
  bool seen[3] = {false, false, false};
  for (;;) {
    std::string_view key;
    bool done = false;
    if (!reader.next_key(key, done)) return false;
    if (done) return true;
    // key is only a view handed out by the reader, so the name is copied before the reader moves
    // on.
    const std::string name(key);
    if (!reader.colon()) return false;
    int index = name == "backdrop" ? 0 : name == "darkness" ? 1 : name == "motion" ? 2 : -1;
    if (index < 0) {
      if (!reader.skip_value()) return false;
      continue;
    }
    // A known key given twice is an error instead of the last one winning; unknown keys may
    // repeat, since they are skipped before this test.
    if (seen[index]) return false;
    seen[index] = true;
    const bool ok = index == 0 ? read_backdrop(reader, out.backdrop)
                    : index == 1 ? read_darkness(reader, out.darkness)
                                 : read_motion(reader, out.motion);
    if (!ok) return false;
  }
}

bool read_array(json::Reader& reader, MusicAppearance& out) {
  if (!reader.begin_array()) return false;
  for (int index = 0;; ++index) {
    bool done = false;
    if (!reader.next_element(done)) return false;
    if (done) return true;
    // Position decides the field, and a fourth element is refused. A shorter array is fine:
    // ["solid",40] leaves motion at its default of true, and [] leaves the whole record at its
    // defaults.
    if (index > 2) return false;
    const bool ok = index == 0 ? read_backdrop(reader, out.backdrop)
                    : index == 1 ? read_darkness(reader, out.darkness)
                                 : read_motion(reader, out.motion);
    if (!ok) return false;
  }
}

}  // namespace

std::string_view backdrop_name(MusicBackdrop backdrop) {
  switch (backdrop) {
    case MusicBackdrop::aurora: return "aurora";
    case MusicBackdrop::artwork: return "artwork";
    case MusicBackdrop::solid: return "solid";
  }
  return "aurora";
}

std::string encode_appearance(const MusicAppearance& appearance) {
  std::string out;
  out.reserve(128);
  // The doubled braces print as single ones. The default record gives
  // {"backdrop":"aurora","darkness":20,"motion":true}.
  out += fmt::format(R"({{"backdrop":"{}","darkness":{},"motion":{}}})", backdrop_name(appearance.backdrop),
                     appearance.darkness, appearance.motion ? "true" : "false");
  return out;
}

Result<MusicAppearance> decode_appearance(std::string_view bytes) {
  json::Reader reader(bytes);
  MusicAppearance out;
  const int first = reader.peek();
  const bool ok = first == '{' ? read_object(reader, out) : first == '[' ? read_array(reader, out) : false;
  if (!ok || !reader.finish()) return fail(std::string(kAppearanceUnreadable));
  return out;
}

Result<LoadedAppearance> load_music_appearance(const std::string& private_root) {
  const auto directory = (std::filesystem::path(private_root) / kAppearanceStore).string();
  auto store = private_storage::PrivateStore::open(directory, kAppearanceByteLimit);
  if (!store) return fail(store.error().message);
  auto bytes = private_store::read_private_data(*store, kAppearanceEntry);
  if (!bytes) return fail(bytes.error().message);
  MusicAppearance appearance;
  // Two levels are at work: the result says whether reading worked, the optional inside it whether
  // the entry exists. An absent entry skips decoding and its range check.
  if (*bytes) {
    appearance = HALVO_TRY(decode_appearance((*bytes)->view()));
    // A stored value out of range fails the whole load instead of being clamped, so the caller
    // gets no store either.
    if (appearance.darkness < kMinDarkness || appearance.darkness > kMaxDarkness)
      return fail(std::string(kAppearanceBadDarkness));
  }
  return LoadedAppearance{std::make_shared<const private_storage::PrivateStore>(std::move(*store)), appearance};
}

Status save_music_appearance(const AppearanceStore& store, const MusicAppearance& appearance) {
  if (!store) return fail(std::string(kAppearanceUnavailable));
  auto written = private_storage::write_private(*store, kAppearanceEntry, encode_appearance(appearance));
  if (!written) return fail(written.error().message);
  return {};
}

MusicAppearance with_backdrop(MusicAppearance appearance, MusicBackdrop backdrop) {
  appearance.backdrop = backdrop;
  return appearance;
}

MusicAppearance lighter(MusicAppearance appearance) {
  // Computed in int, since a byte would wrap below zero. From 22 the step gives 17, which the
  // lower limit lifts to 20.
  const int lowered = std::max(0, int(appearance.darkness) - 5);
  appearance.darkness = static_cast<std::uint8_t>(std::max(lowered, int(kMinDarkness)));
  return appearance;
}

MusicAppearance darker(MusicAppearance appearance) {
  // The same step of 5 upwards: 93 gives 98, which the upper limit brings down to 95.
  const int raised = std::min(255, int(appearance.darkness) + 5);
  appearance.darkness = static_cast<std::uint8_t>(std::min(raised, int(kMaxDarkness)));
  return appearance;
}

MusicAppearance toggle_motion(MusicAppearance appearance, bool system_reduce_motion) {
  if (appearance.backdrop == MusicBackdrop::aurora && !system_reduce_motion) appearance.motion = !appearance.motion;
  return appearance;
}

}  // namespace halvo::music
