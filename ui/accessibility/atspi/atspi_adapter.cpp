// The AT-SPI adapter. One thread per window owns two sd-bus connections: the session bus, where
// it follows the accessibility switch (org.a11y.Status on org.a11y.Bus), and, while the switch is
// on, the accessibility bus whose address org.a11y.Bus gives. There it serves the application
// object, one object per exposed node under /org/a11y/atspi/accessible/, and the cache object,
// registers with the registry through Socket.Embed, and emits the events that a new tree or a
// change of window focus implies. The main thread only hands over updates and wakes the thread.

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <systemd/sd-bus.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/unique_fd.h"
#include "foundation/utf8.h"
#include "ui/accessibility/atspi/atspi_roles.h"
#include "ui/accessibility/atspi/platform_adapter.h"
#include "ui/accessibility/atspi/text_offsets.h"

namespace halvo::accessibility {

namespace {

using semantic::ActionKind;
using semantic::PlatformNode;
using semantic::PlatformTreeUpdate;
using semantic::Role;
using semantic::SemanticId;

// The bus names, object paths and interface names from here on belong to the AT-SPI protocol.
// Clients match them as exact strings, so a changed letter makes the object or interface
// unreachable.
constexpr const char* kStatusService = "org.a11y.Bus";
constexpr const char* kStatusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kRegistryService = "org.a11y.atspi.Registry";
// A node's path is this prefix, a slash and its decimal id, such as /org/a11y/atspi/accessible/42.
// lookup spells the prefix out again with the slash, so the two must stay in step.
constexpr const char* kNodePrefix = "/org/a11y/atspi/accessible";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// Paired with an empty bus name, this path stands for "no object" in replies that must carry a
// reference.
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kCache = "org.a11y.atspi.Cache";
constexpr const char* kEventObject = "org.a11y.atspi.Event.Object";
constexpr const char* kEventWindow = "org.a11y.atspi.Event.Window";
constexpr const char* kEventFocus = "org.a11y.atspi.Event.Focus";
// Eleven characters, within the fifteen that Linux allows for a thread name.
constexpr const char* kThreadName = "halvo-atspi";
// Component coordinate types.
constexpr std::uint32_t kCoordScreen = 0;
// extents treats a coordinate type other than these two as relative to the node's parent.
constexpr std::uint32_t kCoordWindow = 1;
// Component layers.
constexpr std::uint32_t kLayerWidget = 3;
constexpr std::uint32_t kLayerWindow = 7;
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;

// Actions that have an AT-SPI name; the others are reached through other interfaces.
const char* action_name(std::uint8_t kind) {
  // Takes the raw byte a published node carries. A null answer makes named_actions leave the
  // action out, so it gets no index on the Action interface.
  switch (static_cast<ActionKind>(kind)) {
    case ActionKind::Click: return "click";
    case ActionKind::Focus: return "focus";
    case ActionKind::Blur: return "blur";
    case ActionKind::Collapse: return "collapse";
    case ActionKind::Expand: return "expand";
    case ActionKind::CustomAction: return "custom";
    case ActionKind::Decrement: return "decrement";
    case ActionKind::Increment: return "increment";
    case ActionKind::HideTooltip: return "hide-tooltip";
    case ActionKind::ShowTooltip: return "show-tooltip";
    case ActionKind::ScrollIntoView: return "scroll-into-view";
    default: return nullptr;
  }
}

bool has_action(const PlatformNode& node, ActionKind kind) {
  return std::find(node.actions.begin(), node.actions.end(), static_cast<std::uint8_t>(kind)) != node.actions.end();
}

// A character grid (a terminal screen) serves its drawn rows as text too.
bool is_text_role(std::uint8_t role) {
  return role == static_cast<std::uint8_t>(Role::TextInput) || role == static_cast<std::uint8_t>(Role::MultilineTextInput) ||
         role == static_cast<std::uint8_t>(Role::PasswordInput) || role == static_cast<std::uint8_t>(Role::Label) ||
         role == static_cast<std::uint8_t>(Role::Grid);
}

// The order of this list is the index space of the Action interface. The counting, naming and
// performing handlers each rebuild it, so an index means the same action in all of them while the
// tree stays the same. For a node with Focus, SetValue and Click, "focus" is 0 and "click" is 1.
std::vector<std::uint8_t> named_actions(const PlatformNode& node) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t a : node.actions)
    if (action_name(a)) out.push_back(a);
  return out;
}

class AtspiAdapter;

// One node as the thread serves it: the published record and its place in the exposed tree.
struct ServedNode {
  // Points into the node list of the update being served, so it is valid only while that update is
  // held. adopt keeps the old update until its comparison is done.
  const PlatformNode* node = nullptr;
  SemanticId parent;                 // zero for the window root
  std::vector<SemanticId> children;  // exposed children: text runs are folded into their owner
  std::vector<SemanticId> runs;      // text-run children, in order
};

// Serves one window's tree on the accessibility bus from a thread of its own. The overridden
// methods are called from outside: they leave work in fields under mutex_ and wake the thread. The
// served tree and both bus connections are touched by that thread alone, which is why the bus
// handlers read them without a lock.
class AtspiAdapter final : public PlatformAdapter {
 public:
  AtspiAdapter(AdapterHandlers handlers, std::uint32_t xcb_window) : handlers_(std::move(handlers)), xcb_window_(xcb_window) {}
  ~AtspiAdapter() override {
    {
      // The flag is set under the lock and the thread is woken out of its poll; without the wake
      // the join could wait indefinitely. The thread closes its own connections before it ends.
      // When start failed there is no thread to join.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
  }

  halvo::Status start() {
    // Made before the thread starts, as the thread polls it from its first round. Being
    // non-blocking, it stalls neither the writer nor the reader.
    wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_fd_) return halvo::fail(fmt::format("eventfd failed: {}", std::strerror(errno)));
    thread_ = std::thread([this] { run(); });
    return {};
  }

  // Atomic because the adapter's thread sets it while the window's thread asks.
  bool is_active() const override { return active_.load(); }

  halvo::Status update(SharedTreeUpdate update) override {
    if (!update) return halvo::fail("no tree update");
    {
      std::lock_guard lock(mutex_);
      // One slot, not a queue: if trees 5 and 6 arrive before the thread wakes, only 6 is adopted,
      // and its changes are measured against the tree still being served.
      pending_update_ = std::move(update);
    }
    wake();
    return {};
  }

  halvo::Status update_window_focus(bool focused) override {
    {
      std::lock_guard lock(mutex_);
      // The window pushes its focus with every published frame; the state the thread was last
      // handed changes nothing there, so the thread is not woken for it.
      if (requested_focus_ == focused) return {};
      // Two fields because they live differently: the thread empties pending_focus_ when it takes
      // it, while requested_focus_ stays for the comparison with the next push.
      requested_focus_ = focused;
      pending_focus_ = focused;
    }
    wake();
    return {};
  }

