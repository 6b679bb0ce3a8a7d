/*
 * Turns one X screen into a display with logical bounds and answers where its work area lies. The
 * work area comes from window manager properties read over a second connection, which is accepted
 * only if its setup matches the main one. A query first compares the connection's change count
 * with the one stored beside the last answer and reads the properties again only when they differ.
 * Watches go out before the reads they cover, so a later change moves the count. An empty answer
 * means that a needed property is absent, while an error means that a read or a check failed.
 */
#include "glaze/platform/linux/x11/display.h"

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "glaze/platform/linux/x11/xcb_reply.h"

namespace glaze::x11 {

namespace {


// Null when the index is outside the server's screen list. The result points into the connection's
// setup data, so it lives no longer than the connection.
const xcb_screen_t* screen_of(xcb_connection_t* c, int index) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (index < 0 || index >= xcb_setup_roots_length(setup)) return nullptr;
  auto it = xcb_setup_roots_iterator(setup);
  // Screen records vary in length with their depths and visuals, so they can only be reached by
  // stepping from one to the next.
  for (int i = 0; i < index; ++i) xcb_screen_next(&it);
  return it.data;
}

// The vendor bytes carry no terminating zero, so the length has to come from the setup.
std::string vendor_of(const xcb_setup_t* setup) {
  return std::string(xcb_setup_vendor(setup), static_cast<std::size_t>(xcb_setup_vendor_length(setup)));
}

halvo::Error connection_error(xcb_connection_t* c) {
  return halvo::Error("X11 work-area connection error " + std::to_string(xcb_connection_has_error(c)));
}

// A property read of 32-bit items: sent first, its reply taken later, so that reads that do not
// depend on each other share one round trip.
struct PropertyRead {
  xcb_connection_t* connection;
  const char* name;
  xcb_atom_t type;
  std::uint32_t count;
  // True when the read takes part of a longer property, so bytes left after it are no error.
  bool slice;
  std::optional<xcb_get_property_cookie_t> cookie;  // none: the atom does not exist yet

  PropertyRead(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom, const char* property, xcb_atom_t item_type,
               std::uint32_t offset, std::uint32_t items, bool partial)
      : connection(c), name(property), type(item_type), count(items), slice(partial) {
    // Without an atom nothing is sent, and `take` then answers as for an absent property. Offset
    // and count are in 32-bit units, not bytes.
    if (atom != XCB_NONE) cookie = xcb_get_property(c, 0, window, atom, type, offset, count);
  }

  // The items; none when the property is absent.
  halvo::Result<std::optional<std::vector<std::uint32_t>>> take() {
    xcb_connection_t* c = connection;
    if (!cookie) return std::optional<std::vector<std::uint32_t>>();
    xcb_generic_error_t* error = nullptr;
    // The cookie is cleared as the reply is taken, so the destructor can't discard a sequence
    // already consumed. A second `take` would answer absent.
    auto reply = own(xcb_get_property_reply(c, *std::exchange(cookie, std::nullopt), &error));
    if (error) {
      std::free(error);
      return halvo::fail(std::string("X11 work-area property request failed for ") + name);
    }
    // Neither an error nor a reply means that the connection itself broke.
    if (!reply) return std::unexpected(connection_error(c));
    if (reply->type == XCB_NONE) return std::optional<std::vector<std::uint32_t>>();
    // Checked before the length: on a type mismatch the server reports the actual type and sends
    // no value.
    if (reply->type != type || reply->format != 32)
      return halvo::fail("X11 work-area property has unexpected native type/format");
    int bytes = xcb_get_property_value_length(reply.get());
    // Four items must arrive as exactly 16 bytes. If the work-area property holds only one
    // desktop's four items, reading desktop 1 starts at its end, gets 0 bytes and fails here.
    if (bytes != static_cast<int>(count * 4) || (!slice && reply->bytes_after != 0))
      return halvo::fail("X11 work-area property has an incomplete or excessive payload");
    if (bytes % 4 != 0) return halvo::fail("X11 work-area property is not CARDINAL/32");
    std::vector<std::uint32_t> items(static_cast<std::size_t>(bytes / 4));
    std::memcpy(items.data(), xcb_get_property_value(reply.get()), static_cast<std::size_t>(bytes));
    if (items.size() != count) return halvo::fail("X11 work-area property cardinal count differs");
    return std::optional<std::vector<std::uint32_t>>(std::move(items));
  }

