#pragma once
// The rows of a conversation's transcript list: one per plain message, one per Markdown block
// of an assistant reply, one per table row, then the trailing input-request rows. A rebuild
// reuses the rows of every entry that is unchanged since the previous one and reports the
// range of shown rows that changed, so the list keeps the measured heights of the others.
// Pure: runs on a background thread over shared, immutable inputs.
//
//   auto result = chat_markdown::rebuild_transcript(snapshot, previous, shown);
//   list.splice(result.splice.start, result.splice.end, result.splice.count);

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/chat/connection.h"
#include "platform/vey/records.h"
#include "ui/chat_markdown/chat_markdown.h"

namespace halvo::ui::chat_markdown {

inline constexpr std::size_t kPlainChunkBytes = 8192;
inline constexpr float kTableColumnPxPerCharacter = 7.4f;
inline constexpr std::string_view kEmptyEntryText = "\xE2\x80\xA6";
inline constexpr std::string_view kToolRequestPrefix = "Tool request: ";

using SharedText = std::shared_ptr<const std::string>;
using SharedToolCall = std::shared_ptr<const platform::chat::ToolCall>;

struct MessageEntry {
  std::string key;
  std::string role;
  SharedText text;
};
struct ToolEntry {
  SharedToolCall call;
};
using TranscriptEntry = std::variant<MessageEntry, ToolEntry>;

struct TranscriptSnapshot {
  std::vector<TranscriptEntry> entries;
  std::shared_ptr<const std::vector<platform::vey::VeyInputRequest>> trailing;
};
using SharedSnapshot = std::shared_ptr<const TranscriptSnapshot>;

struct Text {
  SharedText text;
};
struct Labelled {
  std::string label;
  SharedText text;
};
struct Block {
  SharedDocument document;
  std::size_t index = 0;
  bool is_first = false;
  bool is_last = false;
};
struct TableRow {
  std::string key;
  SharedDocument document;
  std::shared_ptr<const std::vector<float>> widths;
  std::size_t block = 0;
  std::size_t row = 0;
  bool is_first = false;
  bool is_last = false;
};
struct InputRequest {
  platform::vey::VeyInputRequest request;
};
using TranscriptRow = std::variant<Text, Labelled, Block, TableRow, InputRequest>;

// Compares what two rows show, never object identity.
bool same_row(const TranscriptRow& a, const TranscriptRow& b);

// The words a row shows, as a screen reader reads them: the message or block text, a list
// item's marker, a table row's cells separated by tabs, an input request's prompt; at most
// 65,536 bytes, cut before a character.
inline constexpr std::size_t kMaxSpokenRowBytes = 65536;
std::string row_spoken_text(const TranscriptRow& row);

using RowList = std::vector<TranscriptRow>;
using SharedRowList = std::shared_ptr<const RowList>;

struct TranscriptRows {
  std::vector<SharedRowList> per_entry;
  SharedRowList rows;
  SharedSnapshot snapshot;
};
using SharedTranscriptRows = std::shared_ptr<const TranscriptRows>;

// The shown rows in [start, end) are replaced by `count` new rows.
struct Splice {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t count = 0;
  friend bool operator==(const Splice&, const Splice&) = default;
};

struct RebuildResult {
  SharedTranscriptRows rows;
  Splice splice;
};

// Labelled rows of at most 8,192 bytes each, cut on character boundaries; only the first
// carries the label.
RowList plain_rows(std::string_view label, const SharedText& text);

SharedTranscriptRows build_transcript_rows(const SharedSnapshot& snapshot, const SharedTranscriptRows& previous);

Splice splice_between(const RowList& shown, const RowList& next);

RebuildResult rebuild_transcript(const SharedSnapshot& snapshot, const SharedTranscriptRows& previous,
                                 const SharedRowList& shown);

}  // namespace halvo::ui::chat_markdown
