// The Browser in the program as a user runs it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan and the real renderer worker with Chromium, against a loopback HTTPS site
// whose test authority the program user's NSS database trusts. Alt+S
// shows the Browser; an address typed into the footer composer and Enter opens the page, whose
// title the state receipt reports and whose text tesseract reads in the window; a second
// address replaces it in the tab; the toolbar's Back and Forward step through the two and its
// Reload loads a page again; the tab
// list opens a second tab; a host that refuses connections shows the failure card, and its
// Retry loads the page once the host answers. After Ctrl+Q a fresh start in another mode has
// the tabs back without a live page until the Browser is shown. Cookies copied to the clipboard
// are imported from the tab list into the shown page. Ask about this view takes the shown page
// to Chat, whose way back returns to it. After a restart the address field follows
// the selected tab, unless what it kept was the user's own typing; a click into the shown
// address takes it whole. As root the program runs as "nobody", since
// Chromium's sandbox refuses root.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "glaze/renderer/tests/png_image.h"
#include "platform/linux_web/tests/browser_fixture.h"
#include "testing/ocr_words.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"
#include "ui/retained_state/retained_state.h"

namespace halvo::ui::browser {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uid_t kNobody = 65534;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using halvo::linux_web::testing::TestCertificates;

// The loopback HTTPS site on `port` (0: a free one), alive while this object lives.
class Site {
 public:
  Site(const TestCertificates& certificates, int port = 0) {
    ChildSpec site;
    site.program = "/usr/bin/python3";
    site.args = {std::string(HALVO_BROWSER_TESTS) + "/program_site.py", std::to_string(port), certificates.certificate(),
                 certificates.key()};
    site.search_path = false;
    site.stdin_spec = StdioNull{};
    site.stdout_spec = StdioPipe{};
    auto started = spawn_child(site);
    if (!started) return;
    child_ = std::move(*started);
    std::string line;
    char c;
    while (::read(child_.stdout_fd.get(), &c, 1) == 1 && c != '\n') line += c;
    std::istringstream words(line);
    std::string tag;
    words >> tag >> port_;
  }
  ~Site() {
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      (void)wait_child(child_.pid, std::chrono::seconds(10));
    }
  }
  int port() const { return port_; }
  // The certificate names "localhost", which reaches the site on 127.0.0.1.
  std::string at(std::string_view path) const { return fmt::format("https://localhost:{}{}", port_, path); }

 private:
  Child child_;
  int port_ = 0;
};

// A loopback port nothing listens on (bound, then closed).
int refusing_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct Tab {
  std::string id, title, committed_url;
  bool selected = false, live = false;
};
struct BrowserReceipt {
  std::string mode, presentation;
  std::optional<std::string> error;
  std::optional<std::array<double, 4>> native_bounds;  // x, y, width, height of the shown page
  std::vector<Tab> tabs;
  const Tab* selected() const {
    for (const auto& t : tabs)
      if (t.selected) return &t;
    return nullptr;
  }
};

