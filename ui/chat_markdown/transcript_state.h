#pragma once
// The transcript state a chat panel keeps on its main thread: which conversation's rows are
// shown, the rows and their reuse cache, the list they scroll in, the rebuild in flight and
// each conversation's remembered scroll position. The panel builds a snapshot, runs
// `rebuild_transcript` on a background thread and hands the result back to `complete`.
//
//   state.select(selected_key);
//   if (state.wants_rebuild(revision, exists)) run(state.start(build_snapshot(...), revision));
//   ... later, on the main thread:
//   if (state.complete(ticket, std::move(result), revision) != Completion::discarded) sync_again();

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "glaze/list_model/list_state.h"
#include "ui/chat_markdown/transcript_rows.h"

namespace halvo::ui::chat_markdown {

inline constexpr float kTranscriptOverdrawPx = 160.0f;

// What became of a finished rebuild: it belonged to an earlier visit (discarded), the revision
// moved on while it ran (superseded: kept as the reuse source, nothing of it shown), or shown.
enum class Completion { discarded, superseded, applied };

// What one rebuild was started for, and its inputs.
struct RebuildTicket {
  std::string key;
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
  SharedSnapshot snapshot;
  SharedTranscriptRows previous;
  SharedRowList shown;
};

class TranscriptState {
 public:
  TranscriptState();

  // Follows the selected conversation; true when it changed (the panel then forgets the
  // switched-away conversation's code blocks and table scroll handles).
  bool select(const std::optional<std::string>& selected_key);
  // Whether a rebuild should start now for the panel's revision.
  bool wants_rebuild(std::uint64_t chat_revision, bool conversation_exists) const;
  // Records the snapshot and marks a rebuild as running.
  RebuildTicket start(SharedSnapshot snapshot, std::uint64_t chat_revision);
  // Takes a finished rebuild that still belongs to the shown visit. When `chat_revision` moved
  // on while it ran, the caller syncs again at once and the next rebuild reuses this one's rows.
  Completion complete(const RebuildTicket& ticket, RebuildResult result, std::uint64_t chat_revision);

  bool running() const { return running_; }
  const std::optional<std::string>& transcript_key() const { return key_; }
  const SharedRowList& rows() const { return rows_; }
  const SharedSnapshot& transcript_snapshot() const { return snapshot_; }
  std::uint64_t transcript_generation() const { return generation_; }
  // Kept for tests (the owner reads these members itself):
  const SharedTranscriptRows& transcript_cache() const { return cache_; }
  std::uint64_t rendered_revision() const { return rendered_revision_; }
  const std::map<std::string, glaze::ListOffset>& scroll_positions() const { return scroll_positions_; }

  // Shared with the list element that draws the rows.
  std::shared_ptr<glaze::ListState> list;

 private:
  std::optional<std::string> key_;
  SharedRowList rows_;
  SharedTranscriptRows cache_;
  SharedSnapshot snapshot_;
  bool running_ = false;
  std::uint64_t generation_ = 1;
  std::uint64_t rendered_revision_ = 0;
  std::map<std::string, glaze::ListOffset> scroll_positions_;
};

}  // namespace halvo::ui::chat_markdown
