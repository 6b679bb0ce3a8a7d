/*
 * Appends randomly chosen fragments to one string until it is long enough. `generate` draws the
 * kind of fragment with `next`, and the fragment writers draw words, counts and positions from the
 * same state, so adding or removing a single draw changes everything after it for a given seed.
 * The state carries over, so a second `generate` continues the sequence.
 */
#pragma once
// A deterministic stream of terminal output that looks like a working session: shell lines,
// coloured listings, compiler messages, progress bars redrawn with CR, UTF-8 and CJK text, and a
// full-screen editor that moves the cursor, sets scroll regions and erases. Used to compare
// screen models with each other and to measure their throughput.

#include <cstdint>
#include <string>

namespace halvo::testing {

class VtCorpus {
 public:
  // The + 1 makes seed 0 start from state 1; from state 0 the shifts and xors in `next` would
  // yield 0 forever.
  explicit VtCorpus(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

  // About `bytes` bytes of output for a screen of rows x cols.
  std::string generate(std::size_t bytes, int rows, int cols, bool full_screen_parts = true) {
    std::string out;
    out.reserve(bytes + 4096);
    // The size is checked between fragments only, so the result may run past `bytes` but never
    // ends inside an escape sequence.
    while (out.size() < bytes) {
      // Draws 6 and 7 both reach the editor, a quarter of the draws; a bound of 6 rules them out.
      switch (next(full_screen_parts ? 8 : 6)) {
        case 0: shell_line(out, cols); break;
        case 1: listing(out); break;
        case 2: compiler(out); break;
        case 3: progress(out); break;
        case 4: unicode(out); break;
        case 5: shell_line(out, cols); break;
        default: editor(out, rows, cols); break;
      }
    }
    return out;
  }

 private:
  // One xorshift step reduced to 0..bound-1. The bound must not be 0, as it is a divisor.
  std::uint32_t next(std::uint32_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ % bound);
  }
  void word(std::string& out) {
    const int n = 1 + next(9);
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + next(26)));
  }
  void shell_line(std::string& out, int cols) {
    out += "\x1b[32muser@host\x1b[0m:\x1b[34m~/src\x1b[0m$ ";
    // Needs at least 4 columns, or the bound becomes 0; 80 columns give 1 to 20 words.
    const int words = 1 + next(static_cast<std::uint32_t>(cols / 4));
    for (int i = 0; i < words; ++i) {
      word(out);
      out.push_back(' ');
    }
    out += "\r\n";
  }
  void listing(std::string& out) {
    static const char* colours[] = {"\x1b[01;34m", "\x1b[01;32m", "\x1b[01;36m", "\x1b[0m", "\x1b[38;5;208m",
                                    "\x1b[38;2;200;100;50m", "\x1b[1;4m", "\x1b[7m", "\x1b[2m", "\x1b[48;5;19m"};
    const int entries = 3 + next(8);
    for (int i = 0; i < entries; ++i) {
      // The bound is the number of entries in `colours`, so the two change together.
      out += colours[next(10)];
      word(out);
      out += "\x1b[0m\t";
    }
    out += "\r\n";
  }
  void compiler(std::string& out) {
    out += "\x1b[1msrc/";
    word(out);
    out += ".cpp:";
    out += std::to_string(next(900));
    out += ":";
    out += std::to_string(next(80));
    out += ": \x1b[1;31merror: \x1b[0;1mexpected ';' before '}' token\x1b[0m\r\n    ";
    word(out);
    out += "(x)\r\n      \x1b[32m^\x1b[0m\r\n";
  }
  void progress(std::string& out) {
    // Steps are 10 to 24, so the bar may stop short of 100, as in 0, 24, 48, 72, 96.
    for (int p = 0; p <= 100; p += 10 + next(15)) {
      out += "\r[";
      // Each of the 20 cells covers 5 percent: at p = 48, i = 0 to 9 pass, giving ten marks.
      for (int i = 0; i < 20; ++i) out += i * 5 < p ? "#" : " ";
      out += "] " + std::to_string(p) + "%\x1b[K";
    }
    out += "\r\n";
  }
  void unicode(std::string& out) {
    static const char* pieces[] = {"\xe4\xb8\xad\xe6\x96\x87", "\xc3\xa9t\xc3\xa9", "e\xcc\x81", "\xe2\x94\x80\xe2\x94\x82",
                                   "\xf0\x9f\x98\x80", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xef\xbc\xa1"};
    const int n = 2 + next(6);
    for (int i = 0; i < n; ++i) {
      out += pieces[next(7)];
      out.push_back(' ');
    }
    out += "\r\n";
  }
  void editor(std::string& out, int rows, int cols) {
    out += "\x1b[?1049h\x1b[H\x1b[2J";
    // The scroll region leaves out the last row, which holds the status line: 1 to 23 on a 24-row
    // screen.
    out += "\x1b[1;" + std::to_string(rows - 1) + "r";
    for (int r = 1; r < rows; ++r) {
      out += "\x1b[" + std::to_string(r) + ";1H\x1b[33m" + std::to_string(r) + "\x1b[0m ";
      word(out);
      out += "\x1b[K";
    }
    for (int i = 0; i < 6; ++i) {
      // Needs at least 2 rows, for the same reason as any bound of 0.
      const int r = 1 + next(static_cast<std::uint32_t>(rows - 1));
      const int c = 1 + next(static_cast<std::uint32_t>(cols));
      out += "\x1b[" + std::to_string(r) + ";" + std::to_string(c) + "H";
      switch (next(6)) {
        case 0: out += "\x1b[2@X"; break;
        case 1: out += "\x1b[3P"; break;
        case 2: out += "\r\x1b[L"; break;  // models differ on the column after IL and DL
        case 3: out += "\r\x1b[2M"; break;
        case 4: out += "\x1bM\x1b[4X"; break;
        default: out += "\x1b[1J"; break;
      }
      word(out);
    }
    // The region is reset before the alternate screen is left, so it can't confine the scrolling
    // of later fragments.
    out += "\x1b[" + std::to_string(rows) + ";1H\x1b[7m-- INSERT --\x1b[0m\x1b[r";
    out += "\x1b[?1049l";
  }

  std::uint64_t state_;
};

}  // namespace halvo::testing
