/*
 * Turns a reply into Markdown blocks line by line, and fails as a whole once a size, cell or work
 * limit is passed. parse_markdown hands the text to a one-use Reader, which sends each line to
 * line_step. List items, paragraphs, tables and fenced code wait in member fields until a later
 * line or the end of the text closes them into blocks_; headings, quotes and rules are pushed at
 * once. Closing what is pending before pushing anything else keeps the blocks in reading order.
 * fits_layout and same_block work on finished blocks without parsing again.
 */
#include "ui/chat_markdown/chat_markdown.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace halvo::ui::chat_markdown {
namespace {

using markdown::ParseBudget;
using markdown::ParseFailure;
using markdown::PendingListItem;

// The enum's numeric value is the code callers receive, so renumbering ParseFailure would change
// the codes the header lists.
constexpr std::uint8_t code_of(ParseFailure failure) { return static_cast<std::uint8_t>(failure); }

// Compares ASCII characters only, so the locale has no effect and the bytes of a multi-byte UTF-8
// character do not match.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the argument and must not outlive the text behind it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Takes the units whole or not at all: a refused charge leaves the budget as it was.
bool charge(ParseBudget& budget, std::int64_t units) {
  if (budget.work_units < units) return false;
  budget.work_units -= units;
  return true;
}

// Colons at the ends of a cell are stripped before the dash test, so ":---:" passes and "a-" does
// not; the alignment they stand for is not kept.
bool is_separator_row(const std::vector<std::string>& cells) {
  for (const auto& cell : cells) {
    std::string_view c = cell;
    while (!c.empty() && c.front() == ':') c.remove_prefix(1);
    while (!c.empty() && c.back() == ':') c.remove_suffix(1);
    if (!std::all_of(c.begin(), c.end(), [](char ch) { return ch == '-'; })) return false;
  }
  return true;
}

// Good for one read: blocks_ is moved out at the end, and the budget and cell count are not
// renewed. Between lines at most one of item_, paragraph_, table_ and fence_ is pending, because
// line_step closes the others before it starts one.
class Reader {
 public:
  explicit Reader(std::size_t bytes) : budget_(ParseBudget::for_document(bytes)) {}

  std::expected<std::vector<MarkdownBlock>, std::uint8_t> read(std::string_view text) {
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Only the '\r' of a "\r\n" pair is dropped; a lone one stays in its line as text.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      normalised.push_back(text[i]);
    }
    std::string_view rest = normalised;
    while (true) {
      auto cut = rest.find('\n');
      auto line = rest.substr(0, cut);
      if (auto status = line_step(line); !status) return std::unexpected(status.error());
      // Tested after the step, so a last line without a line end is still read, and empty text
      // counts as one blank line.
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    if (auto s = close_item_paragraph_table(); !s) return std::unexpected(s.error());
    // A fence that was not closed still becomes a code block, holding the lines gathered so far.
    if (fence_) {
      if (auto s = push_code(); !s) return std::unexpected(s.error());
    }
    return std::move(blocks_);
  }

 private:
  using Status = std::expected<void, std::uint8_t>;

  // `length` is the size of the opening run, the least a closing run must have.
  struct Fence {
    char character = '`';
    std::size_t length = 0;
    std::string language;
    std::vector<std::string> lines;
  };

  static Status lift(markdown::ParseStatus status) {
    if (!status) return std::unexpected(code_of(status.error()));
    return {};
  }
  Status close_item() { return lift(markdown::finish_list_item(item_, blocks_, budget_)); }
  Status close_paragraph() { return lift(markdown::finish_paragraph(paragraph_, blocks_, budget_)); }
  Status close_table() { return lift(markdown::finish_table(table_, blocks_, budget_)); }
  Status close_item_paragraph() {
    if (auto s = close_item(); !s) return s;
    return close_paragraph();
  }
  Status close_item_paragraph_table() {
    if (auto s = close_item_paragraph(); !s) return s;
    return close_table();
  }
  Status push(MarkdownBlock block) { return lift(markdown::push_block(blocks_, std::move(block))); }
  Status push_inline(BlockKind kind, std::string_view text, int level) {
    auto spans = markdown::parse_inline(text, markdown::SpanStyle{}, budget_);
    if (!spans) return std::unexpected(code_of(spans.error()));
    MarkdownBlock block;
    block.kind = kind;
    block.level = level;
    block.spans = std::move(*spans);
    return push(std::move(block));
  }
  Status push_code() {
    MarkdownBlock block;
    block.kind = BlockKind::CodeBlock;
    block.info = std::move(fence_->language);
    for (std::size_t i = 0; i < fence_->lines.size(); ++i) {
      if (i > 0) block.code.push_back('\n');
      block.code.append(fence_->lines[i]);
    }
    // Language and lines have been taken out by now; clearing the fence makes the next line read
    // as Markdown again.
    fence_.reset();
    return push(std::move(block));
  }

