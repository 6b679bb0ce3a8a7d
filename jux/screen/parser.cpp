/*
 * Turns program output into handler calls, keeping its position between calls, so a sequence or a
 * UTF-8 character may be split across two feeds. feed hands runs of printable ASCII straight to
 * the handler and gives other bytes to byte, which settles UTF-8 first, then ESC, CAN and SUB, and
 * then acts by state. CSI parameters gather in csi_ until a final byte dispatches them, and every
 * ESC clears what the sequence before it left there.
 */
#include "jux/screen/parser.h"

#include <algorithm>

namespace jux::screen {

namespace {
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kDel = 0x7F;
constexpr char32_t kReplacement = 0xFFFD;

bool is_intermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool is_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
// ESC, CAN and SUB are left out because byte acts on them before it looks at the state.
bool is_executable(std::uint8_t b) { return b < 0x20 && b != kEsc && b != kCan && b != kSub; }
}  // namespace

// An unfinished UTF-8 character is dropped here without printing a replacement. The OSC fields
// need no reset, since ']' sets them when a string opens.
void Parser::reset() {
  state_ = State::kGround;
  utf8_needed_ = 0;
  clear_sequence();
}

// Old values stay in the parameter and intermediate arrays, so a reader must stop at the counts.
void Parser::clear_sequence() {
  csi_.prefix = 0;
  csi_.intermediate_count = 0;
  csi_.param_count = 0;
  current_param_ = 0;
  param_started_ = false;
  next_is_subparam_ = false;
  params_overflowed_ = false;
}

void Parser::param_digit(std::uint8_t b) {
  // Clamping at each digit keeps the next multiplication small: at most 65535 * 10 + 9. The digits
  // 70000 give 7000 and then 65535.
  current_param_ = std::min<std::uint32_t>(current_param_ * 10 + (b - '0'), kMaxCsiParamValue);
  param_started_ = true;
}

// Stores the parameter before the separator; the separator's kind describes the one after it. In
// 38:2 the ':' stores 38 with the flag still false, and 2 is later stored with it true.
void Parser::param_separator(bool subparam) {
  if (csi_.param_count < kMaxCsiParams) {
    csi_.params[csi_.param_count] = static_cast<std::uint16_t>(current_param_);
    csi_.is_subparam[csi_.param_count] = next_is_subparam_;
    ++csi_.param_count;
  } else {
    // Past 32 parameters the sequence is still read to its final byte, but it isn't dispatched.
    params_overflowed_ = true;
  }
  current_param_ = 0;
  param_started_ = true;  // a separator implies a parameter after it, even an empty one
  next_is_subparam_ = subparam;
}

// Stores the last parameter, which has no separator after it. With no digits or separators the
// count stays 0, while a lone ';' gives two parameters of 0.
void Parser::finish_params() {
  if (param_started_) {
    if (csi_.param_count < kMaxCsiParams) {
      csi_.params[csi_.param_count] = static_cast<std::uint16_t>(current_param_);
      csi_.is_subparam[csi_.param_count] = next_is_subparam_;
      ++csi_.param_count;
    } else {
      params_overflowed_ = true;
    }
  }
  param_started_ = false;
}

void Parser::flush_utf8(ParserHandler& handler) {
  if (utf8_needed_ != 0) {
    utf8_needed_ = 0;
    handler.print(kReplacement);
  }
}

void Parser::feed(std::string_view bytes, ParserHandler& handler) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (state_ == State::kGround && utf8_needed_ == 0) {
      // In other states these same bytes are parts of a sequence and go through byte. A run also
      // ends with the input, so text split across feeds arrives in several pieces.
      const auto* run = p;
      while (p < end && *p >= 0x20 && *p < kDel) ++p;
      if (p != run) {
        handler.print_ascii(std::string_view(reinterpret_cast<const char*>(run), p - run));
        continue;
      }
    }
    byte(*p++, handler);
  }
}

