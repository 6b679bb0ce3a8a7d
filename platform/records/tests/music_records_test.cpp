/*
 * Checks the music records: which track URIs are accepted, how tracks, playlists and snapshots
 * read and write as JSON, and how failure text is cleaned and cut. Most cases compare whole texts,
 * so key order, nulls and number format are all part of what is fixed here.
 */
#include "platform/records/music_records.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvo::music {
namespace {
namespace music_records_test {

// The shape the rule accepts: the track prefix followed by 22 characters.
const std::string kUri = "spotify:track:" + std::string(22, 'a');

TEST(MusicRecords, TrackUriRule) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // Each refused case breaks one thing: one character too few, one too many, a dash at the right
  // length of 22, and a wrong prefix.
  for (const Case& c : std::vector<Case>{{kUri, true},
                                        {"spotify:track:" + std::string(21, 'a'), false},
                                        {"spotify:track:" + std::string(23, 'a'), false},
                                        {"spotify:track:" + std::string(21, 'a') + "-", false},
                                        {"spotify:episode:" + std::string(22, 'a'), false}})
    EXPECT_EQ(parse_track_uri(c.text), c.accepted) << c.text;
}

TEST(MusicRecords, TrackJsonWritesEveryKeyAndIgnoresUnknownOnes) {
  Track track{kUri, "Song", "A, B", std::nullopt, std::nullopt, 215000.0};
  // Absent fields are written as null, not left out, yet the text below omits them and still
  // decodes.
  EXPECT_EQ(json::encode(track).value(),
            R"({"uri":")" + kUri + R"(","title":"Song","artist":"A, B","album":null,"artworkUrl":null,"durationMs":215000.0})");
  auto decoded = json::decode<Track>(R"({"uri":")" + kUri + R"(","title":"t","artist":"a","extra":1})");
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->uri, kUri);
  EXPECT_FALSE(decoded->album);
  EXPECT_FALSE(json::decode<Track>(R"({"uri":"x","title":"t","title":"u","artist":"a"})"));
  EXPECT_FALSE(json::decode<Track>(R"({"uri":"x","artist":"a"})"));
  // Read by position from an array: the id first, then the title.
  EXPECT_TRUE(json::decode<Playlist>(R"(["id","Title"])"));
}

TEST(MusicRecords, UnknownSnapshotWritesAllSeventeenKeysWithNulls) {
  Snapshot snapshot;
  EXPECT_EQ(json::encode(snapshot).value(),
            R"({"ok":false,"running":null,"state":null,"title":null,"artist":null,"album":null,)"
            R"("artworkUrl":null,"spotifyUrl":null,"durationMs":null,"positionSeconds":null,"volume":null,)"
            R"("volumeAvailable":null,"shuffle":null,"shuffleAvailable":null,"repeat":null,)"
            R"("repeatAvailable":null,"error":null})");
}

// The object handed on (the Music Tools reply) lists its keys in the table's order when
// written, as the record's own text does, and is still read by key.
TEST(MusicRecords, SnapshotObjectKeepsTheTableOrder) {
  Snapshot snapshot;
  snapshot.ok = true;
  snapshot.running = true;
  snapshot.state = PlaybackState::paused;
  snapshot.title = "Song";
  snapshot.volume = 40.0;
  snapshot.repeat = false;
  auto object = snapshot_object(snapshot);
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_TRUE(object->keeps_member_order());
  // Both routes to text must agree byte for byte: through the ordered object and straight from the
  // record.
  EXPECT_EQ(json::write(*object).value(), json::encode(snapshot).value());
  // These 43 characters end after the state member. Sorted keys would begin with "album" instead.
  EXPECT_EQ(json::write(*object).value().substr(0, 43), R"({"ok":true,"running":true,"state":"paused",)");
  ASSERT_NE(object->find("title"), nullptr);
  EXPECT_EQ(object->find("title")->as_string(), "Song");
  EXPECT_TRUE(object->find("error")->is_null());
  // Equality ignores member order; only the written text shows it.
  EXPECT_EQ(*object, json::to_value(snapshot).value()) << "the same members as the sorted form";
  EXPECT_EQ(object->as_object().size(), 17u);
}

TEST(MusicRecords, FailureTextDropsControlsAndIsBounded) {
  // The tab and the DEL (0x7f) go but the newline stays, giving "ab\nc". The size reaches the
  // limit exactly, so characters are dropped before the text is cut; cutting first would leave it
  // two short.
  auto failure = MusicFailure::make("a\tb\nc\x7f" + std::string(5000, 'x'), true);
  EXPECT_TRUE(failure.mutation_may_have_applied);
  EXPECT_EQ(failure.message.substr(0, 4), "ab\nc");
  EXPECT_EQ(failure.message.size(), kMaxFailureCharacters);
}

}  // namespace music_records_test
}  // namespace
}  // namespace halvo::music
