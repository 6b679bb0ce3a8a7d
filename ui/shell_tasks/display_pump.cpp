/*
 * Turns published display snapshots into what the project page shows. A pass drains receipts
 * first, then, for a snapshot generation not seen before, compares its view with the one mirrored
 * last and opens or clears the page. A page that fails to open is hidden and reported as failed
 * through report_native_page, which checks the registration against a fresh snapshot.
 */
#include "ui/shell_tasks/display_pump.h"

#include "domain/display/display_url.h"
#include "domain/music/music.h"

namespace halvo::shell_tasks {

std::expected<std::uint64_t, std::string> report_native_page(DisplayRuntimeLink& runtime, const std::string& id,
                                                             const std::string& url, std::uint64_t generation,
                                                             display::ViewStatus status, std::string message) {
  // All three fields must match: with id and url unchanged but generation now 5, a report for
  // generation 4 is refused.
  auto snapshot = runtime.snapshot();
  const bool current = snapshot && snapshot->current && snapshot->current->id == id &&
                       snapshot->current->url == url && snapshot->current->generation == generation;
  if (!runtime.running() || generation == 0 || !current) return std::unexpected(std::string(kObsoleteRegistration));
  display::ReportView report;
  report.id = id;
  report.status = status;
  report.message = std::move(message);
  report.expected_url = url;
  report.expected_generation = generation;
  return runtime.submit_report(std::move(report));
}

void DisplayPump::step(DisplayRuntimeLink* runtime, bool quitting) {
  if (quitting || !runtime) return;
  auto snapshot = runtime->snapshot();
  bool noticed = false;
  for (auto& receipt : runtime->drain_receipts()) {
    if (!receipt) continue;
    host_.set_notice(std::move(*receipt));  // a later error replaces an earlier one
    noticed = true;
  }
  // The first pass has no seen value, so even generation 0 counts as new.
  if (!snapshot || seen_generation_ == snapshot->generation) {
    if (noticed) host_.notify();
    return;
  }
  seen_generation_ = snapshot->generation;
  mirror(*runtime, *snapshot);
  // Set after mirroring, so this text replaces a receipt error or page failure from the same pass.
  if (snapshot->failure)
    host_.set_notice(*snapshot->failure);
  else if (!snapshot->messages.empty())
    host_.set_notice(snapshot->messages.back());
  host_.notify();
}

void DisplayPump::mirror(DisplayRuntimeLink& runtime, const DisplaySnapshot& snapshot) {
  std::optional<MirroredView> candidate;
  if (snapshot.current && !music::is_music_view_url(snapshot.current->url))
    candidate = MirroredView{snapshot.current->id, snapshot.current->url, snapshot.current->generation};
  // An unchanged view stops here, so a page the user left stays left and a failed one is not
  // retried until its id, url or generation differs.
  if (candidate == mirrored_) return;
  mirrored_ = candidate;
  if (!candidate) {
    project_page_ = false;
    if (auto failed = host_.clear_page()) host_.set_notice(std::move(*failed));
    return;
  }
  std::optional<std::string> failure;
  if (auto valid = display::validate_display_url(candidate->url); !valid) {
    failure = valid.error().message;
  } else if (auto request = display::parse_page_url(candidate->url); !request) {
    failure = request.error().message;
  } else {
    failure = host_.open_registered_page(*candidate);
  }
  if (!failure) {
    project_page_ = true;
    host_.show_projects();
    return;
  }
  project_page_ = false;
  host_.hide_page_surface();
  host_.set_notice(*failure);
  // The runtime may have moved on since this snapshot; the refusal then replaces the page's
  // failure in the notice.
  auto reported = report_native_page(runtime, candidate->id, candidate->url, candidate->generation,
                                     display::ViewStatus::failed, *failure);
  if (!reported) host_.set_notice(std::move(reported.error()));
}

}  // namespace halvo::shell_tasks
