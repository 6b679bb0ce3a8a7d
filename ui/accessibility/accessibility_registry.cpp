/*
 * Links each window's semantic trees to a platform accessibility adapter. attach builds an adapter
 * and parks it as pending, bind_presented_window moves it to the presented map, and publish stores
 * a checked tree in the state shared with the adapter's handlers before handing it to an active
 * adapter. Requests travel the other way: the action handler stamps them with the delivered
 * generation and offers them to a bounded mailbox, which take_actions empties. WindowPublication
 * sits on top, publishing newer captures and turning failures into a notice. The public operations
 * take a guard that refuses re-entrant use.
 */
#include "ui/accessibility/accessibility_registry.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

namespace halvo::accessibility {

namespace {

using semantic::SemanticErrorKind;

// Starts at 1, while an attachment's token field defaults to 0. It is atomic, so initializers made
// at the same moment on different threads draw different numbers.
std::atomic<std::uint64_t> next_initializer_token{1};
std::atomic<std::uint64_t> next_adapter_number{1};

std::unexpected<AccessibilityError> refuse(SemanticErrorKind kind) {
  return std::unexpected(AccessibilityError::of(kind));
}
std::unexpected<AccessibilityError> refuse(const char* message) {
  return std::unexpected(AccessibilityError::text(message));
}

// Accepts a matching Wayland pair or a matching XCB pair. A mixed pair, such as a Wayland window
// with an XCB display, falls through to UnsupportedPlatform, while an XCB pair with window 0, no
// connection or a negative screen is InvalidNativeHandle.
AccessibilityResult<void> check_handles(const glaze::RawWindowHandle& window, const glaze::RawDisplayHandle& display) {
  using Kind = glaze::RawWindowHandle::Kind;
  if (window.kind == Kind::Wayland && display.kind == Kind::Wayland) return {};
  if (window.kind == Kind::Xcb && display.kind == Kind::Xcb) {
    if (window.xcb_window == 0 || !display.xcb_connection || display.screen < 0)
      return refuse(SemanticErrorKind::InvalidNativeHandle);
    return {};
  }
  return refuse(SemanticErrorKind::UnsupportedPlatform);
}

}  // namespace

// --- mailbox

bool ActionMailbox::offer(ActionRequest request) {
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::lock_guard lock(mutex_);
    // A full mailbox refuses instead of waiting: with capacity 2 and two requests queued, the
    // third is counted as refused and the caller gets false at once.
    if (closed_ || queue_.size() >= capacity_) {
      ++counts_.refused;
      return false;
    }
    queue_.push_back(std::move(request));
    ++counts_.accepted;
    // Sharing ownership keeps the callback object alive through the call below, even if
    // set_wake_callback replaces it in between.
    wake = wake_;
  }
  // Outside the lock: the callback may take the mailbox's counters or lock of its own.
  if (wake && *wake) (*wake)();
  return true;
}

void ActionMailbox::set_wake_callback(std::function<void()> wake) {
  // Even an empty function becomes a non-null pointer here, which is why offer tests both the
  // pointer and the function it holds.
  auto shared = std::make_shared<const std::function<void()>>(std::move(wake));
  std::lock_guard lock(mutex_);
  wake_ = std::move(shared);
}

std::vector<ActionRequest> ActionMailbox::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<ActionRequest> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  counts_.taken += out.size();
  return out;
}

// Only later offers are refused. Requests already queued stay, and take_all still returns them.
void ActionMailbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

ActionMailbox::Counters ActionMailbox::counters() const {
  std::lock_guard lock(mutex_);
  // Copying and completing the counts under one lock keeps them consistent: after 5 accepted and 3
  // taken, queued reads 2.
  Counters c = counts_;
  c.queued = queue_.size();
  c.capacity = capacity_;
  c.closed = closed_;
  return c;
}

// --- initializer

AccessibilityInitializer::AccessibilityInitializer(std::size_t capacity)
    : token_(next_initializer_token.fetch_add(1)), capacity_(capacity) {}

AccessibilityResult<AccessibilityInitializer> AccessibilityInitializer::reserve(std::size_t capacity) {
  std::uint64_t token = next_initializer_token.load();
  // A failed exchange reloads token, so the limit is tested again on the fresh value. At one below
  // the maximum the token is still handed out; the counter then holds the maximum and each further
  // reserve is refused.
  do {
    if (token == std::numeric_limits<std::uint64_t>::max()) return refuse(SemanticErrorKind::InvalidCapacity);
  } while (!next_initializer_token.compare_exchange_weak(token, token + 1));
  return AccessibilityInitializer(token, capacity);
}

