#include "ui/shell_tasks/capture_cleanup.h"

namespace halvo::shell_tasks {

void CaptureCleanups::acknowledged(const std::string& identity, std::optional<std::string> error,
                                   const CleanupEffects& effects) {
  in_flight_.erase(identity);
  if (error) {
    // The proof stays on record for restart recovery, and a waiting quit must not go ahead.
    effects.clear_quit_after_save();
    std::string notice = std::string(kCleanupUnfinishedPrefix) + *error + std::string(kCleanupUnfinishedSuffix);
    effects.set_notice(notice);
    effects.deliver_capture_response(std::move(notice));
  } else {
    held_.erase(identity);
    if (effects.quit_after_save() && in_flight_.empty()) {
      effects.clear_quit_after_save();
      effects.prepare_quit();
    }
  }
  effects.refresh_capture();
}

}  // namespace halvo::shell_tasks
