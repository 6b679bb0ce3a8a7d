/*
 * Decodes and encodes preferences through one key table that serves both directions. Decoding
 * fills a derived struct, moves its plain preferences part out and then settles the shape;
 * encoding copies the preferences in and marks the shape as given. The table binds the shape key
 * to the wrapper and not to shape_family, so each function must carry that value across by hand.
 */
#include "platform/records/preferences_record.h"

namespace halvo::records {
namespace {

// "shapeFamily" remembers whether it was given, so that the compositor is asked only when the
// key is absent; null stays refused because the kind is the plain enumeration.
struct Fields : Preferences {
  json::Given<ShapeFamily> shape{ShapeFamily::rounded, false};
};

constexpr auto kFields = [] {
  using namespace json;
  using P = Fields;
  // A new member of Preferences needs an entry here, or it is not saved and reads back as its
  // initial value. Marking the new key required makes files without it fail to decode; defaulted
  // lets them load.
  return record<P>(
      "Preferences", strict, required("version", &P::version), required("showMenuBar", &P::show_menu_bar),
      required("showDock", &P::show_dock), required("appearance", &P::appearance),
      defaulted("shapeFamily", &P::shape), defaulted("material", &P::material),
      required("reduceMotion", &P::reduce_motion), required("fullKeyboardAccess", &P::full_keyboard_access),
      required("fileSearchFolders", &P::file_search_folders), required("ignoredPatterns", &P::ignored_patterns),
      required("showHiddenFiles", &P::show_hidden_files), required("previewEnabled", &P::preview_enabled),
      required("noteFolders", &P::note_folders), required("snippetFolders", &P::snippet_folders),
      required("sourceChannels", &P::source_channels), required("webSearchProvider", &P::web_search_provider),
      required("terminalInputLocked", &P::terminal_input_locked),
      required("terminalHiddenInput", &P::terminal_hidden_input),
      required("terminalScrollback", &P::terminal_scrollback), required("terminalFontSize", &P::terminal_font_size),
      defaulted("windowSpacingOverride", &P::window_spacing_override),
      required("windowGapMultiplier", &P::window_gap_multiplier),
      required("windowInsetMultiplier", &P::window_inset_multiplier),
      required("windowGlideDuration", &P::window_glide_duration),
      required("windowGlideCurve", &P::window_glide_curve),
      required("disabledApplications", &P::disabled_applications),
      required("visiblePlugins", &P::visible_plugins), defaulted("cycleOrder", &P::cycle_order),
      defaulted("hidden", &P::hidden), optional("sourceConfiguration", &P::source_configuration));
}();

}  // namespace

Result<Preferences> decode_preferences(std::string_view text, ShapeFamilyDefault shape_default) {
  // The inner parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  Fields fields = HALVO_TRY((json::decode<Fields, json::With<kFields>>(text)));
  // Only the base part is moved from; shape belongs to the derived part and is still intact for
  // the next step.
  Preferences preferences = std::move(static_cast<Preferences&>(fields));
  // A value in the file wins, then the callback's answer, then rounded. A null callback is
  // allowed, and a failed decode returns before the callback can run.
  preferences.shape_family = fields.shape.given ? fields.shape.value
                              : shape_default ? shape_default()
                                              : ShapeFamily::rounded;
  return preferences;
}

Result<std::string> encode_preferences(const Preferences& preferences) {
  Fields fields;
  static_cast<Preferences&>(fields) = preferences;
  // The base assignment above does not reach shape; without this line a squared preference would
  // not be passed to the encoder.
  fields.shape = {preferences.shape_family, true};
  return json::encode<Fields, json::With<kFields>>(fields);
}

}  // namespace halvo::records
