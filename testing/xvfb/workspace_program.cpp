/*
 * Runs the built program on the shared Xvfb display in a private folder tree and drives it from
 * outside: keys and clicks go in through xdotool, and state comes back as a receipt file, a window
 * capture or text read by tesseract. The constructor starts the process on runner_ and waits for a
 * window that is found, viewable and drawn, giving up early if the program ends. The runner thread
 * fills run_ before it sets ended_, so the outcome that errors() reports is there only after the
 * end. The X helpers open a connection for each call and share none.
 */
#include "testing/xvfb/workspace_program.h"

#include <signal.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "testing/read_file.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr const char* kWindowClass = "com.halvo.glaze.dev";
// Both the enlargement in ocr_image() and the factor given to ocr_words() come from here, so the
// two stay in step.
constexpr int kOcrScale = 3;

std::string read_text(const std::filesystem::path& path) { return read_file(path); }

std::optional<std::uint32_t> window_pid(const std::string& display, std::uint32_t window) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  std::optional<std::uint32_t> out;
  // 11 is the length of "_NET_WM_PID", which xcb takes without a terminating zero.
  if (auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr)) {
    const xcb_atom_t id = atom->atom;
    std::free(atom);
    if (auto* prop = xcb_get_property_reply(c, xcb_get_property(c, 0, window, id, XCB_ATOM_CARDINAL, 0, 1), nullptr)) {
      // One 32-bit value is 4 bytes; a window without the property answers with length 0 and so
      // yields nothing.
      if (xcb_get_property_value_length(prop) == 4) out = *static_cast<const std::uint32_t*>(xcb_get_property_value(prop));
      std::free(prop);
    }
  }
  xcb_disconnect(c);
  return out;
}

}  // namespace

// Walks the window tree depth first from the root, with a vector as the stack, and stops at the
// first window whose class matches. Windows come and go during the walk: one that vanished gives
// null replies and is passed over.
std::optional<std::uint32_t> find_workspace_window(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  std::vector<xcb_window_t> pending{xcb_setup_roots_iterator(xcb_get_setup(c)).data->root};
  std::optional<std::uint32_t> found;
  while (!pending.empty() && !found) {
    const xcb_window_t window = pending.back();
    pending.pop_back();
    if (auto* prop = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr)) {
      // WM_CLASS holds two zero-terminated strings, instance and class. Building the string from
      // the length keeps both, so the search covers either one.
      const std::string value(static_cast<const char*>(xcb_get_property_value(prop)), xcb_get_property_value_length(prop));
      std::free(prop);
      if (value.find(kWindowClass) != std::string::npos) found = window;
    }
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) pending.push_back(children[i]);
      std::free(tree);
    }
  }
  xcb_disconnect(c);
  return found;
}

namespace {

// Whether the window is mapped where a user could see it: keys sent to a window that exists but is
// not mapped yet go nowhere, so a test that types at once would lose them.
bool viewable(const std::string& display, std::uint32_t window) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool mapped = false;
  if (!xcb_connection_has_error(c))
    if (auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)) {
      // Viewable is stricter than mapped: the ancestors must be mapped as well.
      mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
    }
  xcb_disconnect(c);
  return mapped;
}

}  // namespace