void set_next_initializer_token_for_tests(std::uint64_t token) { next_initializer_token.store(token); }

std::string AccessibilityInitializer::debug() const {
  return fmt::format("AccessibilityInitializer {{ token: {}, capacity: {} }}", token_, capacity_);
}

// --- registry

// Holds the registry for one operation; a second use while one runs is refused.
class AccessibilityRegistry::Use {
 public:
  // taken_ records whether the registry was free before the flag is set, so a nested guard holds
  // false and its destructor leaves the flag to the outer one. Otherwise a refused call would free
  // the registry while the outer operation still runs.
  explicit Use(AccessibilityRegistry& registry) : registry_(registry), taken_(!registry.busy_) {
    if (taken_) registry_.busy_ = true;
  }
  ~Use() {
    if (taken_) registry_.busy_ = false;
  }
  bool taken() const { return taken_; }

 private:
  AccessibilityRegistry& registry_;
  bool taken_;
};

AccessibilityRegistry& AccessibilityRegistry::current() {
  // Made on the thread's first call and destroyed when that thread ends. An attachment made on one
  // thread is not found through another thread's registry, and busy_ can be a plain bool.
  thread_local AccessibilityRegistry registry;
  return registry;
}

AccessibilityRegistry::~AccessibilityRegistry() {
  for (auto* map : {&pending_, &presented_}) {
    for (auto& [key, attachment] : *map)
      if (auto dropped = drop(attachment); !dropped)
        std::fprintf(stderr, "%s%s\n", kDetachFailed, dropped.error().text().c_str());
    map->clear();
  }
}

// An empty factory brings back the AT-SPI adapter at the next attach; attachments already made
// keep theirs.
void AccessibilityRegistry::set_adapter_factory(AdapterFactory factory) { factory_ = std::move(factory); }

NativeAttachment* AccessibilityRegistry::find(WindowKey window) {
  // A window can be in both maps when it was attached again while its earlier attachment is still
  // presented. The presented one then serves all calls until bind_presented_window swaps them.
  if (auto it = presented_.find(window); it != presented_.end()) return &it->second;
  if (auto it = pending_.find(window); it != pending_.end()) return &it->second;
  return nullptr;
}

const NativeAttachment* AccessibilityRegistry::attachment(WindowKey window) const {
  return const_cast<AccessibilityRegistry*>(this)->find(window);
}

AccessibilityResult<void> AccessibilityRegistry::attach(const AccessibilityInitializer& initializer, WindowKey window,
                                                        const glaze::RawWindowHandle& window_handle,
                                                        const glaze::RawDisplayHandle& display_handle) {
  // Needs no registry state, so it runs before the guard, and bad handles are reported even while
  // the registry is busy.
  if (auto handles = check_handles(window_handle, display_handle); !handles) return handles;
  Use use(*this);
  if (!use.taken()) return refuse(kRegistryBusy);
  if (pending_.contains(window)) return refuse(kAlreadyPending);
  // Counts pending attachments only: with 32 waiting, the next window is refused until one of them
  // is bound or dropped.
  if (pending_.size() >= kMaxPendingAttachments) return refuse(kPendingLimit);
  if (initializer.capacity() == 0 || initializer.capacity() > kMaxActionCapacity)
    return refuse(SemanticErrorKind::InvalidCapacity);

  // Everything is built in this local value and inserted last, so a failing factory leaves both
  // maps as they were.
  NativeAttachment attachment;
  attachment.window = window;
  attachment.initializer_token = initializer.token();
  attachment.shared = std::make_shared<SharedAdapterState>();
  attachment.mailbox = std::make_shared<ActionMailbox>(initializer.capacity());
  attachment.owner = std::this_thread::get_id();
  attachment.identity = NativeIdentity{window_handle, display_handle};
  attachment.wayland = window_handle.kind == glaze::RawWindowHandle::Kind::Wayland;
  attachment.adapter_number = next_adapter_number.fetch_add(1);

  AdapterHandlers handlers;
  // The handlers hold weak pointers, so a handler that outlives the attachment answers null or
  // false instead of keeping the state and mailbox alive.
  std::weak_ptr<SharedAdapterState> shared = attachment.shared;
  std::weak_ptr<ActionMailbox> mailbox = attachment.mailbox;
  handlers.activation = [shared]() -> SharedTreeUpdate {
    auto state = shared.lock();
    if (!state) return nullptr;
    std::lock_guard lock(state->mutex);
    ++state->fields.activation_requests;
    // Set before the tree is looked for and cleared below when there is one. It stays true only
    // for an activation that came too early, until publish clears it.
    state->fields.tree_requested_before_publication = true;
    if (state->fields.poisoned || !state->fields.published) return nullptr;
    state->fields.tree_requested_before_publication = false;
    state->fields.delivered_generation = state->fields.published_generation;
    const auto& published = state->fields.published;
    // The pointer shares ownership of the whole checked update but points at its platform part, so
    // the tree lives as long as the adapter holds this.
    return SharedTreeUpdate(published, &published->update);
  };
  handlers.action = [mailbox, shared](ActionRequest request) {
    auto box = mailbox.lock();
    if (!box) return false;
    // Stamped here, on receipt: by the time the main thread takes it a newer tree may be out.
    if (auto state = shared.lock()) {
      std::lock_guard lock(state->mutex);
      request.scene_generation = state->fields.delivered_generation;
    }
    // The state lock is released by now, because offer may run the wake-up callback, which could
    // want that same state.
    return box->offer(std::move(request));
  };
  handlers.deactivation = [shared] {
    if (auto state = shared.lock()) {
      std::lock_guard lock(state->mutex);
      ++state->fields.deactivation_requests;
    }
  };
  AdapterFactory factory = factory_ ? factory_ : AdapterFactory(create_atspi_adapter);
  auto adapter = factory(window_handle, display_handle, std::move(handlers));
  if (!adapter) {
    semantic::SemanticError error{SemanticErrorKind::NativeAdapterInitialization, {}, {}};
    return std::unexpected(AccessibilityError::of(error));
  }
  attachment.adapter = std::move(*adapter);
  pending_.emplace(window, std::move(attachment));
  return {};
}