  // --- served on the thread (the vtable handlers below call these)
  const ServedNode* lookup(const char* path) const {
    if (!path || !tree_) return nullptr;
    std::string_view p(path);
    const std::string_view prefix = "/org/a11y/atspi/accessible/";
    if (!p.starts_with(prefix)) return nullptr;
    p.remove_prefix(prefix.size());
    std::uint64_t id = 0;
    if (p.empty() || p.size() > 20) return nullptr;
    for (char c : p) {
      // The rest of the path must be plain decimal digits, so "root" gives null here. Callers that
      // serve the application object test is_root_path for it.
      if (c < '0' || c > '9') return nullptr;
      // Builds the id digit by digit: "42" gives 4, then 4 * 10 + 2 = 42.
      id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    auto it = served_.find(id);
    return it == served_.end() ? nullptr : &it->second;
  }
  bool is_root_path(const char* path) const { return path && std::strcmp(path, kRootPath) == 0; }
  const ServedNode* served(SemanticId id) const {
    auto it = served_.find(id.value);
    return it == served_.end() ? nullptr : &it->second;
  }
  // The inverse of lookup: the path made here leads back to the same id.
  std::string path_of(SemanticId id) const { return fmt::format("{}/{}", kNodePrefix, id.value); }
  const std::string& unique_name() const { return unique_name_; }
  const PlatformTreeUpdate* tree() const { return tree_.get(); }
  const std::string& desktop_name() const { return desktop_name_; }
  const std::string& desktop_path() const { return desktop_path_; }
  // Written by the bus through the Id property and only read back from there.
  std::int32_t application_id = 0;
  bool window_focused() const { return window_focused_; }
  // Only the user's own programs may act on the window: the bus should let no one else in, and
  // the caller's user id is checked all the same before a request reaches the mailbox.
  bool request(ActionRequest request, sd_bus_message* call) {
    sd_bus_creds* creds = nullptr;
    uid_t uid = 0;
    // The comparison uses the effective user id of the sender. If the credentials cannot be read,
    // the request is refused as well. False also comes back when the action handler turns it down,
    // for instance because the mailbox is full.
    const bool ours = sd_bus_query_sender_creds(call, SD_BUS_CREDS_EUID, &creds) >= 0 &&
                      sd_bus_creds_get_euid(creds, &uid) >= 0 && uid == ::geteuid();
    sd_bus_creds_unref(creds);
    return ours && handlers_.action && handlers_.action(std::move(request));
  }

  // The text a text node serves and its text runs' characters.
  std::string text_of(const ServedNode& s) const {
    // A label shows its value when it has one and its label text otherwise. The other roles serve
    // their value alone, so their label is not mistaken for content.
    if (s.node->role == static_cast<std::uint8_t>(Role::Label)) return s.node->value.value_or(s.node->label.value_or(""));
    return s.node->value.value_or("");
  }
  // Where each text run of a node lies in the node's text, in code points: runs are found in
  // order, so the line breaks between the rows of a multi-line field are skipped over.
  struct RunSpan {
    SemanticId run;
    std::size_t start = 0;
    std::size_t points = 0;
  };
  std::vector<RunSpan> run_spans(const ServedNode& owner) const {
    // For the text "ab", a line break and "cd", with the runs "ab" and "cd", the first run is
    // found at 0 and moves the cursor to 2. The second is found at 3, past the break, so the spans
    // start at 0 and 3.
    std::vector<RunSpan> spans;
    const std::string text = text_of(owner);
    std::size_t cursor = 0;
    for (SemanticId r : owner.runs) {
      const ServedNode* sr = served(r);
      if (!sr || !sr->node->text_run) continue;
      const std::string run_text = sr->node->value.value_or("");
      // Searching from the cursor rather than from the start keeps two runs with equal text apart:
      // the second one matches after the first.
      std::size_t at = text.find(run_text, cursor);
      // A run whose text is not found is placed at the cursor, so the runs after it still get
      // ordered positions.
      if (at == std::string::npos) at = cursor;
      spans.push_back({r, halvo::utf8_char_count(std::string_view(text).substr(0, std::min(at, text.size()))), halvo::utf8_char_count(run_text)});
      cursor = std::min(at + run_text.size(), text.size());
    }
    return spans;
  }
  std::size_t run_start(const ServedNode& owner, SemanticId run) const {
    // Works the spans out anew at each call, since nothing is cached between trees. A run that
    // does not belong to the owner answers 0.
    for (const RunSpan& span : run_spans(owner))
      if (span.run == run) return span.start;
    return 0;
  }
  std::optional<std::pair<std::size_t, std::size_t>> selection_of(const ServedNode& s) const {
    if (!s.node->text_selection) return std::nullopt;
    const auto& sel = *s.node->text_selection;
    // Turns a run and a character index into an offset in the whole text: character 1 of a run
    // starting at 3 gives 4 when each character is one code point. A run that is not served counts
    // as offset 0.
    auto offset = [&](SemanticId run, std::uint64_t character) -> std::size_t {
      const ServedNode* sr = served(run);
      if (!sr || !sr->node->text_run) return 0;
      return run_start(s, run) + code_point_of_character(sr->node->value.value_or(""), sr->node->text_run->character_lengths,
                                                         static_cast<std::size_t>(character));
    };
    // Anchor first, focus second, and not sorted: a selection dragged backwards has the larger
    // offset first. The caret is the second one, and callers that need a range sort the pair
    // themselves.
    return std::pair{offset(sel.anchor_node, sel.anchor_character), offset(sel.focus_node, sel.focus_character)};
  }
  // A code-point offset of the owner's text as a (run, character) position: the run that holds
  // it, or the last run that starts before it.
  std::optional<std::pair<SemanticId, std::uint64_t>> position_of(const ServedNode& s, std::size_t offset) const {
    // With spans of two code points at 0 and 3, offset 4 gives the second run at 1. Offset 2, the
    // line break between them, gives the end of the first run. The first span is taken in any
    // case, so the result is empty only without runs.
    const auto spans = run_spans(s);
    const RunSpan* chosen = nullptr;
    for (const RunSpan& span : spans)
      if (!chosen || span.start <= offset) chosen = &span;
    if (!chosen) return std::nullopt;
    const ServedNode* sr = served(chosen->run);
    // Limited to the run's length, so an offset far past the end of the text lands at the end of
    // the last run instead of outside it.
    const std::size_t within = std::min(offset - std::min(offset, chosen->start), chosen->points);
    return std::pair{chosen->run, static_cast<std::uint64_t>(character_of_code_point(
                                      sr->node->value.value_or(""), sr->node->text_run->character_lengths, within))};
  }

  // Window-relative device pixels of a node.
  std::array<std::int32_t, 4> extents(const ServedNode& s, std::uint32_t coord_type) const {
    // Node boxes are in logical units as left, top, right and bottom; the root's transform carries
    // the scale. At scale 1.5 the box 10, 20, 30, 60 becomes x 15, y 30, width 30 and height 60.
    double scale = 1;
    if (const ServedNode* root = served(tree_->root); root && root->node->transform) scale = (*root->node->transform)[0];
    const auto& r = s.node->rect;
    double x = r[0] * scale, y = r[1] * scale;
    if (coord_type == kCoordScreen) {
      const auto origin = window_origin();
      x += origin[0];
      y += origin[1];
    } else if (coord_type != kCoordWindow && served(s.parent)) {
      // The window root has no served parent, so for it this branch is skipped and the
      // window-relative position stands.
      const auto& pr = served(s.parent)->node->rect;
      x -= pr[0] * scale;
      y -= pr[1] * scale;
    }
    // The casts drop fractions towards zero, so results are whole pixels and may be slightly
    // smaller than the scaled box.
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>((r[2] - r[0]) * scale),
            static_cast<std::int32_t>((r[3] - r[1]) * scale)};
  }

  std::array<std::uint32_t, 2> states(const ServedNode& s) const { return states(s, *tree_); }
  // The states of a node of `tree` (the served tree or the one it replaces).
  std::array<std::uint32_t, 2> states(const ServedNode& s, const PlatformTreeUpdate& tree) const;

  // Where the window's content starts on the screen; (0, 0) when there is no X window to ask.
  std::array<double, 2> window_origin() const {
    if (xcb_window_ == 0) return {0, 0};
    // Connected on first use and kept for later questions, so a client that asks only for window
    // coordinates costs no X connection.
    if (!x_) {
      x_ = xcb_connect(nullptr, &x_screen_);
      // xcb_connect gives back an object even when it fails, and that object must still be
      // released. Setting the pointer to null lets the next call try again.
      if (xcb_connection_has_error(x_)) {
        xcb_disconnect(x_);
        x_ = nullptr;
        return {0, 0};
      }
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(x_));
    // The screen number from the connection is an index into the server's list of screens, so the
    // iterator is stepped that many times to find the matching root window.
    for (int i = 0; i < x_screen_ && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.rem) return {0, 0};
    // Translates the window's own (0, 0) into root coordinates and waits for the server's answer.
    // It asks anew each time, so a moved window is reported at its present place.
    xcb_translate_coordinates_reply_t* reply =
        xcb_translate_coordinates_reply(x_, xcb_translate_coordinates(x_, xcb_window_, roots.data->root, 0, 0), nullptr);
    if (!reply) return {0, 0};
    std::array<double, 2> origin{double(reply->dst_x), double(reply->dst_y)};
    std::free(reply);
    return origin;
  }

