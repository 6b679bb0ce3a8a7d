#pragma once
// The per-window attachments of the platform accessibility adapter. A window's attachment is made
// before its native window is shown (pending), moved aside once the window opened (presented),
// receives the window's checked semantic trees, and is dropped when the window goes away. The
// registry is one value per thread (the main thread) and refuses re-entrant use.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "glaze/platform/platform_window.h"
#include "ui/accessibility/atspi/platform_adapter.h"
#include "ui/semantic/semantic_error.h"
#include "ui/semantic/semantic_tree.h"

namespace halvo::accessibility {

inline constexpr std::size_t kMaxPendingAttachments = 32;
inline constexpr std::size_t kMaxActionCapacity = 1024;

inline constexpr const char* kRegistryBusy = "native accessibility registry is busy";
inline constexpr const char* kIdentityMismatch = "native accessibility attachment identity mismatch";
inline constexpr const char* kAlreadyPending = "window already has a pending adapter";
inline constexpr const char* kPendingLimit = "pending adapter limit reached";
inline constexpr const char* kOwnerMismatch = "semantic owner does not match the actual GLAZE window";
inline constexpr const char* kAdapterDetached = "native accessibility adapter has been detached";
inline constexpr const char* kScaleMismatch = "semantic scale must match the actual GLAZE window scale";
inline constexpr const char* kDetachFailed = "Native accessibility detach failed: ";
inline constexpr const char* kTeardownFailed = "Native accessibility teardown failed: ";

// A refusal of the registry: an adapter error of the semantic layer, or one of the texts above.
struct AccessibilityError {
  std::optional<semantic::SemanticError> semantic;
  std::string message;

  static AccessibilityError of(semantic::SemanticError error) { return {std::move(error), {}}; }
  static AccessibilityError of(semantic::SemanticErrorKind kind) { return {semantic::SemanticError{kind, {}, {}}, {}}; }
  static AccessibilityError text(std::string message) { return {std::nullopt, std::move(message)}; }
  std::string text() const { return semantic ? semantic->text() : message; }
  friend bool operator==(const AccessibilityError&, const AccessibilityError&) = default;
};

template <typename T>
using AccessibilityResult = std::expected<T, AccessibilityError>;

// The window identity: the two numbers of the window handle.
struct WindowKey {
  std::uint32_t index = 0;
  std::uint32_t version = 0;
  friend bool operator==(const WindowKey&, const WindowKey&) = default;
  friend auto operator<=>(const WindowKey&, const WindowKey&) = default;
};

// The requests that assistive technology sent, waiting for the main thread; bounded, and never
// blocking the adapter's thread.
class ActionMailbox {
 public:
  explicit ActionMailbox(std::size_t capacity) : capacity_(capacity) {}
  // False when the mailbox is full or closed. A queued request calls the wake-up callback (on
  // the offering thread, outside the lock); a refused one wakes nobody.
  bool offer(ActionRequest request);
  // Replaces the wake-up callback; an empty one wakes nobody.
  void set_wake_callback(std::function<void()> wake);
  std::vector<ActionRequest> take_all();
  void close();
  struct Counters {
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;
    std::uint64_t taken = 0;
    std::size_t queued = 0;
    std::size_t capacity = 0;
    bool closed = false;
  };
  Counters counters() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ActionRequest> queue_;
  std::size_t capacity_ = 0;
  Counters counts_;
  bool closed_ = false;
  std::shared_ptr<const std::function<void()>> wake_;
};

// What the main thread and the adapter's handlers share.
struct SharedAdapterState {
  struct Fields {
    std::shared_ptr<const semantic::CheckedTreeUpdate> published;
    std::uint64_t activation_requests = 0;
    std::uint64_t deactivation_requests = 0;
    bool tree_requested_before_publication = false;
    bool poisoned = false;
    // The generations of the last publication and of the last one handed to an active adapter.
    std::uint64_t published_generation = 0;
    std::uint64_t delivered_generation = 0;
  };
  mutable std::mutex mutex;
  Fields fields;
  Fields snapshot() const {
    std::lock_guard lock(mutex);
    return fields;
  }
};

// The native window an attachment was made for: its window and display handles.
struct NativeIdentity {
  glaze::RawWindowHandle window;
  glaze::RawDisplayHandle display;
};
// Equal when both handles are of one kind and, for that kind, name the same window and the same
// display.
bool same_native_identity(const NativeIdentity& a, const NativeIdentity& b);

struct NativeAttachment {
  WindowKey window;
  NativeIdentity identity;
  std::uint64_t initializer_token = 0;
  std::uint64_t adapter_number = 0;
  std::unique_ptr<PlatformAdapter> adapter;
  std::shared_ptr<SharedAdapterState> shared;
  std::shared_ptr<ActionMailbox> mailbox;
  std::thread::id owner;
  bool wayland = false;
};

class AccessibilityInitializer;

class AccessibilityRegistry {
 public:
  // The calling thread's registry.
  static AccessibilityRegistry& current();

  // The platform adapter every later attach creates (the AT-SPI adapter unless replaced).
  void set_adapter_factory(AdapterFactory factory);  // kept for tests: a fake adapter in place of AT-SPI