// The waits at the end take up to 90, 30 and 60 seconds, and their results are not checked. A
// program that never shows a window still gives a constructed object, with window_ empty, on which
// key(), type() and grab() do nothing.
WorkspaceProgram::WorkspaceProgram(WorkspaceProgramOptions options)
    : state_(options.root / "state"), receipt_(options.root / "receipt.json") {
  const auto& root = options.root;
  // The display helper serves only a socket in a folder of its own name.
  for (const char* folder : {"state", "user", "cache", "data", "config", "runtime", "halvo-glaze-display-test"})
    ::mkdir((root / folder).c_str(), 0700);
  options_.args = {"--state-directory", state_};
  options_.args.insert(options_.args.end(), options.args.begin(), options.args.end());
  options_.env = {{"DISPLAY", shared_xvfb().display()},
                  {"HOME", root / "user"},
                  {"XDG_CACHE_HOME", root / "cache"},
                  {"XDG_DATA_HOME", root / "data"},
                  {"XDG_CONFIG_HOME", root / "config"},
                  {"XDG_RUNTIME_DIR", root / "runtime"},
                  {"HALVO_DISPLAY_SOCKET", root / "halvo-glaze-display-test/control.sock"},
                  {"HALVO_GLAZE_STATE_RECEIPT", receipt_},
                  {"HALVO_GLAZE_REDUCE_MOTION", "1"},
                  {"VK_ICD_FILENAMES", std::string(kLavapipeIcd)},
                  {"WAYLAND_DISPLAY", std::nullopt},
                  {"KIV_HEADLESS", std::nullopt},
                  // A provider set up in the developer's own environment never reaches the test.
                  {"HALVO_CHAT_API_KEY", std::nullopt},
                  {"HALVO_CHAT_BASE_URL", std::nullopt},
                  {"OPENAI_API_KEY", std::nullopt},
                  {"OPENAI_BASE_URL", std::nullopt}};
  // Applied after the defaults, so the caller's value wins for a name that is in both.
  for (auto& [name, value] : options.env) options_.env[name] = value;
  options_.deadline = options.deadline;
  std::string program = built_program("halvo-glaze");
  // The launcher becomes the program to run and the real one moves into its arguments: {"wrap",
  // "-v"} runs wrap with -v, the program's path, then --state-directory and the rest.
  if (!options.launcher.empty()) {
    std::vector<std::string> args(options.launcher.begin() + 1, options.launcher.end());
    args.push_back(program);
    args.insert(args.end(), options_.args.begin(), options_.args.end());
    options_.args = std::move(args);
    program = options.launcher.front();
  }
  // program is a local and must be copied into the thread; options_ is read through this, so it
  // has to stay unchanged while the program runs.
  runner_ = std::thread([this, program] {
    run_ = run_program(program, options_);
    ended_ = true;
  });
  wait_for([&] { return ended_ || (window_ = find_workspace_window(display())).has_value(); }, 90s, 50ms);
  if (window_) wait_for([&] { return ended_ || viewable(display(), *window_); }, 30s, 20ms);
  // Keys typed into a window before its first frame are dropped: the test types once it drew.
  if (window_) wait_for([&] { return ended_ || window_drawn(*window_); }, 60s, 50ms);
}

// The join is also needed when the program ended by itself, because destroying a joinable
// std::thread terminates the process.
WorkspaceProgram::~WorkspaceProgram() {
  if (!ended_) quit();
  if (runner_.joinable()) runner_.join();
}

const std::string& WorkspaceProgram::display() const { return shared_xvfb().display(); }

std::string WorkspaceProgram::errors() const {
  return fmt::format("exit {} signal {} timed out {}: {}", run_.exit_code, run_.signal, run_.timed_out, run_.err);
}

void WorkspaceProgram::key(const std::vector<std::string>& keys, int delay_ms) const {
  if (!window_) return;
  // Focus and keys go in one xdotool call: --sync waits for the focus to change, and the keys that
  // follow go to whichever window has it.
  std::vector<std::string> args{"windowfocus", "--sync", std::to_string(*window_), "key", "--delay",
                                std::to_string(delay_ms)};
  args.insert(args.end(), keys.begin(), keys.end());
  run_program("/usr/bin/xdotool", {.args = std::move(args), .env = {{"DISPLAY", display()}}});
}

void WorkspaceProgram::type(const std::string& text, int delay_ms) const {
  if (!window_) return;
  run_program("/usr/bin/xdotool", {.args = {"windowfocus", "--sync", std::to_string(*window_), "type", "--delay",
                                            std::to_string(delay_ms), text},
                                   .env = {{"DISPLAY", display()}}});
}

std::string WorkspaceProgram::receipt() const {
  // With the old receipt gone, text in the file can only come from this request. When none appears
  // within 20 seconds the result is empty.
  std::filesystem::remove(receipt_);
  key("ctrl+shift+e");
  wait_for([&] { return !read_text(receipt_).empty(); }, 20s, 20ms);
  return read_text(receipt_);
}

