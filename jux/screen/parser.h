#pragma once
// A byte-at-a-time escape-sequence parser for the output of programs running on a terminal.
// It knows the grammar (C0 controls, ESC, CSI, OSC, DCS and the other strings, UTF-8) but not the
// meaning: every complete element is handed to a ParserHandler. Runs of printable ASCII are
// handed over whole, which is what makes ordinary output cheap.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace jux::screen {

inline constexpr std::size_t kMaxCsiParams = 32;
inline constexpr std::size_t kMaxIntermediates = 2;
// A parameter larger than this is held at this value.
inline constexpr std::uint32_t kMaxCsiParamValue = 65535;
// The start of an OSC string kept for its handler: enough for the queries answered ("11;?"); a
// longer string (a title, a hyperlink) is handed over cut, marked as such.
inline constexpr std::size_t kMaxOscKept = 32;

struct CsiSequence {
  // '<', '=', '>' or '?' when the sequence starts with one; 0 otherwise.
  std::uint8_t prefix = 0;
  std::uint8_t intermediates[kMaxIntermediates] = {};
  std::uint8_t intermediate_count = 0;
  std::uint16_t params[kMaxCsiParams] = {};
  // A parameter that followed a ':' belongs to the parameter before it (SGR 38:2::r:g:b).
  bool is_subparam[kMaxCsiParams] = {};
  std::uint8_t param_count = 0;
  std::uint8_t final = 0;

  // The i-th parameter, or `fallback` when it is absent or 0.
  std::uint16_t param_or(std::size_t i, std::uint16_t fallback) const {
    return i < param_count && params[i] != 0 ? params[i] : fallback;
  }
};

class ParserHandler {
 public:
  virtual ~ParserHandler() = default;
  // Bytes 0x20 to 0x7E in the ground state, as long a run as the input holds.
  virtual void print_ascii(std::string_view run) = 0;
  // Any other printable character (decoded UTF-8; U+FFFD for a malformed sequence).
  virtual void print(char32_t code_point) = 0;
  // A C0 control (0x00 to 0x1F except ESC, CAN and SUB as string breakers).
  virtual void execute(std::uint8_t control) = 0;
  virtual void csi_dispatch(const CsiSequence& sequence) = 0;
  // ESC with up to two intermediates and its final byte.
  virtual void esc_dispatch(const std::uint8_t* intermediates, std::size_t count, std::uint8_t final) = 0;
  // A finished OSC string: its first bytes, whether more followed, and whether BEL (rather than
  // ST) ended it, since an answer ends the way its question did.
  virtual void osc_dispatch(std::string_view, bool /*cut*/, bool /*bel*/) {}
};

class Parser {
 public:
  void feed(std::string_view bytes, ParserHandler& handler);
  void reset();

 private:
  enum class State : std::uint8_t {
    kGround,
    kEscape,
    kEscapeIntermediate,
    kCsiEntry,
    kCsiParam,
    kCsiIntermediate,
    kCsiIgnore,
    kDcsEntry,
    kDcsParam,
    kDcsIntermediate,
    kDcsPassthrough,
    kDcsIgnore,
    kOscString,
    kOtherString,
  };

  void byte(std::uint8_t b, ParserHandler& handler);
  void clear_sequence();
  void param_digit(std::uint8_t b);
  void param_separator(bool subparam);
  void finish_params();
  void flush_utf8(ParserHandler& handler);

  State state_ = State::kGround;
  CsiSequence csi_;
  std::uint32_t current_param_ = 0;
  bool param_started_ = false;
  bool next_is_subparam_ = false;
  bool params_overflowed_ = false;
  // A UTF-8 character in progress.
  char32_t utf8_value_ = 0;
  std::uint8_t utf8_needed_ = 0;
  std::uint8_t utf8_seen_ = 0;
  char32_t utf8_min_ = 0;
  // The OSC string in progress.
  char osc_[kMaxOscKept] = {};
  std::size_t osc_length_ = 0;
  bool osc_cut_ = false;
};

}  // namespace jux::screen
