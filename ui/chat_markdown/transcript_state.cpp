/*
 * Decides when a conversation's rows are rebuilt and whether a finished rebuild may reach the
 * list. Selecting a conversation resets the rows and raises the generation; starting hands out a
 * ticket with the key, generation and revision; completing checks that ticket before it touches
 * the list. The list and rows_ must change together, since the next splice is computed against
 * rows_.
 */
#include "ui/chat_markdown/transcript_state.h"

#include <limits>
#include <utility>

namespace halvo::ui::chat_markdown {
namespace {

SharedRowList empty_rows() { return std::make_shared<const RowList>(); }

// A position moved back after a splice may now lie past the shortened list->
glaze::ListOffset clamped(glaze::ListOffset offset, std::size_t count) {
  if (count == 0) return glaze::ListOffset{0, 0.0f};
  if (offset.item_ix >= count) return glaze::ListOffset{count - 1, 0.0f};
  return offset;
}

}  // namespace

TranscriptState::TranscriptState()
    : list(std::make_shared<glaze::ListState>(glaze::ListAlignment::Bottom, kTranscriptOverdrawPx)), rows_(empty_rows()) {}

bool TranscriptState::select(const std::optional<std::string>& selected_key) {
  if (selected_key == key_) return false;
  if (key_) scroll_positions_[*key_] = list->logical_scroll_top();
  key_ = selected_key;
  rendered_revision_ = 0;
  rows_ = empty_rows();
  cache_.reset();
  snapshot_.reset();
  list = std::make_shared<glaze::ListState>(glaze::ListAlignment::Bottom, kTranscriptOverdrawPx);
  running_ = false;  // the running job's result no longer matches the generation
  // Going from "a" to "b" and back adds two, so a ticket from the first visit fails even though
  // its key matches again.
  if (generation_ != std::numeric_limits<std::uint64_t>::max()) ++generation_;
  return true;
}

bool TranscriptState::wants_rebuild(std::uint64_t chat_revision, bool conversation_exists) const {
  return !running_ && key_ && conversation_exists && rendered_revision_ != chat_revision;
}

RebuildTicket TranscriptState::start(SharedSnapshot snapshot, std::uint64_t chat_revision) {
  snapshot_ = snapshot;
  running_ = true;
  return RebuildTicket{key_.value_or(std::string()), generation_, chat_revision, std::move(snapshot), cache_, rows_};
}

Completion TranscriptState::complete(const RebuildTicket& ticket, RebuildResult result, std::uint64_t chat_revision) {
  if (!key_ || *key_ != ticket.key || generation_ != ticket.generation) return Completion::discarded;
  running_ = false;
  // Stored before the revision check, so a superseded result still feeds the next rebuild.
  cache_ = result.rows;
  if (chat_revision != ticket.revision) return Completion::superseded;
  const bool first_rows = rows_->empty();
  // The top is copied before the splice, which may move it when it lies inside the replaced range.
  const auto& top = list->stored_scroll_top();
  std::optional<glaze::ListOffset> restore;
  if (top && top->item_ix >= result.splice.start && top->item_ix < result.splice.end) restore = *top;
  list->splice(result.splice.start, result.splice.end, result.splice.count);
  if (restore) list->scroll_to(clamped(*restore, list->item_count()));
  // The first rows of a visit take the saved position, which overrides the one restored above.
  if (first_rows) {
    if (auto saved = scroll_positions_.find(*key_); saved != scroll_positions_.end())
      list->scroll_to(clamped(saved->second, list->item_count()));
  }
  rows_ = result.rows->rows;
  rendered_revision_ = ticket.revision;
  return Completion::applied;
}

}  // namespace halvo::ui::chat_markdown
