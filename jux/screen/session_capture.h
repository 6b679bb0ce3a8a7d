#pragma once
// What a terminal session keeps of its output: the screen model, the sequence numbers, the
// retained output chunks for replay, the raw tail for "session.history", the terminal's pending
// replies, and (for a structured shell) the readable transcript. The session drives it with
// exclusive access; nothing here locks or waits.
//
//   SessionCapture capture(rows, cols, /*readable=*/has_integration);
//   auto event = HALVO_TRY(capture.record_output(chunk));  // broadcast event->seq, event->data
//   std::string replies = capture.take_replies();          // write to the terminal input
//   std::string data = HALVO_TRY(capture.capture(request, context));  // reply "data" (JSON)
//
// One number per output chunk: a chunk's seq, in the capture's "output" and in the
// "session.output" event alike, is the session sequence it was recorded at, and a capture's
// "seq" is in the same space. A client that follows from a capture passes that "seq" as its
// after_seq and gets exactly the chunks recorded after it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "jux/capture/capture_records.h"
#include "jux/screen/readable.h"
#include "jux/screen/screen.h"

namespace jux::screen {

inline constexpr std::size_t kRetainedOutputBytes = 1048576;
inline constexpr std::size_t kRawTailBytes = 65536;
inline constexpr std::size_t kHistoryTextBytes = 1048575;

inline constexpr std::string_view kSequenceExhausted = "sequence exhausted";
inline constexpr std::string_view kBaseSequenceExhausted = "base output sequence exhausted";
// Answered with code "conflict"; every other capture failure is "internal".
inline constexpr std::string_view kAheadOfSession = "requested output sequence is ahead of the session";

struct OutputEvent {
  std::uint64_t seq = 0;                    // the chunk's sequence number
  std::shared_ptr<const std::string> data;  // base64 of the chunk, shared with the retained copy
};

struct CaptureRequest {
  std::uint64_t after_seq = 0;
  std::uint64_t offset = 0;
  bool screen_only = false;
  bool prefer_readable = false;
};

// What the session knows beside its output.
struct CaptureContext {
  // The session's SessionSnapshot as compact JSON with its keys in ascending order.
  std::string_view session_json;
  // The shell integration's command snapshot; null for a session without one.
  const capture::CommandSnapshot* command = nullptr;
  std::optional<std::string_view> protocol_error;
};

class SessionCapture final : private QueryListener {
 public:
  SessionCapture(std::uint16_t rows, std::uint16_t cols, bool readable_shell);
  SessionCapture(const SessionCapture&) = delete;
  SessionCapture& operator=(const SessionCapture&) = delete;

  // Feeds the chunk to the screen and retains it. An empty chunk changes nothing (nullopt).
  halvo::Result<std::optional<OutputEvent>> record_output(std::string_view bytes);
  halvo::Status advance_sequence();
  // Advances the sequence (saturating) when the group changed.
  void observe_foreground(std::optional<std::int32_t> group);
  halvo::Status resize(std::uint16_t rows, std::uint16_t cols);
  // The pane's cell size and colours, which the size and colour queries are answered from.
  void set_look(const capture::TerminalLook& look) { look_ = look; }

  // Terminal replies to queries (device attributes, cursor position) that the model collected.
  std::string take_replies() { return std::exchange(replies_, {}); }
  void drop_replies() { replies_.clear(); }
  // The width the program switched the screen to since the last call (DECCOLM).
  std::optional<std::uint16_t> take_column_switch() { return screen_.take_column_switch(); }

  // Shell events of a structured session.
  void begin_turn(std::string id, std::string command);       // BEGIN: new turn, fresh screen
  void finish_turn(std::optional<std::int32_t> status);       // END, failure or exit

  // The CaptureSnapshot as compact JSON (keys ascending), for a reply's "data".
  halvo::Result<std::string> capture(const CaptureRequest& request, const CaptureContext& context);
  capture::HistoryCopy history_text(bool prefer_readable);

  // True while a program other than the idle shell reads the terminal (the capture's
  // process_input for a command that is awaiting_begin or running).
  bool reads_input() const;

  std::uint64_t sequence() const { return sequence_; }
  std::uint64_t base_sequence() const { return base_sequence_; }
  std::uint64_t last_base_sequence() const { return last_base_sequence_; }
  std::uint64_t raw_total() const { return raw_total_; }
  const std::deque<char>& raw_tail() const { return raw_tail_; }
  std::string raw_tail_bytes() const { return std::string(raw_tail_.begin(), raw_tail_.end()); }
  std::size_t retained_bytes() const { return retained_bytes_; }
  std::uint64_t first_available_seq() const;
  std::optional<std::int32_t> foreground_group() const { return foreground_; }
  const Screen& screen() const { return screen_; }
  // Kept for the tests, which check the plan's verdicts on a real session's output.
  const ReadablePlan* readable_plan() const { return plan_ ? &*plan_ : nullptr; }

 private:
  struct Chunk {
    std::uint64_t seq;
    std::shared_ptr<const std::string> base64;
    std::size_t raw_length;
  };
  void unhandled_csi(const CsiSequence& sequence, const Screen& screen) override;
  void unhandled_osc(std::string_view body, bool cut, bool bel) override;
  void write_cells(halvo::json::Writer& w);
  void write_snapshot(halvo::json::Writer& w, const CaptureRequest& request, const CaptureContext& context,
                      std::uint64_t available_rows);

  Screen screen_;
  std::optional<ReadablePlan> plan_;
  std::uint64_t sequence_ = 0;
  std::uint64_t base_sequence_ = 0;
  std::deque<Chunk> chunks_;
  std::size_t retained_bytes_ = 0;
  std::uint64_t evicted_sequence_ = 0;
  std::deque<char> raw_tail_;
  std::uint64_t raw_total_ = 0;
  std::uint64_t last_base_sequence_ = 0;
  std::string replies_;
  capture::TerminalLook look_;
  std::optional<std::int32_t> foreground_;
};

// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

}  // namespace jux::screen
