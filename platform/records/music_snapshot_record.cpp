#include "platform/records/music_snapshot_record.h"

namespace halvo::music {

Result<PlaybackState> read_playback_state(std::string_view name) {
  return json::decode_value<PlaybackState>(json::Value(name));
}

}  // namespace halvo::music