 private:
  void wake() {
    if (!wake_fd_) return;
    // Adds one to the event counter. The result is ignored on purpose: a non-blocking write fails
    // when the counter is about to overflow, and then the descriptor is readable and the thread
    // wakes anyway.
    std::uint64_t one = 1;
    (void)!::write(wake_fd_.get(), &one, sizeof one);
  }
  void run();
  void read_switch();
  void activate();
  void deactivate();
  void adopt(SharedTreeUpdate update, bool announce);
  void set_focus(bool focused);
  void emit(const std::string& path, const char* interface, const char* member, const char* detail, std::int32_t d1,
            std::int32_t d2, const char* variant_type = "i", const void* variant = nullptr);
  void emit_focus(SemanticId id, bool focused);
  static int on_switch_changed(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int on_embedded(sd_bus_message* m, void* userdata, sd_bus_error*);

  // Called on the adapter's thread, not on the window's.
  AdapterHandlers handlers_;
  std::uint32_t xcb_window_ = 0;
  std::thread thread_;
  halvo::UniqueFd wake_fd_;
  // Guards the stop flag, the waiting update and both focus requests, the fields that the window's
  // side and the thread share. It is not held while bus messages are handled.
  std::mutex mutex_;
  bool stop_ = false;
  SharedTreeUpdate pending_update_;
  std::optional<bool> pending_focus_;
  std::optional<bool> requested_focus_;  // the last focus handed to the thread
  std::atomic<bool> active_{false};

  // Thread-owned.
  sd_bus* session_ = nullptr;
  // Null while accessibility is switched off; the emitting functions test it before they send.
  sd_bus* a11y_ = nullptr;
  // The registrations on the accessibility bus. They hold a plain pointer to this adapter, so they
  // are released before the connection closes.
  std::vector<sd_bus_slot*> a11y_slots_;
  // The switch state last acted on, which keeps a repeated signal from activating twice. It is put
  // back to false when connecting fails or the connection is lost.
  bool switch_on_ = false;
  std::string unique_name_;
  std::string desktop_name_;
  // The desktop object that the registry names in its answer to Embed. Until that answer arrives
  // the application reports the null path as its parent.
  std::string desktop_path_ = kNullPath;
  SharedTreeUpdate tree_;
  // Its records point into tree_, so the two are replaced together in adopt.
  std::map<std::uint64_t, ServedNode> served_;
  bool window_focused_ = false;
  // A connection of the adapter's own to the X server, for the window's place on the screen.
  mutable xcb_connection_t* x_ = nullptr;
  mutable int x_screen_ = 0;
  // Lets the cache handler walk served_ directly.
  friend struct Vtables;
};

std::array<std::uint32_t, 2> AtspiAdapter::states(const ServedNode& s, const PlatformTreeUpdate& tree) const {
  std::array<std::uint32_t, 2> bits{};
  // AT-SPI states travel as two 32-bit words. State 33, for example, is bit 1 of the second word:
  // 33 / 32 = 1 and 33 % 32 = 1.
  auto set = [&](int state) { bits[static_cast<std::size_t>(state / 32)] |= 1u << (state % 32); };
  const PlatformNode& n = *s.node;
  if (!n.disabled) {
    set(kStateEnabled);
    set(kStateSensitive);
  }
  if (!n.hidden) {
    set(kStateVisible);
    set(kStateShowing);
  }
  if (has_action(n, ActionKind::Focus)) set(kStateFocusable);
  // The tree keeps naming a focused node while the window is in the background, so the state also
  // depends on the window's focus. The root shows "active" instead of "focused". The focus is read
  // from the tree passed in, which lets adopt judge an old node by its old tree.
  if (window_focused_ && n.id == tree.focus && n.id != tree.root) set(kStateFocused);
  if (n.id == tree.root && window_focused_) set(kStateActive);
  const bool text = n.role == static_cast<std::uint8_t>(Role::TextInput) ||
                    n.role == static_cast<std::uint8_t>(Role::MultilineTextInput) ||
                    n.role == static_cast<std::uint8_t>(Role::PasswordInput);
  if (text) {
    if (n.read_only) set(kStateReadOnly); else set(kStateEditable);
    set(n.role == static_cast<std::uint8_t>(Role::MultilineTextInput) ? kStateMultiLine : kStateSingleLine);
    set(kStateSelectableText);
  }
  // A missing value means the node cannot be selected at all, while false means selectable but not
  // selected now. The expanded and toggled fields below follow the same pattern.
  if (n.selected) {
    set(kStateSelectable);
    if (*n.selected) set(kStateSelected);
  }
  if (n.expanded) {
    set(kStateExpandable);
    set(*n.expanded ? kStateExpanded : kStateCollapsed);
  }
  if (n.toggled) {
    set(kStateCheckable);
    // 1 is checked and 2 is mixed. Another value leaves the node checkable with neither state.
    if (*n.toggled == 1) set(kStateChecked);
    if (*n.toggled == 2) set(kStateIndeterminate);
  }
  return bits;
}

// --- message helpers

int append_ref(sd_bus_message* m, const std::string& name, const std::string& path) {
  return sd_bus_message_append(m, "(so)", name.c_str(), path.c_str());
}

AtspiAdapter* adapter_of(void* userdata) { return static_cast<AtspiAdapter*>(userdata); }

int reply_ref(sd_bus_message* call, const std::string& name, const std::string& path) {
  // Each step runs only if the one before succeeded, and the first error is what sd-bus gets back.
  // The unref accepts the null that a failed creation leaves. Sending with a null bus uses the one
  // the message belongs to.
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = append_ref(reply, name, path);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int unknown_object(sd_bus_error* error) {
  // Gives back a negative number, which tells sd-bus to answer the call with this error.
  return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownObject", "The accessible object went away.");
}

// The handlers behind the bus tables. They are static because sd-bus takes plain function
// pointers; the adapter arrives as the user data given at registration. They run inside
// sd_bus_process on the adapter's thread, so the tree cannot change in the middle of a handler,
// and they look nodes up by path at each call.
struct Vtables {
  static AtspiAdapter* a(void* u) { return adapter_of(u); }

  // The exposed reference of a node: the window root's parent is the application object.
  static std::pair<std::string, std::string> ref(AtspiAdapter* ad, SemanticId id) {
    if (!id.is_set()) return {ad->unique_name(), kRootPath};
    return {ad->unique_name(), ad->path_of(id)};
  }
  static std::pair<std::string, std::string> null_ref() { return {"", kNullPath}; }

  static std::vector<std::pair<std::string, std::string>> children_of(AtspiAdapter* ad, const char* path) {
    std::vector<std::pair<std::string, std::string>> out;
    // The application object has a single child, the window's root node, and none before the first
    // tree arrives.
    if (ad->is_root_path(path)) {
      if (ad->tree()) out.push_back(ref(ad, ad->tree()->root));
      return out;
    }
    if (const ServedNode* s = ad->lookup(path))
      for (SemanticId c : s->children) out.push_back(ref(ad, c));
    return out;
  }

  // -- Accessible
  static int name(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error* e) {
    auto* ad = a(u);
    if (ad->is_root_path(path)) return sd_bus_message_append(reply, "s", program_invocation_short_name);
    const ServedNode* s = ad->lookup(path);
    if (!s) return unknown_object(e);
    return sd_bus_message_append(reply, "s", s->node->label.value_or("").c_str());
  }
  static int description(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* u,
                         sd_bus_error*) {
    // A node that has gone answers an empty text here, while the name and parent properties answer
    // with an error.
    const ServedNode* s = a(u)->lookup(path);
    return sd_bus_message_append(reply, "s", s ? s->node->description.value_or("").c_str() : "");
  }
  static int parent(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error* e) {
    auto* ad = a(u);
    if (ad->is_root_path(path)) return append_ref(reply, ad->desktop_name(), ad->desktop_path());
    const ServedNode* s = ad->lookup(path);
    if (!s) return unknown_object(e);
    auto [n, p] = ref(ad, s->parent);
    return append_ref(reply, n, p);
  }
  static int child_count(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* u,
                         sd_bus_error*) {
    return sd_bus_message_append(reply, "i", static_cast<std::int32_t>(children_of(a(u), path).size()));
  }
  static int locale(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "");
  }
  static int accessible_id(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* u,
                           sd_bus_error*) {
    const ServedNode* s = a(u)->lookup(path);
    return sd_bus_message_append(reply, "s", s ? s->node->author_id.c_str() : "");
  }
  static int get_child_at_index(sd_bus_message* m, void* u, sd_bus_error*) {
    std::int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    auto children = children_of(a(u), sd_bus_message_get_path(m));
    // An index out of range is answered with the null reference, not with a bus error.
    if (index < 0 || static_cast<std::size_t>(index) >= children.size()) return reply_ref(m, "", kNullPath);
    return reply_ref(m, children[static_cast<std::size_t>(index)].first, children[static_cast<std::size_t>(index)].second);
  }
  static int get_children(sd_bus_message* m, void* u, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    // An array of unknown length has to be built piece by piece. After a failure r stays negative,
    // so the remaining steps are skipped and the unsent reply is only released.
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(so)");
    for (const auto& [n, p] : children_of(a(u), sd_bus_message_get_path(m)))
      if (r >= 0) r = append_ref(reply, n, p);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  static std::int32_t index_in_parent(AtspiAdapter* ad, const char* path) {
    // -1 stands for no position: the application object, a node that has gone, or a text run,
    // which its parent does not list as a child. The window root is the application's only child
    // and so gets 0. The index counts exposed children, the same list that GetChildAtIndex uses.
    if (ad->is_root_path(path)) return -1;
    const ServedNode* s = ad->lookup(path);
    if (!s) return -1;
    if (!s->parent.is_set()) return 0;
    const ServedNode* p = ad->served(s->parent);
    if (!p) return -1;
    auto it = std::find(p->children.begin(), p->children.end(), s->node->id);
    return it == p->children.end() ? -1 : static_cast<std::int32_t>(it - p->children.begin());
  }
  static int get_index_in_parent(sd_bus_message* m, void* u, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "i", index_in_parent(a(u), sd_bus_message_get_path(m)));
  }
  static int get_relation_set(sd_bus_message* m, void*, sd_bus_error*) {
    // The 0 is the element count of the array, so the reply is an empty list.
    return sd_bus_reply_method_return(m, "a(ua(so))", 0);
  }
  static std::uint32_t role_of(AtspiAdapter* ad, const char* path) {
    if (ad->is_root_path(path)) return kRoleApplication;
    const ServedNode* s = ad->lookup(path);
    return s ? atspi_role(s->node->role) : kRoleUnknown;
  }
  static int get_role(sd_bus_message* m, void* u, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "u", role_of(a(u), sd_bus_message_get_path(m)));
  }
  static int get_role_name(sd_bus_message* m, void* u, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "s", atspi_role_name(role_of(a(u), sd_bus_message_get_path(m))));
  }
  static int get_state(sd_bus_message* m, void* u, sd_bus_error*) {
    auto* ad = a(u);
    std::array<std::uint32_t, 2> bits{};
    if (const ServedNode* s = ad->lookup(sd_bus_message_get_path(m))) bits = ad->states(*s);
    else if (!ad->is_root_path(sd_bus_message_get_path(m))) bits[0] = 1u << kStateDefunct;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'u', bits.data(), sizeof bits);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  static int get_attributes(sd_bus_message* m, void* u, sd_bus_error*) {
    const ServedNode* s = a(u)->lookup(sd_bus_message_get_path(m));
    if (!s) return sd_bus_reply_method_return(m, "a{ss}", 0);
    // The 2 is the number of key and value pairs that follow, so it must grow with each attribute
    // added.
    return sd_bus_reply_method_return(m, "a{ss}", 2, "toolkit", "glaze", "id", s->node->author_id.c_str());
  }
  static int get_application(sd_bus_message* m, void* u, sd_bus_error*) {
    return reply_ref(m, a(u)->unique_name(), kRootPath);
  }
  static std::vector<const char*> interfaces_of(AtspiAdapter* ad, const char* path) {
    // This list decides both what GetInterfaces reports and what the bus dispatches, because find
    // uses it too. An interface left out here cannot be called on the object, and an unknown path
    // has none at all.
    if (ad->is_root_path(path)) return {kAccessible, kApplication};
    const ServedNode* s = ad->lookup(path);
    if (!s) return {};
    std::vector<const char*> out{kAccessible, kComponent};
    if (!named_actions(*s->node).empty()) out.push_back(kAction);
    if (is_text_role(s->node->role)) out.push_back(kText);
    // A password field takes its text this way too (a screen reader types a key into it); the
    // interface only writes, so nothing of the secret is read back through it.
    if (has_action(*s->node, ActionKind::SetValue) && is_text_role(s->node->role)) out.push_back(kEditableText);
    if (s->node->numeric_value) out.push_back(kValue);
    return out;
  }
  static int get_interfaces(sd_bus_message* m, void* u, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
    for (const char* i : interfaces_of(a(u), sd_bus_message_get_path(m)))
      if (r >= 0) r = sd_bus_message_append(reply, "s", i);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // -- Application
  static int toolkit_name(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
    auto* ad = a(u);
    return sd_bus_message_append(reply, "s", ad->tree() ? ad->tree()->toolkit_name.c_str() : "");
  }
  static int toolkit_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u,
                             sd_bus_error*) {
    auto* ad = a(u);
    return sd_bus_message_append(reply, "s", ad->tree() ? ad->tree()->toolkit_version.c_str() : "");
  }
  static int atspi_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "2.1");
  }
  static int app_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", a(u)->application_id);
  }
  static int set_app_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* u, sd_bus_error*) {
    return sd_bus_message_read(value, "i", &a(u)->application_id);
  }
  static int get_locale(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "s", ""); }

  // -- Component
  static const ServedNode* node_or_fail(sd_bus_message* m, void* u, sd_bus_error* e, int* r) {
    // Writes r only when the node is missing, and then with an error. Callers therefore return r
    // as soon as they get null.
    const ServedNode* s = a(u)->lookup(sd_bus_message_get_path(m));
    if (!s) *r = unknown_object(e);
    return s;
  }
  static int get_extents(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::uint32_t type = 0;
    int r = sd_bus_message_read(m, "u", &type);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    auto x = a(u)->extents(*s, type);
    return sd_bus_reply_method_return(m, "(iiii)", x[0], x[1], x[2], x[3]);
  }
  static int get_position(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::uint32_t type = 0;
    int r = sd_bus_message_read(m, "u", &type);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    auto x = a(u)->extents(*s, type);
    return sd_bus_reply_method_return(m, "ii", x[0], x[1]);
  }
  static int get_size(sd_bus_message* m, void* u, sd_bus_error* e) {
    int r = 0;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    // The coordinate type moves only the position, so window coordinates do for a size and spare
    // the question to the X server.
    auto x = a(u)->extents(*s, kCoordWindow);
    return sd_bus_reply_method_return(m, "ii", x[2], x[3]);
  }
  static bool inside(const std::array<std::int32_t, 4>& x, std::int32_t px, std::int32_t py) {
    // The right and bottom edges are outside: a box at 10 with width 20 covers 10 to 29, so
    // neighbours that touch do not both claim a pixel.
    return px >= x[0] && py >= x[1] && px < x[0] + x[2] && py < x[1] + x[3];
  }
  static int contains(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t x = 0, y = 0;
    std::uint32_t type = 0;
    int r = sd_bus_message_read(m, "iiu", &x, &y, &type);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    return sd_bus_reply_method_return(m, "b", inside(a(u)->extents(*s, type), x, y) ? 1 : 0);
  }
  static int accessible_at_point(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t x = 0, y = 0;
    std::uint32_t type = 0;
    int r = sd_bus_message_read(m, "iiu", &x, &y, &type);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    auto* ad = a(u);
    // The deepest visible child under the point.
    const ServedNode* hit = nullptr;
    // Goes down one level per round and remembers the last child that matched; it ends where no
    // child holds the point. The starting node itself is not an answer, so a point over none of
    // its children gives the null reference.
    for (const ServedNode* at = s; at;) {
      const ServedNode* next = nullptr;
      // Children are tried from last to first, so where two overlap the later one wins. A hidden
      // child is skipped together with all that lies under it.
      for (auto it = at->children.rbegin(); it != at->children.rend(); ++it) {
        const ServedNode* c = ad->served(*it);
        if (c && !c->node->hidden && inside(ad->extents(*c, type), x, y)) {
          next = c;
          break;
        }
      }
      if (next) hit = next;
      at = next;
    }
    if (!hit) return reply_ref(m, "", kNullPath);
    auto [n, p] = ref(ad, hit->node->id);
    return reply_ref(m, n, p);
  }
  static int get_layer(sd_bus_message* m, void* u, sd_bus_error*) {
    const ServedNode* s = a(u)->lookup(sd_bus_message_get_path(m));
    // The window root is the served node without a parent, so it alone gets the window layer.
    return sd_bus_reply_method_return(m, "u", s && !s->parent.is_set() ? kLayerWindow : kLayerWidget);
  }
  static int get_mdi_z_order(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "n", std::int16_t{0});
  }
  static int get_alpha(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "d", 1.0); }
  static int grab_focus(sd_bus_message* m, void* u, sd_bus_error* e) {
    int r = 0;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    // True says that the request was accepted for the window, not that the focus has moved; the
    // change shows once a later tree names the node.
    bool ok = has_action(*s->node, ActionKind::Focus) && a(u)->request({ActionKind::Focus, s->node->id, {}, {}, {}}, m);
    return sd_bus_reply_method_return(m, "b", ok ? 1 : 0);
  }
  // One answer for the operations that clients may call but that the window does not carry out,
  // such as moving or resizing a node.
  static int refuse_bool(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

  // -- Text
  static int character_count(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* u,
                             sd_bus_error*) {
    const ServedNode* s = a(u)->lookup(path);
    return sd_bus_message_append(reply, "i", s ? static_cast<std::int32_t>(halvo::utf8_char_count(a(u)->text_of(*s))) : 0);
  }
  static int caret_offset(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* u,
                          sd_bus_error*) {
    const ServedNode* s = a(u)->lookup(path);
    // -1 tells the client that there is no caret. Otherwise it is the focus end of the selection,
    // the end that moves.
    std::int32_t caret = -1;
    if (s)
      if (auto sel = a(u)->selection_of(*s)) caret = static_cast<std::int32_t>(sel->second);
    return sd_bus_message_append(reply, "i", caret);
  }
  static std::pair<std::size_t, std::size_t> clamp_range(const std::string& text, std::int32_t start, std::int32_t end) {
    // Counts in code points. A negative end means the end of the text, and an end before the start
    // gives an empty range: in a text of 5, the pair (2, -1) becomes 2 to 5 and (4, 2) becomes 4
    // to 4.
    const std::size_t n = halvo::utf8_char_count(text);
    const std::size_t s = start < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(start), n);
    const std::size_t en = end < 0 ? n : std::min<std::size_t>(static_cast<std::size_t>(end), n);
    return {s, std::max(s, en)};
  }
  static int get_text(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t start = 0, end = 0;
    int r = sd_bus_message_read(m, "ii", &start, &end);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    const std::string text = a(u)->text_of(*s);
    auto [from, to] = clamp_range(text, start, end);
    return sd_bus_reply_method_return(m, "s", code_point_slice(text, from, to).c_str());
  }
  // Character boundaries step over whole selectable characters; words, sentences and lines are
  // served as the whole text, which is one line for a single-line field.
  static std::pair<std::size_t, std::size_t> unit_at(AtspiAdapter* ad, const ServedNode& s, std::size_t offset,
                                                     std::uint32_t boundary) {
    const std::string text = ad->text_of(s);
    const std::size_t n = halvo::utf8_char_count(text);
    // Boundary 0 asks for a character; the larger units all get the whole text.
    if (boundary != 0) return {0, n};
    // The end of the text has no character after it, so the range is empty there.
    if (offset >= n) return {n, n};
    // The character around the offset, through the runs' character lengths when there are any.
    if (auto pos = ad->position_of(s, offset)) {
      const ServedNode* run = ad->served(pos->first);
      if (run && run->node->text_run) {
        const std::string rt = run->node->value.value_or("");
        const auto& lengths = run->node->text_run->character_lengths;
        const std::size_t base = ad->run_start(s, pos->first);
        const std::size_t from = base + code_point_of_character(rt, lengths, pos->second);
        const std::size_t to = base + code_point_of_character(rt, lengths, pos->second + 1);
        if (to > from) return {from, to};
      }
    }
    // Reached when there are no runs or the character found has no width; a single code point is
    // the fallback.
    return {offset, offset + 1};
  }
  static int text_at_offset_common(sd_bus_message* m, void* u, sd_bus_error* e, int direction) {
    std::int32_t offset = 0;
    std::uint32_t boundary = 0;
    int r = sd_bus_message_read(m, "iu", &offset, &boundary);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    auto* ad = a(u);
    const std::string text = ad->text_of(*s);
    const std::size_t n = halvo::utf8_char_count(text);
    std::size_t at = offset < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(offset), n);
    auto [from, to] = unit_at(ad, *s, at, boundary);
    // Starts from the unit at the offset and steps to its neighbour. In "abc" at offset 1 the unit
    // is 1 to 2, the one before is 0 to 1 and the one after is 2 to 3. For the larger units the
    // whole text is one unit, so nothing lies before or after it, and an empty range at the
    // matching end is returned.
    if (direction < 0) {
      if (from == 0 || boundary != 0) from = to = 0;
      else std::tie(from, to) = unit_at(ad, *s, from - 1, boundary);
    } else if (direction > 0) {
      if (to >= n || boundary != 0) from = to = n;
      else std::tie(from, to) = unit_at(ad, *s, to, boundary);
    }
    return sd_bus_reply_method_return(m, "sii", code_point_slice(text, from, to).c_str(), static_cast<std::int32_t>(from),
                                      static_cast<std::int32_t>(to));
  }
  static int text_at_offset(sd_bus_message* m, void* u, sd_bus_error* e) { return text_at_offset_common(m, u, e, 0); }
  static int text_before_offset(sd_bus_message* m, void* u, sd_bus_error* e) { return text_at_offset_common(m, u, e, -1); }
  static int text_after_offset(sd_bus_message* m, void* u, sd_bus_error* e) { return text_at_offset_common(m, u, e, 1); }
  static int get_character_at_offset(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t offset = 0;
    int r = sd_bus_message_read(m, "i", &offset);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    const std::string text = a(u)->text_of(*s);
    // Stays 0 for a negative offset or one at or past the end.
    std::int32_t cp = 0;
    if (offset >= 0 && static_cast<std::size_t>(offset) < halvo::utf8_char_count(text)) {
      const std::string one = code_point_slice(text, static_cast<std::size_t>(offset), static_cast<std::size_t>(offset) + 1);
      const auto* p = reinterpret_cast<const unsigned char*>(one.data());
      // Puts the code point together from its UTF-8 bytes, as the reply is a number. For the two
      // bytes C3 A9, 3 shifted by 6 gives 192, and 29 hexadecimal adds 41, which makes 233.
      if (one.size() == 1) cp = p[0];
      else if (one.size() == 2) cp = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
      else if (one.size() == 3) cp = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      else if (one.size() == 4) cp = ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
    return sd_bus_reply_method_return(m, "i", cp);
  }
  static int get_attribute_run(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t offset = 0;
    int r = sd_bus_message_read(m, "i", &offset);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    // One run that covers the whole text, from 0 to its length, with an empty attribute list.
    return sd_bus_reply_method_return(m, "a{ss}ii", 0, 0, static_cast<std::int32_t>(halvo::utf8_char_count(a(u)->text_of(*s))));
  }
  // The text carries no attributes of its own.
  static int get_attribute_value(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "s", ""); }
  static int get_default_attributes(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "a{ss}", 0);
  }
  static int get_n_selections(sd_bus_message* m, void* u, sd_bus_error* e) {
    int r = 0;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    auto sel = a(u)->selection_of(*s);
    // Equal ends are only a caret, so they do not count as a selection.
    return sd_bus_reply_method_return(m, "i", sel && sel->first != sel->second ? 1 : 0);
  }
  static int get_selection(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    auto sel = a(u)->selection_of(*s);
    // Without a selection the answer is the empty range 0 to 0, not an error.
    if (index != 0 || !sel || sel->first == sel->second) return sd_bus_reply_method_return(m, "ii", 0, 0);
    // Sorted for the client: an anchor at 7 with the caret at 3 is reported as 3 to 7.
    return sd_bus_reply_method_return(m, "ii", static_cast<std::int32_t>(std::min(sel->first, sel->second)),
                                      static_cast<std::int32_t>(std::max(sel->first, sel->second)));
  }
  static bool request_selection(AtspiAdapter* ad, sd_bus_message* call, const ServedNode& s, std::int32_t anchor,
                                std::int32_t focus) {
    // Negative offsets are refused rather than clamped. Offsets past the end are pulled back to
    // the end of the last run by position_of, and a node without runs is refused because no
    // position exists.
    if (!has_action(*s.node, ActionKind::SetTextSelection) || anchor < 0 || focus < 0) return false;
    auto from = ad->position_of(s, static_cast<std::size_t>(anchor));
    auto to = ad->position_of(s, static_cast<std::size_t>(focus));
    if (!from || !to) return false;
    ActionRequest request{ActionKind::SetTextSelection, s.node->id, {}, {}, {}};
    // The window understands positions inside text runs, not offsets in the whole text, so both
    // ends are sent as a run and a character. The first is the anchor and the second the caret.
    request.selection = semantic::SemanticSelection{from->first, from->second, to->first, to->second};
    return ad->request(std::move(request), call);
  }
  static int set_selection(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t index = 0, start = 0, end = 0;
    int r = sd_bus_message_read(m, "iii", &index, &start, &end);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    // A node has one selection, so only index 0 can be set.
    return sd_bus_reply_method_return(m, "b", index == 0 && request_selection(a(u), m, *s, start, end) ? 1 : 0);
  }
  static int add_selection(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t start = 0, end = 0;
    int r = sd_bus_message_read(m, "ii", &start, &end);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    // Sends the same request as SetSelection with index 0, as a node carries a single selection.
    return sd_bus_reply_method_return(m, "b", request_selection(a(u), m, *s, start, end) ? 1 : 0);
  }
  static int remove_selection(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    auto sel = a(u)->selection_of(*s);
    // Removing means collapsing: both ends are set to the present caret, so the caret stays where
    // it was.
    bool ok = index == 0 && sel &&
              request_selection(a(u), m, *s, static_cast<std::int32_t>(sel->second), static_cast<std::int32_t>(sel->second));
    return sd_bus_reply_method_return(m, "b", ok ? 1 : 0);
  }
  static int set_caret_offset(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t offset = 0;
    int r = sd_bus_message_read(m, "i", &offset);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    // Moving the caret is a selection whose two ends are equal.
    return sd_bus_reply_method_return(m, "b", request_selection(a(u), m, *s, offset, offset) ? 1 : 0);
  }
  static std::array<std::int32_t, 4> range_extents(AtspiAdapter* ad, const ServedNode& s, std::size_t from, std::size_t to,
                                                   std::uint32_t type) {
    // The node's box narrowed to the painted characters' geometry where the run gives it.
    auto box = ad->extents(s, type);
    auto pos_from = ad->position_of(s, from);
    // Without runs or painted character geometry the whole node's box is the best answer, and it
    // is what the caller gets.
    if (!pos_from) return box;
    const ServedNode* run = ad->served(pos_from->first);
    if (!run || !run->node->text_run || !run->node->text_run->character_positions || !run->node->text_run->character_widths)
      return box;
    const auto& positions = *run->node->text_run->character_positions;
    const auto& widths = *run->node->text_run->character_widths;
    // The end is exclusive, so the last character is the one before it. An empty range measures
    // the character at its start.
    auto pos_to = ad->position_of(s, to == from ? from : to - 1);
    std::size_t first = static_cast<std::size_t>(pos_from->second);
    // A range that runs into another run is cut to its first character, because positions are
    // relative to their own run.
    std::size_t last = pos_to && pos_to->first == pos_from->first ? static_cast<std::size_t>(pos_to->second) : first;
    // A position past the last painted character gives a box of zero width at the right edge of
    // the node, which suits a caret at the end of the text.
    if (first >= positions.size()) return {box[0] + box[2], box[1], 0, box[3]};
    last = std::min(last, positions.size() - 1);
    auto rb = ad->extents(*run, type);
    double scale = 1;
    if (const ServedNode* root = ad->served(ad->tree()->root); root && root->node->transform) scale = (*root->node->transform)[0];
    // From the left edge of the first character to the right edge of the last. With positions 0, 8
    // and 16, widths of 8 and scale 2, the range 1 to 3 starts at 16 and ends at (16 + 8) * 2 =
    // 48, so it is 32 wide.
    const double x0 = positions[first] * scale, x1 = (positions[last] + widths[last]) * scale;
    return {rb[0] + static_cast<std::int32_t>(x0), rb[1], static_cast<std::int32_t>(x1 - x0), rb[3]};
  }
  static int get_character_extents(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t offset = 0;
    std::uint32_t type = 0;
    int r = sd_bus_message_read(m, "iu", &offset, &type);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    // Negative offsets are taken as 0 before the cast, which would turn them into huge numbers.
    const std::size_t at = offset < 0 ? 0 : static_cast<std::size_t>(offset);
    auto x = range_extents(a(u), *s, at, at + 1, type);
    return sd_bus_reply_method_return(m, "iiii", x[0], x[1], x[2], x[3]);
  }
  static int get_range_extents(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t start = 0, end = 0;
    std::uint32_t type = 0;
    int r = sd_bus_message_read(m, "iiu", &start, &end, &type);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    auto [from, to] = clamp_range(a(u)->text_of(*s), start, end);
    auto x = range_extents(a(u), *s, from, to, type);
    return sd_bus_reply_method_return(m, "iiii", x[0], x[1], x[2], x[3]);
  }
  static int get_offset_at_point(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t x = 0, y = 0;
    std::uint32_t type = 0;
    int r = sd_bus_message_read(m, "iiu", &x, &y, &type);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    auto* ad = a(u);
    const std::size_t n = halvo::utf8_char_count(ad->text_of(*s));
    // Tries the characters in order and returns the first whose box holds the point, or -1. For a
    // node without character geometry each box is the node's own, so a point inside it answers 0.
    for (std::size_t i = 0; i < n; ++i)
      if (inside(range_extents(ad, *s, i, i + 1, type), x, y)) return sd_bus_reply_method_return(m, "i", static_cast<std::int32_t>(i));
    return sd_bus_reply_method_return(m, "i", -1);
  }

  // -- EditableText
  static int set_text_contents(sd_bus_message* m, void* u, sd_bus_error* e) {
    const char* text = nullptr;
    int r = sd_bus_message_read(m, "s", &text);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    bool ok = has_action(*s->node, ActionKind::SetValue) &&
              a(u)->request({ActionKind::SetValue, s->node->id, std::string(text ? text : ""), {}, {}}, m);
    return sd_bus_reply_method_return(m, "b", ok ? 1 : 0);
  }

  // -- Action
  static int n_actions(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
    const ServedNode* s = a(u)->lookup(path);
    return sd_bus_message_append(reply, "i", s ? static_cast<std::int32_t>(named_actions(*s->node).size()) : 0);
  }
  static int action_string(sd_bus_message* m, void* u, sd_bus_error* e, bool key_binding) {
    std::int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    auto actions = named_actions(*s->node);
    // A bad index gets an empty text instead of an error. With key_binding set the answer is empty
    // for each index, since no shortcuts are reported.
    if (index < 0 || static_cast<std::size_t>(index) >= actions.size() || key_binding) return sd_bus_reply_method_return(m, "s", "");
    return sd_bus_reply_method_return(m, "s", action_name(actions[static_cast<std::size_t>(index)]));
  }
  static int action_name_m(sd_bus_message* m, void* u, sd_bus_error* e) { return action_string(m, u, e, false); }
  static int action_key(sd_bus_message* m, void* u, sd_bus_error* e) { return action_string(m, u, e, true); }
  static int get_actions(sd_bus_message* m, void* u, sd_bus_error* e) {
    int r = 0;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(sss)");
    // The name serves as the description too, and the third field, the key binding, is empty.
    for (std::uint8_t kind : named_actions(*s->node))
      if (r >= 0) r = sd_bus_message_append(reply, "(sss)", action_name(kind), action_name(kind), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  static int do_action(sd_bus_message* m, void* u, sd_bus_error* e) {
    std::int32_t index = 0;
    int r = sd_bus_message_read(m, "i", &index);
    if (r < 0) return r;
    const ServedNode* s = node_or_fail(m, u, e, &r);
    if (!s) return r;
    auto actions = named_actions(*s->node);
    // The index refers to the list that named_actions makes from the tree served now, so it is
    // checked against that list and not against the node's full set of actions.
    bool ok = index >= 0 && static_cast<std::size_t>(index) < actions.size() &&
              a(u)->request({static_cast<ActionKind>(actions[static_cast<std::size_t>(index)]), s->node->id, {}, {}, {}}, m);
    return sd_bus_reply_method_return(m, "b", ok ? 1 : 0);
  }

  // -- Value
  static int current_value(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* u,
                           sd_bus_error*) {
    const ServedNode* s = a(u)->lookup(path);
    return sd_bus_message_append(reply, "d", s ? s->node->numeric_value.value_or(0) : 0.0);
  }
  static int set_current_value(sd_bus*, const char* path, const char*, const char*, sd_bus_message* value, void* u,
                               sd_bus_error* e) {
    double v = 0;
    int r = sd_bus_message_read(value, "d", &v);
    if (r < 0) return r;
    const ServedNode* s = a(u)->lookup(path);
    if (!s) return unknown_object(e);
    // The number goes into the numeric field and the text field stays empty, which tells it apart
    // from the SetValue request that SetTextContents sends.
    ActionRequest request{ActionKind::SetValue, s->node->id, {}, v, {}};
    if (!has_action(*s->node, ActionKind::SetValue) || !a(u)->request(std::move(request), value))
      return sd_bus_error_set(e, "org.freedesktop.DBus.Error.AccessDenied", "The value cannot be set now.");
    // Success only means that the request was queued. The property keeps its old value until a new
    // tree brings the changed one.
    return 0;
  }
  static int minimum_value(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // No limits are taken from the node, so this and the maximum below span the whole range of a
    // double.
    return sd_bus_message_append(reply, "d", std::numeric_limits<double>::lowest());
  }
  static int maximum_value(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "d", std::numeric_limits<double>::max());
  }
  static int minimum_increment(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                               sd_bus_error*) {
    return sd_bus_message_append(reply, "d", 0.0);
  }
  static int value_text(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* u, sd_bus_error*) {
    const ServedNode* s = a(u)->lookup(path);
    return sd_bus_message_append(reply, "s", s ? s->node->value.value_or("").c_str() : "");
  }

  // -- Cache: every exposed object, the application first.
  static int append_item(AtspiAdapter* ad, sd_bus_message* reply, const char* path) {
    // The fields must follow the signature in this order: the object, its application, its parent,
    // index, child count, interfaces, name, role, description and states. The path has to be the
    // application's or that of a served node, because the record is read without a test when it is
    // not the application.
    int r = sd_bus_message_open_container(reply, 'r', "(so)(so)(so)iiassusau");
    const ServedNode* s = ad->lookup(path);
    const bool root = ad->is_root_path(path);
    if (r >= 0) r = append_ref(reply, ad->unique_name(), path);
    if (r >= 0) r = append_ref(reply, ad->unique_name(), kRootPath);
    if (r >= 0) {
      if (root) r = append_ref(reply, ad->desktop_name(), ad->desktop_path());
      else {
        auto [n, p] = ref(ad, s->parent);
        r = append_ref(reply, n, p);
      }
    }
    if (r >= 0) r = sd_bus_message_append(reply, "i", index_in_parent(ad, path));
    if (r >= 0) r = sd_bus_message_append(reply, "i", static_cast<std::int32_t>(children_of(ad, path).size()));
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
    for (const char* i : interfaces_of(ad, path))
      if (r >= 0) r = sd_bus_message_append(reply, "s", i);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0)
      r = sd_bus_message_append(reply, "s", root ? program_invocation_short_name : s->node->label.value_or("").c_str());
    if (r >= 0) r = sd_bus_message_append(reply, "u", role_of(ad, path));
    if (r >= 0) r = sd_bus_message_append(reply, "s", root ? "" : s->node->description.value_or("").c_str());
    // The application object has no record, so it sends two zero words; the client expects both.
    std::array<std::uint32_t, 2> bits{};
    if (s) bits = ad->states(*s);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'u', bits.data(), sizeof bits);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  static int get_items(sd_bus_message* m, void* u, sd_bus_error*) {
    auto* ad = a(u);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "((so)(so)(so)iiassusau)");
    // The application comes first and is sent even before a tree exists.
    if (r >= 0) r = append_item(ad, reply, kRootPath);
    if (ad->tree())
      for (const auto& [id, s] : ad->served_)
        if (r >= 0 && s.node->role != static_cast<std::uint8_t>(Role::TextRun))
          r = append_item(ad, reply, ad->path_of(SemanticId{id}).c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // Which paths carry which interface.
  static int find(sd_bus*, const char* path, const char* interface, void* u, void** found, sd_bus_error*) {
    // sd-bus asks this for each object and interface under the registered prefix. Returning 1 with
    // the user data set accepts the call, and 0 says that this path does not carry the interface.
    auto* ad = a(u);
    for (const char* i : interfaces_of(ad, path))
      if (std::strcmp(i, interface) == 0) {
        *found = u;
        return 1;
      }
    return 0;
  }
};