  Status line_step(std::string_view line) {
    // A blank line costs one unit, so text made only of line ends uses up budget too.
    if (!charge(budget_, static_cast<std::int64_t>(std::max<std::size_t>(line.size(), 1))))
      return std::unexpected(code_of(ParseFailure::budget_exhausted));
    std::string_view t = trim(line);

    // Stands before the other rules so that "# x" or "| a |" inside a fence stays code.
    if (fence_) {
      // After an opening run of three, "````" closes the fence, while "```x" is stored as code.
      if (t.size() >= fence_->length && std::all_of(t.begin(), t.end(), [&](char c) { return c == fence_->character; }))
        return push_code();
      fence_->lines.emplace_back(line);
      return {};
    }
    if (t.starts_with("```") || t.starts_with("~~~")) {
      if (auto s = close_item_paragraph_table(); !s) return s;
      Fence fence;
      fence.character = t.front();
      while (fence.length < t.size() && t[fence.length] == fence.character) ++fence.length;
      fence.language = std::string(trim(t.substr(fence.length)));
      fence_ = std::move(fence);
      return {};
    }
    // The size test keeps out a lone "|", which would be its own front and back.
    if (t.size() >= 2 && t.front() == '|' && t.back() == '|') {
      if (auto s = close_item_paragraph(); !s) return s;
      auto cells = split_cells(t.substr(1, t.size() - 2));
      if (!cells) return std::unexpected(cells.error());
      // The first row is kept whatever it holds; a separator row is dropped only after it.
      if (!table_) {
        table_.emplace();
        table_->push_back(std::move(*cells));
      } else if (!is_separator_row(*cells)) {
        table_->push_back(std::move(*cells));
      }
      return {};
    }
    // Table rows have returned above, so whatever reaches this point ends a table.
    if (auto s = close_table(); !s) return s;
    // A blank line ends a paragraph but leaves item_ pending, so an indented line after the gap
    // can still join the item.
    if (t.empty()) return close_paragraph();
    if (t == "---" || t == "***" || t == "___") {
      if (auto s = close_item_paragraph(); !s) return s;
      MarkdownBlock rule;
      rule.kind = BlockKind::Rule;
      return push(std::move(rule));
    }
    std::size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#') ++hashes;
    // Seven hashes, or no space after them, leave the line a paragraph. The line is trimmed, so a
    // bare "#" is one as well.
    if (hashes >= 1 && hashes <= 6 && hashes < t.size() && t[hashes] == ' ') {
      if (auto s = close_item_paragraph(); !s) return s;
      return push_inline(BlockKind::Heading, t.substr(hashes + 1), static_cast<int>(hashes));
    }
    if (t.starts_with("> ")) {
      if (auto s = close_item_paragraph(); !s) return s;
      return push_inline(BlockKind::Quote, t.substr(2), 0);
    }
    std::size_t indent_end = 0;
    while (indent_end < line.size() && (line[indent_end] == ' ' || line[indent_end] == '\t')) ++indent_end;
    // Measured on the untrimmed line, since `t` has lost its indentation.
    int level = markdown::list_level(line.substr(0, indent_end));
    std::optional<std::string> marker;
    std::size_t marker_bytes = 0;
    // `t` is not empty here, as blank lines returned earlier. The three bullet characters share
    // one stored marker, while a numbered item keeps its own, such as "12)".
    if (t.front() == '-' || t.front() == '*' || t.front() == '+') {
      marker = "\xE2\x80\xA2";
      marker_bytes = 1;
    } else {
      std::size_t digits = 0;
      while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
      if (digits > 0 && digits < t.size() && (t[digits] == '.' || t[digits] == ')')) {
        marker = std::string(t.substr(0, digits + 1));
        marker_bytes = digits + 1;
      }
    }
    // Whitespace must follow the marker: "-text" and "3.text" go on to the paragraph rule, and so
    // does "-" alone.
    if (marker && marker_bytes < t.size() && is_space(t[marker_bytes])) {
      if (auto s = close_item_paragraph(); !s) return s;
      auto text = t.substr(marker_bytes);
      while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
      item_ = PendingListItem{std::move(*marker), std::min(level, markdown::kMaxListLevel), std::string(text)};
      return {};
    }
    // An indented line without a marker joins the open item on a new line; at level 0 it closes
    // the item and starts a paragraph.
    if (level > 0 && item_ && paragraph_.empty()) {
      item_->text.push_back('\n');
      item_->text.append(t);
      return {};
    }
    if (auto s = close_item(); !s) return s;
    paragraph_.emplace_back(line);
    return {};
  }

  // The closing backtick run of exactly `run` characters at or after `from`, charging the
  // bytes looked at. A length known to have no closer after some point stops at once later.
  std::expected<std::optional<std::size_t>, std::uint8_t> closing_run(std::string_view text, std::size_t from,
                                                                       std::size_t run) {
    // The walk in split_cells only moves forward, so a run length that once failed is not scanned
    // for again in the same row.
    if (auto known = no_closer_after_.find(run); known != no_closer_after_.end() && from >= known->second)
      return std::optional<std::size_t>{};
    std::size_t j = from;
    while (j < text.size()) {
      if (text[j] != '`') {
        ++j;
        continue;
      }
      std::size_t n = 0;
      while (j + n < text.size() && text[j + n] == '`') ++n;
      // Runs are compared whole, so three backticks do not close a run of two.
      if (n == run) {
        if (!charge(budget_, static_cast<std::int64_t>(j - from))) return std::unexpected(code_of(ParseFailure::budget_exhausted));
        return std::optional<std::size_t>{j};
      }
      j += n;
    }
    if (!charge(budget_, static_cast<std::int64_t>(text.size() - from)))
      return std::unexpected(code_of(ParseFailure::budget_exhausted));
    no_closer_after_[run] = from;
    return std::optional<std::size_t>{};
  }