  // A copy would hold the same cookie and take or discard its reply twice.
  PropertyRead(const PropertyRead&) = delete;
  PropertyRead& operator=(const PropertyRead&) = delete;

  // A read whose answer is no longer needed still has its reply taken off the connection.
  ~PropertyRead() {
    if (cookie) xcb_discard_reply(connection, cookie->sequence);
  }
};

}  // namespace

std::variant<std::shared_ptr<WorkAreaConnection>, std::string> WorkAreaConnection::open(
    xcb_connection_t* main, int main_screen, const std::optional<std::string>& display_name) {
  if (!display_name) return std::string("DISPLAY was unavailable when the live X11 backend connected");
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display_name->c_str(), &screen);
  // xcb_connect returns an object even on failure, and that object must still be disconnected.
  if (int code = xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return "X11 work-area connection failed with error " + std::to_string(code);
  }
  // From here the shared pointer owns the connection, so each early return below closes it.
  std::shared_ptr<WorkAreaConnection> query(new WorkAreaConnection(c));
  const xcb_screen_t* live = screen_of(main, main_screen);
  if (!live) return std::string("live X11 work-area screen missing");
  const xcb_screen_t* mine = screen_of(c, main_screen);
  if (!mine) return std::string("query X11 work-area screen missing");
  const xcb_setup_t* a = xcb_get_setup(main);
  const xcb_setup_t* b = xcb_get_setup(c);
  // `screen` is the one the display name selects and must be the main connection's screen as well.
  // The rest compares server identity, root window, visual, depth and size.
  if (screen != main_screen || vendor_of(a) != vendor_of(b) || a->release_number != b->release_number ||
      xcb_setup_roots_length(a) != xcb_setup_roots_length(b) || live->root != mine->root ||
      live->root_visual != mine->root_visual || live->root_depth != mine->root_depth ||
      live->width_in_pixels != mine->width_in_pixels || live->height_in_pixels != mine->height_in_pixels)
    return std::string("read-only X11 work-area connection differs from live server/screen setup");
  return query;
}

WorkAreaConnection::~WorkAreaConnection() { xcb_disconnect(connection_); }

halvo::Result<std::array<std::uint32_t, WorkAreaConnection::kAtomCount>> WorkAreaConnection::atoms() {
  static constexpr const char* kNames[kAtomCount] = {"_NET_SUPPORTING_WM_CHECK", "_NET_CURRENT_DESKTOP", "_NET_WORKAREA"};
  std::lock_guard lock(atoms_mutex_);
  std::array<std::optional<xcb_intern_atom_cookie_t>, kAtomCount> asked;
  // Sent with only-if-exists, so asking never creates an atom. All requests leave before the first
  // reply is awaited, which makes it one round trip.
  for (std::size_t i = 0; i < kAtomCount; ++i)
    if (atoms_[i] == XCB_NONE) asked[i] = xcb_intern_atom(connection_, 1, std::strlen(kNames[i]), kNames[i]);
  bool failed = false;
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    if (!asked[i]) continue;
    auto atom = own(xcb_intern_atom_reply(connection_, *asked[i], nullptr));
    // The loop goes on after a failure so that the remaining replies are still collected. A name
    // unknown to the server yields atom 0, which leaves the slot open for the next call.
    if (!atom) failed = true;
    else atoms_[i] = atom->atom;
  }
  if (failed) return std::unexpected(connection_error(connection_));
  return atoms_;
}