class RunningProgram {
 public:
  RunningProgram(const halvo::testing::TempDir& home, const std::string& receipt, std::vector<std::string> extra = {})
      : receipt_(receipt) {
    std::vector<std::string> command;
    if (::geteuid() == 0) command = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    command.push_back(halvo::testing::built_program("halvo-glaze"));
    command.push_back("--state-directory");
    command.push_back(home / "state");
    for (auto& argument : extra) command.push_back(std::move(argument));
    options_.args = command;
    options_.env = {{"DISPLAY", xvfb_.display()},
                    {"HOME", home / "user"},
                    {"XDG_CACHE_HOME", home / "cache"},
                    {"XDG_DATA_HOME", home / "data"},
                    {"XDG_CONFIG_HOME", home / "config"},
                    {"XDG_RUNTIME_DIR", home / "runtime"},
                    {"HALVO_DISPLAY_SOCKET", home / "display/control.sock"},
                    {"HALVO_GLAZE_STATE_RECEIPT", receipt},
                    {"VK_ICD_FILENAMES", std::string(kLavapipeIcd)},
                    {"WAYLAND_DISPLAY", std::nullopt},
                    {"KIV_HEADLESS", std::nullopt}};
    options_.deadline = 240s;
    const std::string program = ::geteuid() == 0 ? "/usr/bin/setpriv" : halvo::testing::built_program("halvo-glaze");
    if (::geteuid() != 0) options_.args.erase(options_.args.begin());
    runner_ = std::thread([this, program] {
      run_ = halvo::testing::run_program(program, options_);
      ended_ = true;
    });
    connection_ = xcb_connect(xvfb_.display().c_str(), nullptr);
    halvo::testing::wait_for([&] { return ended_ || (window_ = halvo::testing::find_workspace_window(xvfb_.display())).has_value(); }, 60s);
  }
  ~RunningProgram() {
    if (!ended_ && window_) key("ctrl+q");
    if (!halvo::testing::wait_for([&] { return ended_.load(); }, 30s) && window_)
      halvo::testing::send_window_delete(*window_);
    runner_.join();
    xcb_disconnect(connection_);
  }

  bool shown() const { return window_.has_value(); }
  bool ended() const { return ended_; }
  std::string errors() const {
    return fmt::format("exit {} signal {} timed out {}: {}", run_.exit_code, run_.signal, run_.timed_out, run_.err);
  }
  void key(const std::string& keys) const {
    halvo::testing::run_program("/usr/bin/xdotool",
                                {.args = {"windowfocus", "--sync", std::to_string(*window_), "key", "--delay", "80", keys},
                                 .env = {{"DISPLAY", xvfb_.display()}}});
  }
  void type(const std::string& text) const {
    halvo::testing::run_program("/usr/bin/xdotool",
                                {.args = {"windowfocus", "--sync", std::to_string(*window_), "type", "--delay", "40", text},
                                 .env = {{"DISPLAY", xvfb_.display()}}});
  }
  void click(int x, int y) const {
    halvo::testing::run_program("/usr/bin/xdotool", {.args = {"mousemove", "--window", std::to_string(*window_),
                                                              std::to_string(x), std::to_string(y), "click", "1"},
                                                     .env = {{"DISPLAY", xvfb_.display()}}});
  }

  // The receipt once `ready` holds for it (asked for with Ctrl+Shift+E each time). Only a receipt
  // written for the request counts: the file may still hold an earlier one, even one of the run
  // before a restart, which shows that run's Browser while this window still starts.
  std::optional<BrowserReceipt> browser_when(const std::function<bool(const BrowserReceipt&)>& ready,
                                             std::chrono::seconds deadline = 60s) const {
    std::optional<BrowserReceipt> seen;
    halvo::testing::wait_for(
        [&] {
          if (ended_) return true;
          std::filesystem::remove(receipt_);
          key("ctrl+shift+e");
          if (!halvo::testing::wait_for([&] { return ended_ || !read_text(receipt_).empty(); }, 20s, 50ms)) return false;
          auto parsed = json::parse(read_text(receipt_));
          if (!parsed) return false;
          BrowserReceipt r;
          if (const auto* m = parsed->find("mode"); m && m->is_string()) r.mode = m->as_string();
          if (const auto* p = parsed->find("presentation"); p && p->is_string()) r.presentation = p->as_string();
          const json::Value* browser = parsed->find("browser");
          if (!browser) return false;
          if (const auto* e = browser->find("error"); e && e->is_string()) r.error = e->as_string();
          if (const auto* b = browser->find("native_bounds"); b && b->is_object()) {
            const auto* origin = b->find("origin");
            const auto* size = b->find("size");
            const auto number = [](const json::Value* parent, const char* key) {
              const auto* v = parent ? parent->find(key) : nullptr;
              return v && v->is_number() ? v->as_double() : 0.0;
            };
            r.native_bounds = std::array<double, 4>{number(origin, "x"), number(origin, "y"), number(size, "width"),
                                                    number(size, "height")};
          }
          if (const auto* tabs = browser->find("tabs"); tabs && tabs->is_array())
            for (const auto& t : tabs->as_array()) {
              Tab tab;
              tab.id = t.find("id")->as_string();
              tab.title = t.find("title")->as_string();
              if (const auto* c = t.find("committed_url"); c && c->is_string()) tab.committed_url = c->as_string();
              tab.selected = t.find("selected")->as_bool();
              tab.live = t.find("live")->as_bool();
              r.tabs.push_back(tab);
            }
          seen = r;
          return ready(r);
        },
        deadline, 500ms);
    if (seen && ready(*seen)) return seen;
    return std::nullopt;
  }
  std::string last_receipt() const { return read_text(receipt_); }
  // Alt+S until the receipt shows the Browser: a window just mapped may not take the first key.
  std::optional<BrowserReceipt> show_browser() const {
    std::optional<BrowserReceipt> web;
    for (int attempt = 0; attempt < 3 && !web && !ended_; ++attempt) {
      key("alt+s");
      web = browser_when([](const BrowserReceipt& r) { return r.mode == "web" && r.presentation == "Workspace"; }, 20s);
    }
    return web;
  }