void Parser::byte(std::uint8_t b, ParserHandler& handler) {
  if (state_ == State::kGround) {
    if (utf8_needed_ != 0) {
      if (b >= 0x80 && b <= 0xBF) {
        utf8_value_ = (utf8_value_ << 6) | (b & 0x3F);
        if (++utf8_seen_ == utf8_needed_) {
          utf8_needed_ = 0;
          // utf8_min_ catches overlong forms: E0 80 80 decodes to 0, below 0x800, and prints one
          // U+FFFD. Surrogates and values past 0x10FFFF end the same way.
          const bool bad = utf8_value_ < utf8_min_ || utf8_value_ > 0x10FFFF ||
                           (utf8_value_ >= 0xD800 && utf8_value_ <= 0xDFFF);
          handler.print(bad ? kReplacement : utf8_value_);
        }
        return;
      }
      flush_utf8(handler);
    }
    // The lead byte sets how many bytes must follow. E2 82 AC starts at 2, becomes 0x82 and ends
    // as 0x20AC. A stray continuation byte, C0, C1 or F5 and above prints a replacement at once.
    if (b >= 0x80) {
      utf8_seen_ = 0;
      if (b >= 0xC2 && b <= 0xDF) {
        utf8_needed_ = 1, utf8_value_ = b & 0x1F, utf8_min_ = 0x80;
      } else if (b >= 0xE0 && b <= 0xEF) {
        utf8_needed_ = 2, utf8_value_ = b & 0x0F, utf8_min_ = 0x800;
      } else if (b >= 0xF0 && b <= 0xF4) {
        utf8_needed_ = 3, utf8_value_ = b & 0x07, utf8_min_ = 0x10000;
      } else {
        handler.print(kReplacement);
      }
      return;
    }
  }

  // Transitions from any state.
  if (b == kEsc) {
    // The string is handed over at ESC itself; the '\' that completes ST then arrives as an
    // ordinary escape and reaches esc_dispatch.
    if (state_ == State::kOscString) handler.osc_dispatch(std::string_view(osc_, osc_length_), osc_cut_, false);
    state_ = State::kEscape;
    clear_sequence();
    return;
  }
  // Both abandon the sequence with no dispatch, even an OSC string already gathered.
  if (b == kCan || b == kSub) {
    state_ = State::kGround;
    return;
  }

  switch (state_) {
    case State::kGround:
      if (is_executable(b)) handler.execute(b);
      return;  // printable bytes never get here; DEL is ignored

    case State::kEscape:
      if (is_executable(b)) {
        handler.execute(b);
      } else if (is_intermediate(b)) {
        csi_.intermediates[0] = b;
        csi_.intermediate_count = 1;
        state_ = State::kEscapeIntermediate;
      } else if (b == '[') {
        clear_sequence();
        state_ = State::kCsiEntry;
      } else if (b == ']') {
        osc_length_ = 0;
        osc_cut_ = false;
        state_ = State::kOscString;
      } else if (b == 'P') {
        clear_sequence();
        state_ = State::kDcsEntry;
      } else if (b == 'X' || b == '^' || b == '_') {
        state_ = State::kOtherString;
      } else if (b >= 0x30 && b <= 0x7E) {
        state_ = State::kGround;
        handler.esc_dispatch(csi_.intermediates, 0, b);
      }
      return;

    case State::kEscapeIntermediate:
      if (is_executable(b)) {
        handler.execute(b);
      } else if (is_intermediate(b)) {
        if (csi_.intermediate_count < kMaxIntermediates) csi_.intermediates[csi_.intermediate_count] = b;
        // The count stops at 3, one past the limit. That value means too many, and the final byte
        // then ends the sequence without a dispatch.
        if (csi_.intermediate_count <= kMaxIntermediates) ++csi_.intermediate_count;
      } else if (b >= 0x30 && b <= 0x7E) {
        state_ = State::kGround;
        if (csi_.intermediate_count <= kMaxIntermediates)
          handler.esc_dispatch(csi_.intermediates, csi_.intermediate_count, b);
      }
      return;

    case State::kCsiEntry:
    case State::kCsiParam:
      // A control inside a sequence runs at once and the sequence goes on: ESC [ 3 LF 1 m executes
      // LF, then dispatches parameter 31.
      if (is_executable(b)) {
        handler.execute(b);
      } else if (b >= '0' && b <= '9') {
        param_digit(b);
        state_ = State::kCsiParam;
      } else if (b == ';' || b == ':') {
        param_separator(b == ':');
        state_ = State::kCsiParam;
      } else if (b >= 0x3C && b <= 0x3F) {
        // A prefix counts only straight after '['. In ESC [ 1 ? h the '?' comes late, so the rest
        // is skipped up to 'h'.
        if (state_ == State::kCsiEntry) {
          csi_.prefix = b;
          state_ = State::kCsiParam;
        } else {
          state_ = State::kCsiIgnore;
        }
      } else if (is_intermediate(b)) {
        // The parameters are closed here because the intermediate state accepts no more and
        // dispatches without calling finish_params.
        finish_params();
        csi_.intermediates[0] = b;
        csi_.intermediate_count = 1;
        state_ = State::kCsiIntermediate;
      } else if (is_final(b)) {
        finish_params();
        csi_.final = b;
        state_ = State::kGround;
        if (!params_overflowed_) handler.csi_dispatch(csi_);
      }
      return;

    case State::kCsiIntermediate:
      if (is_executable(b)) {
        handler.execute(b);
      } else if (is_intermediate(b)) {
        if (csi_.intermediate_count < kMaxIntermediates) csi_.intermediates[csi_.intermediate_count] = b;
        if (csi_.intermediate_count <= kMaxIntermediates) ++csi_.intermediate_count;
      } else if (b >= 0x30 && b <= 0x3F) {
        state_ = State::kCsiIgnore;
      } else if (is_final(b)) {
        csi_.final = b;
        state_ = State::kGround;
        if (!params_overflowed_ && csi_.intermediate_count <= kMaxIntermediates) handler.csi_dispatch(csi_);
      }
      return;

    case State::kCsiIgnore:
      if (is_executable(b)) {
        handler.execute(b);
      } else if (is_final(b)) {
        state_ = State::kGround;
      }
      return;

    // Nothing of a DCS header or its data is kept; these states only track where the string
    // stands.
    case State::kDcsEntry:
    case State::kDcsParam:
      if (b >= 0x30 && b <= 0x3F) {
        state_ = State::kDcsParam;
      } else if (is_intermediate(b)) {
        state_ = State::kDcsIntermediate;
      } else if (is_final(b)) {
        state_ = State::kDcsPassthrough;
      }
      return;

    case State::kDcsIntermediate:
      if (b >= 0x30 && b <= 0x3F) {
        state_ = State::kDcsIgnore;
      } else if (is_final(b)) {
        state_ = State::kDcsPassthrough;
      }
      return;

    case State::kDcsPassthrough:
    case State::kDcsIgnore:
    case State::kOtherString:
      return;  // the string ends at ESC (ST), CAN or SUB

    case State::kOscString:
      if (b == kBel) {
        state_ = State::kGround;
        handler.osc_dispatch(std::string_view(osc_, osc_length_), osc_cut_, true);
      } else if (b >= 0x20) {
        // Byte 33 and later ones only set osc_cut_. Bytes from 0x80 up are kept raw, not decoded.
        if (osc_length_ < kMaxOscKept)
          osc_[osc_length_++] = static_cast<char>(b);
        else
          osc_cut_ = true;
      }
      return;
  }
}

}  // namespace jux::screen
