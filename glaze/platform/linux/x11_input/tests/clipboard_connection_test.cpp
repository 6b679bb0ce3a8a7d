// The clipboard's own connection: display names, the order of the addresses tried, the lookup in
// the X authority file, and real connections to a private Xvfb.

#include "glaze/platform/linux/x11_input/clipboard_connection.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <set>

#include "testing/xvfb/xvfb.h"

namespace glaze::x11 {
namespace {
namespace clipboard_connection_test {

using Kind = ConnectTarget::Kind;

// Builds one record of an X authority file: the family, then four fields, each with its length in
// front. All numbers are 16 bits with the high byte first, so the address "box" becomes 00 03
// followed by its three letters.
std::string entry(std::uint16_t family, const std::string& address, const std::string& number,
                  const std::string& name, const std::string& data) {
  std::string bytes;
  auto u16 = [&](std::size_t v) {
    bytes.push_back(static_cast<char>(v >> 8));
    bytes.push_back(static_cast<char>(v & 0xff));
  };
  u16(family);
  for (const std::string* field : {&address, &number, &name, &data}) {
    u16(field->size());
    bytes += *field;
  }
  return bytes;
}

TEST(X11BackendClipboardConnection, DisplayNamesParse) {
  // The parser asks this set instead of the file system, so the socket paths need not exist on the
  // machine. "unix:/run/y.2" is not in the set as a whole but "/run/y" is, so the ".2" is read as
  // screen 2.
  std::set<std::string> paths = {"/run/x.sock", "/run/y"};
  auto exists = [&](const std::string& path) { return paths.count(path) > 0; };
  struct Case {
    const char* text;
    std::optional<DisplayName> expected;
  } cases[] = {
      {":1", DisplayName{"", std::nullopt, 1, 0, false}},
      {"host:2.1", DisplayName{"host", std::nullopt, 2, 1, false}},
      {"tcp/host:3", DisplayName{"host", std::string("tcp"), 3, 0, false}},
      {"unix:0", DisplayName{"unix", std::nullopt, 0, 0, false}},
      {"/run/x.sock", DisplayName{"/run/x.sock", std::string("unix"), 0, 0, true}},
      {"unix:/run/y.2", DisplayName{"/run/y", std::string("unix"), 0, 2, true}},
      {"/missing", std::nullopt},
      {"nocolon", std::nullopt},
      {":70000", std::nullopt},
      {":1.x", std::nullopt},
  };
  for (const auto& c : cases) {
    // The display number 70000 is above 65535, the largest 16-bit value, and has to be refused
    // rather than wrapped.
    auto parsed = parse_display_name(c.text, exists);
    if (!c.expected) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, *c.expected) << c.text;
  }
}

TEST(X11BackendClipboardConnection, TargetsAreTriedInOrder) {
  auto exists = [](const std::string&) { return false; };
  // The parse result is dereferenced unchecked, so only names that parse may be passed in.
  auto targets = [&](const char* name) { return connect_targets(*parse_display_name(name, exists)); };
  // Without a host, the local socket comes first and TCP on localhost second. The port is 6000
  // plus the display number, so display 1 gives 6001. The "unix" host leaves out the TCP fallback.
  EXPECT_EQ(targets(":1"), (std::vector<ConnectTarget>{{Kind::Unix, "/tmp/.X11-unix/X1", 0}, {Kind::Tcp, "localhost", 6001}}));
  EXPECT_EQ(targets("unix:0"), (std::vector<ConnectTarget>{{Kind::Unix, "/tmp/.X11-unix/X0", 0}}));
  EXPECT_EQ(targets("host:2.1"), (std::vector<ConnectTarget>{{Kind::Tcp, "host", 6002}}));
  // TCP asked for without a host leaves nothing to connect to.
  EXPECT_TRUE(targets("tcp/:0").empty());
}

TEST(X11BackendClipboardConnection, AuthorityLookupTakesTheFirstCookieThatMatches) {
  std::string file = entry(kFamilyLocal, "box", "1", "XDM-AUTHORIZATION-1", "skip") +
                     entry(kFamilyLocal, "other", "1", "MIT-MAGIC-COOKIE-1", "wrong host") +
                     entry(kFamilyLocal, "box", "", "MIT-MAGIC-COOKIE-1", "any display") +
                     entry(kFamilyWild, "", "1", "MIT-MAGIC-COOKIE-1", "later");
  auto entries = parse_authority(file);
  ASSERT_EQ(entries.size(), 4u);
  // The first entry fails on its authorization name and the second on its host. The third has an
  // empty display number, which matches any display, so it wins over the later wild entry.
  EXPECT_EQ(find_authorization(entries, kFamilyLocal, "box", 1), (Authorization{"MIT-MAGIC-COOKIE-1", "any display"}));
  // The local entries are of another family, so only the wild one is left. It is for display 1,
  // which is why the lookup for display 2 finds nothing.
  EXPECT_EQ(find_authorization(entries, kFamilyInternet, "\x7f\0\0\x01", 1), (Authorization{"MIT-MAGIC-COOKIE-1", "later"}));
  EXPECT_FALSE(find_authorization(entries, kFamilyInternet, "\x0a\0\0\x01", 2));
  // A truncated entry ends the list; what came before still counts.
  EXPECT_EQ(parse_authority(file + std::string("\x01", 1)).size(), 4u);
}

TEST(X11BackendClipboardConnection, ConnectsToTheServerWithAWindowOfItsOwn) {
  const auto& server = halvo::testing::shared_xvfb();
  // Drops the leading colon, so the number can be put behind "unix:".
  std::string number = server.display().substr(1);
  // Three spellings of the same display; the connection takes its target from DISPLAY, which is
  // set anew for each round.
  for (std::string name : {server.display(), "unix:" + number, server.display() + ".0"}) {
    ::setenv("DISPLAY", name.c_str(), 1);
    auto opened = open_clipboard_connection();
    ASSERT_TRUE(opened) << name << ": " << opened.error().describe();
    EXPECT_EQ(opened->screen, 0);
    // A geometry reply proves that the window exists on the server, not merely that an id was made
    // for it.
    auto* geometry =
        xcb_get_geometry_reply(opened->connection.get(), xcb_get_geometry(opened->connection.get(), opened->window), nullptr);
    ASSERT_NE(geometry, nullptr) << name;
    EXPECT_EQ(geometry->width, 1);
    EXPECT_EQ(geometry->height, 1);
    std::free(geometry);
  }
  ::setenv("DISPLAY", (server.display() + ".1").c_str(), 1);
  // The server is reachable here but has no screen 1, which must give a different error from a
  // server that cannot be reached.
  auto no_screen = open_clipboard_connection();
  ASSERT_FALSE(no_screen);
  EXPECT_EQ(no_screen.error().message, "no screen found");
  ::setenv("DISPLAY", "unix:65000", 1);
  auto unreachable = open_clipboard_connection();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "X11 server connection timed out because it was unreachable");
  ::unsetenv("DISPLAY");
  // With no DISPLAY at all, the error is the same as for an unreachable server. The variable is
  // set back afterwards because it belongs to the whole process.
  EXPECT_EQ(open_clipboard_connection().error().message, "X11 server connection timed out because it was unreachable");
  ::setenv("DISPLAY", server.display().c_str(), 1);
}

}  // namespace clipboard_connection_test
}  // namespace
}  // namespace glaze::x11