  // Words tesseract reads in the window, each with its centre in window coordinates.
  using Word = halvo::testing::OcrWord;
  std::vector<Word> window_words(const std::string& folder) const {
    const std::string shot = folder + "/shot.png", ocr = folder + "/ocr.png";
    halvo::testing::run_program("/usr/bin/import", {.args = {"-window", std::to_string(*window_), shot},
                                                    .env = {{"DISPLAY", xvfb_.display()}}});
    halvo::testing::run_program("/usr/local/bin/convert", {.args = {shot, "-colorspace", "Gray", "-resize", "200%", ocr}});
    return halvo::testing::ocr_words(ocr, "3", 2);
  }
  // How many pixels of row `y` of the window show the colour of the "/measured" page.
  int page_colour_pixels(int y, const std::string& folder) const {
    const std::string shot = folder + "/row.png";
    halvo::testing::run_program("/usr/bin/import", {.args = {"-window", std::to_string(*window_), shot},
                                                    .env = {{"DISPLAY", xvfb_.display()}}});
    auto image = glaze::gpu::testing::read_png(shot);
    if (!image || y < 0 || static_cast<std::uint32_t>(y) >= image->height) return -1;
    int count = 0;
    for (std::uint32_t x = 0; x < image->width; ++x) {
      const std::uint8_t* p = &image->pixels[(static_cast<std::size_t>(y) * image->width + x) * 4];
      if (std::abs(p[0] - 0x1e) <= 8 && std::abs(p[1] - 0x90) <= 8 && std::abs(p[2] - 0xff) <= 8) ++count;
    }
    return count;
  }
  std::optional<Word> find_word(const std::string& text, const std::string& folder,
                                std::chrono::milliseconds within = 60s) const {
    std::optional<Word> found;
    halvo::testing::wait_for([&] {
      for (const auto& w : window_words(folder))
        if (w.text.find(text) != std::string::npos) found = w;
      return found.has_value();
    }, within, 500ms);
    return found;
  }

 private:
  const halvo::testing::XvfbServer& xvfb_ = halvo::testing::shared_xvfb();
  std::string receipt_;
  halvo::testing::ProgramOptions options_;
  halvo::testing::ProgramRun run_;
  std::atomic<bool> ended_{false};
  std::thread runner_;
  xcb_connection_t* connection_ = nullptr;
  std::optional<xcb_window_t> window_;
};

bool have_chromium() { return ::access("/usr/bin/chromium", X_OK) == 0; }

