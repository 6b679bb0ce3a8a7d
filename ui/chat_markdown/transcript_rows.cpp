/*
 * Turns a snapshot of chat entries into one flat list of display rows and finds the single range
 * in which that list differs from the rows already shown. A rebuild walks the entries in order,
 * takes an entry's rows from the previous result when the entry is unchanged, and otherwise
 * splits, parses or labels its text anew. The new list is then compared with the shown one by
 * content, so rows that were built again but look the same can stay outside the replaced range.
 * Results are published through pointers to const, so later rebuilds can share their documents and
 * texts.
 */
#include "ui/chat_markdown/transcript_rows.h"

#include <algorithm>

#include "domain/validators/unicode_text.h"
#include "foundation/utf8.h"

namespace halvo::ui::chat_markdown {
namespace {

// A null document and an index past the end both count as "no block": two of those are equal, and
// one against a real block is a difference. The blocks are indexed only once both are known to
// exist.
bool same_block_at(const SharedDocument& a, std::size_t ia, const SharedDocument& b, std::size_t ib) {
  bool a_out = !a || ia >= a->blocks.size();
  bool b_out = !b || ib >= b->blocks.size();
  if (a_out || b_out) return a_out && b_out;
  return same_block(a->blocks[ia], b->blocks[ib]);
}

// The result points into the row's document and stays valid only while that document lives. A
// missing document or an index out of range gives null.
const std::vector<Spans>* table_row_at(const TableRow& row) {
  if (!row.document || row.block >= row.document->blocks.size()) return nullptr;
  const auto& block = row.document->blocks[row.block];
  if (row.row >= block.rows.size()) return nullptr;
  return &block.rows[row.row];
}

bool same_text(const SharedText& a, const SharedText& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

// Message text and tool calls are compared by pointer, so checking a long conversation reads no
// message bodies. Equal text in a new string therefore counts as changed and is parsed again;
// same_row then compares the contents and can still keep the shown rows.
bool same_entry(const TranscriptEntry& a, const TranscriptEntry& b) {
  if (a.index() != b.index()) return false;
  if (const auto* m = std::get_if<MessageEntry>(&a)) {
    const auto& n = std::get<MessageEntry>(b);
    return m->key == n.key && m->role == n.role && m->text == n.text;
  }
  return std::get<ToolEntry>(a).call == std::get<ToolEntry>(b).call;
}

// Counts graphemes rather than bytes, so a letter with combining accents adds one to the column
// width.
std::size_t display_length(const Spans& cell) {
  std::size_t length = 0;
  for (const auto& span : cell) length += unicode_text::grapheme_count(span.text);
  return length;
}

void document_rows(const std::string& key, const SharedDocument& document, RowList& out) {
  const auto& blocks = document->blocks;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const auto& block = blocks[b];
    bool first_block = b == 0;
    bool last_block = b + 1 == blocks.size();
    if (block.kind != BlockKind::Table) {
      out.push_back(Block{document, b, first_block, last_block});
      continue;
    }
    // Rows may have different numbers of cells, so the longest row sets the column count.
    std::size_t columns = 1;
    for (const auto& row : block.rows) columns = std::max(columns, row.size());
    std::vector<float> widths(columns, 0.0f);
    // The widest cell sets its column: the cells "abc" and a single accented letter give 3 * 7.4 =
    // 22.2 px. The rows of the table then share this one vector, which keeps their columns
    // aligned.
    for (const auto& row : block.rows)
      for (std::size_t c = 0; c < row.size(); ++c)
        widths[c] = std::max(widths[c], static_cast<float>(display_length(row[c])) * kTableColumnPxPerCharacter);
    auto shared_widths = std::make_shared<const std::vector<float>>(std::move(widths));
    // Block 0 of entry "cloud.3" gives "cloud.3.0", the same key for all rows of that table.
    std::string row_key = key + "." + std::to_string(b);
    for (std::size_t r = 0; r < block.rows.size(); ++r)
      out.push_back(TableRow{row_key, document, shared_widths, b, r, first_block && r == 0,
                             last_block && r + 1 == block.rows.size()});
  }
}

// Roles are matched without regard to ASCII case, while a role other than user or assistant is
// shown as its label exactly as written.
SharedRowList entry_rows(const TranscriptEntry& entry) {
  RowList rows;
  if (const auto* tool = std::get_if<ToolEntry>(&entry)) {
    std::string text(kToolRequestPrefix);
    text += tool->call->function.name;
    text += '\n';
    text += tool->call->function.arguments;
    rows = plain_rows("tool", std::make_shared<const std::string>(std::move(text)));
    return std::make_shared<const RowList>(std::move(rows));
  }
  const auto& message = std::get<MessageEntry>(entry);
  SharedText text = message.text && !message.text->empty() ? message.text
                                                           : std::make_shared<const std::string>(kEmptyEntryText);
  if (equals_ignoring_ascii_case(message.role, "user")) {
    rows.push_back(Text{text});
  } else if (equals_ignoring_ascii_case(message.role, "assistant")) {
    bool shown = false;
    // The size is checked first, so an oversized reply costs no parse. A failed parse, or a
    // document that does not fit the layout, leaves `shown` false and the text falls back to plain
    // chunks.
    if (text->size() <= kMaxParsedBytes) {
      if (auto document = parse_markdown(*text); document && fits_layout(**document)) {
        document_rows(message.key, *document, rows);
        shown = true;
      }
    }
    if (!shown) rows = plain_rows("assistant", text);
  } else {
    rows.push_back(Labelled{message.role, text});
  }
  return std::make_shared<const RowList>(std::move(rows));
}

}  // namespace

// The case numbers are positions in the TranscriptRow variant, so reordering its alternatives
// means changing this switch as well.
bool same_row(const TranscriptRow& a, const TranscriptRow& b) {
  if (a.index() != b.index()) return false;
  switch (a.index()) {
    case 0:
      return same_text(std::get<Text>(a).text, std::get<Text>(b).text);
    case 1: {
      const auto& x = std::get<Labelled>(a);
      const auto& y = std::get<Labelled>(b);
      return x.label == y.label && same_text(x.text, y.text);
    }
    case 2: {
      const auto& x = std::get<Block>(a);
      const auto& y = std::get<Block>(b);
      return x.is_first == y.is_first && x.is_last == y.is_last && same_block_at(x.document, x.index, y.document, y.index);
    }
    // The key and block index are not compared: a table that only moved still matches on its
    // cells, widths and position flags. A cell that widens a column changes the widths, and with
    // them every row of the table.
    case 3: {
      const auto& x = std::get<TableRow>(a);
      const auto& y = std::get<TableRow>(b);
      if (x.row != y.row || x.is_first != y.is_first || x.is_last != y.is_last) return false;
      if (x.widths != y.widths && (!x.widths || !y.widths || *x.widths != *y.widths)) return false;
      const auto* cx = table_row_at(x);
      const auto* cy = table_row_at(y);
      if (!cx || !cy) return !cx && !cy;
      return *cx == *cy;
    }
    default:
      return std::get<InputRequest>(a).request == std::get<InputRequest>(b).request;
  }
}

namespace {

void append_spans(std::string& out, const Spans& spans) {
  for (const auto& span : spans) out += span.text;
}

// A long message is read up to the bound, cut before a character, never inside one.
std::string bounded(std::string text) {
  if (text.size() <= kMaxSpokenRowBytes) return text;
  // text[end] is the first byte dropped. If a two-byte character sits at 65,535 and 65,536,
  // text[65536] is a continuation byte, so end steps back to the lead byte and 65,535 bytes
  // remain.
  std::size_t end = kMaxSpokenRowBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string row_spoken_text(const TranscriptRow& row) {
  std::string out;
  if (const auto* user = std::get_if<Text>(&row)) {
    if (user->text) out = *user->text;
  } else if (const auto* labelled = std::get_if<Labelled>(&row)) {
    if (labelled->text) out = *labelled->text;
  } else if (const auto* block = std::get_if<Block>(&row)) {
    if (!block->document || block->index >= block->document->blocks.size()) return out;
    const auto& b = block->document->blocks[block->index];
    if (b.kind == BlockKind::CodeBlock) return bounded(b.code);
    if (b.kind == BlockKind::ListItem && !b.marker.empty()) out.append(b.marker).append(" ");
    append_spans(out, b.spans);
  } else if (const auto* table = std::get_if<TableRow>(&row)) {
    if (const auto* cells = table_row_at(*table))
      for (std::size_t i = 0; i < cells->size(); ++i) {
        if (i) out += '\t';
        append_spans(out, (*cells)[i]);
      }
  } else {
    out = std::get<InputRequest>(row).request.prompt;
  }
  return bounded(std::move(out));
}

// `text` must not be null. An empty text still gives one row, because the loop body runs before
// its test; 20,000 ASCII bytes give chunks of 8192, 8192 and 3616.
RowList plain_rows(std::string_view label, const SharedText& text) {
  RowList rows;
  std::string_view rest = *text;
  bool first = true;
  do {
    std::size_t cut = rest.size() <= kPlainChunkBytes ? rest.size() : floor_char_boundary(rest, kPlainChunkBytes);
    if (cut == 0) cut = std::min(rest.size(), kPlainChunkBytes);  // no boundary in reach: cut the bytes
    std::string_view chunk = rest.substr(0, cut);
    // A text that fits in one chunk is shared, not copied.
    SharedText chunk_text = chunk.size() == text->size() ? text : std::make_shared<const std::string>(chunk);
    rows.push_back(Labelled{first ? std::string(label) : std::string(), chunk_text});
    first = false;
    rest.remove_prefix(cut);
  } while (!rest.empty());
  return rows;
}

SharedTranscriptRows build_transcript_rows(const SharedSnapshot& snapshot, const SharedTranscriptRows& previous) {
  auto result = std::make_shared<TranscriptRows>();
  result->snapshot = snapshot;
  auto flat = std::make_shared<RowList>();
  const TranscriptSnapshot* before = previous && previous->snapshot ? previous->snapshot.get() : nullptr;
  for (std::size_t i = 0; i < snapshot->entries.size(); ++i) {
    const auto& entry = snapshot->entries[i];
    SharedRowList rows;
    // Reuse goes by position: an entry inserted in the middle shifts the later ones, which then no
    // longer match their old index and are built again.
    if (before && i < before->entries.size() && i < previous->per_entry.size() && previous->per_entry[i] &&
        same_entry(before->entries[i], entry))
      rows = previous->per_entry[i];
    else
      rows = entry_rows(entry);
    flat->insert(flat->end(), rows->begin(), rows->end());
    result->per_entry.push_back(std::move(rows));
  }
  // Input requests belong to no entry, so they appear only in the flat list and are made again in
  // each rebuild.
  if (snapshot->trailing)
    for (const auto& request : *snapshot->trailing) flat->push_back(InputRequest{request});
  result->rows = std::move(flat);
  return result;
}

// The suffix scan stops where the prefix ended, so no row is counted twice. With 4 rows shown, 5
// new and the first 3 equal, a fourth row that lost its is_last flag gives {3, 4, 2}.
Splice splice_between(const RowList& shown, const RowList& next) {
  std::size_t shorter = std::min(shown.size(), next.size());
  std::size_t prefix = 0;
  while (prefix < shorter && same_row(shown[prefix], next[prefix])) ++prefix;
  std::size_t suffix = 0;
  while (prefix + suffix < shorter &&
         same_row(shown[shown.size() - 1 - suffix], next[next.size() - 1 - suffix]))
    ++suffix;
  return Splice{prefix, shown.size() - suffix, next.size() - prefix - suffix};
}

// `previous` is only the source of reuse, while `shown` is what the list displays now; they differ
// after a result was kept but not shown. A null `shown` counts as an empty list, so 4 new rows
// give {0, 0, 4}.
RebuildResult rebuild_transcript(const SharedSnapshot& snapshot, const SharedTranscriptRows& previous,
                                 const SharedRowList& shown) {
  RebuildResult result;
  result.rows = build_transcript_rows(snapshot, previous);
  static const RowList kNone;
  result.splice = splice_between(shown ? *shown : kNone, *result.rows->rows);
  return result;
}

}  // namespace halvo::ui::chat_markdown
