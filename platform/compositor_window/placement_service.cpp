/*
 * Turns requests for the window's placement and hiding into work for a worker thread and hands
 * back what that thread read from the compositor. The two sides meet in the worker's shared slot:
 * a request is written under the slot's mutex with the wake flag, and the answer comes back as the
 * slot's readback or as a hiding completion. A placement needs an earlier successful readback,
 * because it carries the identity of the window that was read. The free functions at the end share
 * one lazily started service and report its start failure to later callers.
 */
#include "platform/compositor_window/placement_service.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "platform/compositor_window/exchange.h"
#include "platform/hyprland/client.h"

namespace halvo::compositor_window {

PlacementService::PlacementService(std::string socket_path, bool hiding, std::function<Clock::time_point()> now)
    : worker_(std::make_unique<Worker>(std::move(socket_path))), now_(std::move(now)) {
  // The worker already exists at this point, so even this first write to the slot takes its mutex.
  std::lock_guard lock(worker_->slot().mutex);
  worker_->slot().hiding = hiding;
}

Result<std::unique_ptr<PlacementService>> PlacementService::start(bool hiding, std::function<Clock::time_point()> now) {
  if (!hyprland::valid_instance_signature(std::getenv("HYPRLAND_INSTANCE_SIGNATURE")))
    return fail("Own-window placement requires a Hyprland session.");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) return fail("Own-window placement requires native Wayland.");
  std::string path = HALVO_TRY(socket_path_from_environment());
  // The constructor is private, which puts it out of reach of make_unique. The session checks come
  // first, so a refused session creates no worker.
  auto service = std::unique_ptr<PlacementService>(new PlacementService(std::move(path), hiding, std::move(now)));
  service->request_refresh();  // the first readback is wanted at start
  return service;
}

// The caller holds the slot's mutex. A refresh travels as a placement request with an empty frame,
// and suppress_geometry marks it as one that must not move the window; request_placement clears
// that flag again.
void PlacementService::refresh_locked() {
  SharedSlot& slot = worker_->slot();
  // A placement, pending or under way, reads the window back anyway; a refresh must neither
  // replace it nor, by arriving while the worker reads back, make the worker drop it.
  if (slot.placement_request || slot.placing) return;
  slot.suppress_geometry = true;
  slot.placement_request = PlacementRequest{TargetMode::floating, Frame{}, slot.current_identity};
  slot.wake = true;
  slot.wake_worker.notify_all();
}

void PlacementService::request_refresh() {
  std::lock_guard lock(worker_->slot().mutex);
  ++refresh_requests_;
  refresh_locked();
}

void PlacementService::note_visibility_change() {
  std::lock_guard lock(worker_->slot().mutex);
  ++visibility_changes_;
  worker_->slot().wake = true;
  worker_->slot().wake_worker.notify_all();
}

// The refusals come before any change, so a refused request neither counts as a generation nor
// disturbs a pending one. A failed readback passes on its own message; no readback at all gives
// kPlacementPending. An accepted request replaces whatever was pending.
Status PlacementService::request_placement(TargetMode mode, const Frame& frame) {
  SharedSlot& slot = worker_->slot();
  std::lock_guard lock(slot.mutex);
  if (slot.hiding) return fail(kPlacementSuspended);
  if (!slot.readback || !slot.readback->has_value()) {
    if (slot.readback && !slot.readback->has_value()) return fail(slot.readback->error().message);
    return fail(kPlacementPending);
  }
  ++placement_generation_;
  slot.suppress_geometry = false;
  slot.current_identity = identity_of((*slot.readback)->window);
  slot.placement_request = PlacementRequest{mode, frame, slot.current_identity};
  slot.wake = true;
  slot.wake_worker.notify_all();
  return {};
}

std::optional<Readback> PlacementService::verified_placement() {
  SharedSlot& slot = worker_->slot();
  std::lock_guard lock(slot.mutex);
  // This runs before the hiding check on purpose: a hidden window keeps being read back, which is
  // how its return is noticed. The age of the poll decides about a refresh, the age of the
  // readback below decides about the answer.
  if (!slot.last_poll || !fresh(*slot.last_poll)) refresh_locked();
  if (slot.hiding || !slot.readback || !slot.readback->has_value()) return std::nullopt;
  const Readback& readback = **slot.readback;
  if (!fresh(readback.at)) return std::nullopt;
  return readback;
}

bool PlacementService::hiding() {
  std::lock_guard lock(worker_->slot().mutex);
  return worker_->slot().hiding;
}

Result<HidingHandle> PlacementService::request_retained_hiding() {
  SharedSlot& slot = worker_->slot();
  std::optional<std::uint64_t> expected;
  HidingHandle handle;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.hide_pending) return fail(kHidingPending);
    if (slot.readback && slot.readback->has_value()) expected = (*slot.readback)->window.address;
    slot.placement_request.reset();
    slot.hide_pending = true;
    ++visibility_changes_;
    // Taken under the lock that marks the hide as pending and before the worker is asked, so the
    // answer is a later completion: with after = 2, the third completion answers this handle.
    handle.after = slot.completions;
  }
  worker_->request_hiding(expected);
  return handle;
}

Status PlacementService::await_hiding_readback(const HidingHandle& handle, std::chrono::milliseconds deadline) {
  auto result = worker_->wait_hiding_result(handle.after, deadline);
  if (!result) return fail(kHidingOwnerStopped);
  return *result;
}

std::optional<Status> PlacementService::poll_hiding_readback(const HidingHandle& handle) {
  SharedSlot& slot = worker_->slot();
  // Polled from the frame: a lock held by the worker only means the answer is not in yet.
  std::unique_lock lock(slot.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  if (slot.completions > handle.after) {
    if (slot.hiding_result) return *slot.hiding_result;
    return fail(kHidingOwnerStopped);
  }
  // Looked at after the completions, so an answer given just before the worker stopped is still
  // delivered.
  if (slot.stop.load()) return fail(kHidingOwnerStopped);
  return std::nullopt;
}

namespace {

struct Owner {
  std::once_flag once;
  std::unique_ptr<PlacementService> service;
  std::optional<std::string> failure;
};

Owner& owner_cell() {
  static Owner owner;
  return owner;
}

}  // namespace

bool hyprland_socket_present() {
  auto path = socket_path_from_environment();
  struct stat info {};
  // lstat does not follow a symbolic link, so a link that points to a socket counts as absent.
  return path && ::lstat(path->c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Concurrent first callers wait in call_once until the one start has ended. It leaves either a
// service or a failure text, which is why the failure can be dereferenced when the service is
// null.
Result<PlacementService*> placement_service() {
  Owner& owner = owner_cell();
  std::call_once(owner.once, [&] {
    auto started = PlacementService::start(false);
    if (started) owner.service = std::move(*started);
    else owner.failure = started.error().message;
  });
  if (!owner.service) return fail(*owner.failure);
  return owner.service.get();
}

std::optional<Result<HidingHandle>> request_retained_hide() {
  const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
  // An unset or empty signature means another desktop. A set but invalid one such as ".." goes on
  // to the service and comes back as an error, not as none.
  if (!signature || !*signature) return std::nullopt;
  auto service = placement_service();
  if (!service) return Result<HidingHandle>(std::unexpected(service.error()));
  return (*service)->request_retained_hiding();
}

std::optional<Status> try_hide_result(const HidingHandle& handle) {
  auto service = placement_service();
  if (!service) return fail(kHidingOwnerStopped);
  return (*service)->poll_hiding_readback(handle);
}

}  // namespace halvo::compositor_window