// The program's folders, owned by the program user, whose Chromium trusts the site's test
// authority through its NSS database.
bool prepare_home(const halvo::testing::TempDir& home, const TestCertificates& certificates) {
  for (const char* d : {"state", "cache", "data", "config", "runtime", "display", "user"}) {
    ::mkdir((home / d).c_str(), 0700);
    if (::geteuid() == 0) (void)::chown((home / d).c_str(), kNobody, kNobody);
  }
  if (::geteuid() == 0) (void)::chown(home.path().c_str(), kNobody, kNobody);
  std::vector<std::string> as_user;
  if (::geteuid() == 0) as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  return certificates.trust(home / "user", as_user, kNobody);
}

// The program's folders, a trusted test authority and the loopback site serving with it.
class BrowserProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_chromium()) GTEST_SKIP() << "no Chromium";
    if (!TestCertificates::available()) GTEST_SKIP() << "certutil (libnss3-tools) or openssl is missing";
    ASSERT_TRUE(certificates.ok());
    ASSERT_TRUE(prepare_home(home, certificates));
    served.emplace(certificates);
    ASSERT_GT(served->port(), 0);
  }

  halvo::testing::TempDir home;
  TestCertificates certificates;
  const std::string receipt = home / "state-receipt.json";
  std::optional<Site> served;
};

