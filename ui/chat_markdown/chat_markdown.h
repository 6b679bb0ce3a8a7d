#pragma once
// An assistant reply read as a flat list of Markdown blocks: a line-oriented reader of a small
// dialect (paragraphs, headings, list items, quotes, fenced code, tables, rules), every step
// drawing on one work budget. The inline text of each block is the domain's Markdown module's.
// Pure and thread-free: the transcript rebuild runs it on a background thread.
//
//   auto document = chat_markdown::parse_markdown(reply);
//   if (document && chat_markdown::fits_layout(**document)) show(*document); else show_plain(reply);

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/markdown/markdown.h"

namespace halvo::ui::chat_markdown {

using markdown::MarkdownBlock;
using markdown::InlineSpan;
using markdown::Spans;
using BlockKind = markdown::MarkdownBlock::Kind;

inline constexpr std::size_t kMaxParsedBytes = 1'048'576;
inline constexpr std::size_t kMaxTableCellsPerReply = 131'072;
inline constexpr std::size_t kMaxBlockTextBytes = 8192;
inline constexpr std::size_t kMaxCodeBytes = 8192;
inline constexpr std::size_t kMaxTableRows = 4096;
inline constexpr std::size_t kMaxTableRowCells = 32;
inline constexpr std::size_t kMaxCellTextBytes = 1024;

struct MarkdownDocument {
  std::vector<MarkdownBlock> blocks;
  std::string source;  // the reply as given, before line ends were normalised
};
using SharedDocument = std::shared_ptr<const MarkdownDocument>;

// Failure codes: 1 too many blocks, 2 too many table cells or inline runs, 3 work or link
// budget exhausted. Callers treat every failure alike (they show the reply as plain text).
std::expected<SharedDocument, std::uint8_t> parse_markdown(std::string_view text);

// Whether every block keeps the layout bounds (block text, code, table rows, cells, cell text).
bool fits_layout(const MarkdownDocument& document);

// Two blocks show the same content (kind, level, marker, language, code, runs and cells).
bool same_block(const MarkdownBlock& a, const MarkdownBlock& b);

}  // namespace halvo::ui::chat_markdown