bool same_native_identity(const NativeIdentity& a, const NativeIdentity& b) {
  using Kind = glaze::RawWindowHandle::Kind;
  if (a.window.kind != b.window.kind || a.display.kind != b.display.kind) return false;
  // After the kind test both sides are alike. attach admits just XCB and Wayland, so whatever is
  // not XCB is compared by its Wayland pointers.
  if (a.window.kind == Kind::Xcb)
    return a.window.xcb_window == b.window.xcb_window && a.display.xcb_connection == b.display.xcb_connection &&
           a.display.screen == b.display.screen;
  return a.window.wayland_surface == b.window.wayland_surface && a.display.wayland_display == b.display.wayland_display;
}

AccessibilityResult<bool> AccessibilityRegistry::bind_presented_window(WindowKey window, const NativeIdentity& presented) {
  Use use(*this);
  if (!use.taken()) return refuse(kRegistryBusy);
  auto it = pending_.find(window);
  if (it == pending_.end()) return false;
  if (!same_native_identity(it->second.identity, presented)) return refuse(kIdentityMismatch);
  NativeAttachment attachment = std::move(it->second);
  pending_.erase(it);
  // The older presented attachment is dropped first, since emplace would not replace an existing
  // entry. A failure there is only printed, because the new binding still succeeds.
  if (auto old = presented_.find(window); old != presented_.end()) {
    if (auto dropped = drop(old->second); !dropped)
      std::fprintf(stderr, "%s%s\n", kDetachFailed, dropped.error().text().c_str());
    presented_.erase(old);
  }
  presented_.emplace(window, std::move(attachment));
  return true;
}

AccessibilityResult<void> AccessibilityRegistry::publish_window_semantics(WindowKey window, double window_scale,
                                                                          const semantic::SemanticTree& tree) {
  return publish(window, window_scale, &tree, nullptr);
}

AccessibilityResult<void> AccessibilityRegistry::publish_checked_window_semantics(WindowKey window, double window_scale,
                                                                                  const semantic::CheckedTreeUpdate& checked) {
  return publish(window, window_scale, nullptr, &checked);
}

