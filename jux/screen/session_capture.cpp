/*
 * Turns the byte stream of a terminal session into a live screen, a bounded replay store and JSON
 * snapshots. Output enters through record_output, which feeds the screen and then stores the same
 * bytes as a numbered base64 chunk and in the raw tail; queries the screen cannot handle come back
 * through the unhandled_ callbacks and queue text in replies_. Resizes and foreground changes draw
 * from the same sequence counter as output, so chunk numbers rise but may have gaps. A snapshot
 * shows either the transcript kept by plan_ or the raw screen, and moves the screen's scroll
 * offset while it is built. The offset therefore goes back to 0 before capture returns.
 */
#include "jux/screen/session_capture.h"

#include <openssl/evp.h>

#include <fmt/format.h>
#include <limits>

#include "foundation/json/writer.h"
#include "jux/screen/cell_json.h"

namespace jux::screen {

namespace json = halvo::json;

namespace {
// Row and column go out zero-based as the screen holds them, unlike the cursor report in
// unhandled_csi, which adds one. The third value is true when the cursor shows, so the hidden flag
// is negated here.
capture::TerminalCursor cursor_of(const Screen& screen) {
  return {screen.cursor_row(), screen.cursor_col(), !screen.cursor_hidden(),
          static_cast<std::uint8_t>(screen.cursor_shape())};
}
}  // namespace

// The buffer gets its full size up front: four characters for a started group of three bytes, so 4
// input bytes need 4 * ((4 + 2) / 3) = 8 characters. Empty input skips the loop and gives an empty
// string.
std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  std::size_t done = 0;
  // EVP_EncodeBlock takes an int length: encode in slices that keep whole 3-byte groups.
  constexpr std::size_t kSliceBytes = 3 * (1 << 20);
  // Only the last slice may end in a partial group. A slice cut elsewhere would put "=" padding in
  // the middle of the text, and a decoder could not read it as one string.
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = std::min(kSliceBytes, bytes.size() - at);
    // EVP_EncodeBlock also writes a NUL after its output and leaves it out of the returned count.
    // Between slices the next slice overwrites that NUL; after the last one it lands on the
    // string's own terminator.
    done += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + done),
                            reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n));
    at += n;
  }
  out.resize(done);
  return out;
}

// The screen calls back into this object for queries it does not handle, so the object must stay
// at one address; the class deletes copying. Without a readable shell plan_ stays empty, and the
// methods that use it test for that first.
SessionCapture::SessionCapture(std::uint16_t rows, std::uint16_t cols, bool readable_shell)
    : screen_(rows, cols, kDefaultScrollbackRows) {
  screen_.set_query_listener(this);
  if (readable_shell) plan_.emplace();
}

// Answers are appended to replies_ and not sent from here; the caller collects them with
// take_replies after feeding output. A sequence that matches no branch leaves no reply.
void SessionCapture::unhandled_csi(const CsiSequence& seq, const Screen& screen) {
  if (seq.intermediate_count != 0) return;
  // A missing parameter and a single 0 mean the same request, so both ESC [ > c and ESC [ > 0 c
  // are answered.
  const bool bare = seq.param_count == 0 || (seq.param_count == 1 && seq.params[0] == 0);
  if (seq.prefix == '>') {
    // Secondary device attributes: emacs -nw waits two seconds for them at every start. A VT100
    // answer, so that no program takes this terminal for an xterm that knows more queries.
    if (seq.final == 'c' && bare) replies_ += "\x1b[>0;10;1c";
    return;
  }
  if (seq.prefix != 0) return;
  if (seq.final == 'c' && (seq.param_count == 0 || (seq.param_count == 1 && seq.params[0] == 0))) {
    replies_ += "\x1b[?1;0c";
  } else if (seq.final == 'n' && seq.param_count == 1 && seq.params[0] == 6) {
    // In origin mode the row counts from the top margin, as the program addressed it.
    const int row = screen.cursor_row() - (screen.origin_mode() ? screen.scroll_top() : 0);
    // The screen counts from 0 and the report from 1. A cursor at row 4, column 6 is reported as
    // 5;7; in origin mode with the top margin at row 2 the same cursor is reported as 3;7.
    replies_ += fmt::format("\x1b[{};{}R", row + 1, screen.cursor_col() + 1);
  } else if (seq.final == 'n' && seq.param_count == 1 && seq.params[0] == 5) {
    replies_ += "\x1b[0n";  // the terminal is in order
  } else if (seq.final == 't' && seq.param_count == 1) {
    // Window reports, as xterm gives them: the text area in characters, the text area in pixels
    // and one cell in pixels. The pixel sizes are the pane's own, once it has told them.
    const unsigned rows = screen.rows(), cols = screen.cols();
    // Heights come before widths in these replies. A 24 by 80 screen with cells 16 pixels high and
    // 8 wide gives 4;384;640 for the text area. While either cell dimension is zero the pixel
    // questions stay unanswered, so no program is told a size of zero.
    if (seq.params[0] == 18) {
      replies_ += fmt::format("\x1b[8;{};{}t", rows, cols);
    } else if (seq.params[0] == 14 && look_.cell_width && look_.cell_height) {
      replies_ += fmt::format("\x1b[4;{};{}t", rows * look_.cell_height, cols * look_.cell_width);
    } else if (seq.params[0] == 16 && look_.cell_width && look_.cell_height) {
      replies_ += fmt::format("\x1b[6;{};{}t", look_.cell_height, look_.cell_width);
    }
  }
}

