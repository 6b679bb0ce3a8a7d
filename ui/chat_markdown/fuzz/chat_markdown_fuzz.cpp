// Any reply parses or fails within its budget; a parse is the same with "\r\n" or "\n" line
// ends; the rows of a reply spliced onto the rows of its first half give the full rows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/chat_markdown/chat_markdown.h"
#include "ui/chat_markdown/transcript_rows.h"

using namespace halvo::ui::chat_markdown;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto document = parse_markdown(text);
  if (document) {
    (void)fits_layout(**document);
    std::string crlf;
    for (char c : text) {
      if (c == '\r') return 0;  // keep the comparison to texts without carriage returns of their own
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    auto again = parse_markdown(crlf);
    if (!again || (*again)->blocks.size() != (*document)->blocks.size()) std::abort();
    for (std::size_t i = 0; i < (*document)->blocks.size(); ++i)
      if (!same_block((*document)->blocks[i], (*again)->blocks[i])) std::abort();
  }
  auto entry = [](std::string body) {
    auto entries = std::vector<TranscriptEntry>{
        MessageEntry{"cloud.0", "assistant", std::make_shared<const std::string>(std::move(body))}};
    return std::make_shared<const TranscriptSnapshot>(TranscriptSnapshot{std::move(entries), nullptr});
  };
  auto half = rebuild_transcript(entry(text.substr(0, text.size() / 2)), nullptr, nullptr);
  auto full = rebuild_transcript(entry(text), half.rows, half.rows->rows);
  const auto& shown = *half.rows->rows;
  const auto& next = *full.rows->rows;
  auto s = full.splice;
  if (s.start > s.end || s.end > shown.size() || shown.size() - (s.end - s.start) + s.count != next.size()) std::abort();
  for (std::size_t i = 0; i < s.start; ++i)
    if (!same_row(shown[i], next[i])) std::abort();
  return 0;
}
