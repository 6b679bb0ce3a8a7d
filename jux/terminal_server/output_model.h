#pragma once
// Where a session's terminal output goes: the screen model that keeps the screen, the output
// sequence, the retained output and the terminal's replies, and that answers captures. The
// session drives it with exclusive access; nothing here locks or waits.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "jux/capture/capture_records.h"

namespace jux::terminal_server {

struct RecordedOutput {
  std::uint64_t seq = 0;
  std::shared_ptr<const std::string> base64;  // the chunk's bytes in base64
};

struct ViewRequest {
  std::uint64_t after_seq = 0;
  std::uint64_t offset = 0;
  bool screen_only = false;
  bool prefer_readable = false;
};

struct ViewContext {
  std::string_view session_json;  // the SessionSnapshot, compact, keys ascending
  const capture::CommandSnapshot* command = nullptr;
  std::optional<std::string_view> protocol_error;
};

// A capture failure that is the client's doing ("ahead of the session") rather than ours.
struct ViewError {
  std::string message;
  bool conflict = false;
};

class OutputModel {
 public:
  virtual ~OutputModel() = default;

  // Feeds a chunk to the screen and retains it; none for an empty chunk.
  virtual halvo::Result<std::optional<RecordedOutput>> record_output(std::string_view bytes) = 0;
  virtual halvo::Status advance_sequence() = 0;
  virtual void observe_foreground(std::optional<std::int32_t> group) = 0;
  virtual halvo::Status resize(std::uint16_t rows, std::uint16_t cols) = 0;
  // The showing pane's cell size and colours, for the answers to size and colour queries.
  virtual void set_look(const capture::TerminalLook&) {}
  // Replies to terminal queries (cursor position, device attributes) to type back.
  virtual std::string take_replies() = 0;
  virtual void drop_replies() = 0;
  // The width the program switched the screen to since the last call (DECCOLM, 80 or 132).
  virtual std::optional<std::uint16_t> take_column_switch() { return std::nullopt; }

  // The structured shell's turns.
  virtual void begin_turn(std::string id, std::string command) = 0;
  virtual void finish_turn(std::optional<std::int32_t> status) = 0;
  // A program other than the idle shell reads the terminal.
  virtual bool reads_input() const = 0;

  virtual std::uint64_t sequence() const = 0;
  virtual std::uint64_t raw_total() const = 0;  // every byte recorded so far
  virtual std::string raw_tail() const = 0;     // the retained tail for "session.history"

  // The CaptureSnapshot as compact JSON with keys ascending.
  virtual std::expected<std::string, ViewError> capture(const ViewRequest& request, const ViewContext& context) = 0;
  virtual capture::HistoryCopy history_text(bool prefer_readable) = 0;
};

using OutputModelFactory =
    std::function<std::unique_ptr<OutputModel>(std::uint16_t rows, std::uint16_t cols, bool readable_shell)>;

// The screen model of the terminal library.
std::unique_ptr<OutputModel> make_screen_output_model(std::uint16_t rows, std::uint16_t cols, bool readable_shell);

}  // namespace jux::terminal_server
