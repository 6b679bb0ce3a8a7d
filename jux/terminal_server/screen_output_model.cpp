/*
 * Adapts the screen library's SessionCapture to the OutputModel interface, so that the session
 * code needs only the interface and the factory at the end. Most calls pass straight through to
 * the one capture object; recording and capturing also translate records and errors between the
 * two sides. Nothing is locked here, so calls on one model must not overlap.
 */
#include "jux/screen/session_capture.h"
#include "jux/terminal_server/output_model.h"

namespace jux::terminal_server {
namespace {

class ScreenOutputModel final : public OutputModel {
 public:
  ScreenOutputModel(std::uint16_t rows, std::uint16_t cols, bool readable) : capture_(rows, cols, readable) {}

  halvo::Result<std::optional<RecordedOutput>> record_output(std::string_view bytes) override {
    auto event = HALVO_TRY(capture_.record_output(bytes));
    // An empty optional is success with nothing recorded, which callers must tell apart from a
    // failure.
    if (!event) return std::optional<RecordedOutput>();
    return std::optional<RecordedOutput>(RecordedOutput{event->seq, event->data});
  }
  halvo::Status advance_sequence() override { return capture_.advance_sequence(); }
  void observe_foreground(std::optional<std::int32_t> group) override { capture_.observe_foreground(group); }
  halvo::Status resize(std::uint16_t rows, std::uint16_t cols) override { return capture_.resize(rows, cols); }
  void set_look(const capture::TerminalLook& look) override { capture_.set_look(look); }
  std::string take_replies() override { return capture_.take_replies(); }
  void drop_replies() override { capture_.drop_replies(); }
  std::optional<std::uint16_t> take_column_switch() override { return capture_.take_column_switch(); }
  void begin_turn(std::string id, std::string command) override { capture_.begin_turn(std::move(id), std::move(command)); }
  void finish_turn(std::optional<std::int32_t> status) override { capture_.finish_turn(status); }
  bool reads_input() const override { return capture_.reads_input(); }
  std::uint64_t sequence() const override { return capture_.sequence(); }
  std::uint64_t raw_total() const override { return capture_.raw_total(); }
  std::string raw_tail() const override { return capture_.raw_tail_bytes(); }

  std::expected<std::string, ViewError> capture(const ViewRequest& request, const ViewContext& context) override {
    // Both records are filled by position, so their members must stay in the same order as the
    // values here. The context only borrows its text, which has to outlive the call.
    screen::CaptureRequest inner{request.after_seq, request.offset, request.screen_only, request.prefer_readable};
    screen::CaptureContext inner_context{context.session_json, context.command, context.protocol_error};
    auto text = capture_.capture(inner, inner_context);
    // The conflict flag comes from comparing message texts: only kAheadOfSession becomes a
    // client's conflict, every other failure counts as internal.
    if (!text)
      return std::unexpected(ViewError{text.error().message, text.error().message == screen::kAheadOfSession});
    return std::move(*text);
  }
  capture::HistoryCopy history_text(bool prefer_readable) override { return capture_.history_text(prefer_readable); }

 private:
  screen::SessionCapture capture_;
};

}  // namespace

std::unique_ptr<OutputModel> make_screen_output_model(std::uint16_t rows, std::uint16_t cols, bool readable_shell) {
  return std::make_unique<ScreenOutputModel>(rows, cols, readable_shell);
}

}  // namespace jux::terminal_server