TEST_F(BrowserProgram, TypedAddressesOpenInATabAFailingHostRetriesAndTabsComeBack) {
  const Site& site = *served;
  const int refusing = refusing_port();
  const std::string failing = fmt::format("https://localhost:{}/two", refusing);
  // The failing host once it answers; it stays up for the restored tab of the second start.
  std::optional<Site> revived;
  {
    RunningProgram program(home, receipt);
    ASSERT_TRUE(program.shown()) << program.errors();
    auto web = program.show_browser();
    ASSERT_TRUE(web) << program.last_receipt() << program.errors();
    EXPECT_TRUE(web->tabs.empty());

    program.type(site.at("/one"));
    program.key("Return");
    auto first = program.browser_when([](const BrowserReceipt& r) {
      return r.selected() && r.selected()->title == "First fixture page" && r.selected()->live;
    });
    ASSERT_TRUE(first) << program.last_receipt();
    EXPECT_EQ(first->tabs.size(), 1u);
    EXPECT_EQ(first->selected()->committed_url, site.at("/one"));
    EXPECT_TRUE(program.find_word("FIRST", home.path())) << "the page is not drawn in the window";

    // A second address replaces the page in the same tab.
    program.type(site.at("/two"));
    program.key("Return");
    auto second = program.browser_when([](const BrowserReceipt& r) {
      return r.selected() && r.selected()->title == "Second fixture page";
    });
    ASSERT_TRUE(second) << program.last_receipt();
    EXPECT_EQ(second->tabs.size(), 1u);
    EXPECT_TRUE(program.find_word("SECOND", home.path()));

    // The toolbar sits right above the page: back, forward and reload are its last three
    // buttons (28 pixels wide, 6 apart, 94 pixels from the right end), the tab list before them.
    ASSERT_TRUE(second->native_bounds) << program.last_receipt();
    const auto [px, py, pw, ph] = *second->native_bounds;
    const int toolbar_y = static_cast<int>(py) - 21;
    const auto button_x = [&](int from_right) { return static_cast<int>(px + pw) - 94 - 14 - from_right * 34; };
    ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) { return r.selected() && r.selected()->live; }));
    program.click(button_x(2), toolbar_y);
    ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) {
      return r.selected() && r.selected()->title == "First fixture page";
    })) << program.last_receipt();
    program.click(button_x(1), toolbar_y);
    ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) {
      return r.selected() && r.selected()->title == "Second fixture page";
    })) << program.last_receipt();

    // Reload asks the site again: the page that counts its loads says so in its title. The
    // composer, on the toolbar's left, takes the keys back from the buttons on a click; it holds
    // the page's address, which Ctrl+A selects to be typed over.
    program.click(static_cast<int>(px) + 100, toolbar_y);
    program.key("ctrl+a");
    program.type(site.at("/visits"));
    program.key("Return");
    ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) {
      return r.selected() && r.selected()->title == "Visit 1" && r.selected()->live;
    })) << program.last_receipt();
    program.click(button_x(0), toolbar_y);
    ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) {
      return r.selected() && r.selected()->title == "Visit 2";
    })) << program.last_receipt();

    // A second tab from the tab list, with an address of its own.
    program.click(button_x(3), toolbar_y);
    auto new_tab = program.find_word("New", home.path());
    ASSERT_TRUE(new_tab) << "the tab list shows no New tab entry";
    program.click(new_tab->x, new_tab->y);
    ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) { return r.tabs.size() == 2; })) << program.last_receipt();
    program.type(site.at("/back"));
    program.key("Return");
    auto two_tabs = program.browser_when([](const BrowserReceipt& r) {
      return r.tabs.size() == 2 && r.selected() && r.selected()->title == "Returned fixture page";
    });
    ASSERT_TRUE(two_tabs) << program.last_receipt();

    // A host that refuses: the failure card; its Retry loads the page once the host answers.
    program.type(failing);
    program.key("Return");
    auto refused = program.browser_when([&](const BrowserReceipt& r) { return r.error && !r.error->empty(); });
    ASSERT_TRUE(refused) << program.last_receipt();
    auto retry = program.find_word("Retry", home.path());
    ASSERT_TRUE(retry) << "no Retry button on the failure card";
    EXPECT_TRUE(program.find_word("unavailable", home.path()));
    revived.emplace(certificates, refusing);
    ASSERT_EQ(revived->port(), refusing);
    program.click(retry->x, retry->y);
    auto retried = program.browser_when([&](const BrowserReceipt& r) {
      return r.selected() && r.selected()->committed_url == failing && r.selected()->title == "Second fixture page" &&
             r.selected()->live && !r.error;
    });
    ASSERT_TRUE(retried) << program.last_receipt();
    EXPECT_EQ(retried->tabs.size(), 2u);
  }
  {
    // A fresh start in another mode: the tabs are back, without a page until the Browser is shown.
    RunningProgram program(home, receipt, {"--mode", "files"});
    ASSERT_TRUE(program.shown()) << program.errors();
    auto restored = program.browser_when([](const BrowserReceipt& r) { return r.mode == "files" && !r.tabs.empty(); });
    ASSERT_TRUE(restored) << program.last_receipt();
    EXPECT_EQ(restored->tabs.size(), 2u);
    for (const auto& tab : restored->tabs) EXPECT_FALSE(tab.live) << tab.id;
    ASSERT_TRUE(restored->selected());
    EXPECT_EQ(restored->selected()->title, "Second fixture page");
    program.key("alt+s");
    // Loaded again, not merely made live with the title it was saved with.
    auto live = program.browser_when([](const BrowserReceipt& r) {
      return r.selected() && r.selected()->live && r.selected()->title == "Second fixture page" && !r.error;
    });
    ASSERT_TRUE(live) << program.last_receipt();
    EXPECT_TRUE(program.find_word("SECOND", home.path())) << "the restored page is not drawn";
  }
}