halvo::Result<std::shared_ptr<X11Display>> X11Display::create(
    xcb_connection_t* main, std::uint32_t screen_index, float scale,
    std::variant<std::shared_ptr<WorkAreaConnection>, std::string> query) {
  // An index too large for int turns negative in the cast and is rejected as out of range.
  const xcb_screen_t* screen = screen_of(main, static_cast<int>(screen_index));
  if (!screen) return halvo::fail("No screen found with index " + std::to_string(screen_index));
  if (!std::isfinite(scale) || !(scale > 0)) return halvo::fail("invalid X11 display scale");
  auto display = std::make_shared<X11Display>();
  display->query_ = std::move(query);
  display->root_ = screen->root;
  display->screen_index_ = screen_index;
  display->scale_ = scale;
  display->physical_width_ = screen->width_in_pixels;
  display->physical_height_ = screen->height_in_pixels;
  // Logical size is device pixels over scale: 3840x2160 at scale 2 gives 1920x1080. The device
  // size is kept too, because the work area arrives in those units.
  display->bounds_ = Bounds<float>{{0, 0}, {float(screen->width_in_pixels) / scale, float(screen->height_in_pixels) / scale}};
  return display;
}

void WorkAreaConnection::watch(std::uint32_t window, bool structure) {
  // The mask replaces the one this connection had set on the window; it does not add to it.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | (structure ? std::uint32_t{XCB_EVENT_MASK_STRUCTURE_NOTIFY} : 0u);
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
}

std::uint64_t WorkAreaConnection::changes() {
  std::lock_guard lock(events_mutex_);
  // Nothing but watched windows' changes (and errors of the watch requests) reaches this
  // connection, so every event counts; a broken connection is read again so that it fails.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    std::free(event);
    ++changes_;
  }
  if (xcb_connection_has_error(connection_)) ++changes_;
  return changes_;
}

halvo::Result<std::optional<Bounds<float>>> X11Display::work_area() const {
  if (auto* error = std::get_if<std::string>(&query_)) return halvo::fail(*error);
  auto& query = *std::get<std::shared_ptr<WorkAreaConnection>>(query_);
  // Held through the whole read, so concurrent callers wait and then find the fresh answer in the
  // cache.
  std::lock_guard lock(cache_mutex_);
  if (!root_watched_) {
    query.watch(root_, false);
    root_watched_ = true;
  }
  // Taken before the read: a change the server reports while it runs makes the next call read again.
  const std::uint64_t changes = query.changes();
  // An absent work area is cached like a found one. The count belongs to the shared connection, so
  // a change seen for one display makes the others read again too.
  if (cached_ && cached_->changes == changes) return cached_->answer;
  auto answer = read_work_area(query);
  // Failures are not kept, so the next call tries again.
  if (answer) cached_ = Cached{changes, *answer};
  else cached_.reset();
  return answer;
}