void SessionCapture::unhandled_osc(std::string_view body, bool cut, bool bel) {
  // The default foreground (10) and background (11) asked for with "?": xterm's answer names the
  // colour with four hexadecimal digits a channel and ends as the question did.
  if (cut || (body != "10;?" && body != "11;?")) return;
  // The exact match above leaves only two bodies, so the second character is enough to tell 10
  // from 11. A colour that has not been set gets no answer.
  const auto& colour = body[1] == '0' ? look_.foreground : look_.background;
  if (!colour) return;
  // Multiplying by 0x101 repeats the byte in both halves, which spreads 8 bits over the full
  // 16-bit range: 0x12 becomes 0x1212 and 0xff becomes 0xffff.
  const auto channel = [](std::uint8_t v) { return static_cast<unsigned>(v) * 0x101u; };
  replies_ += fmt::format("\x1b]{};rgb:{:04x}/{:04x}/{:04x}{}", body.substr(0, 2), channel(colour->r), channel(colour->g),
                          channel(colour->b), bel ? "\x07" : "\x1b\\");
}

// The counter fails at its maximum instead of wrapping to 0. After a wrap, new chunks would
// compare as older than a client's after_seq and would be left out of its captures.
halvo::Status SessionCapture::advance_sequence() {
  if (sequence_ == std::numeric_limits<std::uint64_t>::max()) return halvo::fail(std::string(kSequenceExhausted));
  ++sequence_;
  return {};
}

// An unchanged group spends no number, so repeated polling does not move the sequence. At the
// maximum the new group is still stored and the counter stays where it is, since this method has
// no way to report failure.
void SessionCapture::observe_foreground(std::optional<std::int32_t> group) {
  if (group == foreground_) return;
  foreground_ = group;
  if (sequence_ != std::numeric_limits<std::uint64_t>::max()) ++sequence_;
}

halvo::Status SessionCapture::resize(std::uint16_t rows, std::uint16_t cols) {
  screen_.resize(rows, cols);
  return advance_sequence();
}

halvo::Result<std::optional<OutputEvent>> SessionCapture::record_output(std::string_view bytes) {
  if (bytes.empty()) return std::optional<OutputEvent>{};
  if (plan_) plan_->update_classifiers(bytes);
  // Feeding can run the query callbacks, so replies_ may have grown when this returns. The caller
  // should take the replies after this call and before it waits for more output.
  screen_.feed(bytes);
  HALVO_TRY_STATUS(advance_sequence());
  // This second counter moves only for output chunks, while sequence_ also moves for resizes and
  // foreground changes. Three chunks with one resize between them leave it 3 higher and sequence_
  // 4 higher.
  if (base_sequence_ == std::numeric_limits<std::uint64_t>::max())
    return halvo::fail(std::string(kBaseSequenceExhausted));
  ++base_sequence_;
  raw_total_ += bytes.size();
  last_base_sequence_ = base_sequence_;
  // Only the end of a chunk can survive in the tail, so a larger chunk is cut before it is copied.
  // With 60000 bytes held and 10000 arriving, the deque grows to 70000 and then loses its first
  // 4464.
  const std::string_view tail = bytes.size() > kRawTailBytes ? bytes.substr(bytes.size() - kRawTailBytes) : bytes;
  raw_tail_.insert(raw_tail_.end(), tail.begin(), tail.end());
  if (raw_tail_.size() > kRawTailBytes) raw_tail_.erase(raw_tail_.begin(), raw_tail_.begin() + (raw_tail_.size() - kRawTailBytes));

  auto data = std::make_shared<const std::string>(base64_encode(bytes));
  // The retained chunk and the returned event share one base64 string, so evicting the chunk does
  // not invalidate an event that is still being sent.
  chunks_.push_back(Chunk{sequence_, data, bytes.size()});
  retained_bytes_ += bytes.size();
  // The limit counts raw bytes, not base64 characters, and whole chunks leave from the front. A
  // single chunk above the limit evicts itself as well, leaving the deque empty. The loop cannot
  // run on an empty deque, because retained_bytes_ is the sum of the raw lengths still in it.
  while (retained_bytes_ > kRetainedOutputBytes) {
    evicted_sequence_ = chunks_.front().seq;
    retained_bytes_ -= chunks_.front().raw_length;
    chunks_.pop_front();
  }
  return std::optional<OutputEvent>(OutputEvent{sequence_, std::move(data)});
}

