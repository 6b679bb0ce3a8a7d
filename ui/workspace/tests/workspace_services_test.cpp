// The services the workspace starts for itself, against the real socket directory.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/launcher_control/socket_paths.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {
namespace {

TEST(LauncherEndpoint, IdentityFileReadableByOthersIsRefused) {
  auto socket = launcher_control::socket_path_for_pid(::getpid(), true);
  ASSERT_TRUE(socket) << socket.error().message;
  const std::string identity = launcher_control::identity_path_for(*socket);
  ::unlink(socket->c_str());
  {
    std::ofstream out(identity);
    out << "{}";
  }
  ASSERT_EQ(::chmod(identity.c_str(), 0644), 0);
  auto endpoint = start_launcher_endpoint();
  ASSERT_TRUE(std::holds_alternative<std::string>(endpoint));
  EXPECT_EQ(std::get<std::string>(endpoint), "Retained directory control is unavailable: Unsafe launcher identity file");
  ::unlink(identity.c_str());

  // Without the unsafe file the endpoint serves, and it writes its own identity privately.
  auto serving = start_launcher_endpoint();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<launcher_control::Endpoint>>(serving))
      << std::get<std::string>(serving);
  struct stat st;
  ASSERT_EQ(::stat(identity.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace halvo::workspace