halvo::Result<std::optional<Bounds<float>>> X11Display::read_work_area(WorkAreaConnection& query) const {
  using Answer = std::optional<Bounds<float>>;
  xcb_connection_t* c = query.get();
  const auto atoms = HALVO_TRY(query.atoms());
  // Two round trips: the root's properties together, then the two that depend on them.
  PropertyRead wm_read(c, root_, atoms[WorkAreaConnection::kSupportingWmCheck], "_NET_SUPPORTING_WM_CHECK",
                       XCB_ATOM_WINDOW, 0, 1, false);
  PropertyRead desktop_read(c, root_, atoms[WorkAreaConnection::kCurrentDesktop], "_NET_CURRENT_DESKTOP",
                            XCB_ATOM_CARDINAL, 0, 1, false);
  auto wm = HALVO_TRY(wm_read.take());
  if (!wm) return Answer();
  // Kept unexamined until the check window is confirmed: a failed desktop read must not hide that
  // no window manager answers.
  auto desktop_answer = desktop_read.take();
  const auto* desktop_items = desktop_answer ? &*desktop_answer : nullptr;
  // The window manager's check window going away (or its check changing) changes the answer.
  if ((*wm)[0] != 0) query.watch((*wm)[0], true);
  PropertyRead check_read(c, (*wm)[0], atoms[WorkAreaConnection::kSupportingWmCheck], "_NET_SUPPORTING_WM_CHECK",
                          XCB_ATOM_WINDOW, 0, 1, false);
  std::optional<PropertyRead> area_read;
  // The offset is desktop times 4, so desktop 2 reads items 8 to 11. From 2^30 on, the product
  // would wrap in 32 bits.
  if (desktop_items && *desktop_items && (**desktop_items)[0] < 1073741824u)
    area_read.emplace(c, root_, atoms[WorkAreaConnection::kWorkArea], "_NET_WORKAREA", XCB_ATOM_CARDINAL,
                      (**desktop_items)[0] * 4, 4, true);
  auto check = HALVO_TRY(check_read.take());
  if (!check) return Answer();
  // A window manager's check window names itself, so a root property left behind by one that has
  // gone is caught here.
  if ((*check)[0] != (*wm)[0] || (*wm)[0] == 0) return halvo::fail("X11 supporting WM checks disagree");
  auto desktop = HALVO_TRY(std::move(desktop_answer));
  if (!desktop) return Answer();
  if ((*desktop)[0] >= 1073741824u) return halvo::fail("X11 current desktop work-area offset overflow");
  // Engaged by now: a failed, absent or too large desktop has already returned above.
  auto area = HALVO_TRY(area_read->take());
  if (!area) return Answer();
  // Doubles hold each 32-bit value exactly and keep sums from wrapping: 4294967295 + 2 would
  // become 1 in 32 bits and pass the viewport check.
  double x = (*area)[0], y = (*area)[1], w = (*area)[2], h = (*area)[3];
  auto valid = [](double rx, double ry, double rw, double rh) -> halvo::Status {
    if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rw) || !std::isfinite(rh) || !(rw > 0) || !(rh > 0))
      return halvo::fail("invalid native display rectangle");
    if (!std::isfinite(rx + rw) || !std::isfinite(ry + rh)) return halvo::fail("native display rectangle overflow");
    return {};
  };
  HALVO_TRY_STATUS(valid(0, 0, physical_width_, physical_height_));
  HALVO_TRY_STATUS(valid(x, y, w, h));
  if (x < 0 || y < 0 || x + w > physical_width_ || y + h > physical_height_)
    return halvo::fail("native work area escapes display viewport");
  double scale = scale_;
  if (!std::isfinite(scale) || !(scale > 0)) return halvo::fail("invalid native display scale");
  // At scale 2, a device area of 3840x2096 at (0, 64) becomes 1920x1048 at (0, 32).
  Bounds<float> logical{{float(x / scale), float(y / scale)}, {float(w / scale), float(h / scale)}};
  // Checked again because a value that is finite and positive as a double may not stay so as a
  // float after division by an extreme scale.
  if (!std::isfinite(logical.origin.x) || !std::isfinite(logical.origin.y) || !std::isfinite(logical.size.width) ||
      !std::isfinite(logical.size.height) || !(logical.size.width > 0) || !(logical.size.height > 0))
    return halvo::fail("native work area cannot be represented in logical pixels");
  return Answer(logical);
}

// Centers a window of at most 1536x864 on the full display, not on the work area. A 1920x1080
// display gives origin (192, 108); a 1280x720 one is filled from (0, 0).
Bounds<float> X11Display::default_bounds() const {
  float width = std::min(bounds_.size.width, 1536.0f);
  float height = std::min(bounds_.size.height, 864.0f);
  float cx = bounds_.origin.x + bounds_.size.width / 2;
  float cy = bounds_.origin.y + bounds_.size.height / 2;
  return Bounds<float>{{cx - width / 2, cy - height / 2}, {width, height}};
}

}  // namespace glaze::x11