// The cookie import as a user starts it: cookies copied by another program, the tab list's
// "Import cookies from clipboard", and the page asked again carries them.
TEST_F(BrowserProgram, TheTabListImportsCookiesFromTheClipboardIntoTheShownPage) {
  if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is missing";
  const Site& site = *served;
  RunningProgram program(home, receipt);
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(program.show_browser()) << program.last_receipt();
  program.type(site.at("/cookies"));
  program.key("Return");
  auto bare = program.browser_when([](const BrowserReceipt& r) {
    return r.selected() && r.selected()->title == "Cookies none" && r.selected()->live;
  });
  ASSERT_TRUE(bare) << program.last_receipt();
  ASSERT_TRUE(bare->native_bounds) << program.last_receipt();

  // Another program owns the clipboard with the array; xclip serves it until the display ends.
  const std::string cookies = home / "cookies.json";
  {
    std::ofstream out(cookies);
    out << R"([{"name":"halvo_a","value":"1"},{"name":"halvo_b","value":"2","path":"/"}])";
  }
  halvo::testing::run_program(
      "/bin/sh", {.args = {"-c", "/usr/bin/xclip -selection clipboard -i \"$0\" >/dev/null 2>&1", cookies},
                  .env = {{"DISPLAY", halvo::testing::shared_xvfb().display()}}});

  // The tab list sits on the toolbar's fourth button from its right end.
  const auto [px, py, pw, ph] = *bare->native_bounds;
  program.click(static_cast<int>(px + pw) - 94 - 14 - 3 * 34, static_cast<int>(py) - 21);
  auto entry = program.find_word("Import", home.path());
  ASSERT_TRUE(entry) << "the tab list shows no cookie import";
  program.click(entry->x, entry->y);
  auto echoed = program.browser_when([](const BrowserReceipt& r) {
    return r.selected() && r.selected()->title == "Cookies halvo_a=1; halvo_b=2";
  });
  ASSERT_TRUE(echoed) << program.last_receipt();
}

// A page keeps the page area's size whatever the window went through: after Chat (which narrows
// the window) and back, and after a Paper page and the bar; the address field shows the page's
// address, and Alt+Left from that field goes back a page.
TEST_F(BrowserProgram, ThePageFollowsThePaneAcrossModesAndTheAddressFieldShowsIt) {
  const Site& site = *served;
  RunningProgram program(home, receipt);
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(program.show_browser()) << program.last_receipt();
  program.type(site.at("/measured"));
  program.key("Return");
  ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) {
    return r.selected() && r.selected()->title == "Measured page" && r.selected()->live;
  })) << program.last_receipt();

  // The page's colour spans the page area's whole width, within a pixel of rounding.
  // The page area is read again with each look: a receipt asked for right after a mode key may
  // still carry the area of the frame before the switch, which the next frame replaces.
  const auto page_fills_pane = [&](const char* after) {
    int seen = -1;
    double pw = -1;
    halvo::testing::wait_for([&] {
      auto shown = program.browser_when([](const BrowserReceipt& r) {
        return r.mode == "web" && r.native_bounds && r.selected() && r.selected()->live;
      });
      if (!shown) return true;
      const auto [px, py, width, ph] = *shown->native_bounds;
      pw = width;
      seen = program.page_colour_pixels(static_cast<int>(py + ph / 2), home.path());
      return std::abs(seen - pw) <= 2;
    }, 60s, 500ms);
    ASSERT_GE(pw, 0) << after << ": " << program.last_receipt();
    EXPECT_NEAR(seen, pw, 2) << after << ": the page is " << seen << " px wide in a " << pw << " px page area";
  };
  page_fills_pane("first shown");

  program.key("alt+h");
  ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) { return r.mode == "chat"; })) << program.last_receipt();
  program.key("alt+s");
  page_fills_pane("Chat and back");

  program.key("alt+p");
  ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) { return r.mode == "paper"; })) << program.last_receipt();
  program.type(site.at("/two"));
  program.key("Return");
  EXPECT_TRUE(program.find_word("SECOND", home.path())) << "the Paper page is not drawn";
  program.key("Escape");
  program.key("alt+s");
  page_fills_pane("Paper, the bar and back");

  // The address field holds the page's address.
  EXPECT_TRUE(program.find_word("measured", home.path())) << "the address field does not show the page's address";

  // Typed over the shown address, a second page opens in the tab; Alt+Left, with the keys
  // still in the address field, goes back to the first.
  program.type(site.at("/two"));
  program.key("Return");
  ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) {
    return r.selected() && r.selected()->title == "Second fixture page";
  })) << program.last_receipt();
  ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) { return r.selected() && r.selected()->live; }));
  program.key("alt+Left");
  auto back = program.browser_when([](const BrowserReceipt& r) {
    return r.selected() && r.selected()->title == "Measured page";
  });
  ASSERT_TRUE(back) << program.last_receipt();
  EXPECT_EQ(back->tabs.size(), 1u);
}