AccessibilityResult<void> AccessibilityRegistry::publish(WindowKey window, double window_scale,
                                                         const semantic::SemanticTree* tree,
                                                         const semantic::CheckedTreeUpdate* checked) {
  Use use(*this);
  if (!use.taken()) return refuse(kRegistryBusy);
  NativeAttachment* attachment = find(window);
  if (!attachment) return refuse(kOwnerMismatch);
  if (!attachment->adapter) return refuse(kAdapterDetached);
  // The raw tree serves for the scale check, so a mismatch is refused before the cost of
  // validation.
  const semantic::SemanticTree& shown = checked ? checked->tree : *tree;
  // Exact comparison on purpose: a NaN on either side never matches.
  if (!(shown.scale_factor == window_scale)) return refuse(kScaleMismatch);
  if (std::this_thread::get_id() != attachment->owner) return refuse(SemanticErrorKind::WrongThread);
  std::optional<semantic::CheckedTreeUpdate> made;
  if (!checked) {
    auto validated = semantic::validate_semantic_tree(*tree);
    if (!validated) return std::unexpected(AccessibilityError::of(std::move(validated).error()));
    made = std::move(*validated);
  }

  // The adapter's thread may read the tree long after this call, so it gets an immutable object of
  // its own rather than a reference to the caller's.
  std::shared_ptr<const semantic::CheckedTreeUpdate> update =
      made ? std::make_shared<const semantic::CheckedTreeUpdate>(std::move(*made))
           : std::make_shared<const semantic::CheckedTreeUpdate>(*checked);
  {
    std::unique_lock lock(attachment->shared->mutex);
    auto& fields = attachment->shared->fields;
    if (fields.poisoned) return refuse(SemanticErrorKind::SharedStatePoisoned);
    if (fields.published) {
      // Generations must rise strictly: after 7, both 7 and 6 are refused. These tests come before
      // any field is written, so a refusal leaves the previous publication in place.
      if (shown.generation <= fields.published->tree.generation) return refuse(SemanticErrorKind::StaleGeneration);
      if (shown.root != fields.published->tree.root) return refuse(SemanticErrorKind::RootChanged);
    }
    // Stored even when the adapter is inactive; the activation handler answers with it later.
    fields.published = update;
    fields.published_generation = update->tree.generation;
    fields.tree_requested_before_publication = false;
  }
  // The state mutex is not held here, as the activation handler takes it on the adapter's thread.
  if (attachment->adapter->is_active()) {
    if (auto handed = attachment->adapter->update(SharedTreeUpdate(update, &update->update)); !handed) {
      semantic::SemanticError error{SemanticErrorKind::NativeAdapterInitialization, {}, {}};
      return std::unexpected(AccessibilityError::of(error));
    }
    std::lock_guard lock(attachment->shared->mutex);
    // Moves on only after a successful hand-over, so actions arriving before then are stamped with
    // the older generation.
    attachment->shared->fields.delivered_generation = update->tree.generation;
  }
  return {};
}

AccessibilityResult<NativeAttachment*> AccessibilityRegistry::check_semantic_owner(WindowKey window) {
  NativeAttachment* attachment = find(window);
  if (!attachment) return refuse(kOwnerMismatch);
  if (!attachment->adapter) return refuse(kAdapterDetached);
  return attachment;
}

AccessibilityResult<void> AccessibilityRegistry::push_window_focus(WindowKey window, bool focused) {
  Use use(*this);
  if (!use.taken()) return refuse(kRegistryBusy);
  auto owned = check_semantic_owner(window);
  if (!owned) return std::unexpected(std::move(owned).error());
  NativeAttachment* attachment = *owned;
  if (std::this_thread::get_id() != attachment->owner) return refuse(SemanticErrorKind::WrongThread);
  // An inactive adapter keeps the state too, for the events of its next activation.
  if (auto pushed = attachment->adapter->update_window_focus(focused); !pushed) {
    semantic::SemanticError error{SemanticErrorKind::NativeAdapterInitialization, {}, {}};
    return std::unexpected(AccessibilityError::of(error));
  }
  return {};
}

AccessibilityResult<std::vector<ActionRequest>> AccessibilityRegistry::take_actions(WindowKey window) {
  Use use(*this);
  if (!use.taken()) return refuse(kRegistryBusy);
  NativeAttachment* attachment = find(window);
  if (!attachment) return refuse(kOwnerMismatch);
  return attachment->mailbox->take_all();
}

AccessibilityResult<void> AccessibilityRegistry::set_wake_callback(WindowKey window, std::function<void()> wake) {
  Use use(*this);
  if (!use.taken()) return refuse(kRegistryBusy);
  NativeAttachment* attachment = find(window);
  if (!attachment) return refuse(kOwnerMismatch);
  attachment->mailbox->set_wake_callback(std::move(wake));
  return {};
}

AccessibilityResult<void> AccessibilityRegistry::drop(NativeAttachment& attachment) {
  // Closed before the adapter goes, so a request sent while its thread winds down is refused
  // instead of queued with nobody left to take it.
  if (attachment.mailbox) attachment.mailbox->close();
  if (!attachment.adapter) return {};
  const bool owner = std::this_thread::get_id() == attachment.owner;
  // The attachment is dropped either way: our adapter stops its own thread wherever it is
  // dropped, so a wrong thread is reported rather than leaking the adapter.
  attachment.adapter.reset();
  if (!owner) return refuse(SemanticErrorKind::WrongThread);
  return {};
}