std::optional<glaze::gpu::testing::RgbaImage> WorkspaceProgram::grab() const {
  if (!window_) return std::nullopt;
  xcb_connection_t* c = xcb_connect(display().c_str(), nullptr);
  std::optional<glaze::gpu::testing::RgbaImage> out;
  if (auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, *window_), nullptr)) {
    const std::uint16_t w = geometry->width, h = geometry->height;
    std::free(geometry);
    if (auto* image = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, *window_, 0, 0, w, h, ~0u), nullptr)) {
      // The loop below reads 4 bytes for each pixel, so a smaller reply, as from a display of
      // lower depth, gives no image.
      if (static_cast<std::size_t>(xcb_get_image_data_length(image)) >= std::size_t{w} * h * 4) {
        const std::uint8_t* data = xcb_get_image_data(image);
        glaze::gpu::testing::RgbaImage shot{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {  // the server's pixels are BGRX
          shot.pixels[i * 4 + 0] = data[i * 4 + 2];
          shot.pixels[i * 4 + 1] = data[i * 4 + 1];
          shot.pixels[i * 4 + 2] = data[i * 4 + 0];
          shot.pixels[i * 4 + 3] = 255;
        }
        out = std::move(shot);
      }
      std::free(image);
    }
  }
  xcb_disconnect(c);
  return out;
}

std::optional<std::string> WorkspaceProgram::ocr_image(const std::string& name) const {
  auto shot = grab();
  if (!shot) return std::nullopt;
  // tesseract reads dark text on a light ground: a dark window is inverted, a light one (the
  // appearance follows the desktop's) kept as it is.
  std::uint64_t luminance = 0;
  const std::size_t count = std::size_t{shot->width} * shot->height;
  for (std::size_t i = 0; i < count; ++i)
    luminance += (shot->pixels[i * 4] + shot->pixels[i * 4 + 1] + shot->pixels[i * 4 + 2]) / 3;
  // Compares the mean with 128 without dividing: for 100 pixels the sum must be below 12800 to
  // count as dark.
  const bool invert = luminance < std::uint64_t{128} * count;
  glaze::gpu::testing::RgbaImage scaled{shot->width * kOcrScale, shot->height * kOcrScale, {}};
  scaled.pixels.resize(std::size_t{scaled.width} * scaled.height * 4);
  for (std::size_t y = 0; y < scaled.height; ++y)
    for (std::size_t x = 0; x < scaled.width; ++x) {
      // Integer division repeats each source pixel over a 3 by 3 block: columns 6, 7 and 8 all
      // read source column 2.
      const std::uint8_t* p = &shot->pixels[((y / kOcrScale) * shot->width + x / kOcrScale) * 4];
      const auto average = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
      std::uint8_t* q = &scaled.pixels[(y * scaled.width + x) * 4];
      q[0] = q[1] = q[2] = invert ? static_cast<std::uint8_t>(255 - average) : average;
      q[3] = 255;
    }
  const std::string path = test_artifact(name + ".png");
  glaze::gpu::testing::write_png(path, scaled);
  return path;
}

std::string WorkspaceProgram::window_text(const std::string& name, const char* segmentation) const {
  const auto path = ocr_image(name);
  if (!path) return {};
  // Limits tesseract to one OpenMP thread, so parallel tests do not compete for the processor
  // through it.
  return run_program("/usr/bin/tesseract", {.args = {*path, "stdout", "--psm", segmentation},
                                            .env = {{"OMP_THREAD_LIMIT", "1"}},
                                            .deadline = 30s})
      .out;
}

std::vector<OcrWord> WorkspaceProgram::window_words(const std::string& name, const char* segmentation) const {
  const auto path = ocr_image(name);
  if (!path) return {};
  return ocr_words(*path, segmentation, kOcrScale);
}


bool WorkspaceProgram::window_shows(const std::string& words, const std::string& name,
                                    std::chrono::seconds deadline) const {
  // Each attempt takes a new capture and a new tesseract run. The match is exact, so words that
  // tesseract splits over two lines are not found.
  return wait_for([&] { return window_text(name).find(words) != std::string::npos; }, deadline, 200ms);
}