// The address field after a restart: the address it showed at quit is the restored tab's, so
// selecting the other tab from the tab list shows that tab's address, as it would before the
// restart. A click into that address takes it whole, so typing replaces it; that unsent typing is
// what the next start keeps for its tab: another tab shows its own line, and the typing comes
// back with its tab.
TEST_F(BrowserProgram, AfterARestartTheAddressFieldFollowsTheSelectedTabUnlessItHoldsTyping) {
  const Site& site = *served;
  // The Web composer's line as the program keeps it on disk (written as it changes): the
  // selected tab's address draft.
  const auto kept_line = [&]() -> std::optional<std::string> {
    auto decoded = halvo::retained::decode_retained_state(read_text(home / "state/Recovery/retained-state.json"));
    if (!decoded || !decoded->browser.selected_tab) return std::nullopt;
    const auto tab = decoded->browser.tabs.find(*decoded->browser.selected_tab);
    if (tab == decoded->browser.tabs.end()) return std::nullopt;
    return tab->second.address.text;
  };
  const auto line_becomes = [&](const std::string& expected) {
    halvo::testing::wait_for([&] { return kept_line() == expected; }, 20s, 200ms);
    return kept_line().value_or("(unreadable)");
  };
  // The tab list sits on the toolbar's fourth button from its right end; its entries are the
  // tabs' titles.
  const auto select_tab = [&](RunningProgram& program, const std::string& word, const std::string& title) {
    // A click that reaches the toolbar before a just-started program draws it opens nothing:
    // the list is asked for again while it does not show. The button toggles the list, so it is
    // clicked again only once a reading shows the list shut: an open list always holds its "New
    // tab" entry, and on a busy machine the list may be drawn after the first readings.
    std::optional<halvo::testing::OcrWord> entry;
    bool open = false;
    std::string clicks;
    for (int attempt = 0; attempt < 4 && !open; ++attempt) {
      // The page's place as the program lays it out now: a window that started at another size
      // moves the toolbar's buttons.
      auto live = program.browser_when([](const BrowserReceipt& r) { return r.native_bounds && r.selected() && r.selected()->live; });
      ASSERT_TRUE(live) << program.last_receipt();
      const auto [px, py, pw, ph] = *live->native_bounds;
      const int x = static_cast<int>(px + pw) - 94 - 14 - 3 * 34, y = static_cast<int>(py) - 21;
      clicks += fmt::format(" ({},{})", x, y);
      program.click(x, y);
      halvo::testing::wait_for([&] {
        for (const auto& w : program.window_words(home.path())) {
          if (w.text.find(word) != std::string::npos) entry = w;
          if (w.text.find("New") != std::string::npos) open = true;
        }
        return entry.has_value();
      }, 20s, 500ms);
      open = open || entry.has_value();
    }
    if (open && !entry) entry = program.find_word(word, home.path());
    if (!entry) {
      // The last reading stays beside the test's other artifacts, to show what the window held.
      std::error_code ignored;
      std::filesystem::copy_file(home / "ocr.png", halvo::testing::test_artifact("browser-tab-list-" + word + ".png"),
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
    ASSERT_TRUE(entry) << "the tab list " << (open ? "opened but" : "never opened and") << " shows no " << word << "; clicked at" << clicks;
    program.click(entry->x, entry->y);
    ASSERT_TRUE(program.browser_when([&](const BrowserReceipt& r) { return r.selected() && r.selected()->title == title; }))
        << program.last_receipt();
  };
  {
    RunningProgram program(home, receipt);
    ASSERT_TRUE(program.shown()) << program.errors();
    ASSERT_TRUE(program.show_browser()) << program.last_receipt();
    program.type(site.at("/one"));
    program.key("Return");
    auto first = program.browser_when([](const BrowserReceipt& r) {
      return r.selected() && r.selected()->title == "First fixture page" && r.selected()->live && r.native_bounds;
    });
    ASSERT_TRUE(first) << program.last_receipt();
    const auto [px, py, pw, ph] = *first->native_bounds;
    program.click(static_cast<int>(px + pw) - 94 - 14 - 3 * 34, static_cast<int>(py) - 21);
    auto new_tab = program.find_word("New", home.path());
    ASSERT_TRUE(new_tab) << "the tab list shows no New tab entry";
    program.click(new_tab->x, new_tab->y);
    ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) { return r.tabs.size() == 2; })) << program.last_receipt();
    program.type(site.at("/back"));
    program.key("Return");
    ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) {
      return r.tabs.size() == 2 && r.selected() && r.selected()->title == "Returned fixture page" && r.selected()->live;
    })) << program.last_receipt();
    EXPECT_EQ(line_becomes(site.at("/back")), site.at("/back")) << "the field does not show the page's address";
  }
  {
    RunningProgram program(home, receipt);
    ASSERT_TRUE(program.shown()) << program.errors();
    ASSERT_TRUE(program.show_browser()) << program.last_receipt();
    select_tab(program, "First", "First fixture page");
    EXPECT_EQ(line_becomes(site.at("/one")), site.at("/one")) << "the field kept the address it showed at quit";

    // One click into the shown address selects all of it: what is typed then replaces it.
    auto live = program.browser_when([](const BrowserReceipt& r) { return r.native_bounds && r.selected() && r.selected()->live; });
    ASSERT_TRUE(live) << program.last_receipt();
    const auto [px, py, pw, ph] = *live->native_bounds;
    program.click(static_cast<int>(px) + 100, static_cast<int>(py) - 21);
    program.type("unsent words");
    EXPECT_EQ(line_becomes("unsent words"), "unsent words") << "the click did not take the whole address";
  }
  {
    RunningProgram program(home, receipt);
    ASSERT_TRUE(program.shown()) << program.errors();
    ASSERT_TRUE(program.show_browser()) << program.last_receipt();
    select_tab(program, "Returned", "Returned fixture page");
    EXPECT_EQ(line_becomes(site.at("/back")), site.at("/back")) << "the other tab did not show its own line";
    select_tab(program, "First", "First fixture page");
    EXPECT_EQ(line_becomes("unsent words"), "unsent words") << "the typing did not come back with its tab";
  }
}

// Ask about this view (Ctrl+Shift+A) on a shown page opens Chat on a conversation drafted from
// the page; Chat's way back (Ctrl+[) is offered only while the source is the page still shown,
// and it leads back to that page.
TEST_F(BrowserProgram, AskAboutThisViewTakesTheShownPageToChatAndBack) {
  const Site& site = *served;
  RunningProgram program(home, receipt);
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(program.show_browser()) << program.last_receipt();
  program.type(site.at("/one"));
  program.key("Return");
  ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) {
    return r.selected() && r.selected()->title == "First fixture page" && r.selected()->live;
  })) << program.last_receipt();
  program.key("ctrl+shift+a");
  ASSERT_TRUE(program.browser_when([](const BrowserReceipt& r) { return r.mode == "chat"; })) << program.last_receipt();
  program.key("ctrl+bracketleft");
  auto back = program.browser_when([](const BrowserReceipt& r) {
    return r.mode == "web" && r.selected() && r.selected()->title == "First fixture page" && r.selected()->live;
  });
  ASSERT_TRUE(back) << program.last_receipt();
  EXPECT_EQ(back->tabs.size(), 1u);
}

}  // namespace
}  // namespace halvo::ui::browser
