/*
 * Checks the exact JSON text for five kinds of request, then the failures for volume, for the
 * missing provider and for cancellation. Whole strings are compared, so the order of the members
 * counts too.
 */
#include "platform/apple_music/apple_music.h"

#include <gtest/gtest.h>

namespace halvo::apple_music {
namespace {

using music::MusicRequest;
using K = MusicRequest::Kind;

TEST(AppleMusic, CommandsAndTheirFailures) {
  struct Case {
    MusicRequest request;
    std::string json;
  };
  for (const Case& c : std::vector<Case>{{{.kind = K::control}, R"({"action":"status"})"},
                                         {{.kind = K::open_fixed_progress}, R"({"action":"authorize"})"},
                                         {{.kind = K::seek, .number = 1.5}, R"({"action":"seek","value":1.5})"},
                                         {{.kind = K::playlist_tracks, .text = "p.x", .page = 30},
                                          R"({"action":"playlist-tracks","id":"p.x","value":30})"},
                                         {{.kind = K::more_tracks}, R"({"action":"queue"})"}}) {
    auto command = encode_native_command(c.request);
    ASSERT_TRUE(command);
    EXPECT_EQ(json::write(*command).value(), c.json);
  }
  // The encoder itself refuses, so the number 10 never gets into a command.
  EXPECT_EQ(encode_native_command({.kind = K::volume, .number = 10}).error().message, kNoVolume);
  std::atomic<bool> cancel{false};
  auto status = run_native_command(encode_native_command({.kind = K::control}).value(), cancel);
  EXPECT_EQ(status.error().message, kNoProvider);
  EXPECT_FALSE(status.error().mutation_may_have_applied);
  cancel = true;
  // Cancellation wins over the missing provider. A null command will do here because its content
  // is not read.
  EXPECT_EQ(run_native_command(json::Value(nullptr), cancel).error().message, music::music_tools::kCancelledMessage);
}

}  // namespace
}  // namespace halvo::apple_music