  AccessibilityResult<void> attach(const AccessibilityInitializer& initializer, WindowKey window,
                                   const glaze::RawWindowHandle& window_handle,
                                   const glaze::RawDisplayHandle& display_handle);
  // Moves the window's pending attachment to the presented ones; false when none was pending.
  // The presented window must be the native window the attachment was made for, else
  // kIdentityMismatch and the attachment stays pending.
  AccessibilityResult<bool> bind_presented_window(WindowKey window, const NativeIdentity& presented);
  AccessibilityResult<void> publish_window_semantics(WindowKey window, double window_scale,
                                                     const semantic::SemanticTree& tree);
  // The same for a tree the checker has already passed, as it gave it back: published as it is
  // rather than checked a second time (a window's capture is checked when it is built).
  AccessibilityResult<void> publish_checked_window_semantics(WindowKey window, double window_scale,
                                                             const semantic::CheckedTreeUpdate& checked);
  AccessibilityResult<void> push_window_focus(WindowKey window, bool focused);
  // The window's queued action requests, oldest first.
  AccessibilityResult<std::vector<ActionRequest>> take_actions(WindowKey window);
  // Called on the adapter's thread each time a request for the window is queued.
  AccessibilityResult<void> set_wake_callback(WindowKey window, std::function<void()> wake);
  // Drops one window's attachment (pending or presented); failures are printed, not returned.
  void detach(WindowKey window);
  void teardown(const AccessibilityInitializer& initializer, WindowKey window);

  // --- reading
  const NativeAttachment* attachment(WindowKey window) const;
  // Kept for tests (the owner reads these members itself):
  std::size_t pending_count() const { return pending_.size(); }
  std::size_t presented_count() const { return presented_.size(); }

  AccessibilityRegistry() = default;
  ~AccessibilityRegistry();
  AccessibilityRegistry(const AccessibilityRegistry&) = delete;
  AccessibilityRegistry& operator=(const AccessibilityRegistry&) = delete;

 private:
  class Use;
  NativeAttachment* find(WindowKey window);
  // The attachment made for `window`, its adapter still attached; else why not. The registry is
  // taken by the caller.
  AccessibilityResult<NativeAttachment*> check_semantic_owner(WindowKey window);
  // Exactly one of `tree` (checked here) and `checked` (checked already) is given.
  AccessibilityResult<void> publish(WindowKey window, double window_scale, const semantic::SemanticTree* tree,
                                    const semantic::CheckedTreeUpdate* checked);
  // Drops the adapter on its owner thread; the attachment is gone either way.
  static AccessibilityResult<void> drop(NativeAttachment& attachment);

  bool busy_ = false;
  AdapterFactory factory_;
  std::map<WindowKey, NativeAttachment> pending_;
  std::map<WindowKey, NativeAttachment> presented_;
};

// Handed to the framework when a window opens: its identity (compared on teardown) and the size
// of each window's action mailbox.
class AccessibilityInitializer {
 public:
  // Each initializer takes a new token; attach refuses a capacity outside 1 to 1,024.
  explicit AccessibilityInitializer(std::size_t capacity);
  // The same, refused (InvalidCapacity) once the process's tokens are exhausted: the token
  // counter never wraps, so two windows can never share one.
  static AccessibilityResult<AccessibilityInitializer> reserve(std::size_t capacity);

  std::uint64_t token() const { return token_; }
  std::size_t capacity() const { return capacity_; }
  // AccessibilityInitializer { token: 3, capacity: 64 }
  std::string debug() const;
  AccessibilityResult<void> attach(WindowKey window, const glaze::RawWindowHandle& window_handle,
                                   const glaze::RawDisplayHandle& display_handle) const {
    return AccessibilityRegistry::current().attach(*this, window, window_handle, display_handle);
  }
  void teardown(WindowKey window) const { AccessibilityRegistry::current().teardown(*this, window); }
  void release(WindowKey window) const { teardown(window); }

 private:
  AccessibilityInitializer(std::uint64_t token, std::size_t capacity) : token_(token), capacity_(capacity) {}
  std::uint64_t token_ = 0;
  std::size_t capacity_ = 0;
};

// Kept for tests: they start the token counter near its end to reach the exhaustion.
void set_next_initializer_token_for_tests(std::uint64_t token);

}  // namespace halvo::accessibility

namespace halvo::accessibility {

inline constexpr const char* kSemanticsIncomplete = "Native semantics are incomplete: ";
inline constexpr const char* kSemanticsNotPublished = "Native semantics could not be published: ";

// The step that runs after each semantic capture of a window: it turns the capture's status into
// the window's accessibility notice, publishes a capture newer than the last one published, and
// pushes the window's focus state.
struct PublicationInput {
  WindowKey window;
  double window_scale = 1;
  // The capture's status: none for ok.
  std::optional<semantic::SceneError> status;
  // The window's latest checked tree, when there is one.
  const semantic::SemanticTree* latest = nullptr;
  // The checker's whole answer for that tree, where the caller keeps it: then it is published
  // without being checked again, and `latest` may stay empty.
  const semantic::CheckedTreeUpdate* checked = nullptr;
  bool input_owner_ready = true;
  bool window_focused = false;
};

class WindowPublication {
 public:
  // Answers whether the notice changed (the caller redraws then).
  bool run(AccessibilityRegistry& registry, const PublicationInput& input);
  const std::optional<std::string>& notice() const { return notice_; }
  std::uint64_t last_published_generation() const { return last_published_; }
  // A node's generation is the capture in which it last changed: the window's latest capture
  // (`node_generation`) and the last tree published (`published_node_generation`) differ for a
  // node repainted after assistive technology saw it. Zero for a node not in the tree.
  std::uint64_t node_generation(semantic::SemanticId id) const;
  std::uint64_t published_node_generation(semantic::SemanticId id) const;

 private:
  bool set_notice(std::optional<std::string> notice);
  void follow_node_generations(const semantic::SemanticTree& tree);
  std::optional<std::string> notice_;
  std::uint64_t last_published_ = 0;
  struct Followed {
    semantic::SemanticNode node;
    std::uint64_t generation = 0;
  };
  std::map<std::uint64_t, Followed> followed_;
  std::uint64_t followed_generation_ = 0;
  std::map<std::uint64_t, std::uint64_t> published_nodes_;
};

}  // namespace halvo::accessibility
