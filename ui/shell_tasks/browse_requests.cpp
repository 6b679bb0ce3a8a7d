/*
 * Settles a browse request in one call: it is answered at once with a refusal, or it takes the
 * single pending slot and starts a folder open under a fresh number. The open's end comes back
 * with that number and completes the request still waiting on it.
 */
#include "ui/shell_tasks/browse_requests.h"

#include <limits>
#include <utility>

namespace halvo::shell_tasks {

using launcher_control::BrowseFailure;
using launcher_control::complete_browse;

void BrowseRequests::handle(launcher_control::FilesBrowseRequest request) {
  const auto refuse = [&](std::string_view sentence) {
    complete_browse(request, BrowseFailure{std::string(sentence), false});
  };
  // The socket marks a request finished once nobody waits for its reply: its cancel flag.
  if (request.finished() || workspace_.closing()) return refuse(kBrowseClosing);
  if (workspace_.modal_open()) return refuse(kBrowseModalOpen);
  if (!workspace_.filesystem_enabled()) return refuse(kBrowseFilesystemDisabled);
  if (workspace_.document_unsaved()) return refuse(kBrowseDocumentUnsaved);
  if (sequence_ == std::numeric_limits<std::uint64_t>::max()) return refuse(kBrowseSequenceExhausted);

  workspace_.show_folder_browsing();
  // Checked again because the client can give up during the switch; an older pending browse then
  // keeps its slot.
  if (request.finished()) return refuse(kFolderOpenCancelled);
  if (pending_) complete_browse(pending_->request, BrowseFailure{std::string(kFolderOpenSuperseded), false});
  const std::uint64_t sequence = ++sequence_;
  std::string directory = request.directory();
  // Filled before open_folder, so a result delivered from inside that call already finds its
  // sequence.
  pending_.emplace(Pending{sequence, std::move(request)});
  workspace_.open_folder(sequence, directory);
}

void BrowseRequests::folder_open_finished(std::uint64_t sequence, FolderOpened result) {
  if (!pending_ || pending_->sequence != sequence) return;
  auto pending = std::move(*pending_);
  pending_.reset();
  complete_browse(pending.request, std::move(result));
}

}  // namespace halvo::shell_tasks
