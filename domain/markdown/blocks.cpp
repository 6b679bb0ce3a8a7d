/*
 * Turns gathered block text into finished `MarkdownBlock`s. Each finish function empties the
 * caller's pending lines, item or rows, runs the text through `parse_inline` and appends the
 * result with `push_block`. With nothing pending they succeed and add nothing, so a caller need
 * not check first. A failure from the budget or the block limit is passed up.
 */
#include <utility>

#include "domain/markdown/markdown.h"

namespace halvo::markdown {

ParseStatus push_block(std::vector<MarkdownBlock>& blocks, MarkdownBlock block) {
  if (blocks.size() >= kMaxBlocksPerDocument) return std::unexpected(ParseFailure::too_many_blocks);
  blocks.push_back(std::move(block));
  return {};
}

ParseStatus finish_paragraph(std::vector<std::string>& lines, std::vector<MarkdownBlock>& blocks, ParseBudget& budget) {
  if (lines.empty()) return {};
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(lines[i]);
  }
  lines.clear();
  auto spans = parse_inline(text, SpanStyle{}, budget);
  if (!spans) return std::unexpected(spans.error());
  MarkdownBlock block;
  block.kind = MarkdownBlock::Kind::Paragraph;
  block.spans = std::move(*spans);
  return push_block(blocks, std::move(block));
}

ParseStatus finish_list_item(std::optional<PendingListItem>& item, std::vector<MarkdownBlock>& blocks, ParseBudget& budget) {
  if (!item) return {};
  PendingListItem pending = std::move(*item);
  // Reset before parsing, so a failed parse doesn't leave the item pending to be finished twice.
  item.reset();
  auto spans = parse_inline(pending.text, SpanStyle{}, budget);
  if (!spans) return std::unexpected(spans.error());
  MarkdownBlock block;
  block.kind = MarkdownBlock::Kind::ListItem;
  block.marker = std::move(pending.marker);
  block.level = std::min(std::max(pending.level, 0), kMaxListLevel);
  block.spans = std::move(*spans);
  return push_block(blocks, std::move(block));
}

ParseStatus finish_table(std::optional<std::vector<std::vector<std::string>>>& rows, std::vector<MarkdownBlock>& blocks,
                         ParseBudget& budget) {
  if (!rows) return {};
  auto pending = std::move(*rows);
  rows.reset();
  MarkdownBlock block;
  block.kind = MarkdownBlock::Kind::Table;
  // The table is appended after its last cell has parsed; one failing cell drops the whole table.
  for (const auto& row : pending) {
    std::vector<Spans> cells;
    for (const auto& cell : row) {
      auto spans = parse_inline(cell, SpanStyle{}, budget);
      if (!spans) return std::unexpected(spans.error());
      cells.push_back(std::move(*spans));
    }
    block.rows.push_back(std::move(cells));
  }
  return push_block(blocks, std::move(block));
}

// Two columns make one level and a tab counts as four wherever it stands: a space and a tab are 5
// wide and give level 2, if the cap allows it.
int list_level(std::string_view indentation) {
  int width = 0;
  for (char c : indentation) {
    if (c == ' ')
      width += 1;
    else if (c == '\t')
      width += 4;
    else
      break;
    // Any wider already gives the top level, so long indentation isn't scanned to its end.
    if (width > 2 * kMaxListLevel) break;
  }
  return std::min(width / 2, kMaxListLevel);
}

}  // namespace halvo::markdown
