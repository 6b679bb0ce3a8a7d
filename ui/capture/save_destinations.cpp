/*
 * Computes the two folder paths as plain strings and lets a relative result through;
 * destinations_absolute is the separate check for that.
 */
#include "ui/capture/save_destinations.h"

namespace halvo::capture {
namespace {
// An empty base yields the bare name, because adding a slash would turn it into a path from the
// root.
std::string join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}
}  // namespace

SaveDestinations save_destinations(const settings::WorkspaceYamlSettings& settings, std::string_view home) {
  const std::string base = settings::workspace_folder_label(settings.documents_directory, home);
  SaveDestinations out;
  // The emptiness test must come first, as front() on an empty string is undefined.
  out.notes = !settings.notes_directory.empty() && settings.notes_directory.front() == '/'
                  ? settings.notes_directory
                  : join(base, settings.notes_directory);
  out.memos = join(base, "Memos");
  return out;
}

bool destinations_absolute(const SaveDestinations& d) {
  return !d.notes.empty() && d.notes.front() == '/' && !d.memos.empty() && d.memos.front() == '/';
}

}  // namespace halvo::capture