void AccessibilityRegistry::detach(WindowKey window) {
  Use use(*this);
  if (!use.taken()) {
    std::fprintf(stderr, "%s%s\n", kDetachFailed, kRegistryBusy);
    return;
  }
  for (auto* map : {&presented_, &pending_}) {
    auto it = map->find(window);
    if (it == map->end()) continue;
    // Moved out and erased before the drop, which may wait for the adapter's thread, so the map no
    // longer lists the window by then.
    NativeAttachment attachment = std::move(it->second);
    map->erase(it);
    if (auto dropped = drop(attachment); !dropped)
      std::fprintf(stderr, "%s%s\n", kDetachFailed, dropped.error().text().c_str());
  }
}

void AccessibilityRegistry::teardown(const AccessibilityInitializer& initializer, WindowKey window) {
  Use use(*this);
  if (!use.taken()) {
    std::fprintf(stderr, "%s%s\n", kTeardownFailed, kRegistryBusy);
    return;
  }
  for (auto* map : {&pending_, &presented_}) {
    auto it = map->find(window);
    // The token keeps an old initializer from removing a newer one's attachment for the same key:
    // teardown with token 3 leaves an attachment made with token 4.
    if (it == map->end() || it->second.initializer_token != initializer.token()) continue;
    NativeAttachment attachment = std::move(it->second);
    map->erase(it);
    if (auto dropped = drop(attachment); !dropped)
      std::fprintf(stderr, "%s%s\n", kTeardownFailed, dropped.error().text().c_str());
  }
}

}  // namespace halvo::accessibility

namespace halvo::accessibility {

bool WindowPublication::set_notice(std::optional<std::string> notice) {
  if (notice == notice_) return false;
  notice_ = std::move(notice);
  return true;
}

void WindowPublication::follow_node_generations(const semantic::SemanticTree& tree) {
  if (tree.generation <= followed_generation_) return;
  std::map<std::uint64_t, Followed> next;
  for (const semantic::SemanticNode& node : tree.nodes) {
    // A node equal to its previous record keeps its old generation; a new or changed one takes the
    // tree's. In capture 5, a node unchanged since 3 stays at 3 and a repainted one becomes 5.
    // Nodes missing from the tree are forgotten.
    auto before = followed_.find(node.id.value);
    const bool same = before != followed_.end() && before->second.node == node;
    next[node.id.value] = Followed{node, same ? before->second.generation : tree.generation};
  }
  followed_ = std::move(next);
  followed_generation_ = tree.generation;
}

std::uint64_t WindowPublication::node_generation(semantic::SemanticId id) const {
  auto found = followed_.find(id.value);
  return found == followed_.end() ? 0 : found->second.generation;
}

std::uint64_t WindowPublication::published_node_generation(semantic::SemanticId id) const {
  auto found = published_nodes_.find(id.value);
  return found == published_nodes_.end() ? 0 : found->second;
}

bool WindowPublication::run(AccessibilityRegistry& registry, const PublicationInput& input) {
  bool changed = false;
  // Runs before the readiness test below, so node generations follow each newer capture even when
  // nothing is published.
  if (const semantic::SemanticTree* seen = input.checked ? &input.checked->tree : input.latest) follow_node_generations(*seen);
  // A pending status matches neither branch and leaves the notice as it was; no status at all
  // clears it.
  if (input.status && !input.status->is_pending())
    changed = set_notice(kSemanticsIncomplete + input.status->text());
  else if (!input.status)
    changed = set_notice(std::nullopt);
  if (!input.input_owner_ready) return changed;
  const semantic::SemanticTree* latest = input.checked ? &input.checked->tree : input.latest;
  if (latest && latest->generation > last_published_) {
    auto published = input.checked
                         ? registry.publish_checked_window_semantics(input.window, input.window_scale, *input.checked)
                         : registry.publish_window_semantics(input.window, input.window_scale, *latest);
    // set_notice stands before the "||" so that it runs even when changed is already true.
    if (!published)
      changed = set_notice(kSemanticsNotPublished + published.error().text()) || changed;
    else {
      last_published_ = latest->generation;
      // Snapshots the followed generations at the moment of publication; later captures move
      // followed_ on while this map stays with the published tree.
      published_nodes_.clear();
      for (const auto& [id, followed] : followed_) published_nodes_[id] = followed.generation;
    }
  }
  if (auto pushed = registry.push_window_focus(input.window, input.window_focused); !pushed)
    changed = set_notice(kSemanticsNotPublished + pushed.error().text()) || changed;
  return changed;
}

}  // namespace halvo::accessibility
