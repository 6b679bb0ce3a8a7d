#include "ui/catalogue/result_opening.h"

#include <cstdlib>

#include <fmt/format.h>

#include "foundation/child_process.h"

namespace halvo::catalogue {

std::optional<std::string> application_of(const CatalogueRow& row) {
  const auto* object = std::get_if<ObjectRow>(&row);
  if (!object || object->hit.is_directory) return std::nullopt;
  if (object->hit.application_id && !object->hit.application_id->empty()) return object->hit.application_id;
  const std::filesystem::path path(object->hit.path);
  if (path.extension() != ".desktop" || path.stem().empty()) return std::nullopt;
  return path.stem().string();
}

std::optional<std::string> open_in_default_application(const std::filesystem::path& path,
                                                        std::chrono::milliseconds wait) {
  const std::string name = path.filename().string();
  ChildSpec opener;
  opener.program = "xdg-open";
  opener.args = {path.string()};
  opener.stdin_spec = StdioNull{};
  opener.stdout_spec = StdioNull{};
  opener.stderr_spec = StdioNull{};
  opener.new_session = true;
  opener.close_other_descriptors = true;
  // The application that takes the file runs in the home folder, as one started from the desktop
  // does, not in whichever folder this program was started from.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    std::error_code missing;
    if (std::filesystem::is_directory(home, missing)) opener.working_directory = home;
  }
  auto child = spawn_child(opener);
  if (!child) return fmt::format("{} could not be opened: {}", name, child.error().message);
  auto exited = wait_child(child->pid, wait);
  if (!exited) return fmt::format("{} could not be opened: {}", name, exited.error().message);
  // Still running: the application is up; xdg-open is reaped if it ends within the minute.
  if (!*exited) {
    (void)wait_child(child->pid, kOpenerReapWait);
    return std::nullopt;
  }
  if ((*exited)->success()) return std::nullopt;
  // xdg-open's own codes: 2 the file is missing, 3 no application takes it.
  if ((*exited)->exit_code == 2) return fmt::format("{} could not be opened: the file is missing.", name);
  if ((*exited)->exit_code == 3) return fmt::format("No application is set up to open {}.", name);
  return fmt::format("{} could not be opened by its default application.", name);
}

}  // namespace halvo::catalogue