// With nothing retained, the answer is the lowest number a future chunk can get. At the maximum,
// adding one would wrap to 0, so the maximum itself is returned.
std::uint64_t SessionCapture::first_available_seq() const {
  if (chunks_.empty()) return sequence_ == std::numeric_limits<std::uint64_t>::max() ? sequence_ : sequence_ + 1;
  return chunks_.front().seq;
}

void SessionCapture::begin_turn(std::string id, std::string command) {
  // The plan must read the old screen before it is replaced below; afterwards the previous
  // command's output is gone from screen_.
  if (plan_) plan_->rollover(screen_, std::move(id), std::move(command));
  // Every command starts on a clean screen of the session's size.
  Screen fresh(screen_.rows(), screen_.cols(), kDefaultScrollbackRows);
  screen_ = std::move(fresh);
  // The new screen has no listener yet. Without this line, queries from the second command on
  // would no longer reach the callbacks and programs would wait for replies.
  screen_.set_query_listener(this);
}

// The screen stays as it is after the end of a command, so later captures still show its output;
// the next begin_turn replaces it.
void SessionCapture::finish_turn(std::optional<std::int32_t> status) {
  if (plan_) plan_->finish_turn(screen_, status);
}

bool SessionCapture::reads_input() const { return plan_ && plan_->reads_input(screen_); }

halvo::Result<std::string> SessionCapture::capture(const CaptureRequest& request, const CaptureContext& context) {
  // An after_seq equal to the current sequence is valid and simply yields no chunks. A larger one
  // cannot have come from this session's captures, so it is refused before the view is touched.
  if (request.after_seq > sequence_) return halvo::fail(std::string(kAheadOfSession));
  const std::uint64_t available = screen_.scrollback_rows();
  json::Writer w(64 * 1024);
  write_snapshot(w, request, context, available);
  // Both paths of write_snapshot may leave the view scrolled back. Returning it to the bottom
  // keeps one client's offset out of what later readers of the screen see.
  screen_.set_scrollback_offset(0);
  return std::move(w).finish();
}

void SessionCapture::write_snapshot(json::Writer& w, const CaptureRequest& request, const CaptureContext& context,
                                    std::uint64_t available_rows) {
  std::optional<ReadableCapture> readable;
  std::uint64_t applied_offset = 0;
  // The transcript needs a current turn and a program that does not address the screen. Otherwise
  // the raw grid is shown even when the client prefers the readable form, and "readable" is
  // written as null.
  if (request.prefer_readable && plan_ && plan_->has_current_turn() && !plan_->is_interactive(screen_)) {
    readable = plan_->readable_capture(screen_, request.offset);
    // The offset is read back because the transcript and the screen count rows differently. On a
    // 4-row screen that holds ten finished lines, a requested offset of 6 becomes a screen offset
    // of 7, since the blank cursor row is not in the transcript.
    applied_offset = screen_.scrollback_offset();
  } else {
    applied_offset = screen_.set_scrollback_offset(request.offset);
  }

  // The keys are put in ascending order by hand, so a new key belongs at its sorted place. The
  // offset must already be applied here, because the cells below are read through it.
  w.begin_object();
  w.key("alternate_screen"), w.boolean(screen_.alternate_screen());
  w.key("capabilities"), capture::write_capabilities(w, capture::TerminalCapabilities::for_session(context.command != nullptr));
  w.key("cells");
  if (readable) {
    w.begin_array();
    for (const TranscriptRow& row : readable->rows) plan_->write_row(w, row, screen_);
    w.end_array();
  } else {
    write_cells(w);
  }
  w.key("cols"), w.unsigned_integer(screen_.cols());
  w.key("command");
  if (context.command) capture::write_command_snapshot(w, *context.command); else w.null();
  w.key("cursor"), capture::write_cursor(w, cursor_of(screen_));
  w.key("first_available_seq"), w.unsigned_integer(first_available_seq());
  w.key("foreground_group");
  // The value is written as an unsigned number, so a negative group would turn into a huge one; it
  // becomes null, like an unknown group.
  if (foreground_ && *foreground_ >= 0) w.unsigned_integer(static_cast<std::uint64_t>(*foreground_)); else w.null();
  w.key("history"), capture::write_history_window(w, capture::HistoryWindow{applied_offset, available_rows, kDefaultScrollbackRows});
  w.key("modes");
  capture::write_modes(w, capture::TerminalModes{screen_.application_cursor(), screen_.application_keypad(),
                                                 screen_.bracketed_paste(), static_cast<std::uint8_t>(screen_.mouse_mode()),
                                                 static_cast<std::uint8_t>(screen_.mouse_encoding()),
                                                 screen_.newline_mode()});
  w.key("output");
  w.begin_array();
  if (!request.screen_only) {
    // The comparison is strict because after_seq names the last state the client already has. With
    // chunks 4, 5, 6 and 7 retained and after_seq 5, chunks 6 and 7 are written.
    for (const Chunk& chunk : chunks_)
      if (chunk.seq > request.after_seq) capture::write_output_chunk(w, chunk.seq, *chunk.base64);
  }
  w.end_array();
  w.key("process_input");
  if (!context.command) {
    w.null();
  } else if (screen_.alternate_screen()) {
    // On the alternate screen the answer is true whatever the command's phase. On the main screen
    // the phase must be active and the plan must also see a program reading.
    w.boolean(true);
  } else {
    const auto phase = context.command->phase;
    const bool active = phase == capture::CommandPhase::awaiting_begin || phase == capture::CommandPhase::running;
    w.boolean(active && reads_input());
  }
  w.key("protocol_error");
  if (context.protocol_error) w.string(*context.protocol_error); else w.null();
  w.key("readable");
  if (readable) capture::write_readable_viewport(w, readable->viewport); else w.null();
  // evicted_sequence_ is the number of the newest chunk dropped. If that is 10, a client at 9 has
  // lost a chunk and gets true, while a client at 10 has lost nothing.
  w.key("replay_truncated"), w.boolean(!request.screen_only && request.after_seq < evicted_sequence_);
  w.key("rows"), w.unsigned_integer(screen_.rows());
  w.key("screen_replay");
  if (request.screen_only) w.string(""); else w.string(base64_encode(screen_.formatted_contents()));
  w.key("seq"), w.unsigned_integer(sequence_);
  w.key("session");
  // The session text is inserted as it stands, so it must already be one complete JSON value.
  if (context.session_json.empty()) w.null(); else w.raw(context.session_json);
  w.end_object();
}

