/*
 * Checks a preferences record without changing it and returns the first failure as a fixed
 * message. Scalar controls come first, then the limits shared by all seven text lists, then the
 * leading slash of the folder lists. That last pass reads the first character of each entry, so it
 * must follow the pass that refuses empty ones.
 */
#include "platform/settings/preferences_check.h"

#include <array>
#include <set>
#include <string>
#include <vector>

#include "foundation/utf8.h"

namespace halvo::settings {
namespace {

// Both bounds are included. Testing for "outside the range" and negating it would let NaN through.
bool within(float value, float low, float high) { return value >= low && value <= high; }  // NaN fails

}  // namespace

Status validate_source_settings(const records::Preferences& p) {
  static constexpr std::array<std::string_view, 3> kCurves{"linear", "easeInOut", "easeOut"};
  bool controls = p.version == 1 && p.terminal_scrollback >= kMinScrollbackLines &&
                  p.terminal_scrollback <= kMaxScrollbackLines && within(p.terminal_font_size, 8.0f, 36.0f) &&
                  within(p.window_gap_multiplier, 0.25f, 3.0f) && within(p.window_inset_multiplier, 0.25f, 3.0f) &&
                  within(p.window_glide_duration, 0.0f, 0.6f);
  bool curve = false;
  for (auto name : kCurves) curve = curve || p.window_glide_curve == name;
  if (!controls || !curve) return fail(std::string(kUnsupportedValue));

  const std::array<const std::vector<std::string>*, 7> lists{
      &p.file_search_folders, &p.ignored_patterns,      &p.note_folders,   &p.snippet_folders,
      &p.source_channels,     &p.disabled_applications, &p.visible_plugins};
  for (const auto* list : lists) {
    if (list->size() > kMaxListEntries) return fail(std::string(kUnboundedList));
    // The set is new for each list, so one value may appear in two different lists but not twice
    // in the same one.
    std::set<std::string_view> seen;
    for (const auto& entry : *list) {
      if (entry.empty() || entry.size() > kMaxListEntryBytes || text_has_control_character(entry))
        return fail(std::string(kUnboundedList));
      if (!seen.insert(entry).second) return fail(std::string(kDuplicateList));
    }
  }
  for (const auto* list : {&p.file_search_folders, &p.note_folders, &p.snippet_folders})
    for (const auto& entry : *list)
      if (entry.front() != '/') return fail(std::string(kRelativeFolder));
  return {};
}

}  // namespace halvo::settings