// True when the program ended within the waits for the key, or had ended already; false when the
// window had to be sent a delete request, even if that then ended it. The join means that it
// returns only after the runner thread is done.
bool WorkspaceProgram::quit() {
  if (window_ && !ended_) key("ctrl+q");
  bool by_key = wait_for([&] { return ended_.load(); }, 30s, 20ms);
  if (!by_key && window_) {
    key("ctrl+q");  // a window still starting may have missed the first one
    by_key = wait_for([&] { return ended_.load(); }, 10s, 20ms);
    if (!by_key) send_window_delete(*window_);
  }
  if (runner_.joinable()) runner_.join();
  return by_key;
}

std::optional<std::uint32_t> WorkspaceProgram::pid() const {
  return window_ ? window_pid(display(), *window_) : std::nullopt;
}

void WorkspaceProgram::kill(int signal) {
  // The process id comes from the window's own property, not from the process the runner started,
  // which is the launcher when one is given.
  if (window_ && !ended_)
    if (auto id = pid()) ::kill(static_cast<pid_t>(*id), signal);
  wait_for([&] { return ended_.load(); }, 30s, 20ms);
  if (runner_.joinable()) runner_.join();
}

std::optional<OcrWord> WorkspaceProgram::find_word(const std::string& text, const std::string& name) const {
  using namespace std::chrono_literals;
  // A line that appears above the word later (a loaded detail, a second sample) moves it; what
  // tesseract reads of one still word may differ by a pixel or two between readings.
  constexpr int kStillPixels = 4;
  std::optional<OcrWord> found, earlier;
  const bool settled = wait_for(
      [&] {
        // Moves the last reading to earlier and clears found, so a reading that misses the word
        // starts the comparison afresh. Two successive readings must agree: x at 100, 108, 109
        // settles on the third, since 8 is over the limit of 4 and 1 is not.
        earlier = std::exchange(found, std::nullopt);
        // There is no break, so the last matching word in the list is the one taken.
        for (const auto& word : window_words(name))
          if (word.text.find(text) != std::string::npos) found = word;
        return found && earlier && std::abs(found->x - earlier->x) <= kStillPixels &&
               std::abs(found->y - earlier->y) <= kStillPixels;
      },
      60s, 500ms);
  if (!settled) return std::nullopt;
  return found;
}

void WorkspaceProgram::click(const OcrWord& at) const {
  // With --window the coordinates count from the window's corner, as those of the captured image
  // do.
  run_program("/usr/bin/xdotool", {.args = {"mousemove", "--window", std::to_string(window()), std::to_string(at.x),
                                            std::to_string(at.y), "click", "1"},
                                   .env = {{"DISPLAY", display()}}});
}

// Returns what failed, or empty once the entry was typed and Return sent. Whether the entry then
// opened is left for the caller to check.
std::string WorkspaceProgram::open_from_plugins(const std::string& entry, const std::string& name) const {
  key("alt+minus");
  // Each receipt may take its own 20 s on a busy machine: room for a few of them.
  if (!wait_for([&] { return receipt_member(receipt(), "mode") == "plugins"; }, std::chrono::seconds(90)))
    return "the Plugins mode never showed: " + receipt();
  // The search is case-sensitive and within single words: "plugin" matches the placeholder's last
  // word but not a heading "Plugins".
  auto search = find_word("plugin", name);  // its placeholder, "Find a plugin"
  if (!search) return "no Plugins search field: " + window_text(name);
  // The click puts the caret in the search field, so it must come before the typing.
  click(*search);
  type(entry);
  key("Return");
  return {};
}

// Text that does not parse, a missing member and one that is not a string all give an empty
// string, so a caller polling receipt() can simply compare and try again.
std::string receipt_member(const std::string& receipt, const char* key) {
  auto parsed = json::parse(receipt);
  if (!parsed) return {};
  const json::Value* v = parsed->find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

}  // namespace halvo::testing