  std::expected<std::vector<std::string>, std::uint8_t> split_cells(std::string_view inner) {
    // The remembered offsets belong to one row's text and would be wrong for the next.
    no_closer_after_.clear();
    std::vector<std::string> cells;
    std::size_t start = 0;
    auto collect = [&](std::size_t end) -> Status {
      // Counts over the whole reply, separator rows included, since rows are split before they are
      // recognised as separators.
      if (cells_ + 1 > kMaxTableCellsPerReply) return std::unexpected(code_of(ParseFailure::too_many_spans));
      ++cells_;
      cells.emplace_back(trim(inner.substr(start, end - start)));
      return {};
    };
    std::size_t i = 0;
    while (i < inner.size()) {
      if (!charge(budget_, 1)) return std::unexpected(code_of(ParseFailure::budget_exhausted));
      char c = inner[i];
      if (c == '\\') {
        // Steps over the escaped character, so "\|" does not split. The lead byte gives the
        // character's length, cut back if the row ends sooner. The backslash stays in the cell
        // text.
        i += 1;
        if (i < inner.size()) {
          std::size_t n = 1;
          auto lead = static_cast<unsigned char>(inner[i]);
          if (lead >= 0xC0) {
            n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            while (n > 1 && (i + n > inner.size())) --n;
          }
          i += n;
        }
      } else if (c == '`') {
        std::size_t run = 0;
        while (i + run < inner.size() && inner[i + run] == '`') ++run;
        auto close = closing_run(inner, i + run, run);
        if (!close) return std::unexpected(close.error());
        // With a closer the walk jumps past the code span and the bars in it; without one it
        // resumes just after the opening run.
        i = *close ? **close + run : i + run;
      } else if (c == '|') {
        if (auto s = collect(i); !s) return std::unexpected(s.error());
        start = i + 1;
        i += 1;
      } else {
        i += 1;
      }
    }
    // The text after the last bar is a cell too, so "||" gives one empty cell.
    if (auto s = collect(inner.size()); !s) return std::unexpected(s.error());
    return cells;
  }

  ParseBudget budget_;
  std::size_t cells_ = 0;
  std::vector<MarkdownBlock> blocks_;
  std::vector<std::string> paragraph_;
  std::optional<PendingListItem> item_;
  std::optional<std::vector<std::vector<std::string>>> table_;
  std::optional<Fence> fence_;
  // Run length to the offset from which no closer of that length exists in the current row.
  std::map<std::size_t, std::size_t> no_closer_after_;
};

// Counts bytes of text, not characters.
std::size_t run_bytes(const Spans& spans) {
  std::size_t total = 0;
  for (const auto& span : spans) total += span.text.size();
  return total;
}

}  // namespace

std::expected<SharedDocument, std::uint8_t> parse_markdown(std::string_view text) {
  // Refused before anything is copied, with the same code as a spent budget.
  if (text.size() > kMaxParsedBytes) return std::unexpected(code_of(ParseFailure::budget_exhausted));
  Reader reader(text.size());
  auto blocks = reader.read(text);
  if (!blocks) return std::unexpected(blocks.error());
  auto document = std::make_shared<MarkdownDocument>();
  document->blocks = std::move(*blocks);
  document->source = std::string(text);
  return document;
}

// The limits are inclusive, and a table's header counts as a row. There is no default case, so a
// new block kind passes unchecked until it is given one.
bool fits_layout(const MarkdownDocument& document) {
  for (const auto& block : document.blocks) {
    switch (block.kind) {
      case BlockKind::Paragraph:
      case BlockKind::Heading:
      case BlockKind::Quote:
      case BlockKind::ListItem:
        if (run_bytes(block.spans) > kMaxBlockTextBytes) return false;
        break;
      case BlockKind::CodeBlock:
        if (block.code.size() > kMaxCodeBytes) return false;
        break;
      case BlockKind::Table:
        if (block.rows.size() > kMaxTableRows) return false;
        for (const auto& row : block.rows) {
          if (row.size() > kMaxTableRowCells) return false;
          for (const auto& cell : row)
            if (run_bytes(cell) > kMaxCellTextBytes) return false;
        }
        break;
      case BlockKind::Rule:
        break;
    }
  }
  return true;
}

// A field added to MarkdownBlock has to be compared here too, or blocks differing only in it count
// as the same.
bool same_block(const MarkdownBlock& a, const MarkdownBlock& b) {
  return a.kind == b.kind && a.level == b.level && a.marker == b.marker && a.info == b.info && a.code == b.code &&
         a.spans == b.spans && a.rows == b.rows;
}

}  // namespace halvo::ui::chat_markdown