// A read-only property whose change would be signalled by name without the value. The macro is
// removed again after the last table.
#define PROP(name, sig, getter) SD_BUS_PROPERTY(name, sig, getter, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION)

// The signature strings in these tables are promises to the bus: a handler must read and append
// just the types named beside it, or the call fails when it is made. A property has one signature;
// a method has one for its arguments and one for its reply.
const sd_bus_vtable kAccessibleVtable[] = {
    SD_BUS_VTABLE_START(0),
    PROP("Name", "s", Vtables::name),
    PROP("Description", "s", Vtables::description),
    PROP("Parent", "(so)", Vtables::parent),
    PROP("ChildCount", "i", Vtables::child_count),
    PROP("Locale", "s", Vtables::locale),
    PROP("AccessibleId", "s", Vtables::accessible_id),
    SD_BUS_METHOD("GetChildAtIndex", "i", "(so)", Vtables::get_child_at_index, 0),
    SD_BUS_METHOD("GetChildren", "", "a(so)", Vtables::get_children, 0),
    SD_BUS_METHOD("GetIndexInParent", "", "i", Vtables::get_index_in_parent, 0),
    SD_BUS_METHOD("GetRelationSet", "", "a(ua(so))", Vtables::get_relation_set, 0),
    SD_BUS_METHOD("GetRole", "", "u", Vtables::get_role, 0),
    SD_BUS_METHOD("GetRoleName", "", "s", Vtables::get_role_name, 0),
    SD_BUS_METHOD("GetLocalizedRoleName", "", "s", Vtables::get_role_name, 0),
    SD_BUS_METHOD("GetState", "", "au", Vtables::get_state, 0),
    SD_BUS_METHOD("GetAttributes", "", "a{ss}", Vtables::get_attributes, 0),
    SD_BUS_METHOD("GetApplication", "", "(so)", Vtables::get_application, 0),
    SD_BUS_METHOD("GetInterfaces", "", "as", Vtables::get_interfaces, 0),
    SD_BUS_VTABLE_END};

