#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/catalogue/producer.h"
#include "platform/catalogue/tests/producer_install.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue::producer {
namespace {
namespace producer_test {

using halvo::testing::TempDir;

using testing::install;
using testing::kProvenance;

std::string verify_error(const std::string& directory, const Provenance& p = kProvenance) {
  auto v = verify_producer_in(directory, p);
  return v ? std::string("verified") : v.error().message;
}

TEST(Producer, VerifiedAndRefusedWhenAltered) {
  TempDir dir;
  install(dir, "/bin/cat");
  EXPECT_EQ(verify_error(dir / "bin"), "verified");
  Provenance other = kProvenance;
  other.commit = std::string(40, 'd');
  EXPECT_EQ(verify_error(dir / "bin", other), "Catalogue producer provenance does not match this application");

  // One byte changed, same size: the digest no longer matches.
  std::string exe = dir / "bin/halvo-catalogue";
  {
    std::fstream f(exe, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x7f');
  }
  EXPECT_EQ(verify_error(dir / "bin"), "Catalogue producer failed its exact installed digest check");

  // A folder others can write is refused, and so is a producer reached through a link.
  install(dir, "/bin/cat", "shared");
  ::chmod((dir / "shared").c_str(), 0775);
  EXPECT_EQ(verify_error(dir / "shared"), "The catalogue producer folder must not be writable by others");
  install(dir, "/bin/cat", "real");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "linked").c_str()), 0);
  EXPECT_EQ(verify_error(dir / "linked"), "Catalogue can use only its adjacent packaged producer");
  ::chmod((dir / "real/halvo-catalogue.producer.json").c_str(), 0664);
  EXPECT_EQ(verify_error(dir / "real"), "The catalogue producer must be a private regular installation file");
  EXPECT_EQ(verify_error(dir / "missing"), "The packaged catalogue producer is missing");
}

TEST(Producer, RunsTheVerifiedFileAndStopsItOnlyWhenSuperseded) {
  // As in the launchers: a producer that ends before reading its request makes the write
  // fail rather than end this process.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  struct Restore {
    decltype(previous) handler;
    ~Restore() { ::signal(SIGPIPE, handler); }
  } restore{previous};
  TempDir dir;
  std::string database = dir / "object-catalogue.sqlite";
  std::atomic<std::uint64_t> current{5};

  install(dir, "/bin/cat", "cat");
  auto cat = verify_producer_in(dir / "cat", kProvenance);
  ASSERT_TRUE(cat) << cat.error().message;
  // Replacing the file at the path after verification does not change what runs.
  std::string path = dir / "cat/halvo-catalogue";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  { std::ofstream(path) << "#!/bin/sh\necho '{}'\n"; }
  ::chmod(path.c_str(), 0755);
  // cat echoes the request back, which is not a reply: proof that cat ran, not the script.
  auto echoed = run_filename_builder(*cat, database, {}, 5, current);
  ASSERT_FALSE(echoed);
  EXPECT_TRUE(echoed.error().message.starts_with("Invalid filename builder reply: ")) << echoed.error().message;

  install(dir, "/usr/bin/yes", "yes");
  auto yes = verify_producer_in(dir / "yes", kProvenance);
  ASSERT_TRUE(yes) << yes.error().message;
  // A producer that never answers runs on until a newer generation supersedes its build.
  std::thread newer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    current = 6;
  });
  auto superseded = run_filename_builder(*yes, database, {}, 5, current);
  newer.join();
  ASSERT_FALSE(superseded);
  EXPECT_EQ(superseded.error().message, "Index refresh superseded");

  install(dir, "/bin/false", "false");
  auto failing = verify_producer_in(dir / "false", kProvenance);
  ASSERT_TRUE(failing);
  current = 5;
  auto exited = run_filename_builder(*failing, database, {}, 5, current);
  ASSERT_FALSE(exited);
  EXPECT_EQ(exited.error().message, "Filename builder exited exit status: 1: ");
}

}  // namespace producer_test
}  // namespace
}  // namespace halvo::catalogue::producer
