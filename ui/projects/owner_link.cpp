/*
 * Carries account changes, connections and conversation reads from the workspace to the Projects
 * owner, and judges whether a finished read still fits. The epoch ties the steps together:
 * rebinding supersedes it, a read is refused at the start if it has moved, and the staleness check
 * compares it again afterwards. Between those two checks the account, panel or project may have
 * changed, so a successful read alone does not permit showing the result.
 */
#include "ui/projects/owner_link.h"

#include <future>

namespace halvo::ui::projects {
namespace {

bool same_binding(const std::optional<pj::Binding>& a, const pj::Binding& b) {
  return a && a->origin == b.origin && a->account_id == b.account_id;
}

// The first project with the requested id decides the answer. With a worker id, only that worker's
// conversation counts; a worker no longer in the list gives false, even if the lead conversation
// would match.
bool holds_conversation(const pj::Snapshot& snapshot, const OpenConversation& request) {
  if (snapshot.selected_project_id != request.project_id) return false;
  for (const auto& project : snapshot.projects) {
    if (project.id != request.project_id) continue;
    if (!same_binding(project.binding, request.binding)) return false;
    if (!request.worker_id) return project.lead_conversation_id == request.conversation_id;
    for (const auto& bot : project.bots)
      if (bot.id == *request.worker_id) return bot.conversation_id == request.conversation_id;
    return false;
  }
  return false;
}

}  // namespace

std::string binding_text(const pj::Binding& binding) { return binding.origin + "\n" + binding.account_id; }

Status rebind_owner(const pj::ProjectsOwner& owner, const pj::Binding& binding) {
  // Must come first: tell_owner reads the epoch when called, so sending before this would stamp
  // the new account with the old epoch.
  pj::supersede_owner(owner);
  return tell_owner(owner, binding);
}

Status tell_owner(const pj::ProjectsOwner& owner, const pj::Binding& binding) {
  const std::uint64_t n = owner.authority()->epoch() / 2;
  auto sent = pj::check_owner_running(owner, n, binding_text(binding));
  if (!sent) return fail(sent.error().message);
  return {};
}

Status connect_owner(const pj::ProjectsOwner& owner, std::uint64_t generation,
                     std::shared_ptr<const AccountService> service, std::string model) {
  if (!service) return fail(std::string("A Projects connection needs its account service."));
  // Taken before the service pointer is moved into the connection data below; afterwards `service`
  // is empty.
  const std::string origin = service->origin();
  auto data = std::make_shared<pj::ConnectionData>();
  data->generation = generation;
  data->service = std::move(service);
  data->gateway = {origin, std::make_shared<std::atomic<std::uint64_t>>(generation)};
  data->gateway_generation = generation;
  data->model_endpoint = origin;
  data->gateway_origin = origin;
  data->service_origins = {origin};
  data->model = std::move(model);
  return pj::announce_connection(owner, std::move(data));
}

Result<pj::receipts::SavedConversation> read_conversation(const pj::ProjectsOwner& owner, std::uint64_t epoch,
                                                          const OpenConversation& request) {
  if (owner.authority()->epoch() != epoch) return fail(std::string(kConnectionChanged));
  auto reply = std::make_shared<std::promise<Result<pj::receipts::SavedConversation>>>();
  auto answer = reply->get_future();
  pj::receipts::ConversationRequest read{request.project_id, request.worker_id, request.conversation_id,
                                         request.binding, owner.connection_word()->load()};
  // The promise is moved into the request, leaving no copy here. If the owner drops the request
  // unanswered, the promise is destroyed and get() throws; a copy kept here would make get() wait
  // forever.
  HALVO_TRY_STATUS(owner.send(pj::ConversationRead{std::move(read), std::move(reply)}));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(std::string(kStoppedBeforeRead));
  }
}

std::optional<std::string> stale_conversation(const ProjectsPanel& panel, const pj::ProjectsOwner& owner,
                                              std::uint64_t epoch, const OpenConversation& request) {
  const auto changed = [] { return std::optional<std::string>(kConversationChanged); };
  if (owner.authority()->epoch() != epoch) return changed();
  if (!panel.visible() || panel.create_open() || panel.saving()) return changed();
  if (!same_binding(panel.binding(), request.binding)) return changed();
  if (!panel.snapshot() || panel.snapshot()->selected_project_id != request.project_id) return changed();
  // The panel's own snapshot can lag behind, so the last test uses a fresh read of the owner's
  // cell.
  const pj::PublishedState current = owner.cell()->read();
  if (!current.snapshot) return std::string(kSnapshotUnavailable);
  if (!holds_conversation(*current.snapshot, request)) return changed();
  return std::nullopt;
}

}  // namespace halvo::ui::projects