// The id can be written as well as read, because the registry assigns a number to the application.
const sd_bus_vtable kApplicationVtable[] = {
    SD_BUS_VTABLE_START(0),
    PROP("ToolkitName", "s", Vtables::toolkit_name),
    PROP("Version", "s", Vtables::toolkit_version),
    PROP("AtspiVersion", "s", Vtables::atspi_version),
    SD_BUS_WRITABLE_PROPERTY("Id", "i", Vtables::app_id, Vtables::set_app_id, 0, 0),
    SD_BUS_METHOD("GetLocale", "u", "s", Vtables::get_locale, 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kComponentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Contains", "iiu", "b", Vtables::contains, 0),
    SD_BUS_METHOD("GetAccessibleAtPoint", "iiu", "(so)", Vtables::accessible_at_point, 0),
    SD_BUS_METHOD("GetExtents", "u", "(iiii)", Vtables::get_extents, 0),
    SD_BUS_METHOD("GetPosition", "u", "ii", Vtables::get_position, 0),
    SD_BUS_METHOD("GetSize", "", "ii", Vtables::get_size, 0),
    SD_BUS_METHOD("GetLayer", "", "u", Vtables::get_layer, 0),
    SD_BUS_METHOD("GetMDIZOrder", "", "n", Vtables::get_mdi_z_order, 0),
    SD_BUS_METHOD("GrabFocus", "", "b", Vtables::grab_focus, 0),
    SD_BUS_METHOD("GetAlpha", "", "d", Vtables::get_alpha, 0),
    SD_BUS_METHOD("SetExtents", "iiiiu", "b", Vtables::refuse_bool, 0),
    SD_BUS_METHOD("SetPosition", "iiu", "b", Vtables::refuse_bool, 0),
    SD_BUS_METHOD("SetSize", "ii", "b", Vtables::refuse_bool, 0),
    SD_BUS_METHOD("ScrollTo", "u", "b", Vtables::refuse_bool, 0),
    SD_BUS_METHOD("ScrollToPoint", "uii", "b", Vtables::refuse_bool, 0),
    SD_BUS_VTABLE_END};

// Several methods share a handler where the answer is the same. GetStringAtOffset, for example, is
// served like GetTextAtOffset, so its second argument is read as a boundary too.
const sd_bus_vtable kTextVtable[] = {
    SD_BUS_VTABLE_START(0),
    PROP("CharacterCount", "i", Vtables::character_count),
    PROP("CaretOffset", "i", Vtables::caret_offset),
    SD_BUS_METHOD("GetText", "ii", "s", Vtables::get_text, 0),
    SD_BUS_METHOD("SetCaretOffset", "i", "b", Vtables::set_caret_offset, 0),
    SD_BUS_METHOD("GetTextBeforeOffset", "iu", "sii", Vtables::text_before_offset, 0),
    SD_BUS_METHOD("GetTextAtOffset", "iu", "sii", Vtables::text_at_offset, 0),
    SD_BUS_METHOD("GetTextAfterOffset", "iu", "sii", Vtables::text_after_offset, 0),
    SD_BUS_METHOD("GetStringAtOffset", "iu", "sii", Vtables::text_at_offset, 0),
    SD_BUS_METHOD("GetCharacterAtOffset", "i", "i", Vtables::get_character_at_offset, 0),
    SD_BUS_METHOD("GetAttributeValue", "is", "s", Vtables::get_attribute_value, 0),
    SD_BUS_METHOD("GetAttributes", "i", "a{ss}ii", Vtables::get_attribute_run, 0),
    SD_BUS_METHOD("GetDefaultAttributes", "", "a{ss}", Vtables::get_default_attributes, 0),
    SD_BUS_METHOD("GetCharacterExtents", "iu", "iiii", Vtables::get_character_extents, 0),
    SD_BUS_METHOD("GetOffsetAtPoint", "iiu", "i", Vtables::get_offset_at_point, 0),
    SD_BUS_METHOD("GetNSelections", "", "i", Vtables::get_n_selections, 0),
    SD_BUS_METHOD("GetSelection", "i", "ii", Vtables::get_selection, 0),
    SD_BUS_METHOD("AddSelection", "ii", "b", Vtables::add_selection, 0),
    SD_BUS_METHOD("RemoveSelection", "i", "b", Vtables::remove_selection, 0),
    SD_BUS_METHOD("SetSelection", "iii", "b", Vtables::set_selection, 0),
    SD_BUS_METHOD("GetRangeExtents", "iiu", "iiii", Vtables::get_range_extents, 0),
    SD_BUS_METHOD("GetAttributeRun", "ib", "a{ss}ii", Vtables::get_attribute_run, 0),
    SD_BUS_METHOD("GetDefaultAttributeSet", "", "a{ss}", Vtables::get_default_attributes, 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kEditableTextVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetTextContents", "s", "b", Vtables::set_text_contents, 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kActionVtable[] = {
    SD_BUS_VTABLE_START(0),
    PROP("NActions", "i", Vtables::n_actions),
    SD_BUS_METHOD("GetDescription", "i", "s", Vtables::action_key, 0),
    SD_BUS_METHOD("GetName", "i", "s", Vtables::action_name_m, 0),
    SD_BUS_METHOD("GetLocalizedName", "i", "s", Vtables::action_name_m, 0),
    SD_BUS_METHOD("GetKeyBinding", "i", "s", Vtables::action_key, 0),
    SD_BUS_METHOD("GetActions", "", "a(sss)", Vtables::get_actions, 0),
    SD_BUS_METHOD("DoAction", "i", "b", Vtables::do_action, 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kValueVtable[] = {
    SD_BUS_VTABLE_START(0),
    PROP("MinimumValue", "d", Vtables::minimum_value),
    PROP("MaximumValue", "d", Vtables::maximum_value),
    PROP("MinimumIncrement", "d", Vtables::minimum_increment),
    SD_BUS_WRITABLE_PROPERTY("CurrentValue", "d", Vtables::current_value, Vtables::set_current_value, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    PROP("Text", "s", Vtables::value_text),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kCacheVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", Vtables::get_items, 0),
    SD_BUS_SIGNAL("AddAccessible", "((so)(so)(so)iiassusau)", 0),
    SD_BUS_SIGNAL("RemoveAccessible", "(so)", 0),
    SD_BUS_VTABLE_END};

#undef PROP

// --- the thread

void AtspiAdapter::emit(const std::string& path, const char* interface, const char* member, const char* detail,
                        std::int32_t d1, std::int32_t d2, const char* variant_type, const void* variant) {
  if (!a11y_) return;
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_signal(a11y_, &m, path.c_str(), interface, member);
  // Events here share one body: a detail text, two numbers, a variant and a list of properties,
  // which is sent empty.
  if (r >= 0) r = sd_bus_message_append(m, "sii", detail, d1, d2);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', variant_type);
  if (r >= 0) {
    // The untyped pointer must match the signature: a C string for "s" and a pair of strings, bus
    // name and path, for "(so)". Other types send the number 0 and ignore the pointer.
    if (std::strcmp(variant_type, "s") == 0) r = sd_bus_message_append(m, "s", static_cast<const char*>(variant));
    else if (std::strcmp(variant_type, "(so)") == 0) {
      const auto* ref = static_cast<const std::pair<std::string, std::string>*>(variant);
      r = append_ref(m, ref->first, ref->second);
    } else r = sd_bus_message_append(m, "i", 0);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
  if (r >= 0) (void)sd_bus_send(a11y_, m, nullptr);
  sd_bus_message_unref(m);
}

void AtspiAdapter::emit_focus(SemanticId id, bool focused) {
  // The root is left out because its activation is announced as a window event. A node missing
  // from the served tree is left out too, so a focused node that was removed gets no "focus lost"
  // event.
  if (!id.is_set() || !tree_ || id == tree_->root || !served(id)) return;
  const std::string path = path_of(id);
  emit(path, kEventObject, "StateChanged", "focused", focused ? 1 : 0, 0);
  // This second event goes out only when focus is gained.
  if (focused) emit(path, kEventFocus, "Focus", "", 0, 0);
}

void AtspiAdapter::adopt(SharedTreeUpdate update, bool announce) {
  // Both old values stay alive until the function ends, as the old records point into the old
  // update and the comparison below reads them.
  SharedTreeUpdate old = std::move(tree_);
  std::map<std::uint64_t, ServedNode> old_served = std::move(served_);
  tree_ = std::move(update);
  served_.clear();
  if (tree_) {
    // All nodes are entered before any is linked, so a child may stand before or after its parent
    // in the list.
    for (const PlatformNode& n : tree_->nodes) served_[n.id.value].node = &n;
    for (const PlatformNode& n : tree_->nodes)
      for (SemanticId c : n.children) {
        auto it = served_.find(c.value);
        // A child id without a node in the update is skipped, so no link leads to a missing
        // record.
        if (it == served_.end()) continue;
        it->second.parent = n.id;
        auto& owner = served_[n.id.value];
        // Text runs are kept apart from the exposed children. Clients then see one text object,
        // while offsets can still be traced back to its runs.
        if (it->second.node->role == static_cast<std::uint8_t>(Role::TextRun)) owner.runs.push_back(c);
        else owner.children.push_back(c);
      }
  }
  // The first tree after an activation is adopted silently, as clients have seen nothing older to
  // compare it with.
  if (!announce || !a11y_ || !tree_) return;
  auto old_focus = old ? old->focus : SemanticId{};
  for (const auto& [id, s] : served_) {
    if (s.node->role == static_cast<std::uint8_t>(Role::TextRun)) continue;
    auto was = old_served.find(id);
    // A node that is new has no earlier state to differ from. Its arrival is announced by the
    // ChildrenChanged event of its parent.
    if (was == old_served.end()) continue;
    const PlatformNode& before = *was->second.node;
    const PlatformNode& now = *s.node;
    const std::string path = path_of(now.id);
    if (before.label != now.label) {
      const std::string label = now.label.value_or("");
      emit(path, kEventObject, "PropertyChange", "accessible-name", 0, 0, "s", label.c_str());
    }
    if (is_text_role(now.role) && before.value != now.value) {
      const std::string a = before.value.value_or(""), b = now.value.value_or("");
      // Finds the changed middle by cutting off the equal start and end. From "cat" to "cart" the
      // start "ca" and the end "t" are equal, so nothing was removed and "r" was inserted at 2.
      std::size_t prefix = 0;
      while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
      // The loop compares bytes and can stop inside a character: two accented letters may share
      // their first byte. The start is moved back to the character's first byte, so whole
      // characters are reported.
      prefix = halvo::floor_char_boundary(a, prefix);
      std::size_t suffix = 0;
      // The limits keep the equal end from overlapping the equal start. From "aa" to "aaa" the
      // start takes 2 bytes and leaves the end 0, so a single "a" is inserted at 2.
      while (suffix < a.size() - prefix && suffix < b.size() - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
      // The equal tail starts on a character boundary of both texts (the bytes are the same).
      while (suffix > 0 && !halvo::is_char_boundary(a, a.size() - suffix)) --suffix;
      // Events count in code points while the comparison worked in bytes, so the position is
      // converted here and the lengths below.
      const auto start = static_cast<std::int32_t>(halvo::utf8_char_count(std::string_view(a).substr(0, prefix)));
      const std::string removed = a.substr(prefix, a.size() - prefix - suffix);
      const std::string inserted = b.substr(prefix, b.size() - prefix - suffix);
      if (!removed.empty())
        emit(path, kEventObject, "TextChanged", "delete", start, static_cast<std::int32_t>(halvo::utf8_char_count(removed)), "s",
             removed.c_str());
      if (!inserted.empty())
        emit(path, kEventObject, "TextChanged", "insert", start, static_cast<std::int32_t>(halvo::utf8_char_count(inserted)), "s",
             inserted.c_str());
    }
    if (is_text_role(now.role)) {
      // Follows the text events, so a client that tracks the text already has the new content when
      // it hears the new caret offset.
      if (before.text_selection != now.text_selection)
        if (auto sel = selection_of(s)) emit(path, kEventObject, "TextCaretMoved", "", static_cast<std::int32_t>(sel->second), 0);
    }
    // State changes other than focus (announced below).
    const auto bits_now = states(s);
    // The old node is judged against its old tree. The window's focus is the same on both sides,
    // so only what the tree changed can differ.
    const auto bits_before = states(was->second, *old);
    static constexpr std::pair<int, const char*> kAnnounced[] = {
        {kStateEnabled, "enabled"},   {kStateSensitive, "sensitive"}, {kStateShowing, "showing"},
        {kStateVisible, "visible"},   {kStateSelected, "selected"},   {kStateExpanded, "expanded"},
        {kStateChecked, "checked"},   {kStateEditable, "editable"},   {kStateReadOnly, "read-only"},
        {kStateIndeterminate, "indeterminate"}};
    // Compares one bit at a time and sends an event only where it differs, with 1 for gained and 0
    // for lost. States missing from the table change without an event.
    for (auto [state, name] : kAnnounced) {
      const std::size_t w = static_cast<std::size_t>(state / 32);
      const std::uint32_t bit = 1u << (state % 32);
      if ((bits_now[w] & bit) != (bits_before[w] & bit))
        emit(path, kEventObject, "StateChanged", name, (bits_now[w] & bit) ? 1 : 0, 0);
    }
    if (before.children != now.children) {
      // The test above looks at the raw lists, but these loops use the exposed children, so a
      // change of text runs alone sends nothing here.
      const std::vector<SemanticId>& was_children = was->second.children;
      for (std::size_t i = 0; i < s.children.size(); ++i)
        if (std::find(was_children.begin(), was_children.end(), s.children[i]) == was_children.end()) {
          auto child = std::pair{unique_name_, path_of(s.children[i])};
          emit(path, kEventObject, "ChildrenChanged", "add", static_cast<std::int32_t>(i), 0, "(so)", &child);
        }
      for (SemanticId gone : was_children)
        if (std::find(s.children.begin(), s.children.end(), gone) == s.children.end()) {
          // The removed child is named by its old path, which no longer resolves, and -1 stands in
          // for its position.
          auto child = std::pair{unique_name_, path_of(gone)};
          emit(path, kEventObject, "ChildrenChanged", "remove", -1, 0, "(so)", &child);
        }
    }
  }
  // Comes after all node events, so the newly focused node has been described when focus reaches
  // it. The old node loses focus before the new one gains it, and in a background window nothing
  // is said.
  if (window_focused_ && old_focus != tree_->focus) {
    emit_focus(old_focus, false);
    emit_focus(tree_->focus, true);
  }
}

void AtspiAdapter::set_focus(bool focused) {
  if (focused == window_focused_) return;
  // Stored before the test below, so a later activation reports the right states even though no
  // event is sent now.
  window_focused_ = focused;
  if (!a11y_ || !tree_) return;
  const std::string frame = path_of(tree_->root);
  const std::string title = served(tree_->root) ? served(tree_->root)->node->label.value_or("") : "";
  // The window is announced before the focused node inside it. The same order is used when the
  // window loses focus, with 0 and "Deactivate".
  emit(frame, kEventObject, "StateChanged", "active", focused ? 1 : 0, 0);
  emit(frame, kEventWindow, focused ? "Activate" : "Deactivate", "", 0, 0, "s", title.c_str());
  emit_focus(tree_->focus, focused);
}

int AtspiAdapter::on_switch_changed(sd_bus_message*, void* userdata, sd_bus_error*) {
  // The signal's content is not examined; both properties are read afresh, so a signal about
  // another property simply finds nothing changed.
  static_cast<AtspiAdapter*>(userdata)->read_switch();
  return 0;
}

int AtspiAdapter::on_embedded(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<AtspiAdapter*>(userdata);
  // A refused registration leaves the application unlisted; the registry's own log says why.
  if (sd_bus_message_is_method_error(m, nullptr)) return 0;
  const char* name = nullptr;
  const char* path = nullptr;
  if (sd_bus_message_read(m, "(so)", &name, &path) >= 0 && name && path) {
    // The texts belong to the message and are copied. From now on the application names this
    // object as its parent.
    self->desktop_name_ = name;
    self->desktop_path_ = path;
  }
  return 0;
}

void AtspiAdapter::read_switch() {
  // sd-bus stores a boolean in an int. Starting from 0 makes a property that cannot be read count
  // as off.
  int enabled = 0, screen_reader = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  (void)sd_bus_get_property_trivial(session_, kStatusService, kStatusPath, kStatusInterface, "IsEnabled", &error, 'b',
                                    &enabled);
  // Freeing also resets the error, so the same variable can serve the second read.
  sd_bus_error_free(&error);
  (void)sd_bus_get_property_trivial(session_, kStatusService, kStatusPath, kStatusInterface, "ScreenReaderEnabled",
                                    &error, 'b', &screen_reader);
  sd_bus_error_free(&error);
  // Either property is enough to switch accessibility on.
  const bool on = enabled || screen_reader;
  if (on == switch_on_) return;
  // Must be set before activate, which puts it back to false when it cannot connect.
  switch_on_ = on;
  if (on) activate();
  else deactivate();
}

void AtspiAdapter::activate() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const char* address = nullptr;
  // The accessibility bus is separate from the session bus, and its address has to be asked for.
  // The steps after this each run only if the earlier ones succeeded, and one test below handles
  // failure for all of them.
  int r = sd_bus_call_method(session_, kStatusService, kStatusPath, "org.a11y.Bus", "GetAddress", &error, &reply, "");
  if (r >= 0) r = sd_bus_message_read(reply, "s", &address);
  sd_bus* bus = nullptr;
  if (r >= 0 && address) r = sd_bus_new(&bus);
  if (r >= 0 && bus) r = sd_bus_set_address(bus, address);
  // Makes the connection greet the bus daemon, which then assigns the unique name used in each
  // reference.
  if (r >= 0 && bus) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0 && bus) r = sd_bus_start(bus);
  // Released only now, since address points into this reply and was needed until the bus had taken
  // it.
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (r < 0 || !bus) {
    sd_bus_unref(bus);
    switch_on_ = false;  // tried again at the next change of the switch
    return;
  }
  a11y_ = bus;
  const char* name = nullptr;
  if (sd_bus_get_unique_name(a11y_, &name) >= 0 && name) unique_name_ = name;
  struct Table {
    const char* interface;
    const sd_bus_vtable* vtable;
  };
  const Table tables[] = {{kAccessible, kAccessibleVtable}, {kApplication, kApplicationVtable},
                          {kComponent, kComponentVtable},   {kText, kTextVtable},
                          {kEditableText, kEditableTextVtable}, {kAction, kActionVtable},
                          {kValue, kValueVtable}};
  // Registered once for the whole subtree under the prefix, with find deciding per object. Nodes
  // can therefore come and go with each tree without a registration of their own. An interface
  // that fails to register is left out and the others still work.
  for (const Table& t : tables) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_fallback_vtable(a11y_, &slot, kNodePrefix, t.interface, t.vtable, Vtables::find, this) >= 0)
      a11y_slots_.push_back(slot);
  }
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(a11y_, &slot, kCachePath, kCache, kCacheVtable, this) >= 0) a11y_slots_.push_back(slot);

  // Asks for the tree published so far. A null answer is allowed: the application is then served
  // alone until an update arrives.
  SharedTreeUpdate initial = handlers_.activation ? handlers_.activation() : nullptr;
  {
    // A publication that raced the activation is newer than what the handler answered.
    std::lock_guard lock(mutex_);
    if (pending_update_) initial = std::move(pending_update_);
  }
  // Adopted before the registration below, so the tree is in place when the first client asks.
  adopt(std::move(initial), false);
  slot = nullptr;
  // Asynchronous, so the thread does not wait for the registry, which may itself call this
  // application while it registers it. The answer reaches on_embedded in a later round of the
  // loop.
  if (sd_bus_call_method_async(a11y_, &slot, kRegistryService, kRootPath, "org.a11y.atspi.Socket", "Embed", on_embedded,
                               this, "(so)", unique_name_.c_str(), kRootPath) >= 0)
    a11y_slots_.push_back(slot);
  // Set last: from here on the window's side hands its updates over directly.
  active_ = true;
}

void AtspiAdapter::deactivate() {
  // Cleared first, so the window's side stops handing over updates while the connection is being
  // closed.
  active_ = false;
  if (a11y_) {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(a11y_, &m, kRegistryService, kRootPath, "org.a11y.atspi.Socket", "Unembed") >= 0 &&
        append_ref(m, unique_name_, kRootPath) >= 0)
      (void)sd_bus_send(a11y_, m, nullptr);
    sd_bus_message_unref(m);
    // Each slot still holds a pointer to this adapter; releasing it removes the callback before
    // the connection goes.
    for (sd_bus_slot* s : a11y_slots_) sd_bus_slot_unref(s);
    a11y_slots_.clear();
    // Flushing sends what is still queued, among it the Unembed call above, before the connection
    // closes.
    sd_bus_flush_close_unref(a11y_);
    a11y_ = nullptr;
  }
  // The desktop reference belonged to the closed connection. The served tree stays as it is until
  // the next activation adopts another.
  desktop_name_.clear();
  desktop_path_ = kNullPath;
  if (handlers_.deactivation) handlers_.deactivation();
}

void AtspiAdapter::run() {
  halvo::set_current_thread_name(kThreadName);
  if (sd_bus_open_user(&session_) >= 0) {
    (void)sd_bus_match_signal(session_, nullptr, kStatusService, kStatusPath, "org.freedesktop.DBus.Properties",
                              "PropertiesChanged", on_switch_changed, this);
    // Read after the match is in place, so a change between the two steps is not missed.
    read_switch();
  } else {
    // Without a session bus the switch cannot be followed. The thread still runs, taking updates
    // and waiting to be stopped.
    session_ = nullptr;
  }
  for (;;) {
    SharedTreeUpdate update;
    std::optional<bool> focus;
    {
      std::lock_guard lock(mutex_);
      // Tested before new work is taken, so an update that arrives together with the stop is
      // dropped.
      if (stop_) break;
      update = std::move(pending_update_);
      // Both requests are taken and emptied under the lock, then handled after it is released, so
      // the window's side does not wait while events are sent.
      focus = std::exchange(pending_focus_, std::nullopt);
    }
    // Done before the bus calls below, so those are answered from the newest tree. The tree also
    // comes before the focus, whose events name a node in it.
    if (update) adopt(std::move(update), true);
    if (focus) set_focus(*focus);
    // Processing the session bus can switch accessibility off and close the other connection,
    // so each is read afresh.
    if (session_)
      while (sd_bus_process(session_, nullptr) > 0) {
      }
    if (a11y_)
      while (a11y_ && sd_bus_process(a11y_, nullptr) > 0) {
      }
    // The connection was lost from the other side. With switch_on_ back at false, the next signal
    // that still finds accessibility on connects again.
    if (a11y_ && sd_bus_is_open(a11y_) <= 0) {
      deactivate();
      switch_on_ = false;
    }
    // The first entry is the wake-up descriptor. The other two are filled only for connections
    // that exist, and n counts those in use.
    pollfd fds[3] = {{wake_fd_.get(), POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    std::uint64_t timeout = UINT64_MAX;
    nfds_t n = 1;
    for (sd_bus* bus : {session_, a11y_}) {
      if (!bus) continue;
      fds[n].fd = sd_bus_get_fd(bus);
      int events = sd_bus_get_events(bus);
      // A negative result is an error code, not an event mask, so waiting for input is used in its
      // place.
      fds[n].events = static_cast<short>(events < 0 ? POLLIN : events);
      std::uint64_t t = UINT64_MAX;
      // sd-bus gives an absolute time on the monotonic clock in microseconds. The earlier of the
      // two connections decides how long to sleep.
      if (sd_bus_get_timeout(bus, &t) >= 0) timeout = std::min(timeout, t);
      ++n;
    }
    int wait_ms = -1;
    if (timeout != UINT64_MAX) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
      // Rounded up to whole milliseconds: with 1,500 microseconds left, (1500 + 999) / 1000 gives
      // 2. Rounding down would wake too early and spin until the time came. A time already past
      // gives 0, the sleep is capped at 60 seconds, and without a timeout -1 waits for an event.
      wait_ms = timeout <= now_us ? 0 : static_cast<int>(std::min<std::uint64_t>((timeout - now_us + 999) / 1000, 60'000));
    }
    (void)::poll(fds, n, wait_ms);
    if (fds[0].revents & POLLIN) {
      // Reading sets the counter back to zero, so several wake-ups since the last round count as
      // one. Left unread, the descriptor would end each poll at once.
      std::uint64_t count = 0;
      (void)!::read(wake_fd_.get(), &count, sizeof count);
    }
  }
  // The connections are closed here, on the thread that used them, before the destructor's join
  // returns.
  if (a11y_) deactivate();
  if (session_) sd_bus_flush_close_unref(session_);
  session_ = nullptr;
  if (x_) xcb_disconnect(x_);
  x_ = nullptr;
}

}  // namespace

halvo::Result<std::unique_ptr<PlatformAdapter>> create_atspi_adapter(const glaze::RawWindowHandle& window,
                                                                     const glaze::RawDisplayHandle&,
                                                                     AdapterHandlers handlers) {
  // The display handle goes unused, because window_origin opens a connection of its own on the
  // adapter's thread.
  auto adapter = std::make_unique<AtspiAdapter>(std::move(handlers), window.xcb_window);
  HALVO_TRY_STATUS(adapter->start());
  return std::unique_ptr<PlatformAdapter>(std::move(adapter));
}

}  // namespace halvo::accessibility
