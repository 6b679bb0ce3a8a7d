#pragma once
// Markdown inline text: the text of one block turned into flat styled runs, within per-document
// work budgets that keep hostile input cheap. CommonMark inline rules (escapes, entities, code
// spans, emphasis, links, images as their alternative text, autolinks) plus strikethrough.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::markdown {

inline constexpr std::size_t kMaxDocumentBytes = 1'048'576;
inline constexpr std::int64_t kWorkUnitsPerByte = 32;
inline constexpr std::int64_t kBaseWorkUnits = 1024;
inline constexpr std::int64_t kMaxLinkBytesPerDocument = 8'388'608;
inline constexpr std::int64_t kMaxSpansPerDocument = 131'072;
inline constexpr std::size_t kMaxBlocksPerDocument = 16'384;
inline constexpr int kMaxLinkNesting = 32;
inline constexpr int kMaxBracketNesting = 32;
inline constexpr std::size_t kMaxLinkTargetBytes = 8192;
inline constexpr std::size_t kMaxEntityCharacters = 32;
inline constexpr int kMaxListLevel = 6;

// Why a parse failed; a failed parse returns no spans at all.
enum class ParseFailure : std::uint8_t { too_many_blocks = 1, too_many_spans = 2, budget_exhausted = 3 };

template <typename T>
using ParseResult = std::expected<T, ParseFailure>;
using ParseStatus = std::expected<void, ParseFailure>;

struct SpanStyle {
  std::optional<std::string> link;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool strikethrough = false;
  friend bool operator==(const SpanStyle&, const SpanStyle&) = default;
};

struct InlineSpan {
  std::string text;
  std::optional<std::string> link;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool strikethrough = false;
  friend bool operator==(const InlineSpan&, const InlineSpan&) = default;
};

using Spans = std::vector<InlineSpan>;

// One budget per document parse, shared by every block and recursion level.
struct ParseBudget {
  std::int64_t work_units = kBaseWorkUnits;
  std::int64_t link_bytes = kMaxLinkBytesPerDocument;
  std::int64_t spans = kMaxSpansPerDocument;  // spans and delimiter runs

  static ParseBudget for_document(std::size_t document_bytes) {
    ParseBudget budget;
    budget.work_units = kWorkUnitsPerByte * static_cast<std::int64_t>(document_bytes) + kBaseWorkUnits;
    return budget;
  }
};

struct MarkdownBlock {
  enum class Kind : std::uint8_t { Paragraph = 0, Heading = 1, ListItem = 2, Quote = 3, CodeBlock = 4, Table = 5, Rule = 6 };
  Kind kind = Kind::Paragraph;
  Spans spans;          // paragraph, heading, list item, quote
  int level = 0;        // heading 1 to 6; list item nesting 0 to 6
  std::string marker;   // list item: "•" or the item's number and delimiter
  std::string info;     // code block
  std::string code;     // code block
  std::vector<std::vector<Spans>> rows;  // table: rows of cells
};

struct PendingListItem {
  std::string marker;
  int level = 0;
  std::string text;
};

ParseResult<Spans> parse_inline(std::string_view text, const SpanStyle& base, ParseBudget& budget);

// Appends a run, merged into the last one when style and link agree; an empty text adds nothing.
ParseStatus push_span(Spans& spans, std::string_view text, const SpanStyle& style, ParseBudget& budget);

ParseStatus push_block(std::vector<MarkdownBlock>& blocks, MarkdownBlock block);
ParseStatus finish_paragraph(std::vector<std::string>& lines, std::vector<MarkdownBlock>& blocks, ParseBudget& budget);
ParseStatus finish_list_item(std::optional<PendingListItem>& item, std::vector<MarkdownBlock>& blocks, ParseBudget& budget);
ParseStatus finish_table(std::optional<std::vector<std::vector<std::string>>>& rows, std::vector<MarkdownBlock>& blocks,
                         ParseBudget& budget);

// A list item's nesting level from its leading indentation (a space 1, a tab 4), halved, at most 6.
int list_level(std::string_view indentation);

std::optional<std::string> validate_link(std::string_view target);

struct DecodedEntity {
  std::string text;
  std::size_t bytes_used = 0;
};
// `text` starts at "&".
std::optional<DecodedEntity> decode_entity(std::string_view text);

}  // namespace halvo::markdown