void SessionCapture::write_cells(json::Writer& w) {
  std::vector<Cell> scratch;
  w.begin_array();
  for (std::uint16_t r = 0; r < screen_.rows(); ++r) {
    // The row may refer to cells in scratch, so it is used up before the next call reuses that
    // buffer.
    const RowRef row = screen_.view_row(r, scratch);
    if (screen_.reverse_screen()) {
      // A reversed screen is every cell in inverse video, blank ones included, so every row is
      // written in full with the inverse flag turned over.
      std::vector<Cell> reversed(row.cells.begin(), row.cells.end());
      // The flag is toggled, not set: a cell already in inverse video appears normal on a reversed
      // screen.
      for (Cell& cell : reversed) cell.style.flags ^= kInverse;
      write_full_row(w, reversed, reversed.size());
    } else {
      // Only the occupied part is written, so a client must treat the missing cells at the end of
      // a row as blank.
      write_screen_row(w, row.cells.first(row.used));
    }
  }
  w.end_array();
}

// The transcript is used here as soon as there is any turn, while a snapshot needs a current one.
// The fallback copies the lines of the raw screen, scrollback included, from index 0 upwards.
capture::HistoryCopy SessionCapture::history_text(bool prefer_readable) {
  if (prefer_readable && plan_ && plan_->has_any_turn() && !plan_->is_interactive(screen_))
    return plan_->readable_text(screen_);
  capture::HistoryCopy copy;
  std::vector<Cell> scratch;
  std::string line;
  const std::size_t count = screen_.line_count();
  for (std::size_t i = 0; i < count; ++i) {
    const RowRef row = screen_.line(i, scratch);
    line.clear();
    // Unoccupied cells would only add blanks that are trimmed below.
    for (const Cell& cell : row.cells.first(row.used)) {
      // The second half of a wide character has no text of its own; a space here would split the
      // copied text after such a character.
      if (cell.wide_continuation()) continue;
      if (cell.has_text()) cell.append_text(line); else line.push_back(' ');
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // The newline before a line counts towards the limit. With 1048570 bytes copied, a line of 4
    // characters just fits at 1048575, while one of 5 stops the copy. Lines are kept whole, and
    // those after the cut are dropped.
    const std::size_t needed = line.size() + (i > 0 ? 1 : 0);
    if (copy.text.size() + needed > kHistoryTextBytes) {
      copy.truncated = true;
      break;
    }
    if (i > 0) copy.text.push_back('\n');
    copy.text += line;
  }
  screen_.set_scrollback_offset(0);
  return copy;
}

}  // namespace jux::screen
